#pragma once
// The one place that writes user files safely and moves entries without
// replacing anything. Every writer of the program goes through here; nothing
// else calls rename(2) or makes temporary names.
//
// Failures come back as a Spanish sentence followed by the system's cause;
// an empty text means success.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Modes, as an editor gives them: a new file gets `mode` less the user's
// umask (0666 by default); a file that replaces one keeps the old file's
// mode. A mode without group and other bits (0600) is a private file's: it
// never takes a wider old mode. A regular file at the target that the user
// may not write, or whose mode gives nobody write permission (0444, also for
// root), is refused ("el archivo es de solo lectura"), not replaced.
//
// A target that is a symbolic link is written through: the file the link
// names (which need not exist yet) gets the new content, the link stays.
inline constexpr mode_t NEW_FILE_MODE = 0666;
inline constexpr mode_t PRIVATE_FILE_MODE = 0600;

// Writes bytes to path through a temporary file in the same folder
// (unpredictable name, O_EXCL), fsyncs it, renames it over path and fsyncs
// the folder, so a failed write leaves the old file as it was.
std::string write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                  mode_t mode = NEW_FILE_MODE);

// The same, but nothing at path is ever replaced: the complete file appears
// under its name in one step or not at all. When something is already there,
// taken is set (if given) and the text says so.
std::string write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = NEW_FILE_MODE,
                           bool* taken = nullptr);

// For a name picked by the free-name rule: nothing is ever replaced, and when
// something appeared under path meanwhile, the next free name is taken
// instead; path then tells which name the file got.
std::string write_file_under_free_name(std::filesystem::path& path, std::string_view bytes,
                                       mode_t mode = NEW_FILE_MODE);

// For writers that need a path of their own (PDF libraries): they write the
// temporary file, commit() puts it in place. Not committed, it is removed.
class AtomicFile {
 public:
  explicit AtomicFile(std::filesystem::path target, mode_t mode = NEW_FILE_MODE);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::filesystem::path& temp_path() const { return temp_; }
  const std::filesystem::path& target() const { return target_; }
  // fsync, rename over the target, fsync the folder; "" on success.
  std::string commit();
  // The same for a target picked by the free-name rule: nothing is ever
  // replaced. When something appeared under the target meanwhile, the next
  // free name is taken instead, and target() tells which name it got.
  std::string commit_under_free_name();

 private:
  std::filesystem::path target_, temp_;
  std::filesystem::path file_;  // what commit() replaces: the target, or the file its links name
  std::string error_;
  bool done_ = false;
};

// Moves an entry without ever replacing one at `to` (renameat2 with
// RENAME_NOREPLACE, link+unlink where the file system lacks it). Links are
// moved as links, never followed. file_exists when `to` is taken.
std::error_code move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// "No se pudo renombrar "from" a "to": <cause>".
std::string move_failure(const std::filesystem::path& from, const std::filesystem::path& to,
                         const std::error_code& ec);

// Makes the folder's entries (renames done in it) durable; 0 or an errno.
int sync_folder(const std::filesystem::path& dir);

// Whether any entry is at p: a file, a folder, a link (also a broken one; links
// are not followed). A name the file system rejects counts as nothing there;
// any other failure of the test is returned in ec.
bool entry_exists(const std::filesystem::path& p, std::error_code& ec);

// The free-name rule: target itself when nothing is there, else the first of
// "stem (1)suffix", "stem (2)suffix"... that is free. The suffix starts at the
// last full stop unless that is the name's first or last character. Only
// computed, nothing reserved. Gives up after `limit` numbered candidates, or
// when a test fails, with error set to a Spanish sentence.
inline constexpr unsigned long FREE_NAME_LIMIT = 100000;
std::optional<std::filesystem::path> free_name(const std::filesystem::path& target, std::string& error,
                                               unsigned long limit = FREE_NAME_LIMIT);

// A new empty file in dir, created O_EXCL with mode 0600 under an
// unpredictable name "<prefix>XXXXXX<suffix>". Sets error on failure.
std::filesystem::path create_temp_file(const std::filesystem::path& dir, std::string_view prefix,
                                       std::string_view suffix, std::string& error);

// The per-user private folder (mode 0700) under the system temp folder for
// files the program unpacks for a while (embedded PDFs and workbooks).
std::filesystem::path private_temp_dir(std::string& error);

// Opens a path named inside a file the user opened (a project's base page,
// workbook or picture) for reading. The open never waits, so a FIFO or a
// device cannot hang the program, and only a regular file is kept. A
// descriptor (close-on-exec), or -1 with cause set to the Spanish cause.
int open_regular_file(const std::filesystem::path& path, std::string& cause);
// Why read_regular_file gave nothing, for callers that tell the cases apart
// (a missing store is not a broken one).
enum class ReadRefusal { none, missing, not_regular, too_large, failed };
// The whole of such a file, or nullopt with cause set (and why, if given);
// a file above max_bytes is refused.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::string& cause,
                                             std::uintmax_t max_bytes = UINTMAX_MAX, ReadRefusal* why = nullptr);

// The system's cause of a failure, in Spanish, from an errno value (the text
// that follows "No se pudo ...: ").
std::string system_cause(int err);
// The same for an error code of a std::filesystem or system call.
std::string system_cause(const std::error_code& ec);

namespace detail {
// The link+unlink fallback of move_no_replace, reachable for its tests.
std::error_code move_by_link(const std::filesystem::path& from, const std::filesystem::path& to);
}  // namespace detail

// Lets tests make a step fail or stop the process there. The hook sees each
// step before it happens; a nonzero errno makes the step fail with it
// (access: the check that the user may write the file being replaced).
namespace fault_injection {
enum class Step { write, move, access };
using Hook = std::function<int(Step, const std::filesystem::path&)>;
void set_hook(Hook hook);  // an empty hook removes it
}  // namespace fault_injection

}  // namespace platform
