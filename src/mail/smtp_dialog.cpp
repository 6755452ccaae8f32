// "Email / SMTP": construction, layout, saving and the mail tools (attachments
// and signature image). The connection test and the single e-mail are in
// smtp_dialog_send.cpp.
#include "mail/smtp_dialog.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>

#include "mail/mail_settings.h"
#include "mail/signature.h"
#include "mail/smtp_form.h"
#include "shell/plain_mail.h"
#include "shell/text.h"
#include "shell/tr.h"
#include "shell/window_fit.h"
#include "tk/prompts.h"
#include "tk/styles.h"
#include "tk/tk.h"

namespace fs = std::filesystem;

namespace mail {

namespace {

// A Tcl font description; the braces keep the two-word family as one list element. font(14, true)
// gives "{Segoe UI} 14 bold".
std::string font(int size, bool bold = false) {
  std::string f = "{Segoe UI} " + std::to_string(size);
  return bold ? f + " bold" : f;
}

// The styles this dialog uses that the theme does not carry.
void ensure_styles(tk::Interp& in) {
  tk::ensure_round_toggle_style(in);
  tk::ensure_link_button_style(in, "danger-link");
}

}  // namespace

// Takes the class name as "winfo class" reports it, for both the classic and the ttk widgets. The
// read-only size list is a TCombobox, so it counts as a field too.
bool is_text_field_class(const std::string& widget_class) {
  return widget_class == "TEntry" || widget_class == "Entry" || widget_class == "Text" ||
         widget_class == "TCombobox" || widget_class == "TSpinbox" || widget_class == "Spinbox";
}

// Registers a callback without arguments and returns its Tcl name, ready for -command or bind. The
// name is remembered so that release() can delete the command; one created directly through the
// interpreter has to be recorded by hand.
std::string SMTPDialog::command(std::function<void()> fn) {
  std::string name = in.create_command(std::move(fn), "vsmtp");
  commands_.push_back(name);
  return name;
}

// C++ does not run the destructor of an object whose constructor throws, so the handler here calls
// release() itself before passing the exception on.
SMTPDialog::SMTPDialog(tk::Interp& interp, const std::string& master, std::function<std::string()> get_lang_callable,
                       const std::string& app_name_)
    : in(interp), get_lang(std::move(get_lang_callable)), app_name(app_name_) {
  try {
    build(master);
  } catch (...) {
    release();  // no half-built window stays behind
    throw;
  }
}

// The order matters: the settings fill the variables, the widgets are tied to those variables, and
// the signature preview needs the finished editor to be inserted into.
void SMTPDialog::build(const std::string& master) {
  // The window and its title.
  top = tk::child_path(master, "smtp");
  in.call({"toplevel", top});
  L = get_lang ? get_lang() : "es";
  in.call({"wm", "title", top, shell::tr("smtp_title")});

  // Compact on small screens; sized and centred.
  const bool compact = shell::is_compact_screen(in, top);
  // The same minimum pairs are passed to shell::_fit_tk_window below, so both places change
  // together.
  in.call({"wm", "minsize", top, compact ? "760" : "820", compact ? "430" : "460"});
  if (compact)
    shell::_fit_tk_window(in, top, 980, 700, 760, 430, 36, 72);
  else
    shell::_fit_tk_window(in, top, 1120, 760, 820, 460, 36, 72);
  in.call({"wm", "resizable", top, "1", "1"});

  // State from the settings, filled in (which saves them once).
  _compact_ui = compact;
  settings = shell::load_settings(app_name);
  std::string save_failure;
  // A failed save is only reported; the dialog still opens with the settings it has in memory.
  fill_in_mail_settings(settings, app_name, "es", &save_failure);
  if (!save_failure.empty()) tk::prompts().error(shell::tr("err_title"), save_failure, top);

  // The v_ members hold the names of Tcl variables, not their values: the widgets are linked by
  // name and the code reads the current text with in.get_var. Each name is kept so that release()
  // can unset it.
  auto var = [&](const std::string& value) {
    std::string v = in.new_var(value, "vsmtpvar");
    variables_.push_back(v);
    return v;
  };
  v_host = var(shell::setting_text(settings, "smtp_host"));
  v_port = var(shell::setting_text(settings, "smtp_port"));
  v_user = var(shell::setting_text(settings, "smtp_user"));
  // The entry works on the password as plain_smtp_password returns it; on_save puts it through
  // shell::protect_password again before storing it.
  v_pass = var(plain_smtp_password(settings));
  v_from_name = var(shell::setting_text(settings, "from_name"));
  v_from_email = var(shell::setting_text(settings, "from_email"));
  v_tls = var(shell::use_tls_setting(settings) ? "1" : "0");  // as every sender reads it
  v_copy_sender = var(shell::setting_truth(settings, "send_copy_sender", true) ? "1" : "0");
  v_subj = var(shell::setting_text(settings, "mail_subject_es"));
  // The recipients start empty each time the dialog is built, and on_save does not store them.
  v_to = var("");
  v_cc = var("");
  v_bcc = var("");
  signature_size = var(shell::setting_text(settings, "signature_size", "Mediana"));
  signature_image = shell::setting_text(settings, "signature_image");
  // This variant returns a box for any stored name, so render_signature has a valid width and
  // height even when the setting holds an unknown size.
  std::tie(signature_width, signature_height) = signature_initial_preview_size(in.get_var(signature_size));

  // Layout and texts.
  build_layout();
  _apply_i18n();

  // The stored signature's preview; a file that cannot be shown is ignored.
  if (!signature_image.empty()) {
    try {
      render_signature();
      in.call({lbl_signature, "configure", "-text", "🖼 Firma cargada"});
    } catch (...) {
    }
  }

  // Modal. A window not yet on screen cannot take the grab: it takes it when mapped.
  if (!in.try_call({"grab", "set", top})) {
    // A toplevel's binding also receives the <Map> events of the widgets inside it, so this
    // command can run several times; setting a grab that the window already holds does nothing.
    std::string grab = command([this] { in.try_call({"grab", "set", top}); });
    in.call({"bind", top, "<Map>", grab});
  }

  // Delete in the dialog removes the signature, but not while the focus is
  // in a field: there the key only edits the text.
  std::string on_delete = in.create_command(
      [this](const tk::Args& args) -> std::string {
        // args[0] is the widget that had the key press, filled in by %W in the binding below. The
        // binding sits on the toplevel, so it also sees keys pressed in the dialog's own widgets.
        if (!args.empty() && is_text_field_class(in.call({"winfo", "class", args[0]}))) return "";
        delete_signature();
        return "";
      },
      "vsmtp");
  // command() takes only callbacks without arguments, so this one was created directly and is
  // recorded here for release().
  commands_.push_back(on_delete);
  in.call({"bind", top, "<Delete>", on_delete + " %W"});
}

SMTPDialog::~SMTPDialog() { release(); }

// Undoes everything the dialog registered in the interpreter. The pending tooltip timer goes
// first, then the window, and only then the commands and variables its widgets refer to. Emptying
// the lists and names afterwards means a second call finds nothing left to delete.
void SMTPDialog::release() noexcept {
  if (!tip_after_.empty()) in.after_cancel(tip_after_);
  tip_after_.clear();
  if (in.widget_exists(top)) in.try_call({"destroy", top});
  for (const auto& c : commands_) in.delete_command(c);
  for (const auto& c : row_commands_) in.delete_command(c);
  for (const auto& c : stale_row_commands_) in.delete_command(c);
  for (const auto& v : variables_) in.try_call({"unset", "-nocomplain", v});
  if (!signature_preview.empty()) in.delete_image(signature_preview);
  commands_.clear();
  row_commands_.clear();
  stale_row_commands_.clear();
  variables_.clear();
  signature_preview.clear();
}

// All tooltips of the dialog share one window path and one timer id, so at most one is pending or
// visible. Entering a widget removes the old tip and starts a 500 ms timer; leaving the widget or
// pressing a button on it cancels the timer and destroys the tip.
void SMTPDialog::tooltip(const std::string& widget, const std::string& text) {
  const std::string tip = top + ".tooltip";
  auto hide = [this, tip] {
    if (!tip_after_.empty()) in.after_cancel(tip_after_);
    tip_after_.clear();
    if (in.widget_exists(tip)) in.try_call({"destroy", tip});
  };
  auto show = [this, tip, text] {
    // The timer has just fired, so its id is spent; clearing it keeps a later hide from cancelling
    // an id that no longer stands for anything.
    tip_after_.clear();
    if (in.widget_exists(tip) || !in.widget_exists(top)) return;
    try {
      // The offset keeps the tip clear of the pointer. Directly under it, the tip would make the
      // widget receive <Leave> and vanish at once. A pointer at 500, 300 gives the geometry
      // "+512+316".
      int x = std::stoi(in.call({"winfo", "pointerx", top})) + 12;
      int y = std::stoi(in.call({"winfo", "pointery", top})) + 16;
      in.call({"toplevel", tip, "-background", tk::Palette::border});
      // Keeps the window manager from adding a title bar and borders to the tip.
      in.call({"wm", "overrideredirect", tip, "1"});
      in.call({"wm", "geometry", tip, "+" + std::to_string(x) + "+" + std::to_string(y)});
      in.call({"label", tip + ".l", "-text", text, "-background", "#ffffe0", "-foreground", tk::Palette::fg,
               "-font", font(9), "-padx", "6", "-pady", "3"});
      in.call({"pack", tip + ".l", "-padx", "1", "-pady", "1"});
    } catch (...) {
    }
  };
  std::string enter = command([this, hide, show] {
    hide();
    tip_after_ = in.after(500, show);
  });
  std::string leave = command(hide);
  // The leading "+" adds the script to the bindings already on the widget instead of replacing
  // them.
  in.call({"bind", widget, "<Enter>", "+" + enter});
  in.call({"bind", widget, "<Leave>", "+" + leave});
  in.call({"bind", widget, "<ButtonPress>", "+" + leave});
}

// Creates the widgets and stores the paths that other methods need, either in members or in _ui.
// It relies on the Tcl variables and settings prepared by build. Labels created with an empty text
// and a name in _ui get their wording from _apply_i18n afterwards.
void SMTPDialog::build_layout() {
  // The check buttons and the remove buttons of the attachment rows name these styles, so they are
  // set up before any widget.
  ensure_styles(in);
  auto c = [this](const tk::Args& words) { return in.call(words); };
  const std::string entry_font = font(9);
  const std::string left_w = _compact_ui ? "42" : "55";
  const std::string right_w = _compact_ui ? "62" : "85";

  const std::string outer = top + ".outer";
  c({"ttk::frame", outer, "-padding", "18 16 18 18"});
  c({"pack", outer, "-fill", "both", "-expand", "1"});
  const std::string area = outer + ".area";
  c({"ttk::frame", area});
  c({"pack", area, "-fill", "both", "-expand", "1"});

  // Left: the server settings and the attachment list.
  const std::string left = area + ".smtp";
  c({"ttk::labelframe", left, "-text", "Configuración SMTP", "-padding", "12", "-style",
     tk::bootstyle("TLabelframe", "primary")});
  c({"pack", left, "-side", "left", "-anchor", "n", "-fill", "both", "-expand", "0"});
  _ui["header"] = left + ".header";
  c({"ttk::label", _ui["header"], "-text", "", "-font", font(14, true)});
  c({"pack", _ui["header"], "-anchor", "w", "-pady", "0 12"});

  const std::string form = left + ".form";
  c({"ttk::frame", form});
  c({"pack", form, "-anchor", "n", "-fill", "x"});
  c({"grid", "columnconfigure", form, "1", "-weight", "0"});
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"smtp_server", v_host}, {"smtp_port", v_port},           {"smtp_user", v_user},
      {"smtp_pass", v_pass},   {"smtp_from_name", v_from_name}, {"smtp_from_email", v_from_email}};
  // The key names both the widget and its _ui entry: "smtp_server" gives the label path
  // form.lab_smtp_server and the entry "lab_smtp_server", which _apply_i18n looks up. A renamed
  // key has to change there too.
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto& [key, v] = rows[r];
    const std::string lab = form + ".lab_" + key, ent = form + ".ent_" + key;
    c({"ttk::label", lab, "-text", "", "-style", tk::bootstyle("TLabel", "secondary"), "-font", font(9)});
    c({"grid", lab, "-row", std::to_string(r), "-column", "0", "-sticky", "w", "-pady", "0 8"});
    tk::Args e{"ttk::entry", ent, "-textvariable", v, "-font", entry_font, "-width", left_w};
    if (key == "smtp_pass") e.insert(e.end(), {"-show", "*"});
    c(e);
    c({"grid", ent, "-row", std::to_string(r), "-column", "1", "-sticky", "w", "-pady", "0 8", "-padx", "10 0"});
    _ui["lab_" + key] = lab;
  }
  const std::string toggles = form + ".toggles";
  c({"ttk::frame", toggles});
  // The six fields occupy rows 0 to 5. Grid gives the empty rows 6 to 8 no height, so the toggles
  // sit right below the last field.
  c({"grid", toggles, "-row", "9", "-column", "1", "-sticky", "w", "-padx", "10 0", "-pady", "2 8"});
  _ui["tls_chk"] = toggles + ".tls";
  // A ttk check button writes "1" or "0" to its variable by default, which is what on_save
  // compares against.
  c({"ttk::checkbutton", _ui["tls_chk"], "-text", "", "-variable", v_tls, "-style", "round-toggle.TCheckbutton"});
  c({"pack", _ui["tls_chk"], "-anchor", "w"});
  _ui["copy_chk"] = toggles + ".copy";
  c({"ttk::checkbutton", _ui["copy_chk"], "-text", "Enviar copia al remitente", "-variable", v_copy_sender,
     "-style", "round-toggle.TCheckbutton"});
  c({"pack", _ui["copy_chk"], "-anchor", "w", "-pady", "4 0"});

  attachments_frame = left + ".attachments";
  c({"ttk::labelframe", attachments_frame, "-text", "Adjuntos", "-padding", "8"});
  c({"pack", attachments_frame, "-fill", "both", "-expand", "1", "-pady", "15 0"});
  attachments_list = attachments_frame + ".list";
  c({"ttk::frame", attachments_list});
  c({"pack", attachments_list, "-fill", "both", "-expand", "1"});

  // Right: the message.
  const std::string right = area + ".message";
  c({"ttk::labelframe", right, "-text", "Mensaje de correo", "-padding", "12", "-style",
     tk::bootstyle("TLabelframe", "secondary")});
  c({"pack", right, "-side", "left", "-fill", "both", "-expand", "1", "-padx", "20 0"});
  // pady is a Tk padding value: "6" pads above and below alike, "12 6" puts 12 above and 6 below,
  // and an empty string leaves the option out.
  auto label = [&](const std::string& name, const std::string& pady) {
    _ui[name] = right + "." + name;
    c({"ttk::label", _ui[name], "-text", "", "-style", tk::bootstyle("TLabel", "secondary")});
    tk::Args p{"pack", _ui[name], "-anchor", "w"};
    if (!pady.empty()) p.insert(p.end(), {"-pady", pady});
    c(p);
  };
  // Writes the new path into the member passed as field, so that other code can address the entry
  // later.
  auto entry = [&](std::string& field, const std::string& name, const std::string& v, const std::string& pady) {
    field = right + "." + name;
    c({"ttk::entry", field, "-textvariable", v, "-font", entry_font, "-width", right_w});
    tk::Args p{"pack", field, "-anchor", "w"};
    if (!pady.empty()) p.insert(p.end(), {"-pady", pady});
    c(p);
  };
  label("lab_mail_to", "");
  entry(to_entry, "to", v_to, "0 4");
  label("lab_mail_cc", "");
  entry(cc_entry, "cc", v_cc, "0 4");
  label("lab_mail_bcc", "");
  entry(bcc_entry, "bcc", v_bcc, "0 8");
  label("subj_lab", "6");
  entry(subject_entry, "subject", v_subj, "");
  label("body_lab", "12 6");

  const std::string body_box = right + ".body";
  body_text = body_box + ".text";
  try {
    // A scrolled text area whose scroll bar always shows.
    c({"ttk::frame", body_box});
    // Its width follows the section; the default 80 columns would only inflate the request.
    c({"text", body_text, "-height", _compact_ui ? "12" : "20", "-width", "40", "-font", font(10), "-wrap", "word",
       "-padx", "30", "-pady", "8", "-relief", "solid", "-borderwidth", "1", "-highlightthickness", "0", "-yscrollcommand",
       in.make_list({body_box + ".sb", "set"})});
    // The link runs both ways: the text reports its visible range through -yscrollcommand, and the
    // bar moves the text through yview. make_list builds each command prefix, to which Tk appends
    // its own arguments.
    c({"ttk::scrollbar", body_box + ".sb", "-orient", "vertical", "-command", in.make_list({body_text, "yview"})});
    c({"pack", body_box + ".sb", "-side", "right", "-fill", "y"});
    c({"pack", body_text, "-side", "left", "-fill", "both", "-expand", "1"});
  } catch (const tk::TclError&) {
    // Fallback: a plain text area and its own scroll bar in the same space.
    in.try_call({"destroy", body_box});
    // Destroying the frame also removed any children already created, so the same paths are free
    // again and body_text stays valid for the rest of the dialog.
    c({"ttk::frame", body_box});
    c({"text", body_text, "-height", "14", "-width", "40", "-font", font(10), "-wrap", "word", "-yscrollcommand",
       in.make_list({body_box + ".sb", "set"})});
    c({"ttk::scrollbar", body_box + ".sb", "-orient", "vertical", "-style", "secondary-round.Vertical.TScrollbar",
       "-command", in.make_list({body_text, "yview"})});
    c({"pack", body_text, "-side", "left", "-fill", "both", "-expand", "1"});
    c({"pack", body_box + ".sb", "-side", "right", "-fill", "y"});
  }
  c({"pack", body_box, "-fill", "both", "-expand", "1", "-pady", "0 4"});
  // Goes in before any signature is rendered, so the stored text comes first and the preview lands
  // below it.
  c({body_text, "insert", "1.0", shell::setting_text(settings, "mail_body_es")});

  // The mail tools. The bar spans the whole dialog under both sections and is
  // packed before them, so its buttons keep their room on a small screen.
  const std::string tools = outer + ".tools";
  c({"ttk::labelframe", tools, "-text", "Herramientas de correo", "-padding", "10", "-style",
     tk::bootstyle("TLabelframe", "secondary")});
  c({"pack", tools, "-before", area, "-side", "bottom", "-fill", "x", "-pady", "6 0"});
  const std::string light = tk::bootstyle("TButton", "light");
  // Right end first: "Enviar correo", "Probar conexión", "Guardar" from left to right.
  _ui["btn_save"] = tools + ".save";
  c({"ttk::button", _ui["btn_save"], "-text", "", "-style", tk::bootstyle("TButton", "primary"), "-width", "16",
     "-command", command([this] { on_save(); })});
  c({"pack", _ui["btn_save"], "-side", "right"});
  _ui["btn_test"] = tools + ".test";
  c({"ttk::button", _ui["btn_test"], "-text", "", "-style", tk::bootstyle("TButton", "success"), "-width", "18",
     "-command", command([this] { test_smtp_connection(); })});
  c({"pack", _ui["btn_test"], "-side", "right", "-padx", "8"});
  btn_send_manual = tools + ".send";
  c({"ttk::button", btn_send_manual, "-text", "Enviar correo", "-style", tk::bootstyle("TButton", "primary"),
     "-width", "18", "-command", command([this] { send_manual_email(); })});
  c({"pack", btn_send_manual, "-side", "right", "-padx", "8"});

  // At the left the tools, with the attachment count and the signature state
  // on a line under them so that neither is cut short.
  const std::string tool_box = tools + ".left", row1 = tool_box + ".tools", row2 = tool_box + ".state";
  c({"ttk::frame", tool_box});
  c({"pack", tool_box, "-side", "left", "-fill", "y"});
  c({"ttk::frame", row1});
  c({"pack", row1, "-side", "top", "-anchor", "w"});
  c({"ttk::frame", row2});
  c({"pack", row2, "-side", "top", "-anchor", "w", "-pady", "4 0"});
  btn_attach = row1 + ".attach";
  c({"ttk::button", btn_attach, "-text", "📎", "-width", "3", "-style", light, "-command",
     command([this] { select_attachments(); })});
  c({"pack", btn_attach, "-side", "left", "-padx", "0 4"});
  tooltip(btn_attach, "Adjuntar archivos");
  btn_remove_attach = row1 + ".clear";
  c({"ttk::button", btn_remove_attach, "-text", "✕", "-width", "2", "-style", light, "-command",
     command([this] { clear_attachments(); })});
  c({"pack", btn_remove_attach, "-side", "left", "-padx", "0 4"});
  tooltip(btn_remove_attach, "Eliminar todos los adjuntos");
  btn_signature = row1 + ".signature";
  c({"ttk::button", btn_signature, "-text", "🖼", "-width", "3", "-style", light, "-command",
     command([this] { select_signature(); })});
  c({"pack", btn_signature, "-side", "left", "-padx", "0 4"});
  tooltip(btn_signature, "Seleccionar firma de correo");
  cmb_signature_size = row1 + ".size";
  // Read-only, so the user can only pick from the list. These words are stored in the settings and
  // compared literally by signature_preview_size; a change in spelling has to be made in both
  // places.
  c({"ttk::combobox", cmb_signature_size, "-textvariable", signature_size, "-values",
     in.make_list({"Pequeña", "Mediana", "Grande"}), "-state", "readonly", "-width", "10"});
  c({"pack", cmb_signature_size, "-side", "left", "-padx", "0 6"});
  c({"bind", cmb_signature_size, "<<ComboboxSelected>>", command([this] { on_signature_size_changed(); })});
  tooltip(cmb_signature_size, "Tamaño de la firma");
  lbl_attach = row2 + ".attach_count";
  c({"ttk::label", lbl_attach, "-text", "", "-style", tk::bootstyle("TLabel", "secondary")});
  c({"pack", lbl_attach, "-side", "left"});
  lbl_signature = row2 + ".signature_state";
  c({"ttk::label", lbl_signature, "-text", "", "-style", tk::bootstyle("TLabel", "secondary")});
  c({"pack", lbl_signature, "-side", "left", "-padx", "8 0"});
}

