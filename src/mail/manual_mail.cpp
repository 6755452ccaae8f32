/*
 * Turns the dialog's form into one finished message with its envelope. The fields bound for
 * headers are checked first, then the body, signature and attachments are gathered into a parts
 * structure, and the MIME builder produces the result. Files are read from disk at this moment, so
 * what goes out is their content at the time of the call.
 */
#include "mail/manual_mail.h"

#include <filesystem>
#include <stdexcept>

#include "mail/compose.h"
#include "mail/signature.h"
#include "mail/smtp_form.h"

namespace fs = std::filesystem;

namespace mail {

ComposedMail build_manual_message(const ManualMail& mail) {
  // Checked before any file is read; each label is the form's Spanish field name, paired with its
  // value for the error text.
  if (auto err = header_line_break_error({{"Nombre remitente", mail.from_name},
                                          {"Correo remitente", mail.from_email},
                                          {"Para", mail.to},
                                          {"CC", mail.cc},
                                          {"CCO", mail.bcc},
                                          {"Asunto", mail.subject}}))
    throw std::runtime_error(*err);

  MailMessageParts parts;
  parts.from_name = mail.from_name;
  parts.from_email = mail.from_email;
  parts.to = mail.to;
  parts.cc = mail.cc;
  // CCO reaches the envelope only; the transmitted copy has no Bcc header.
  parts.bcc = mail.bcc;
  parts.subject = mail.subject;
  parts.smtputf8 = mail.smtputf8;
  parts.text = mail.body;
  const fs::path signature(mail.signature_image);
  // An image file that is gone gives a message without a signature, not an error. The same flag
  // decides the HTML and the inline part, so both follow one look at the disk.
  const bool with_signature = !mail.signature_image.empty() && fs::exists(signature);
  parts.html = html_document(mail.body, with_signature ? std::optional<int>(signature_message_width(mail.signature_size))
                                                      : std::nullopt);
  if (with_signature) {
    // Without a known media type the HTML still names the image, but no part carries it.
    if (auto type = media_type_for(signature)) parts.inline_image = MailFilePart{"", *type, read_mail_file(signature, "la imagen de firma", kMaxSignatureBytes)};
  }
  for (const auto& path : mail.attachments) {
    const fs::path p(path);
    if (!fs::exists(p)) continue;  // removed since it was chosen
    // Only the last path component is passed on, so the sender's folder names stay out of the
    // message.
    parts.attachments.push_back(MailFilePart{p.filename().string(), "application/octet-stream",
                                             read_mail_file(p, "el archivo adjunto", kMaxAttachmentBytes)});
  }
  return build_mime_message(parts);
}

}  // namespace mail
