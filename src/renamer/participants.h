#pragma once
// Reading the participants sheet, detecting its special columns and checking
// its addresses: plain functions on the workbook file, no widgets. The main
// window's methods hold the state, call these and show the failures.
//
// Nothing here throws: failures come back as the Spanish text to show.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "renamer/types.h"
#include "workbook/workbook.h"

namespace renamer {

// ---- column detection ----
// Each returns the column's name exactly as written in `columns`, or none.
// Headers and keys are compared after shell::norm_key; the key order decides,
// and of two columns with the same key the later one wins.
std::optional<std::string> detect_email_column(const std::vector<std::string>& columns);
std::optional<std::string> detect_cc_column(const std::vector<std::string>& columns);
std::optional<std::string> detect_bcc_column(const std::vector<std::string>& columns);
std::optional<std::string> detect_subject_column(const std::vector<std::string>& columns);

// ---- cell texts ----
// A data cell as participant text: "" for an empty cell, empty text or an
// error value; a date or date-time as "%Y-%m-%d"; a time as "HH:MM:SS";
// booleans "True"/"False"; an elapsed time as Python writes a timedelta;
// other values trimmed. `numbers_as_real` is the
// column's typing (workbook::column_numbers_as_real): then every number reads
// as a real ("40.0"), else whole numbers read as their digits.
std::string participant_cell_text(const workbook::Value& v, bool numbers_as_real);
// A header cell's text form before trimming (whole numbers as digits,
// date-times as "%Y-%m-%d %H:%M:%S").
std::string header_cell_text(const workbook::Value& v);

// ---- columns ----
// The participants columns of a sheet: the columns with a value below the
// header (their 0-based positions) and their names after the naming rules
// (trimmed header text, "Campo opcional N" for missing or "Unnamed" headers,
// equal names told apart by workbook::tell_apart).
struct SheetColumns {
  std::vector<std::size_t> index;
  std::vector<std::string> names;
};
SheetColumns sheet_columns(const workbook::Sheet& sheet);

// ---- sheets ----
// Sheet names of the workbook in order; empty when there is no path, no file
// or no readable workbook. Never fails.
std::vector<std::string> excel_sheet_names(const std::optional<std::filesystem::path>& excel);

// The sheet-name check of choosing a participants sheet: on success the
// trimmed name, else the failure text ("Selecciona una hoja de Excel." or
// "La hoja seleccionada ya no está disponible en el archivo Excel.").
std::pair<bool, std::string> check_sheet_choice(const std::optional<std::filesystem::path>& excel,
                                                const std::optional<std::string>& sheet_name);

// ---- loading ----
struct ParticipantsLoad {
  // The sheet read (set as soon as it is chosen, also when a later step fails).
  std::optional<std::string> sheet;
  // Set as soon as the columns are known (also when a later step fails);
  // name_col is then always set, the other four may stay none.
  std::optional<std::string> name_col, email_col, cc_col, bcc_col, subject_col;
  bool columns_known = false;
  std::vector<std::string> columns;
  std::vector<ParticipantRow> rows;
  // The failure text; none on success.
  std::optional<std::string> error;
  bool ok() const { return !error.has_value(); }
};

// Reads one sheet of `excel` as participants. `requested_sheet` is the name
// asked for (trimmed here); a name that is not exactly a sheet's name reads
// the first sheet. With `require_email` a sheet without an e-mail column
// fails.
ParticipantsLoad load_participants(const std::optional<std::filesystem::path>& excel,
                                   std::string_view requested_sheet, bool require_email);

// ---- address check before a sending run ----
// The address pattern, matched against the whole text.
bool is_valid_email(std::string_view text);
// Reads the sheet again and lists the problems of its e-mail column: one
// whole-file problem, or one problem per faulty row in row order (none when
// every address is well formed).
std::vector<EmailCellError> validate_email_column(const std::optional<std::filesystem::path>& excel,
                                                  const std::string& sheet_name);

inline constexpr const char* kEmailErrorsTitle = "No se puede iniciar el envío";
// The text of the error box for a non-empty list (at most 30 problem lines,
// then "• ... y N error(es) más"); none for an empty list.
std::optional<std::string> email_errors_message(const std::vector<EmailCellError>& errors);
// The same text in three parts: the fixed paragraphs before and after the
// problem lines, and the lines themselves (which the window scrolls).
struct EmailErrorsText {
  std::string head, lines, tail;
};
std::optional<EmailErrorsText> email_errors_parts(const std::vector<EmailCellError>& errors);

}  // namespace renamer
