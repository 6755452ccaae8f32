/*
 * Keeps the start-up password and its mailed recovery code in the settings store, and runs the
 * prompt sequences that check, change or remove them. The password is held as a salted Argon2id
 * text, the code only as a SHA-256 digest beside an expiry time and a count of wrong tries. The
 * state lives in the store rather than in memory: each operation loads the settings, changes its
 * own keys and saves the whole object. Recovery must run in order: send the code, match it, save
 * the new password, then clear the code. Functions report failure as a false flag with a Spanish
 * text, which the prompt sequences display.
 */
#include "shell/security.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "shell/mail_headers.h"
#include "shell/plain_mail.h"
#include "shell/smtp_connection.h"
#include "shell/text.h"
#include "tk/prompts.h"

namespace shell {

namespace {

constexpr const char* kRecoveryTitle = "Recuperación de contraseña";
constexpr const char* kNewTitle = "Nueva contraseña";
constexpr const char* kSecurityTitle = "Seguridad";
// Also the count assumed when the stored one cannot be read, so a damaged counter refuses further
// codes instead of granting new tries.
constexpr int kMaxAttempts = 5;
// In seconds. The mail text promises 10 minutes (600 / 60), so the two must change together.
constexpr double kCodeLifetime = 600;
constexpr double kMailTimeout = 30;

// Every function that calls libsodium directly for hashing or random numbers goes through this
// first. sodium_init returns 0 the first time and 1 when already initialised, so repeated calls
// are harmless and only a negative result is a failure.
void ensure_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium no pudo iniciarse");
}

// Seconds since 1970 as a double. The expiry is stored and compared later, possibly by another run
// of the program, so it needs the system clock; a steady clock has no meaning across restarts.
double wall_clock() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A stored number; `unreadable` when the value is something else. The empty
// text and a missing value read as 0.
double number_of(const Settings& st, const char* key, double unreadable) {
  auto it = st.find(key);
  if (it == st.end() || it->is_null()) return 0;
  if (it->is_number()) {
    double d = it->get<double>();
    // An infinite expiry would never pass, so a value that is not finite takes the caller's
    // fallback.
    return std::isfinite(d) ? d : unreadable;
  }
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_string()) {
    const std::string s = trim(it->get<std::string>());
    if (s.empty()) return 0;
    try {
      size_t used = 0;
      double d = std::stod(s, &used);
      // stod stops at the first character it cannot use, so the whole text must have been
      // consumed: "600" gives 600, while "6x" uses one character of two and falls through to the
      // fallback. Text without a number or out of range makes stod throw, with the same outcome.
      if (used == s.size() && std::isfinite(d)) return d;
    } catch (...) {
    }
  }
  return unreadable;
}

// Refusing empty digests means that a cleared code, stored as "", matches nothing. The lengths
// must agree before sodium_memcmp, which reads the same number of bytes from both sides.
bool same_digest(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Writes the three recovery keys together, so a new code always starts with its own expiry and
// count. The rest of the store is kept, because the current settings are loaded first; a store
// that is not an object is replaced by an empty one.
void store_recovery(const std::string& app_name, const std::string& hash, double expires, long long attempts) {
  Settings st = load_settings(app_name);
  if (!st.is_object()) st = Settings::object();
  st["security_recovery_code_hash"] = hash;
  // The literal 0 is stored as a JSON integer, where the double would be stored as a
  // floating-point number.
  if (expires == 0)
    st["security_recovery_expires"] = 0;
  else
    st["security_recovery_expires"] = expires;
  st["security_recovery_attempts"] = attempts;
  save_settings(app_name, st);
}

}  // namespace

SecuritySettings get_security_settings(const std::string& app_name) {
  Settings st = load_settings(app_name);
  SecuritySettings s;
  if (!st.is_object()) return s;
  s.enabled = setting_truth(st, "security_enabled", false);
  s.password = setting_text(st, "security_password");
  s.recovery_email = trim(setting_text(st, "security_recovery_email"));
  s.recovery_code_hash = setting_text(st, "security_recovery_code_hash");
  // A value that is no number: the code counts as expired and its tries as spent.
  s.recovery_expires = number_of(st, "security_recovery_expires", 0);
  // Counted from 0; every count from the limit up means the same, so 1e308
  // is the limit rather than a float-to-integer overflow.
  const double attempts = std::trunc(number_of(st, "security_recovery_attempts", kMaxAttempts));
  // Clamped before the cast, since converting a double beyond the range of long long is undefined.
  // A stored 2.9 becomes 2, -3 becomes 0 and 40 becomes 5.
  s.recovery_attempts = static_cast<long long>(std::clamp(attempts, 0.0, static_cast<double>(kMaxAttempts)));
  return s;
}

