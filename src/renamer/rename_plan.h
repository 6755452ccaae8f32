#pragma once
// Choosing the documents and the positional rename plan: the i-th file takes
// the value of the i-th participant row in the chosen column. Pure logic; the
// main window's methods show the boxes, the status and the table rows.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "renamer/types.h"

namespace renamer {

namespace fs = std::filesystem;

// Named values that fill a TR text ({ok}, {n}, ...).
using Values = std::vector<std::pair<std::string, std::string>>;

enum class BoxKind { info, warning, error, yesno };

// A modal message box: its kind, the TR key of its title and its text.
struct Box {
  BoxKind kind = BoxKind::info;
  std::string title_key;
  std::string message;
  // The part of the text that grows with the data (lines of names or
  // problems), as byte offsets into message; list_from == list_to: none.
  // The window shows that part scrolled, so the box fits the screen.
  std::size_t list_from = 0, list_to = 0;
  bool has_list() const { return list_to > list_from; }
  // Where the list lies is how the box is drawn, not what it says.
  bool operator==(const Box& o) const {
    return kind == o.kind && title_key == o.title_key && message == o.message;
  }
};

// A status chip change: set_status(level, key, values).
struct StatusUpdate {
  StatusLevel level;
  std::string key;
  Values values;
  bool operator==(const StatusUpdate&) const = default;
};

// One row of the preview table: current name, new name, state.
struct PreviewRow {
  std::string old_name, new_name, status;
  bool operator==(const PreviewRow&) const = default;
};

// The file dialog of "Seleccionar archivos".
inline constexpr const char* PICK_FILES_TITLE = "Selecciona los archivos a procesar";
inline constexpr const char* PICK_FILES_TYPE = "Todos los archivos";
// "*.*" would hide files without a dot on X11.
inline constexpr const char* PICK_FILES_PATTERN = "*";

// Content-matching reports in the working folder never enter a listing.
inline constexpr std::string_view SMART_REPORT_PREFIX = "Reporte_Renombramiento_Inteligente_";

inline constexpr const char* NEED_COLUMN_MSG =
    "Selecciona la columna de Excel que se utilizará para renombrar los archivos.";

// A list of files, or the text that says why there is none.
struct FileList {
  bool ok = false;
  std::vector<fs::path> files;
  std::string error;
};

// Cleans a value into a file stem: keeps accents, replaces the invalid
// characters, collapses white space, drops trailing full stops.
std::string _smart_sanitize_filename(std::string_view name);

// The suffix as the plan uses it: from the last full stop of the name, unless
// that full stop is the first or the last character ("" then).
std::string file_suffix(const fs::path& p);

// The workbook made absolute with its links resolved, or none.
std::optional<fs::path> resolve_workbook(const std::optional<fs::path>& excel);

// What "Seleccionar archivos" keeps of the dialog's answer: the paths that
// name a regular file, in the dialog's order, and the folder of the first.
// None when nothing is left (the selection then stays as it was).
struct PickedFiles {
  std::vector<fs::path> files;
  fs::path folder;
};
std::optional<PickedFiles> take_picked_files(const std::vector<fs::path>& returned);

// The working folder's files that may be renamed, oldest first.
FileList list_all_files(const std::optional<fs::path>& folder, const std::optional<fs::path>& excel);
// The files of list_all_files whose suffix is ".pdf" in any letter case.
FileList list_pdfs(const std::optional<fs::path>& folder, const std::optional<fs::path>& excel);

// The files of a positional preview: the picked files that are still regular
// files and not the workbook, in pick order; the folder listing when nothing
// was picked.
FileList preview_files(const std::vector<fs::path>& selected, const std::optional<fs::path>& folder,
                       const std::optional<fs::path>& excel);

// Each row's cell in the column, trimmed ("" for a missing column).
std::vector<std::string> column_values(const std::vector<ParticipantRow>& rows, const std::string& column);

// The positional plan and everything the window shows of it.
struct BasicPlan {
  std::vector<RenamePlanEntry> entries;  // becomes preview_rows
  std::vector<PreviewRow> rows;          // appended to the preview table, no tags
  int files = 0, ok = 0, errors = 0, extra = 0;
  StatusUpdate status;  // level info/warning, key status_preview_line, ok/no/extra
  Box summary;          // information box "Vista previa"
};
// Pairs file i with value i. values[i] is participant row i's cell, already
// trimmed. New paths are made free against the files on disk now.
// Throws std::runtime_error (a Spanish text) when no free name can be found.
BasicPlan build_basic_plan(const std::vector<fs::path>& files, const std::vector<std::string>& values,
                           const fs::path& folder);

// The participants as load_participants gives them (require_email false).
struct ParticipantsRead {
  bool ok = false;
  std::vector<ParticipantRow> rows;
  std::string error;
};
using ParticipantsLoader = std::function<ParticipantsRead()>;

// The whole positional preview after clear_table.
struct BasicPreview {
  enum class Kind { warning, failure, plan } kind = Kind::failure;
  Box box;                             // warning / error box; the summary for a plan
  std::optional<StatusUpdate> status;  // danger/err_title on failure; the preview line for a plan
  BasicPlan plan;                      // filled for Kind::plan
};
BasicPreview basic_preview(std::string_view column_text, const std::vector<fs::path>& selected,
                           const std::optional<fs::path>& folder, const std::optional<fs::path>& excel,
                           const ParticipantsLoader& load_participants);

}  // namespace renamer
