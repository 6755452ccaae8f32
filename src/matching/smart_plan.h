#pragma once
// The content-based rename plan: each file is named after the one column
// value found in its text as whole words. Pure logic; the window shows it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "matching/text_read.h"
#include "renamer/rename_plan.h"
#include "renamer/types.h"

namespace matching {

// One row of the content report: six texts in the report's column order.
using SmartMatchResult = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* NO_COMPATIBLE_FILES =
    "No se seleccionaron archivos compatibles con el procesamiento inteligente del Vavar 1.";

// The files to read: the picked ones (or the folder's when none was picked)
// that are regular files, not the workbook, with a supported extension.
renamer::FileList smart_files(const std::vector<fs::path>& selected, const std::optional<fs::path>& folder,
                              const std::optional<fs::path>& excel);

struct SmartPlan {
  std::vector<renamer::RenamePlanEntry> entries;  // becomes preview_rows
  std::vector<SmartMatchResult> report;           // becomes smart_report_rows
  std::vector<renamer::PreviewRow> rows;          // the preview table
  int ok = 0, errors = 0;
  renamer::StatusUpdate status;
  renamer::Box summary;
};

// Called from several threads at once.
using FileReader = std::function<ReadResult(const fs::path&)>;

// What one file may cost the plan. Its text is matched up to this many
// characters; a longer one leaves that file out, with the reason in its row.
inline constexpr std::size_t kMaxMatchTextChars = std::size_t{8} << 20;
// The most memory the plan takes for one file's text at that length (the text
// as read, its normalised form and the searches over it; measured about 24
// bytes a character), not counting what the reader took to read it.
inline constexpr std::size_t kMaxPlanBytesPerFile = std::size_t{256} << 20;

// The normalised text of a file read well, within the bound above. A text
// over the bound, or one that memory cannot hold, turns `r` into a failure
// (ok false, its Spanish reason in error, no text) and gives "".
std::u32string normalized_for_matching(ReadResult& r);

// Reads every file once: `read` runs on `workers` threads at once (0: one
// per core, as memory allows), each file read and normalised there, and the
// matching takes the files in order as they are ready; `between_files` runs
// on the calling thread after each file (the window lets Tk redraw there).
// Every worker has ended when it returns. Throws std::runtime_error with a
// Spanish text when a free target name cannot be tested.
SmartPlan build_smart_plan(const std::vector<fs::path>& files, const std::vector<renamer::ParticipantRow>& participants,
                           const std::string& column, const fs::path& folder, const FileReader& read,
                           const std::function<void()>& between_files = {}, unsigned workers = 0);

}  // namespace matching