std::string hash_password(const std::string& password) {
  ensure_sodium();
  char out[crypto_pwhash_STRBYTES];
  // A fresh salt goes into each result, so hashing the same password twice gives different texts.
  // They can only be compared through crypto_pwhash_str_verify, never with ==.
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("No se pudo proteger la contraseña (memoria insuficiente).");
  return out;
}

bool is_password_hash(const std::string& stored) {
  ensure_sodium();
  // The size limit counts the terminating zero, so a genuine hash is always shorter than
  // crypto_pwhash_STRBYTES.
  if (stored.rfind("$argon2", 0) != 0 || stored.size() >= crypto_pwhash_STRBYTES) return false;
  // The call answers -1 only for text it cannot parse. A hash made with other cost limits gives 1
  // and still counts as a hash, so changing the limits does not turn stored hashes into plain
  // passwords.
  return crypto_pwhash_str_needs_rehash(stored.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

bool password_matches(const std::string& entry, const std::string& stored) {
  if (stored.empty()) return entry.empty();
  if (is_password_hash(stored)) return crypto_pwhash_str_verify(stored.c_str(), entry.data(), entry.size()) == 0;
  // An old plain password.
  return entry.size() == stored.size() && sodium_memcmp(entry.data(), stored.data(), entry.size()) == 0;
}

std::pair<bool, std::string> save_security_settings(bool enabled, const std::string& password,
                                                    const std::optional<std::string>& recovery_email,
                                                    PasswordGiven given, const std::string& app_name) {
  std::string stored;
  // Hashing comes before the store is loaded, so a failure here leaves the settings untouched. An
  // existing hash is kept only when the caller says the value came from the store; typed text that
  // merely looks like a hash is hashed like any other.
  try {
    if (password.empty())
      stored = "";
    else if (given == PasswordGiven::stored && is_password_hash(password))
      stored = password;
    else
      stored = hash_password(password);
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
  Settings st = load_settings(app_name);
  if (!st.is_object()) st = Settings::object();
  st["security_enabled"] = enabled;
  st["security_password"] = stored;
  // Without an address the stored one stays as it is; recovery and removal rely on this.
  if (recovery_email) st["security_recovery_email"] = trim(*recovery_email);
  return save_settings(app_name, st);
}

std::string sha256_hex(const std::string& text) {
  ensure_sodium();
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // Two digits for each of the 32 digest bytes plus the terminating zero: 65 characters.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, d, sizeof d);
  return hex;
}

std::string new_recovery_code() {
  ensure_sodium();
  char buf[8];
  // randombytes_uniform draws evenly from 0 to 999999, without the bias of a plain remainder. A
  // draw of 42 becomes "000042"; the padding matters because the digest is taken over the text,
  // not the number.
  std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(randombytes_uniform(1000000)));
  return buf;
}

std::string recovery_mail_subject() { return "Código de recuperación - Varlinde"; }

std::string recovery_mail_body(const std::string& code) {
  return "Se solicitó recuperar la contraseña de Varlinde.\n\nTu código de recuperación es: " + code +
         "\n\nEste código es válido durante 10 minutos y solo puede utilizarse una vez.\n"
         "Si no solicitaste esta recuperación, puedes ignorar este correo.";
}

void clear_recovery_code(const std::string& app_name) { store_recovery(app_name, "", 0, 0); }

std::pair<bool, std::string> send_security_recovery_code(const std::string& app_name) {
  const SmtpAccount a = read_smtp_account(load_settings(app_name));
  if (a.host.empty() || a.from_email.empty())
    return {false, "Configura primero el correo SMTP y el correo remitente."};
  // The sender text read like every address text: the code goes to that one mailbox.
  const std::optional<std::string> sender = read_sender(a.from_email);
  if (!sender)
    return {false, "La dirección del remitente «" + a.from_email +
                       "» no es una dirección de correo válida. Corrígela en Configurar correo."};
  // Made before connecting, so a failure of the random source costs no SMTP session.
  std::string code;
  try {
    code = new_recovery_code();
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
  auto opened = open_smtp_connection(a.host, a.port.value_or(465), a.user, a.password, a.use_tls, kMailTimeout);
  if (!opened.ok()) {
    if (opened.failure.host_unresolved)
      return {false, "No se pudo localizar el servidor SMTP: " + a.host +
                         "\n\nRevisa el servidor SMTP en Configurar correo y utiliza Probar conexión antes de "
                         "intentar recuperar la contraseña."};
    return {false, opened.failure.text};
  }
  // The same address handling as the mass mail: the domain in punycode
  // wherever the transaction is not SMTPUTF8.
  const bool utf8 = opened.connection->supports_smtputf8() && needs_smtputf8(*sender);
  // The message can only be built once connected, because its form depends on whether the server
  // offers SMTPUTF8 and the address needs it. From and To hold the same mailbox. If building
  // fails, the connection is closed before returning.
  std::string message;
  try {
    message = plain_text_message({PlainHeader::mailboxes("From", {{a.from_name, *sender}}),
                                  PlainHeader::mailboxes("To", {{"", *sender}}),
                                  PlainHeader::subject(recovery_mail_subject())},
                                 recovery_mail_body(code), *sender, utf8);
  } catch (const std::exception& e) {
    opened.connection->close();
    return {false, e.what()};
  }
  const std::string address = ascii_domain_address(*sender);
  auto sent = opened.connection->send_message(address, {address}, message);
  opened.connection->quit();
  // Returning here leaves the stored recovery state alone, so an earlier code that is still
  // pending keeps working when a resend fails.
  if (!sent.ok) return {false, sent.error};
  // The server took the mail: the code is on its way whatever QUIT answers.
  store_recovery(app_name, sha256_hex(code), wall_clock() + kCodeLifetime, 0);
  return {true, a.from_email};
}

bool recuperar_password(tk::Prompts& prompts, const std::string& parent, const std::function<double()>& now,
                        const std::string& app_name) {
  auto [sent, text] = send_security_recovery_code(app_name);
  if (!sent) {
    prompts.warning(kRecoveryTitle, text, parent);
    return false;
  }
  prompts.info(kRecoveryTitle, "Se envió un código de recuperación a:\n" + text, parent);
  // Each round reads the settings again, so the count written after a wrong code is the one
  // checked next. Cancelling or leaving the entry empty ends the sequence without using up a try.
  for (;;) {
    auto entry = prompts.ask_string(kRecoveryTitle, "Ingresa el código recibido por correo:", "", false, parent);
    if (!entry || entry->empty()) return false;
    const SecuritySettings s = get_security_settings(app_name);
    // Tested before the digest, so a correct code is refused too once the limit is reached. Wrong
    // codes raise the count from 0 to 5; the prompt then appears once more, and the sixth entry
    // ends here.
    if (s.recovery_attempts >= kMaxAttempts) {
      prompts.error(kRecoveryTitle,
                    "Se alcanzó el límite de intentos. Pulsa «¿Olvidó su contraseña?» para solicitar un nuevo código.",
                    parent);
      return false;
    }
    const long long attempts = s.recovery_attempts + 1;
    // A supplied clock must count seconds since 1970 like wall_clock, which set the expiry. A code
    // stored at 1000 expires at 1600: it is still accepted at exactly 1600 and cleared at 1601. A
    // cleared or unreadable expiry is 0 and therefore long past.
    if ((now ? now() : wall_clock()) > s.recovery_expires) {
      clear_recovery_code(app_name);
      prompts.error(kRecoveryTitle,
                    "El código ha vencido. Pulsa «¿Olvidó su contraseña?» para solicitar un nuevo código.", parent);
      return false;
    }
    if (!same_digest(sha256_hex(trim(*entry)), s.recovery_code_hash)) {
      Settings st = load_settings(app_name);
      if (!st.is_object()) st = Settings::object();
      // Only the count changes; digest and expiry stay, so the user can try the same code again
      // within its lifetime.
      st["security_recovery_attempts"] = attempts;
      save_settings(app_name, st);
      prompts.error(kRecoveryTitle, "Código incorrecto. Inténtalo nuevamente.", parent);
      continue;
    }
    break;
  }
  auto first = prompts.ask_string(kNewTitle, "Ingresa la nueva contraseña:", "", true, parent);
  if (!first || trim(*first).empty()) return false;
  auto again = prompts.ask_string(kNewTitle, "Confirma la nueva contraseña:", "", true, parent);
  if (!again || *again != *first) {
    prompts.error(kNewTitle, "Las contraseñas no coinciden.", parent);
    return false;
  }
  // Also switches protection on. The password counts as typed, so it is hashed, and the recovery
  // address is left unchanged.
  auto saved = save_security_settings(true, trim(*first), std::nullopt, PasswordGiven::typed, app_name);
  if (!saved.first) {
    prompts.error(kRecoveryTitle, saved.second, parent);
    return false;
  }
  // Cleared only after the new password is stored, so a failed save does not cost the user the
  // code.
  clear_recovery_code(app_name);
  prompts.info(kRecoveryTitle, "Contraseña recuperada correctamente.", parent);
  return true;
}

namespace {

// The current password asked for before protection goes off. True when it matched.
bool current_password_given(tk::Prompts& prompts, const std::string& stored, const std::string& prompt_parent,
                            const std::string& box_parent) {
  auto entry = prompts.ask_string(kSecurityTitle, "Ingrese la contraseña actual:", "", true, prompt_parent);
  // A cancelled prompt is treated like a wrong password and shows the same message.
  if (!entry || !password_matches(*entry, stored)) {
    prompts.error(kSecurityTitle, "Contraseña incorrecta.", box_parent);
    return false;
  }
  return true;
}

std::string current_sender(const std::string& app_name) {
  return trim(setting_text(load_settings(app_name), "from_email"));
}

}  // namespace

bool guardar_security(bool switch_on, const std::string& new_password, const std::string& stored_at_open,
                      tk::Prompts& prompts, const std::string& parent, const std::string& app_name) {
  const std::string typed = trim(new_password);
  const std::string recovery = current_sender(app_name);
  std::pair<bool, std::string> saved;
  if (switch_on) {
    // An entry that is empty after trimming means that the user is not changing the password. The
    // value read when the dialog opened is then saved again as a stored one, which also turns an
    // old plain password into a hash.
    const bool keep = typed.empty();
    const std::string password = keep ? stored_at_open : typed;
    if (password.empty()) {
      prompts.warning(kSecurityTitle, "Debe ingresar una contraseña.", parent);
      return false;
    }
    if (recovery.empty()) {
      prompts.warning(kSecurityTitle, "Configura primero un correo remitente en 'Configurar correo'.", parent);
      return false;
    }
    saved = save_security_settings(true, password, recovery, keep ? PasswordGiven::stored : PasswordGiven::typed,
                                   app_name);
  } else {
    // Taking the protection away needs the password, as "Eliminar contraseña" does.
    const SecuritySettings now = get_security_settings(app_name);
    // Checked against the store as it is now, not against the value from when the dialog opened.
    // With no stored password there is nothing to ask for.
    if (!now.password.empty() && !current_password_given(prompts, now.password, parent, parent)) return false;
    // Switching off also erases the stored password, so switching on again requires a new one.
    saved = save_security_settings(false, "", recovery, PasswordGiven::typed, app_name);
  }
  if (!saved.first) {
    prompts.error(kSecurityTitle, saved.second, parent);
    return false;
  }
  prompts.info(kSecurityTitle, "Configuración guardada.", parent);
  return true;
}

bool eliminar_password(tk::Prompts& prompts, const std::string& dialog, const std::string& main_window,
                       const std::string& app_name) {
  const SecuritySettings s = get_security_settings(app_name);
  if (!s.enabled) {
    prompts.info(kSecurityTitle, "No existe una contraseña configurada.", dialog);
    return false;
  }
  if (!current_password_given(prompts, s.password, main_window, dialog)) return false;
  // The confirmation comes after the password check, so only someone who knows the password
  // reaches the question.
  if (!prompts.yes_no(kSecurityTitle, "¿Desea eliminar completamente la contraseña?", dialog)) return false;
  auto saved = save_security_settings(false, "", std::nullopt, PasswordGiven::typed, app_name);
  if (!saved.first) {
    prompts.error(kSecurityTitle, saved.second, dialog);
    return false;
  }
  prompts.info(kSecurityTitle, "Contraseña eliminada correctamente.", dialog);
  return true;
}

}  // namespace shell
