// Construction of the main window object, its text pass and "Reiniciar".
#include "main_window/main_window.h"

#include <QImage>

#include <cstring>

#include "shell/image_pixels.h"
#include "shell/settings.h"
#include "shell/tr.h"
#include "shell/window_fit.h"

// The order of the steps matters. _build_ui ties widgets to the three Tk variables by name, so
// these are created before it runs, and _apply_i18n needs the widget paths that _build_ui stores,
// so it comes last.
REZoreRavuzur::REZoreRavuzur(tk::Interp& a) : app(a) {
  // 2. Window icon: "barra.ico" cannot serve on X11, so the PNG is the real path.
  try {
    QImage img(QString::fromStdString(shell::resource_path({"assets", "logo.png"}).string()));
    if (img.isNull()) throw std::runtime_error("logo");
    auto px = shell::rgba_pixels(img);
    _app_icon_tk = app.create_photo(img.width(), img.height(), px.data());
    // -default gives the icon to windows opened later as well as to the root.
    app.call({"wm", "iconphoto", root, "-default", *_app_icon_tk});
  } catch (...) {
    // An unreadable logo costs the window its icon and nothing more: the field goes back to empty
    // and construction continues.
    _app_icon_tk.reset();
  }

  // 3. The sidebar's button style.
  app.call({"ttk::style", "configure", "Sidebar.TButton", "-font", "{Segoe UI} 10", "-anchor", "w", "-padding", "14 5",
            "-relief", "flat", "-borderwidth", "0", "-background", "#eef2f6", "-foreground", "#1e293b"});
  // ttk takes the first state that matches. A button being pressed is normally also active, so
  // "pressed" has to be listed before "active" or its colour would not show.
  app.call({"ttk::style", "map", "Sidebar.TButton", "-background",
            app.make_list({"pressed", "#cfdbea", "active", "#dce6f2"}), "-foreground",
            app.make_list({"pressed", "#0077b6", "active", "#0096c7"})});

  // 4. State fields that live in Tk variables, and the mail reports folder.
  smart_mode_var = app.new_var("0", "smart_mode");
  smart_column_var = app.new_var("", "smart_column");
  _status_var = app.new_var("", "status");
  _mail_reports_dir = shell::app_data_dir(APP_NAME) / "mail_reports";
  // A folder that already exists is no error. One that cannot be created throws out of the
  // constructor, before any widget is built.
  fs::create_directories(_mail_reports_dir);

  _build_ui();
  _apply_i18n();
}

// Needs a finished _build_ui: the at() lookups throw for a missing key, and the other lines use
// path members that are empty until then. It can be run again later, since it only overwrites
// texts.
void REZoreRavuzur::_apply_i18n() {
  auto t = [](const char* key) { return shell::tr(key); };
  app.call({"wm", "title", root, " "});
  // This label shows the logo and sets no -compound, so Tk draws the image and the text stays out
  // of sight.
  app.call({_ui.at("title"), "configure", "-text", t("app_title")});
  app.call({_ui.at("preview_box"), "configure", "-text", t("preview_box")});
  app.call({_ui.at("folder_label"), "configure", "-text", t("folder_label")});
  app.call({_ui.at("excel_label"), "configure", "-text", t("excel_label")});
  app.call({_ui.at("btn_pick_folder"), "configure", "-text", t("choose")});
  app.call({_ui.at("btn_pick_excel"), "configure", "-text", t("load")});
  app.call({btn_template, "configure", "-text", t("btn_template")});
  app.call({btn_email, "configure", "-text", t("btn_email")});
  app.call({btn_send, "configure", "-text", t("btn_send")});
  // The label follows the pause state, so a text pass during a paused run keeps offering to
  // resume.
  app.call({btn_pause, "configure", "-text", t(_mail_paused ? "btn_resume" : "btn_pause")});
  app.call({btn_cancel, "configure", "-text", t("btn_cancel")});
  app.call({Reporte, "configure", "-text", t("Reporte")});
  app.call({btn_preview, "configure", "-text", t("btn_preview")});
  app.call({btn_rename, "configure", "-text", t("btn_rename")});
  if (!smart_mode_check.empty()) app.call({smart_mode_check, "configure", "-text", t("btn_smart_mode")});
  if (!smart_column_label.empty()) app.call({smart_column_label, "configure", "-text", t("smart_column_label")});
  app.call({btn_undo, "configure", "-text", t("btn_undo")});
  app.call({btn_reset, "configure", "-text", t("btn_reset")});
  app.call({btn_certgen, "configure", "-text", t("btn_certgen")});
  app.call({tree, "heading", "old", "-text", t("col_old")});
  app.call({tree, "heading", "new", "-text", t("col_new")});
  app.call({tree, "heading", "status", "-text", t("col_status")});
  app.call({participants_box, "configure", "-text", t("participants_box")});
}

void REZoreRavuzur::_refresh_table_lang_only() {
  // One interface language: the texts put back are the ones already shown.
  for (const auto& item : app.split_list(app.call({tree, "children", ""}))) {
    // The status cell is matched by its shown text. A row whose status is none of the three listed
    // texts is left as it is.
    std::string st = app.call({tree, "set", item, "status"});
    for (const char* key : {"row_ready", "row_no_name", "row_skip"})
      if (st == shell::tr(key)) app.call({tree, "set", item, "status", shell::tr(key)});
  }
}

void REZoreRavuzur::_refresh_participants_lang_only() {
  // A cell may hold either the English mark or its translation: "SENT" and tr("mail_status_sent")
  // both end up as the translation. Other contents, such as an empty cell, are not touched.
  const std::vector<std::pair<std::string, std::string>> keys{{"SENT", "mail_status_sent"},
                                                              {"NO EMAIL", "mail_status_no_email"},
                                                              {"NO PDF", "mail_status_no_pdf"},
                                                              {"ERROR", "mail_status_error"},
                                                              {"CANCELLED", "mail_status_cancelled"}};
  for (const auto& item : app.split_list(app.call({participants_tree, "children", ""}))) {
    std::string st = app.call({participants_tree, "set", item, "MAIL"});
    for (const auto& [english, key] : keys)
      if (st == english || st == shell::tr(key)) app.call({participants_tree, "set", item, "MAIL", shell::tr(key)});
  }
}

void REZoreRavuzur::reset_app() {
  // Keep a record of what a run in progress has already sent.
  if (_mail_sending && !_mail_report.empty()) _save_report_before_reset();
  // The chosen files and sheet names are forgotten only after the report above has been saved, so
  // that step still finds them in place.
  folder.reset();
  excel.reset();
  selected_smart_files.clear();
  preview_rows.clear();
  last_log_file.reset();
  app.set_var(smart_mode_var, "0");
  _renaming_mode = "smart";
  app.set_var(smart_column_var, "");
  smart_report_rows.clear();
  smart_report_file.reset();
  _selected_excel_sheet.clear();
  _mail_excel_sheet_name.clear();
  // Puts the combobox back as _build_ui creates it: disabled and with no columns to choose from.
  app.try_call({smart_column_combo, "configure", "-state", "disabled", "-values", ""});
  clear_table();
  clear_participants_table();
  set_status("", "info", "status_ready");
  // The mail part is reset last and its exceptions are dropped, so a failure there cannot undo or
  // skip the resets above.
  try {
    _reset_mail_ui();
  } catch (...) {
  }
}
