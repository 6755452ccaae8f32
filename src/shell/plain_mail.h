#pragma once
// One plain-text UTF-8 e-mail as bytes ready for DATA, and the reading of the
// mail keys of the settings store that the shell's own mails (recovery code,
// support ticket) use.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/mail_headers.h"
#include "shell/settings.h"

namespace shell {

// One header of a plain mail: mailboxes (From, To) or unstructured text
// (Subject).
struct PlainHeader {
  std::string name;
  std::vector<Mailbox> boxes;
  std::string text;
  bool unstructured = false;
  static PlainHeader mailboxes(std::string name, std::vector<Mailbox> boxes) {
    return {std::move(name), std::move(boxes), {}, false};
  }
  static PlainHeader subject(std::string text) { return {"Subject", {}, std::move(text), true}; }
};

// The headers in the order given, written by the one header writer of the
// program (mailbox_header, text_header), then Date, Message-ID at the
// sender's domain (punycode), MIME-Version, a UTF-8 text/plain Content-Type
// and the body in base64, so every byte of the body arrives as it was
// given. Lines end in CRLF. `utf8`: the transaction is under SMTPUTF8.
std::string plain_text_message(const std::vector<PlainHeader>& headers, const std::string& body,
                               const std::string& sender, bool utf8 = false);

// "Sat, 26 Dec 2026 15:24:59 +0100" in local time, English names whatever
// the locale.
std::string mail_date(std::chrono::system_clock::time_point t);

// "<random@domain>" for a domain in ASCII form; "localhost" when it is empty
// or not a host name.
std::string message_id_at(std::string_view ascii_domain);

// The mail keys of a settings object, as every sender reads them: texts
// trimmed (from_name "KOLVENTRA" when absent), use_tls true when missing or
// null, smtp_port as a whole number. Each sender applies its own rule for a
// port that is missing, blank or not a port.
struct SmtpAccount {
  std::string host, user, password, from_name, from_email;
  bool use_tls = true;
  std::optional<int> port;    // 0 to 65535; 465 when missing; nullopt when blank or not a port
  bool port_missing = false;  // no smtp_port key
  bool port_blank = false;    // smtp_port null or blank text
  std::string port_error;     // why there is no port (blank included)
};
// How smtp_pass is held: the store's protected form, or already in clear
// (the snapshot a sending run is given).
enum class PasswordForm { stored, clear };
SmtpAccount read_smtp_account(const Settings& st, PasswordForm password = PasswordForm::stored);

// "use_tls" as every sender and the mail dialog read it: on when missing or
// null, else the truth of the stored value.
bool use_tls_setting(const Settings& st);

}  // namespace shell