// Sets the texts of the widgets registered in _ui. A name that is not there is skipped, and a
// widget that refuses the change does not stop the others. Widgets given a fixed text at creation
// are not listed.
void SMTPDialog::_apply_i18n() {
  L = "es";
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"lab_smtp_server", shell::tr("smtp_server")},
      {"lab_smtp_port", shell::tr("smtp_port")},
      {"lab_smtp_user", shell::tr("smtp_user")},
      {"lab_smtp_pass", shell::tr("smtp_pass")},
      {"lab_smtp_from_name", shell::tr("smtp_from_name")},
      {"lab_smtp_from_email", shell::tr("smtp_from_email")},
      {"lab_mail_to", "Para"},
      {"lab_mail_cc", "CC"},
      {"lab_mail_bcc", "CCO"},
      {"tls_chk", shell::tr("smtp_tls")},
      {"subj_lab", shell::tr("mail_subject_label")},
      {"body_lab", shell::tr("mail_body_label")},
      {"btn_save", shell::tr("smtp_save")},
      {"btn_test", "Probar conexión"}};
  for (const auto& [name, text] : texts) {
    auto it = _ui.find(name);
    if (it != _ui.end()) in.try_call({it->second, "configure", "-text", text});
  }
}

// A Tk text widget always ends in a newline of its own, which "end-1c" leaves out. Embedded images
// add no characters, so the signature preview never shows up in the result.
std::string SMTPDialog::body_contents() { return in.call({body_text, "get", "1.0", "end-1c"}); }

