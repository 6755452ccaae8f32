#pragma once
// The one place that writes user files safely and moves entries without
// replacing anything. Every writer of the program goes through here; nothing
// else calls rename(2) or makes temporary names.
//
// Failures come back as a Spanish sentence followed by the system's cause;
// an empty text means success.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Writes bytes to path through a temporary file in the same folder
// (unpredictable name, O_EXCL, the given mode), fsyncs it, renames it over
// path and fsyncs the folder, so a failed write leaves the old file as it was.
std::string write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                  mode_t mode = 0644);

// For writers that need a path of their own (PDF libraries): they write the
// temporary file, commit() puts it in place. Not committed, it is removed.
class AtomicFile {
 public:
  explicit AtomicFile(std::filesystem::path target, mode_t mode = 0644);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::filesystem::path& temp_path() const { return temp_; }
  const std::filesystem::path& target() const { return target_; }
  // fsync, rename over the target, fsync the folder; "" on success.
  std::string commit();

 private:
  std::filesystem::path target_, temp_;
  std::string error_;
  bool done_ = false;
};

// Moves an entry without ever replacing one at `to` (renameat2 with
// RENAME_NOREPLACE, link+unlink where the file system lacks it). Links are
// moved as links, never followed. file_exists when `to` is taken.
std::error_code move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// A new empty file in dir, created O_EXCL with mode 0600 under an
// unpredictable name "<prefix>XXXXXX<suffix>". Sets error on failure.
std::filesystem::path create_temp_file(const std::filesystem::path& dir, std::string_view prefix,
                                       std::string_view suffix, std::string& error);

// The per-user private folder (mode 0700) under the system temp folder for
// files the program unpacks for a while (embedded PDFs and workbooks).
std::filesystem::path private_temp_dir(std::string& error);

// "No se pudo guardar <what>: <cause>" style text from an errno value.
std::string system_cause(int err);

}  // namespace platform
