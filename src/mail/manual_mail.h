#pragma once
// The single e-mail of the mail settings dialog: the message built from the
// form (text, HTML with the inline signature image, attachments) and its
// envelope.
#include <string>
#include <vector>

#include "mail/compose.h"

namespace mail {

// The form's values, already trimmed as the dialog reads them.
struct ManualMail {
  std::string from_name;
  std::string from_email;
  std::string to;   // "Para" as typed (trimmed)
  std::string cc;   // "CC"
  std::string bcc;  // "CCO"
  std::string subject;
  std::string body;
  std::string signature_image;  // "" for none
  std::string signature_size;   // "Pequeña", "Mediana" or any text
  std::vector<std::string> attachments;
  bool smtputf8 = false;  // the server takes UTF-8 addresses and headers
};

// The message without a Bcc header (CRLF line ends) and its envelope: the
// sender, and every mailbox of Para, CC and CCO as the one address reader
// finds them, the pieces it could not read listed apart. Throws
// std::runtime_error (ComposeError included) with a Spanish description: a
// header field with a line break or a NUL, a signature image or attachment
// that cannot be read.
ComposedMail build_manual_message(const ManualMail& mail);

}  // namespace mail
