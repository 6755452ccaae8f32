// "Importar datos" and every reading of the participants sheet.
#include "main_window/main_window.h"
#include "renamer/participants.h"
#include "shell/text.h"
#include "shell/tr.h"
#include "tk/prompts.h"

// Without a sheet name the sheet in _selected_excel_sheet is read. A failed load is thrown as
// std::runtime_error, so callers need a handler.
std::vector<renamer::ParticipantRow> REZoreRavuzur::load_participants(bool require_email,
                                                                      const std::optional<std::string>& sheet_name) {
  auto r = renamer::load_participants(excel, sheet_name ? *sheet_name : _selected_excel_sheet, require_email);
  // What the load learnt before a failure stays in place.
  if (r.sheet) {
    // Both names move together, so the mail side refers to the sheet the table was loaded from.
    _selected_excel_sheet = *r.sheet;
    _mail_excel_sheet_name = *r.sheet;
  }
  if (r.columns_known) {
    name_col = r.name_col;
    email_col = r.email_col;
    cc_col = r.cc_col;
    bcc_col = r.bcc_col;
    subject_col = r.subject_col;
  }
  if (!r.ok()) throw std::runtime_error(*r.error);
  // r.rows is a member of a local, not a local itself, so without std::move the return would copy
  // every row.
  return std::move(r.rows);
}

std::vector<std::string> REZoreRavuzur::_get_excel_sheet_names() { return renamer::excel_sheet_names(excel); }

std::vector<renamer::ParticipantRow> REZoreRavuzur::_select_excel_sheet(const std::string& sheet_name,
                                                                        bool require_email) {
  // On success text is the sheet name to load; on failure it is the message to throw.
  auto [ok, text] = renamer::check_sheet_choice(excel, sheet_name);
  if (!ok) throw std::runtime_error(text);
  auto rows = load_participants(require_email, text);
  // The table comes first: it fills _participants_cache, from which _refresh_smart_columns takes
  // the column names.
  populate_participants_table(rows);
  _refresh_smart_columns();
  return rows;
}

std::optional<std::string> REZoreRavuzur::detect_email_column(const std::vector<std::string>& c) {
  return renamer::detect_email_column(c);
}
std::optional<std::string> REZoreRavuzur::detect_cc_column(const std::vector<std::string>& c) {
  return renamer::detect_cc_column(c);
}
std::optional<std::string> REZoreRavuzur::detect_bcc_column(const std::vector<std::string>& c) {
  return renamer::detect_bcc_column(c);
}
std::optional<std::string> REZoreRavuzur::detect_subject_column(const std::vector<std::string>& c) {
  return renamer::detect_subject_column(c);
}

void REZoreRavuzur::pick_excel() {
  std::string path = tk::prompts().open_file(shell::tr("pick_excel_title"), {{"Excel", {"*.xlsx", "*.xls"}}});
  if (path.empty()) return;
  // The new path is set before anything is read, so after a failed load it stays the current
  // workbook, with the old rows already cleared.
  excel = fs::path(path);
  clear_table();
  // The "Listo" status is set once the load has read the sheet: its row
  // counter then reuses that reading. Nothing is drawn in between, so the
  // window shows the same as when it is set first.
  std::optional<std::string> failure;
  try {
    auto names = _get_excel_sheet_names();
    _selected_excel_sheet = names.empty() ? "" : names.front();
    const bool smart = app.get_var(smart_mode_var) == "1";
    // Smart mode accepts a sheet without an email column; otherwise the load requires one.
    auto rows = load_participants(!smart, _selected_excel_sheet.empty() ? std::nullopt
                                                                         : std::optional(_selected_excel_sheet));
    populate_participants_table(rows);
    _refresh_smart_columns();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    set_status("", "secondary", "status_ready");
    tk::prompts().error(shell::tr("err_title"), *failure, root);
    return;
  }
  // An error here is reported on its own, and the rows already loaded stay in the table.
  try {
    set_status("", "secondary", "status_ready");
  } catch (const std::exception& e) {
    tk::prompts().error(shell::tr("err_title"), e.what(), root);
  }
}

// Column names come from the first cached row. With no cached row, the sheet is loaded again and
// the table refilled from it.
void REZoreRavuzur::_refresh_smart_columns() {
  std::vector<std::string> columns;
  if (!_participants_cache.empty())
    for (const auto& [k, v] : _participants_cache.front().cells) columns.push_back(k);
  // With an error code, fs::exists reports a failed check as false instead of throwing.
  std::error_code ec;
  if (columns.empty() && excel && fs::exists(*excel, ec)) {
    try {
      auto rows = load_participants(false);
      populate_participants_table(rows);
      if (!rows.empty())
        for (const auto& [k, v] : rows.front().cells) columns.push_back(k);
    } catch (...) {
      // A failed reload leaves the list empty, which also empties the combo and its variable
      // below.
      columns.clear();
    }
  }
  app.try_call({smart_column_combo, "configure", "-values", app.make_list(columns)});
  const std::string current = shell::trim(app.get_var(smart_column_var));
  // A choice that still exists is kept. With columns A and B, a current "B" stays, while "C"
  // becomes "A".
  if (std::find(columns.begin(), columns.end(), current) == columns.end())
    app.set_var(smart_column_var, columns.empty() ? "" : columns.front());
}

void REZoreRavuzur::toggle_smart_mode() {
  const bool on = app.get_var(smart_mode_var) == "1";
  // "readonly" lets the user pick from the list but not type a name of their own.
  app.try_call({smart_column_combo, "configure", "-state", on ? "readonly" : "disabled"});
  if (on) {
    _refresh_smart_columns();
  } else {
    // Leaving smart mode drops its report rows and file; the chosen column stays in
    // smart_column_var.
    smart_report_rows.clear();
    smart_report_file.reset();
  }
}

std::vector<renamer::EmailCellError> REZoreRavuzur::_validar_correos_excel(const std::string& sheet_name) {
  return renamer::validate_email_column(excel, sheet_name);
}

// When email_errors_parts returns nothing, no box is opened.
void REZoreRavuzur::_mostrar_errores_correos_excel(const std::vector<renamer::EmailCellError>& errors) {
  // Up to 31 problem lines of any length: they scroll between the fixed texts.
  if (auto parts = renamer::email_errors_parts(errors))
    tk::prompts().long_box("error", renamer::kEmailErrorsTitle, parts->head, parts->lines, parts->tail, root);
}