// Checks the port first and returns with a warning before anything is written, so a refused value
// leaves the stored settings as they were. The dialog stays open after a successful save as well.
void SMTPDialog::on_save() {
  const std::string host = shell::trim(in.get_var(v_host));
  const std::string port_text = shell::trim(in.get_var(v_port));
  const std::string from_email = shell::trim(in.get_var(v_from_email));
  // An empty port is allowed and stored as an empty string; anything else must pass both checks
  // below and is stored as port_from_text returns it.
  shell::Settings::value_type port;
  if (port_text.empty()) {
    port = "";
  } else if (!is_whole_number_text(port_text)) {
    tk::prompts().warning(shell::tr("warn_title"), "El puerto SMTP debe ser numérico.", top);
    return;
  } else {
    // What the connection test, the run and the ticket refuse is refused
    // here, in the test's words.
    try {
      port = port_from_text(port_text);
    } catch (const std::invalid_argument& e) {
      tk::prompts().warning(shell::tr("warn_title"), e.what(), top);
      return;
    }
  }
  // Each rendered preview adds a newline to the editor. Without this trim, saving and reopening
  // would make the body grow: "Hola" followed by a signature reads back as "Hola\n" and is stored
  // as "Hola".
  std::string body = body_contents();
  while (!body.empty() && body.back() == '\n') body.pop_back();

  // Both a refused save and an exception end up in this pair, so a single place below reports the
  // outcome.
  std::pair<bool, std::string> saved;
  try {
    // Loaded afresh rather than taken from the settings member, so that keys this dialog does not
    // write keep their latest stored value.
    shell::Settings st = shell::load_settings(app_name);
    if (!st.is_object()) st = shell::Settings::object();
    st["smtp_host"] = host;
    st["smtp_port"] = port;
    st["smtp_user"] = shell::trim(in.get_var(v_user));
    st["smtp_pass"] = shell::protect_password(in.get_var(v_pass));
    st["from_name"] = shell::trim(in.get_var(v_from_name));
    st["from_email"] = from_email;
    st["use_tls"] = in.get_var(v_tls) == "1";
    st["send_copy_sender"] = in.get_var(v_copy_sender) == "1";
    st["mail_subject_es"] = shell::trim(in.get_var(v_subj));
    st["mail_body_es"] = body;
    // Set on every save, even when the subject and the body were not edited.
    st["mail_custom_es"] = true;
    // Empty after delete_signature, so it is this save that makes the removal permanent.
    st["signature_image"] = signature_image;
    st["signature_size"] = in.get_var(signature_size);
    saved = shell::save_settings(app_name, st);
  } catch (const std::exception& e) {
    saved = {false, std::string("No se pudo guardar la configuración Email/SMTP:\n") + e.what()};
  }
  if (saved.first)
    tk::prompts().info(shell::tr("done_title"), shell::tr("smtp_saved"), top);
  else
    tk::prompts().error(shell::tr("err_title"), saved.second, top);
}

