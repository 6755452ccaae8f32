/*
 * Builds the settings a mail run works on, starting from the stored object. Loading is followed by
 * the fill-in step, which adds absent keys, brings the password into protected form and saves.
 * Only after that save is the password opened in the returned copy. Problems with saving or with
 * the stored password come back as text through an optional pointer.
 */
#include "mail/mail_settings.h"

namespace mail {

shell::Settings smtp_settings_defaults(const std::string& /*L*/) {
  shell::Settings d = shell::Settings::object();
  d["smtp_host"] = "";
  d["smtp_port"] = 465;
  d["smtp_user"] = "";
  d["smtp_pass"] = "";
  d["from_name"] = "KOLVENTRA";
  d["from_email"] = "";
  d["use_tls"] = true;
  d["mail_subject"] = "Notificación";
  d["mail_body"] = "Adjunto encontrará el archivo solicitado.";
  return d;
}

// Without `save_failure` the stored password is not examined for a notice and a failed save goes
// unreported. The pointed-to string is written only when there is something to tell, so it should
// start out empty.
shell::Settings& fill_in_mail_settings(shell::Settings& st, const std::string& app_name, const std::string& L,
                                       std::string* save_failure) {
  if (!st.is_object()) st = shell::Settings::object();
  const shell::Settings d = smtp_settings_defaults(L);
  auto add = [&](const std::string& key, const shell::Settings& value) {
    if (!st.contains(key)) st[key] = value;
  };
  // The language goes into the key name only: with "es" the default subject lands under
  // "mail_subject_es".
  add("mail_subject_" + L, d["mail_subject"]);
  add("mail_body_" + L, d["mail_body"]);
  add("mail_custom_" + L, false);
  for (const char* key : {"smtp_host", "smtp_port", "smtp_user", "smtp_pass", "from_name", "from_email", "use_tls"})
    add(key, d[key]);

  // A reference into `st`, so assigning the protected form below changes the object that is then
  // saved.
  auto& pass = st["smtp_pass"];
  std::string notice;
  if (pass.is_string()) {
    const std::string stored = pass.get<std::string>();
    if (!stored.empty() && !shell::is_protected_password(stored)) {
      auto [ok, protected_form] = shell::try_protect_password(stored);
      if (!ok) return st;  // never write the password in the clear
      pass = protected_form;
    } else if (save_failure) {
      // A password that reads as empty is not kept from the user.
      notice = shell::stored_password_notice(stored);
    }
  }
  auto [saved, why] = shell::save_settings(app_name, st);
  if (save_failure) {
    // Both texts can apply at once; a blank line then separates the password notice from the save
    // error.
    if (!saved) notice += (notice.empty() ? "" : "\n\n") + why;
    if (!notice.empty()) *save_failure = notice;
  }
  return st;
}

std::string plain_smtp_password(const shell::Settings& st) {
  if (!st.is_object()) return "";
  auto it = st.find("smtp_pass");
  if (it == st.end() || !it->is_string()) return "";
  return shell::unprotect_password(it->get<std::string>());
}

shell::Settings get_smtp_conf(const std::string& app_name, std::string* save_failure) {
  shell::Settings st = shell::load_settings(app_name);
  fill_in_mail_settings(st, app_name, "es", save_failure);
  // A value that is not a string stays as it is instead of turning into an empty password.
  if (st["smtp_pass"].is_string()) st["smtp_pass"] = plain_smtp_password(st);
  return st;
}

}  // namespace mail
