// "Modo de envío": with or without attachments, and the sheet to send from.
#include "mail/send_run.h"
#include "main_window/main_window.h"
#include "shell/tr.h"

// Builds a modal Tk dialog, waits until its window is gone and returns the chosen mode with the
// sheet, or nothing when it was cancelled or closed. The buttons answer by writing to a local
// variable and destroying the window, which is what ends the wait. Because the method stays on the
// stack meanwhile, the callbacks may hold references to its locals. The Tk variable and commands
// made for the dialog are released before it returns.
std::optional<std::pair<bool, std::string>> REZoreRavuzur::_ask_send_mode() {
  const std::string L = get_lang();
  auto t = [&](const char* key) { return shell::tr(L, key); };
  const std::vector<std::string> sheets = _get_excel_sheet_names();
  // Starts on the first sheet, replaced by the one already selected if the workbook still has it.
  std::string initial = sheets.empty() ? std::string() : sheets.front();
  for (const auto& s : sheets)
    if (s == _selected_excel_sheet) initial = s;

  tk::Interp& in = app;
  const std::string top = mail::kSendModeDialog;
  // Tk refuses to create a widget at a path already in use.
  if (in.widget_exists(top)) in.call({"destroy", top});
  const std::string sheet_var = in.new_var(initial, "send_sheet");
  std::optional<bool> mode;
  std::vector<std::string> commands;
  auto command = [&](std::function<void()> fn) {
    commands.push_back(in.create_command(std::move(fn), "send_mode"));
    return commands.back();
  };
  auto close = [&in, top] { in.try_call({"destroy", top}); };

  in.call({"toplevel", top, "-background", tk::Palette::bg});
  in.call({"wm", "withdraw", top});
  in.call({"wm", "title", top, t("send_mode_title")});
  in.call({"wm", "transient", top, root});
  in.call({"wm", "geometry", top, "430x330"});
  in.call({"wm", "resizable", top, "0", "0"});
  in.call({"wm", "protocol", top, "WM_DELETE_WINDOW", command(close)});

  const std::string f = top + ".f";
  in.call({"ttk::frame", f, "-padding", "20"});
  in.call({"pack", f, "-fill", "both", "-expand", "1"});
  in.call({"ttk::label", f + ".question", "-text", t("send_mode_question"), "-font", "{Segoe UI} 12 bold"});
  in.call({"pack", f + ".question", "-pady", "5 12"});
  in.call({"ttk::label", f + ".sheet_label", "-text", "Hoja de Excel para enviar:", "-font", "{Segoe UI} 9 bold"});
  in.call({"pack", f + ".sheet_label", "-anchor", "w", "-pady", "0 4"});
  // With no sheets the box is disabled and the sheet comes back empty, which send_emails answers
  // with a warning.
  in.call({"ttk::combobox", mail::kSendModeSheet, "-textvariable", sheet_var, "-values", in.make_list(sheets),
           "-state", sheets.empty() ? "disabled" : "readonly", "-style", tk::bootstyle("TCombobox", "primary")});
  in.call({"pack", mail::kSendModeSheet, "-fill", "x", "-pady", "0 12"});
  // A button without a value leaves mode unset, just as closing the window does.
  auto mode_button = [&](const char* path, const char* key, const char* style, std::optional<bool> value) {
    in.call({"ttk::button", path, "-text", t(key), "-style", tk::bootstyle("TButton", style), "-command",
             command([&mode, value, close] {
               if (value) mode = *value;
               close();
             })});
    in.call({"pack", path, "-fill", "x", "-pady", "5"});
  };
  mode_button(mail::kSendModeWith, "send_with_attachments", "primary", true);    // choose_with_attachments
  mode_button(mail::kSendModeWithout, "send_without_attachments", "info", false);  // choose_without_attachments
  mode_button(mail::kSendModeCancel, "send_mode_cancel", "secondary", std::nullopt);

  in.call({"wm", "deiconify", top});
  // Tk cannot set a grab on a window that is not yet viewable, hence the wait first.
  in.try_call({"tkwait", "visibility", top});
  in.try_call({"grab", "set", top});
  in.try_call({"tkwait", "window", top});

  // The variable is separate from the widgets, so it can be read after the window is destroyed,
  // but must be read before the unset.
  const std::string sheet = in.get_var(sheet_var);
  in.try_call({"unset", "-nocomplain", sheet_var});
  for (const auto& c : commands) in.delete_command(c);
  if (!mode) return std::nullopt;
  return std::make_pair(*mode, sheet);
}