// ---- attachments ----

void SMTPDialog::select_attachments() {
  // An empty result leaves the present list alone. Otherwise the choice is added to it, with paths
  // compared as text: picking b and c when a and b are attached gives a, b, c and the label "3
  // adjuntos".
  auto files = tk::prompts().open_files("Adjuntar archivos", {}, "", top);
  if (files.empty()) return;
  for (const auto& f : files)
    if (std::find(attachments.begin(), attachments.end(), f) == attachments.end()) attachments.push_back(f);
  in.call({lbl_attach, "configure", "-text", "📎 " + std::to_string(attachments.size()) + " adjuntos"});
  refresh_attachments_panel();
}

// Called from a row's button with the position that row had when the panel was built. The range
// check covers a position that no longer exists, and nothing thrown here reaches the button's
// command.
void SMTPDialog::remove_attachment(size_t index) {
  try {
    if (index >= attachments.size()) return;
    attachments.erase(attachments.begin() + static_cast<std::ptrdiff_t>(index));
    in.call({lbl_attach, "configure", "-text", "📎 " + std::to_string(attachments.size()) + " adjuntos"});
    refresh_attachments_panel();
  } catch (...) {
  }
}

void SMTPDialog::clear_attachments() {
  attachments.clear();
  // With no attachments left the label goes blank here instead of showing a zero count.
  in.call({lbl_attach, "configure", "-text", ""});
  refresh_attachments_panel();
}

