#pragma once
// Start-up protection: the stored state, the password's stored form, the
// recovery code sent by mail and the steps of the dialogs that need no
// window (the windows themselves are in security_dialogs.cpp).
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "shell/settings.h"

namespace tk {
class Prompts;
}

namespace shell {

struct SecuritySettings {
  bool enabled = false;
  std::string password;  // stored form; "" when none
  std::string recovery_email;
  std::string recovery_code_hash;
  double recovery_expires = 0;
  long long recovery_attempts = 0;
};

SecuritySettings get_security_settings(const std::string& app_name = APP_NAME);

// How save_security_settings takes the password it is given.
enum class PasswordGiven {
  typed,   // what the user typed: always hashed
  stored,  // the stored value kept by "Guardar": a hash stays, an old plain value gets hashed
};

// Sets security_enabled, security_password (stored form; "" stays "") and,
// when given, security_recovery_email (trimmed), then saves the whole store.
// (false, text) when the password could not be hashed or the store not saved;
// nothing is stored then.
std::pair<bool, std::string> save_security_settings(bool enabled, const std::string& password,
                                                    const std::optional<std::string>& recovery_email = std::nullopt,
                                                    PasswordGiven given = PasswordGiven::typed,
                                                    const std::string& app_name = APP_NAME);

// Salted Argon2id hash in libsodium's self-describing text form. Throws
// std::runtime_error when it cannot be made.
std::string hash_password(const std::string& password);
bool is_password_hash(const std::string& stored);
// The entry, exactly as typed, against the stored form: a hash is verified,
// any other value is an old plain password compared as text (constant time);
// "" matches only "".
bool password_matches(const std::string& entry, const std::string& stored);

// SHA-256 of the text's bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::string& text);
// A six-digit code (leading zeros kept) from the system's secure random source.
std::string new_recovery_code();
// The code mail: subject and body.
std::string recovery_mail_subject();
std::string recovery_mail_body(const std::string& code);

// Sends a new code to the sender address of the mail settings and stores its
// digest, expiry (now + 600 s) and a zero count only after the send went
// through. (true, address) or (false, the message to show).
std::pair<bool, std::string> send_security_recovery_code(const std::string& app_name = APP_NAME);

// Clears the pending code: empty digest, expiry 0, count 0.
void clear_recovery_code(const std::string& app_name = APP_NAME);

// The recovery steps after "¿Olvidó su contraseña?" (send, ask for the code,
// check it, ask for the new password twice, store it). `parent` is the
// window the prompts belong to. Returns true when a new password was stored.
// `now` gives the current time in seconds since 1970 (a seam for tests).
bool recuperar_password(tk::Prompts& prompts, const std::string& parent,
                        const std::function<double()>& now = {}, const std::string& app_name = APP_NAME);

// The security dialog's "Guardar". `switch_on` and `new_password` (the entry,
// or "" when it is hidden) are the dialog's state; `stored_at_open` the
// password read when the dialog opened. Returns true when the dialog is to
// close.
bool guardar_security(bool switch_on, const std::string& new_password, const std::string& stored_at_open,
                      tk::Prompts& prompts, const std::string& parent, const std::string& app_name = APP_NAME);
// "Eliminar contraseña": the password prompt over `main_window`, the boxes
// over `dialog`. Returns true when the dialog is to close.
bool eliminar_password(tk::Prompts& prompts, const std::string& dialog, const std::string& main_window,
                       const std::string& app_name = APP_NAME);

}  // namespace shell
