/*
 * Builds the two modal Tk windows of the start-up protection: the login prompt and the settings
 * dialog. Each function creates its widgets, binds them to Tcl variables and commands, and returns
 * the window's path at once without waiting for the user. The outcome arrives later through the
 * command callbacks, which leave passwords and storage to the functions of security.h. A callback
 * closes its window when the step succeeded and otherwise takes the input grab back, so that the
 * dialog stays modal.
 */
#include "shell/security_dialogs.h"

#include "shell/security.h"
#include "shell/settings.h"
#include "tk/prompts.h"
#include "tk/styles.h"
#include "tk/tk.h"

namespace shell {

namespace {

// Creates a fixed-size window under root and returns its path. The grab directs the application's
// input to this window, which is what makes it modal.
std::string modal_top(tk::Interp& in, const std::string& root, const std::string& hint, const std::string& title,
                      const std::string& size) {
  const std::string top = tk::child_path(root, hint);
  in.call({"toplevel", top});
  in.call({"wm", "title", top, title});
  in.call({"wm", "geometry", top, size});
  in.call({"wm", "resizable", top, "0", "0"});
  in.try_call({"wm", "transient", top, root});
  in.try_call({"grab", "set", top});
  return top;
}

// After a prompt of its own the dialog takes the grab back (the prompt released it).
void regrab(tk::Interp& in, const std::string& top) {
  // The window may have been destroyed while the prompt was open, so its existence is checked
  // first.
  if (in.widget_exists(top)) in.try_call({"grab", "set", top});
}

// The grab is released before the window goes, so the rest of the application gets its input back.
void close(tk::Interp& in, const std::string& top) {
  in.try_call({"grab", "release", top});
  in.try_call({"destroy", top});
}

}  // namespace

// Returns "" when protection is off, so the caller can go straight on; otherwise the path of the
// login window, whose disappearance alone does not prove a correct password, since closing it
// destroys root.
std::string check_security_password(tk::Interp& in, const std::string& root, const std::string& app_name) {
  const SecuritySettings s = get_security_settings(app_name);
  if (!s.enabled) return "";
  const std::string top = modal_top(in, root, "login", "Acceso protegido", "350x230");
  // Closing the login window destroys the root window and everything in it, so dismissing the
  // prompt does not lead into the program.
  in.call({"wm", "protocol", top, "WM_DELETE_WINDOW", in.create_command([&in, root] { in.try_call({"destroy", root}); })});
  const std::string link = tk::ensure_link_button_style(in, "link");
  const std::string var = in.new_var("", "login_pw");
  in.call({"ttk::label", top + ".prompt", "-text", "Ingrese la contraseña"});
  in.call({"pack", top + ".prompt", "-pady", "18 8"});
  in.call({"ttk::label", top + ".info", "-text", "", "-style", tk::bootstyle("TLabel", "info")});
  in.call({"pack", top + ".info", "-pady", "0 2"});
  const std::string entry = top + ".entry";
  in.call({"ttk::entry", entry, "-textvariable", var, "-show", "*", "-width", "30"});
  in.call({"pack", entry});
  const std::string stored = s.password;
  // The callback runs after this function has returned, so the strings are captured by value; only
  // the interpreter is held by reference and must outlive the command. The stored password is a
  // snapshot from opening time, which is enough here because a successful recovery closes this
  // window.
  const std::string validar = in.create_command([&in, top, entry, var, stored] {
    if (password_matches(in.get_var(var), stored)) {
      close(in, top);
      return;
    }
    tk::prompts().error("Acceso", "Contraseña incorrecta.", top);
    // Emptied after a wrong password so that the next attempt starts from a blank field.
    in.set_var(var, "");
    regrab(in, top);
    in.try_call({"focus", entry});
  });
  const std::string recuperar = in.create_command([&in, top, entry, app_name] {
    // A successful recovery counts as a login: the user has proved access to the mailbox and has
    // just set the new password, so it is not asked for again.
    if (recuperar_password(tk::prompts(), top, {}, app_name)) {
      close(in, top);
      return;
    }
    // Back to the password: the link button kept the focus.
    regrab(in, top);
    if (in.widget_exists(entry)) in.try_call({"focus", entry});
  });
  in.call({"ttk::button", top + ".ok", "-text", "Ingresar", "-style", tk::bootstyle("TButton", "success"),
           "-command", validar});
  in.call({"pack", top + ".ok", "-pady", "10 4"});
  in.call({"ttk::button", top + ".forgot", "-text", "¿Olvidó su contraseña?", "-style", link, "-command", recuperar});
  in.call({"pack", top + ".forgot", "-pady", "0 8"});
  // Enter in the field runs the same command as the button, so both ways follow one check.
  in.call({"bind", entry, "<Return>", validar});
  // With -force Tk takes the focus even when another application holds it, so the user can type at
  // once.
  in.try_call({"focus", "-force", entry});
  return top;
}

std::string open_security_dialog(tk::Interp& in, const std::string& root, const std::string& app_name) {
  const SecuritySettings s = get_security_settings(app_name);
  tk::ensure_round_toggle_style(in);
  const std::string top = modal_top(in, root, "security", "Seguridad", "420x390");
  // "1" and "0" are the default on and off values of a ttk::checkbutton, and the save callback
  // compares against "1".
  const std::string enabled_var = in.new_var(s.enabled ? "1" : "0", "sec_on");
  const std::string pw_var = in.new_var("", "sec_pw");
  const bool has_password = !s.password.empty();
  in.call({"ttk::checkbutton", top + ".switch", "-text", "Solicitar contraseña al iniciar", "-variable", enabled_var,
           "-style", "round-toggle.TCheckbutton"});
  in.call({"pack", top + ".switch", "-anchor", "w", "-padx", "20", "-pady", "20 10"});
  // The password field exists only while no password is stored. To replace one, the user removes
  // it first or goes through recovery.
  if (!has_password) {
    in.call({"ttk::label", top + ".pw_label", "-text", "Nueva contraseña"});
    in.call({"pack", top + ".pw_label", "-anchor", "w", "-padx", "20"});
    in.call({"ttk::entry", top + ".pw", "-textvariable", pw_var, "-show", "*", "-width", "35"});
    in.call({"pack", top + ".pw", "-anchor", "w", "-padx", "20", "-pady", "4 10"});
  }
  in.call({"ttk::label", top + ".mail_label", "-text", "Correo de recuperación"});
  in.call({"pack", top + ".mail_label", "-anchor", "w", "-padx", "20", "-pady", "4 0"});
  Settings st = load_settings(app_name);
  std::string sender;
  if (st.is_object() && st.contains("from_email") && st["from_email"].is_string())
    sender = trim(st["from_email"].get<std::string>());
  const std::string mail_var = in.new_var(sender, "sec_mail");
  // Read-only because the address belongs to the mail settings. The save step reads it from the
  // store again and does not use this field.
  in.call({"ttk::entry", top + ".mail", "-textvariable", mail_var, "-width", "35", "-state", "readonly"});
  in.call({"pack", top + ".mail", "-anchor", "w", "-padx", "20", "-pady", "4 4"});
  in.call({"ttk::label", top + ".hint", "-text", "Se utilizará el correo configurado en 'Configurar correo'.",
           "-style", tk::bootstyle("TLabel", "secondary"), "-wraplength", "380"});
  in.call({"pack", top + ".hint", "-anchor", "w", "-padx", "20", "-pady", "0 10"});
  const std::string stored = s.password;
  const std::string guardar = in.create_command([&in, top, enabled_var, pw_var, stored, has_password, app_name] {
    const bool on = in.get_var(enabled_var) == "1";
    // With a stored password there is no field to read, so an empty text is passed, which
    // guardar_security takes as keeping the stored value.
    const std::string typed = has_password ? std::string() : in.get_var(pw_var);
    if (guardar_security(on, typed, stored, tk::prompts(), top, app_name))
      close(in, top);
    else
      regrab(in, top);
  });
  // Takes root as well, because the password prompt belongs to the main window while the message
  // boxes belong to this dialog. A refusal or a cancelled question leaves the dialog open with its
  // grab restored.
  const std::string eliminar = in.create_command([&in, top, root, app_name] {
    if (eliminar_password(tk::prompts(), top, root, app_name))
      close(in, top);
    else
      regrab(in, top);
  });
  in.call({"ttk::button", top + ".save", "-text", "Guardar", "-style", tk::bootstyle("TButton", "success"),
           "-command", guardar});
  in.call({"pack", top + ".save", "-pady", "10 5"});
  in.call({"ttk::button", top + ".remove", "-text", "Eliminar contraseña", "-style",
           tk::bootstyle("TButton", "danger"), "-command", eliminar});
  in.call({"pack", top + ".remove", "-pady", "0 10"});
  return top;
}

}  // namespace shell