// Rebuilds all rows from the attachments vector, so it must run after every change to it. The
// buttons carry positions: when item 1 of three is removed, the old item 2 becomes item 1 and
// needs a button that says so.
void SMTPDialog::refresh_attachments_panel() {
  for (const auto& child : in.split_list(in.call({"winfo", "children", attachments_list})))
    in.try_call({"destroy", child});
  // The row buttons' commands go one rebuild later: the button that asked for
  // this rebuild may still be running its command.
  for (const auto& name : stale_row_commands_) in.delete_command(name);
  // A command lives through one rebuild and dies in the next: those of the rows just destroyed
  // move to the stale list, and the set from the rebuild before them has been deleted above.
  stale_row_commands_ = std::move(row_commands_);
  row_commands_.clear();
  // A long file name wraps inside the panel: at its full width it would
  // widen the settings section and squeeze the message section to nothing.
  in.call({"update", "idletasks"});
  const int panel = std::stoi(in.call({"winfo", "width", attachments_list}));
  // A panel 400 wide wraps at 352. One 220 wide would give 172 and is raised to 200, and a panel
  // not laid out yet, which reports a width of 1, also gets 200.
  const std::string wrap = std::to_string(std::max(panel > 1 ? panel - 48 : 0, 200));
  for (size_t i = 0; i < attachments.size(); ++i) {
    const std::string row = tk::child_path(attachments_list, "row");
    in.call({"ttk::frame", row});
    in.call({"pack", row, "-fill", "x", "-pady", "2"});
    std::string name = fs::path(attachments[i]).filename().string();
    in.call({"ttk::label", row + ".name", "-text", "📄 " + name, "-anchor", "w", "-wraplength", wrap});
    in.call({"pack", row + ".name", "-side", "left", "-fill", "x", "-expand", "1"});
    // The position is captured by value, so the command does not depend on the loop variable after
    // the loop ends.
    std::string cmd = in.create_command([this, i] { remove_attachment(i); }, "vsmtprow");
    row_commands_.push_back(cmd);
    in.call({"ttk::button", row + ".remove", "-text", "✕", "-width", "3", "-style",
             tk::bootstyle("TButton", "danger-link"), "-command", cmd});
    in.call({"pack", row + ".remove", "-side", "right"});
  }
}

