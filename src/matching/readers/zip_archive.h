#pragma once
// Read-only access to a ZIP container. Members are read into memory under a
// cap on the bytes really inflated; nothing is ever written to disk.
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "matching/text_read.h"

namespace matching {

// A member too large to read: fails the whole file, never skipped.
struct MemberTooLarge : ReadError {
  using ReadError::ReadError;
};

class ZipArchive {
 public:
  // Largest member read, counted from the bytes inflated, whatever the
  // directory states; a repetitive member is not refused for its ratio.
  static constexpr std::uint64_t kMaxMember = 256ull << 20;
  // Bytes inflated in all by one archive object (members read, again and
  // again when a name is listed many times), so a small file cannot make the
  // reading last for minutes.
  static constexpr std::uint64_t kMaxInflated = 1ull << 30;

  // Throws ReadError with a Spanish description when the file is no ZIP container.
  explicit ZipArchive(const std::filesystem::path& path);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Member names in the container's order, a name written twice listed
  // twice (throws ReadError when they cannot be listed).
  std::vector<std::string> names() const;
  bool has(const std::string& name) const;

  // The member's bytes; of two members of one name, the later one. A member
  // over the cap, or past the archive's total, throws MemberTooLarge (the
  // whole file fails); any other failure throws ReadError.
  std::string read(const std::string& name) const;

 private:
  // Index of the last member of each name.
  const std::map<std::string, zip_uint64_t>& last_index() const;

  zip_t* z_ = nullptr;
  mutable std::optional<std::map<std::string, zip_uint64_t>> last_;
  mutable std::uint64_t inflated_ = 0;
};

}  // namespace matching
