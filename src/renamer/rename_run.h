#pragma once
// Carrying out a rename plan: the renames (never replacing a file), the rename
// log that undo reads back, and the texts the window shows afterwards.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "renamer/rename_plan.h"
#include "renamer/types.h"
#include "shell/text.h"

namespace renamer {

// The "error" of a pair whose rename the log does not hold (yet): it stays
// until the pair is done, so undo never takes a planned rename for a done one.
// A run killed right after a rename leaves it on a renamed file, hence "consta".
inline constexpr const char* NOT_RENAMED_YET =
    "No consta como renombrado: el renombramiento se interrumpió antes de registrar este archivo.";
// The log is rewritten after this many pairs, and once at the end.
inline constexpr std::size_t LOG_BATCH = 250;

// The absolute path of the entry itself: its folder with every link resolved,
// its own name kept (a link is renamed as the link).
fs::path entry_path(const fs::path& p);

// One object of the rename log.
struct RenameLogEntry {
  std::string old_path, new_path;
  std::optional<std::string> error;
  bool operator==(const RenameLogEntry&) const = default;
};

// The log's bytes: a JSON array indented by two blanks, non-ASCII written as
// itself. (false, reason) when a path is not valid UTF-8.
std::pair<bool, std::string> render_rename_log(const std::vector<RenameLogEntry>& log);

// The text cut to at most max characters (code points) by an "…", keeping
// two thirds of the rest from its start and one third from its end.
std::string shorten_middle(std::string_view text, std::size_t max);

// Names in a box, each shortened to at most max characters where it is
// long, keeping the part where it differs from the other names so that
// names distinct before stay distinct (a name that cannot be kept apart
// when shortened stays whole).
inline constexpr std::size_t LISTED_NAME_CHARS = 48;
std::vector<std::string> shorten_apart(const std::vector<std::string>& names,
                                       std::size_t max = LISTED_NAME_CHARS);

// A file a box names: its name now and the name (or, when the disk cannot
// tell, the names) it had before.
struct ListedFile {
  fs::path now;
  std::vector<fs::path> before;
};
// One line "now (antes old)" per file ("(antes a o b)" for two), every line
// starting with a line break, names shortened by shorten_apart.
std::string listed_files(const std::vector<ListedFile>& files);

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
  // How many of the renamed files the log on disk records as renamed.
  int recorded = 0;
  // Set when a rewrite of the log failed: the run stopped there and the box
  // says what the log holds.
  std::optional<Box> final_log_error;
};
// Writes the log with every planned pair marked as not renamed, renames the
// pairs in order, rewriting the log after every log_batch pairs, and rewrites
// it once at the end. A failed rewrite stops the run.
RenameRun run_renames(const std::vector<RenamePair>& pairs, const std::string& app_name = shell::APP_NAME,
                      std::size_t log_batch = LOG_BATCH);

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