// ---- signature image ----

void SMTPDialog::select_signature() {
  // An empty path leaves the current signature in place. A chosen one is only held in memory until
  // on_save stores it.
  std::string path = tk::prompts().open_file("Seleccionar firma", {{"Imágenes", {"*.png", "*.jpg", "*.jpeg"}}}, "", top);
  if (path.empty()) return;
  signature_image = path;
  in.call({lbl_signature, "configure", "-text", "🖼 Firma cargada"});
  try {
    render_signature();
  } catch (...) {
    // The path stays: the file is still sent, only the preview is missing.
  }
}

// Runs when the user picks a size. "Grande" sets the box to 320 x 115 and the preview is drawn
// again at the end of the body; without a signature only the box changes, ready for the next
// image.
void SMTPDialog::on_signature_size_changed() {
  if (auto size = signature_preview_size(in.get_var(signature_size)))
    std::tie(signature_width, signature_height) = *size;
  if (!signature_image.empty()) {
    try {
      render_signature();
    } catch (...) {
    }
  }
}

// Loads and scales the file before touching the old preview, so an unreadable file throws while
// the earlier image is still intact. Callers must be ready to catch.
void SMTPDialog::render_signature() {
  if (signature_image.empty()) return;
  RgbaImage img = load_signature_preview(fs::path(signature_image), signature_width, signature_height);
  std::string photo = in.create_photo(img.width, img.height, img.pixels.data());
  // Only the last preview stays alive; earlier ones are left in the editor empty.
  if (!signature_preview.empty()) in.delete_image(signature_preview);
  signature_preview = photo;
  // Puts the image on a line of its own, after whatever text the editor holds.
  in.call({body_text, "insert", "end", "\n"});
  in.call({body_text, "image", "create", "end", "-image", photo});
}

// Does nothing when no signature is set, so a stray Delete key brings up no message. Only the path
// in memory is cleared; the settings change on the next save.
void SMTPDialog::delete_signature() {
  if (signature_image.empty()) return;
  signature_image.clear();
  in.try_call({lbl_signature, "configure", "-text", ""});
  tk::prompts().info("Firma", "Firma eliminada. Pulse Guardar para conservar el cambio.", top);
}

}  // namespace mail
