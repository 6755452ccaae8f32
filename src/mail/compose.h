#pragma once
// Building the e-mails: the placeholder engine of the subject and body
// templates, the values a sending run takes once from its settings, and the
// MIME message of one recipient (plain text, HTML alternative, inline
// signature image, PDF attachment).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/mail_types.h"
#include "shell/settings.h"

namespace mail {

// The composition values of a run, read once from its settings snapshot.
struct MailComposeContext {
  std::string from_email;
  std::string from_name;
  std::string subject_tpl;
  std::string body_tpl;
  std::string signature;
  std::string signature_image;
  std::string signature_size = "Mediana";
  bool send_copy_sender = true;
  bool sig_tokens_present = false;  // the body names [FIRMA] or {FIRMA}, any letter case
  MailColumnRoles columns;
  bool smtputf8 = false;  // the run's server takes UTF-8 addresses and headers
};

// `st` is the snapshot of _get_smtp_conf; L selects "mail_subject_<L>" and
// "mail_body_<L>".
MailComposeContext make_mail_compose_context(const shell::Settings& st, const MailColumnRoles& columns,
                                             const std::string& L = "es");

// Ordered variables: setting a known name replaces its value in place, a new
// name is appended.
struct VarsMap {
  std::vector<std::pair<std::string, std::string>> entries;
  void set(const std::string& name, std::string value);
  const std::string* find(const std::string& name) const;
};

// Comparison form of a variable name: trimmed, upper case, accents dropped.
std::string _norm(std::string_view name);

// The template with every [NAME] and then every {NAME} whose normalised name
// is a variable replaced by its value; unknown ones stay as written.
std::string apply_vars(std::string_view tpl, const VarsMap& vars);

// The variables of one recipient: the row's columns (headers trimmed and
// upper-cased, the blocked ones left out), then NOMBRE, EMAIL, PDF, FIRMA.
VarsMap build_vars_map(const MailComposeContext& ctx, const MailRecipient& entry);

// The HTML alternative of a body: line breaks become <br>, nothing is
// escaped; with an image width, the signature image fragment follows.
std::string html_document(std::string_view body, std::optional<int> image_width);

// Media type told by a file name's extension ("image/png"...); nullopt when unknown.
std::optional<std::string> media_type_for(const std::filesystem::path& file);

// A message ready for SMTP.
struct ComposedMail {
  std::string bytes;                     // as transmitted: CRLF line ends, no Bcc header
  std::string envelope_from;             // the From address ("" is the null sender)
  // Every mailbox of the written To and Cc headers and of the Bcc text, in
  // this order, domains in punycode: exactly what a reader finds.
  std::vector<std::string> envelope_to;
  std::vector<std::string> to_addresses;  // those of To alone
  std::string bcc;                        // the Bcc text, delivery only
  // What of the To text, and of the Cc and Bcc texts, was left out: a piece
  // that gave no mailbox ("«texto»: why") or a mailbox that cannot travel on
  // this transaction ("<addr>: why").
  std::vector<std::string> to_left_out;
  std::vector<std::string> copies_left_out;
};

// Why a non-ASCII local part cannot go out here.
inline constexpr const char* kNeedsSmtpUtf8 =
    "tiene caracteres fuera de ASCII y el servidor no admite direcciones internacionales (SMTPUTF8)";

struct MailFilePart {
  std::string filename;   // written as given (RFC 2231 when not ASCII)
  std::string mime_type;  // "application/pdf"...
  std::string bytes;
};

// What any sender of the system builds: text/plain with a text/html
// alternative; an inline image (Content-ID <signature_logo>) makes the HTML
// multipart/related; attachments make the whole multipart/mixed.
struct MailMessageParts {
  std::string from_name;  // empty: From is the bare address
  std::string from_email;
  std::string to;  // header texts; Cc and Bcc left out when empty
  std::string cc;
  std::string bcc;
  std::string subject;  // always written, also when empty
  std::string text;
  std::string html;
  std::optional<MailFilePart> inline_image;  // filename unused
  std::vector<MailFilePart> attachments;
  // UTF-8 headers are written when the server takes them (SMTPUTF8) and an
  // address needs them; otherwise non-ASCII text goes in encoded words.
  bool smtputf8 = false;
};

// Thrown when a message cannot be built; what() is the Spanish text to report.
struct ComposeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The bytes of a file a message carries (signature image, attachment),
// read as a regular file of at most max_bytes. Throws ComposeError naming
// `what` ("la imagen de firma") and the cause.
inline constexpr std::uintmax_t kMaxSignatureBytes = 16u << 20;
inline constexpr std::uintmax_t kMaxAttachmentBytes = 64u << 20;
std::string read_mail_file(const std::filesystem::path& p, const char* what, std::uintmax_t max_bytes);

// Throws ComposeError when a header value holds a line break or a NUL.
ComposedMail build_mime_message(const MailMessageParts& fields);

// The message of one run recipient. Reads the signature image and, with
// attachments, the PDF. Throws ComposeError (a header with a line break, a
// file that cannot be read).
ComposedMail _build_mail_message(const MailComposeContext& ctx, const MailRecipient& entry, bool with_attachments);

}  // namespace mail
