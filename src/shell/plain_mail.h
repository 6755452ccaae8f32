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

#include "shell/settings.h"

namespace shell {

// "Name <addr>", the name encoded (RFC 2047) when it is not ASCII or too long
// for a line, and quoted
// when it holds specials; the address alone when the name is empty.
std::string format_address(const std::string& name, const std::string& address);

// The headers in the order given (line breaks in values made blanks; the
// Subject in RFC 2047 encoded words where it is not ASCII or holds a word
// too long for a line; every line folded at 78 columns), then Date,
// Message-ID at the sender's domain, MIME-Version, a UTF-8 text/plain
// Content-Type and the body in base64, so every byte of the body arrives as
// it was given. Lines end in CRLF.
std::string plain_text_message(const std::vector<std::pair<std::string, std::string>>& headers,
                               const std::string& body, const std::string& sender);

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

}  // namespace shell
