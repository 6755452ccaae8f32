#pragma once
// One plain-text UTF-8 e-mail as bytes ready for DATA, and the reading of the
// mail keys of the settings store that the shell's own mails (recovery code,
// support ticket) use.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/settings.h"

namespace shell {

// "Name <addr>", the name encoded (RFC 2047) when it is not ASCII and quoted
// when it holds specials; the address alone when the name is empty.
std::string format_address(const std::string& name, const std::string& address);

// The headers in the order given (values RFC 2047 encoded where they are not
// ASCII, line breaks in them made blanks), then Date, MIME-Version, a UTF-8
// text/plain Content-Type and the body in base64, so every byte of the body
// arrives as it was given. Lines end in CRLF.
std::string plain_text_message(const std::vector<std::pair<std::string, std::string>>& headers,
                               const std::string& body);

// The mail keys as the shell's senders read them: texts trimmed (from_name
// "KOLVENTRA" when absent), the plain SMTP password, use_tls true when absent.
struct SmtpAccount {
  std::string host, user, password, from_name, from_email;
  bool use_tls = true;
  std::optional<int> port;  // smtp_port as a whole number (465 when absent); nullopt when it is none
  std::string port_error;   // why it is none
};
SmtpAccount read_smtp_account(const Settings& st);

}  // namespace shell
