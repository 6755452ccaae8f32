// "Opciones de renombramiento": mode, sheet and column of the next rename run.
#include <memory>

#include "main_window/main_window.h"
#include "renamer/rename_options.h"
#include "shell/text.h"
#include "shell/tr.h"
#include "tk/prompts.h"

// Builds the modal dialog that picks mode, sheet and column, and starts the rename run from it.
// The choices live in Tcl variables of the dialog until the continue button copies them into the
// window's own state, so cancelling leaves the window's mode and column variable as they were.
// Loading a sheet fills the column list, once at opening and again on each pick. Continuing
// validates the choice, selects the sheet, stores the mode and column, closes the dialog, and then
// calls preview() followed by rename(true), which rely on that stored state.
void REZoreRavuzur::_abrir_opciones_renombrar() {
  auto sheet_names = _get_excel_sheet_names();
  // Without sheets there is nothing to choose from, so the dialog is not created at all.
  if (sheet_names.empty()) {
    tk::prompts().warning(shell::tr("warn_title"), renamer::NEED_EXCEL_MSG, root);
    return;
  }
  const std::string selected_initial = renamer::initial_sheet(sheet_names, _selected_excel_sheet);

  tk::Interp& in = app;
  const std::string top = tk::child_path(".", "rename_options");
  // The path is kept in the window while the dialog is open; close empties it again.
  _rename_options_top = top;
  in.call({"toplevel", top});
  in.call({"wm", "title", top, "Opciones de renombramiento"});
  in.call({"wm", "geometry", top, "450x450"});
  in.call({"wm", "resizable", top, "0", "0"});
  in.call({"wm", "transient", top, root});
  // Tk refuses a grab on a window that is not viewable yet. With try_call such a refusal does not
  // stop the dialog from being built.
  in.try_call({"grab", "set", top});

  // The mode starts from the window's current setting but in a variable of its own, which the two
  // radio buttons share.
  const std::string modo_var = in.new_var(in.get_var(smart_mode_var) == "1" ? "1" : "0", "modo");
  const std::string sheet_var = in.new_var(selected_initial, "sheet");
  const std::string column_var = in.new_var("", "column");
  const std::string f = top + ".f";
  in.call({"ttk::frame", f, "-padding", "22"});
  in.call({"pack", f, "-fill", "both", "-expand", "1"});
  const char* grey = "#64748b";
  in.call({"ttk::label", f + ".title", "-text", "Tipo de renombramiento", "-font", "{Segoe UI} 13 bold"});
  in.call({"pack", f + ".title", "-anchor", "w", "-pady", "0 12"});
  in.call({"ttk::radiobutton", f + ".smart", "-text", "Renombramiento inteligente", "-variable", modo_var, "-value",
           "1", "-style", "primary.TRadiobutton"});
  in.call({"pack", f + ".smart", "-anchor", "w", "-pady", "0 3"});
  in.call({"ttk::label", f + ".smart_hint", "-text",
           "Verifica el contenido del archivo y busca coincidencias con Excel.", "-font", "{Segoe UI} 8",
           "-foreground", grey});
  in.call({"pack", f + ".smart_hint", "-anchor", "w", "-padx", "24 0", "-pady", "0 10"});
  in.call({"ttk::radiobutton", f + ".basic", "-text", "Renombramiento básico", "-variable", modo_var, "-value", "0",
           "-style", "primary.TRadiobutton"});
  in.call({"pack", f + ".basic", "-anchor", "w", "-pady", "0 3"});
  in.call({"ttk::label", f + ".basic_hint", "-text",
           "Renombra por posición: archivo 1 → registro 1 de Excel, sin verificar contenido.", "-font",
           "{Segoe UI} 8", "-foreground", grey, "-wraplength", "376", "-justify", "left"});  // the room inside the 450-pixel dialog
  in.call({"pack", f + ".basic_hint", "-anchor", "w", "-padx", "24 0", "-pady", "0 14"});
  in.call({"ttk::label", f + ".sheet_label", "-text", "Hoja de Excel para procesar:", "-font", "{Segoe UI} 9 bold"});
  in.call({"pack", f + ".sheet_label", "-anchor", "w", "-pady", "0 4"});
  const std::string sheet_combo = f + ".sheet";
  in.call({"ttk::combobox", sheet_combo, "-textvariable", sheet_var, "-values", in.make_list(sheet_names), "-state",
           "readonly", "-style", "primary.TCombobox"});
  in.call({"pack", sheet_combo, "-fill", "x", "-pady", "0 10"});
  in.call({"ttk::label", f + ".column_label", "-text", "Columna de Excel para renombrar:", "-font",
           "{Segoe UI} 9 bold"});
  in.call({"pack", f + ".column_label", "-anchor", "w", "-pady", "0 4"});
  const std::string combo = f + ".column";
  in.call({"ttk::combobox", combo, "-textvariable", column_var, "-values", "", "-state", "readonly", "-style",
           "primary.TCombobox"});
  in.call({"pack", combo, "-fill", "x", "-pady", "0 14"});

  // The widget path and variable name are captured by value because the callback runs after this
  // function has returned.
  auto cargar_hoja_y_columnas = [this, combo, column_var, top](const std::string& nombre_hoja) {
    try {
      auto rows = _select_excel_sheet(nombre_hoja, false);
      std::vector<std::string> columns;
      // Column names are taken from the first row's cells only. A sheet without rows gives an
      // empty list.
      if (!rows.empty())
        for (const auto& [k, v] : rows.front().cells) columns.push_back(k);
      app.call({combo, "configure", "-values", app.make_list(columns)});
      app.set_var(column_var, renamer::initial_column(columns, app.get_var(smart_column_var)));
    } catch (const std::exception& e) {
      // After a failed load the columns of the previous sheet must not remain selectable, so list
      // and choice are both emptied before the error is shown.
      app.try_call({combo, "configure", "-values", ""});
      app.set_var(column_var, "");
      tk::prompts().error(shell::tr("err_title"), e.what(), top);
    }
  };
  // Tk sends this event when the user picks an entry, not when the variable is set from code.
  in.bind(sheet_combo, "<<ComboboxSelected>>", [this, sheet_var, cargar_hoja_y_columnas](const tk::Args&) {
    cargar_hoja_y_columnas(shell::trim(app.get_var(sheet_var)));
    return std::string();
  });
  // Setting sheet_var raised no event, so the first sheet's columns are loaded by a direct call.
  cargar_hoja_y_columnas(selected_initial);

  // Both calls tolerate failure, so the stored path is cleared even if the grab or the window is
  // already gone.
  auto close = [this, top] {
    app.try_call({"grab", "release", top});
    app.try_call({"destroy", top});
    _rename_options_top.clear();
  };
  auto cancelar = in.create_command(close);
  auto continuar = in.create_command([this, sheet_var, column_var, modo_var, top, close] {
    const std::string sheet = shell::trim(app.get_var(sheet_var));
    const std::string column = shell::trim(app.get_var(column_var));
    // A box from the check means the choice can't be used; the dialog stays open with its values
    // for another try.
    if (auto box = renamer::continue_check(sheet, column)) {
      tk::prompts().warning(shell::tr(box->title_key), box->message, top);
      return;
    }
    // The sheet is selected before any setting is stored, so a sheet that fails to load leaves
    // mode and column unchanged.
    try {
      _select_excel_sheet(sheet, false);
    } catch (const std::exception& e) {
      tk::prompts().error(shell::tr("err_title"), e.what(), top);
      return;
    }
    // preview() branches on _renaming_mode and reads smart_column_var, and rename() reads
    // smart_mode_var, so all three are set before those calls.
    _renaming_mode = renamer::renaming_mode(app.get_var(modo_var) == "1");
    app.set_var(smart_mode_var, _renaming_mode == "smart" ? "1" : "0");
    app.set_var(smart_column_var, column);
    _refresh_smart_columns();
    // The dialog and its grab go first, since the preview and the rename open boxes that belong to
    // the main window.
    close();
    preview();
    // Passing true keeps rename() from opening this dialog again.
    rename(true);
  });
  const std::string botones = f + ".buttons";
  in.call({"ttk::frame", botones});
  in.call({"pack", botones, "-fill", "x", "-side", "bottom"});
  in.call({"ttk::button", botones + ".cancel", "-text", "Cancelar", "-command", cancelar, "-style",
           "secondary.TButton"});
  // Packed first from the right, the cancel button takes the outer edge and the continue button
  // lands to its left.
  in.call({"pack", botones + ".cancel", "-side", "right", "-padx", "8 0"});
  in.call({"ttk::button", botones + ".continue", "-text", "Continuar", "-command", continuar, "-style",
           "primary.TButton"});
  in.call({"pack", botones + ".continue", "-side", "right"});
  // Closing by the title bar takes the same path as the cancel button, so the grab and the stored
  // path are cleaned up there too.
  in.call({"wm", "protocol", top, "WM_DELETE_WINDOW", cancelar});
}
