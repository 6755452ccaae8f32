#pragma once
// Read-only access to a ZIP container. Members are read into memory under a
// size cap and a compression-ratio guard; nothing is ever written to disk.
#include <zip.h>

#include <cstdint>
#include <filesystem>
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
  // Largest member read, and past this many bytes a member may not inflate
  // more than kMaxRatio times its stored size.
  static constexpr std::uint64_t kMaxMember = 256ull << 20;
  static constexpr std::uint64_t kRatioGrace = 10ull << 20;
  static constexpr std::uint64_t kMaxRatio = 100;

  // Throws ReadError with a Spanish description when the file is no ZIP container.
  explicit ZipArchive(const std::filesystem::path& path);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Member names in the container's order (throws ReadError when they cannot be listed).
  std::vector<std::string> names() const;
  bool has(const std::string& name) const;

  // The member's bytes. A member over the cap or the ratio throws
  // MemberTooLarge (the whole file fails); any other failure throws ReadError.
  std::string read(const std::string& name) const;

 private:
  zip_t* z_ = nullptr;
};

}  // namespace matching
