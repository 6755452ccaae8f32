#pragma once
// Carrying out a rename plan: the renames (never replacing a file), the rename
// log that undo reads back, and the texts the window shows afterwards.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "renamer/rename_plan.h"
#include "renamer/types.h"
#include "shell/text.h"

namespace renamer {

// Renames from to to, failing with EEXIST when anything exists at to.
// Uses renameat2(RENAME_NOREPLACE), or link + unlink where the file system
// does not offer it.
std::error_code rename_noreplace(const fs::path& from, const fs::path& to);
namespace detail {
std::error_code move_by_link(const fs::path& from, const fs::path& to);
}

// A failed file operation described the way the platform reports it.
std::string os_error_text(const std::error_code& ec, const fs::path& from, const fs::path& to);

// One object of the rename log.
struct RenameLogEntry {
  std::string old_path, new_path;
  std::optional<std::string> error;
  bool operator==(const RenameLogEntry&) const = default;
};

// The log's bytes: a JSON array indented by two blanks, non-ASCII written as
// itself. (false, reason) when a path is not valid UTF-8.
std::pair<bool, std::string> render_rename_log(const std::vector<RenameLogEntry>& log);

// Writes bytes to a temporary file beside target and moves it into place.
// With replace false an existing target is never touched (EEXIST).
std::error_code write_file_atomic(const fs::path& target, const std::string& bytes, bool replace);

// One pair of the run: a "ready" plan entry with a new path.
struct RenamePair {
  fs::path old_path, new_path;
  std::size_t plan_index = 0;
};
std::vector<RenamePair> select_pairs(const std::vector<RenamePlanEntry>& plan);

// Warning box when no pair is ready.
Box nothing_ready_box();
// Yes/no box before the run.
Box rename_confirmation(std::size_t n);

// The outcome of one run.
struct RenameRun {
  // False: no log could be written, nothing was renamed; error_box says why.
  bool started = false;
  Box error_box;
  fs::path log_path;                // becomes last_log_file (also when only final_log_error is set)
  std::vector<RenameLogEntry> log;  // one object per pair, in plan order
  std::vector<bool> renamed;        // per pair
  int ok = 0, errors = 0;
  // Set when the rewrite with the outcomes failed: the log on disk then still
  // lists every planned pair; the window shows this box and stops there.
  std::optional<Box> final_log_error;
};
// Writes the log with every planned pair, renames the pairs in order, then
// rewrites the log with the outcomes.
RenameRun run_renames(const std::vector<RenamePair>& pairs, const std::string& app_name = shell::APP_NAME);

// After a run that started.
StatusUpdate renamed_status(const RenameRun& run);
Box renamed_box(const RenameRun& run);
// The preview table's new texts, one per plan entry in plan order.
std::vector<PreviewRow> renamed_rows(const std::vector<RenamePlanEntry>& plan, const std::vector<RenamePair>& pairs,
                                     const RenameRun& run);

// Content mode: the report rows (ordered maps) of the last preview.
using ReportRow = std::vector<std::pair<std::string, std::string>>;
// Marks the rows whose "Archivo original" is the file name of a failed log
// object: "Estado" "ERROR", "Nuevo nombre" "", "Observación" with the error.
void mark_failed_report_rows(std::vector<ReportRow>& rows, const std::vector<RenameLogEntry>& log);
// Information box when the report was saved.
Box smart_report_saved_box(const fs::path& report);

}  // namespace renamer
