#pragma once
// The mail keys of the settings store: their defaults, the step that adds
// the missing ones, and the snapshot a sending run works on. "smtp_pass" is
// kept in protected form in the store and in every object that is saved;
// only the snapshot holds the plain password.
#include <string>

#include "shell/settings.h"

namespace mail {

// A new map of the nine defaults: "smtp_host", "smtp_user", "smtp_pass",
// "from_email" empty, "smtp_port" 465, "from_name" "KOLVENTRA", "use_tls"
// true, "mail_subject" and "mail_body". The language does not change it.
shell::Settings smtp_settings_defaults(const std::string& L = "es");

// Adds each absent key among "mail_subject_<L>", "mail_body_<L>",
// "mail_custom_<L>" (false) and the seven server keys, puts an old plain
// password into protected form, and saves the whole object, also when
// nothing changed; a failed save, or a stored password that can no longer
// be opened (it must be typed again), leaves its text in `save_failure` for
// the caller to show. Present keys keep their values;
// "send_copy_sender", "signature_image", "signature_size" and "signature" are
// never added. A non-object becomes an empty object first. Returns `st`.
// When the password cannot be protected nothing is saved, so it never
// reaches the file in plain text.
shell::Settings& fill_in_mail_settings(shell::Settings& st, const std::string& app_name = shell::APP_NAME,
                                       const std::string& L = "es", std::string* save_failure = nullptr);

// The plain password of a settings object in stored form: a protected value
// opened, any other text taken as an old plain password; "" when absent.
std::string plain_smtp_password(const shell::Settings& st);

// What the main window's _get_smtp_conf does: loads the store of `app_name`,
// applies the fill-in step (which saves) and returns the whole object with
// "smtp_pass" holding the plain password. A failed save of the fill-in step
// leaves its text in `save_failure`.
shell::Settings get_smtp_conf(const std::string& app_name = shell::APP_NAME, std::string* save_failure = nullptr);

}  // namespace mail
