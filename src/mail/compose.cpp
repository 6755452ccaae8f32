/*
 * Turns a run's settings and one recipient's row into a message ready for SMTP. The settings are
 * read into a context first; for each recipient the row's cells and a few fixed names become
 * variables, which fill the subject and body templates. The filled body serves as both the plain
 * text and the HTML, and these go with the addresses and files to the MIME builder. The builder
 * derives envelope and headers from the same parsed mailboxes, writes the headers itself and
 * leaves the body tree to GMime. Bad header values and unreadable files end in ComposeError, while
 * unusable recipients are listed in the result.
 */
#include "mail/compose.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/files.h"
#include "shell/mail_headers.h"
#include "shell/plain_mail.h"
#include "shell/text.h"

namespace fs = std::filesystem;

namespace mail {
namespace {

// Text form of a settings value as the templates see it: strings as they
// are, nothing for a missing or null value, other values in their JSON form.
std::string value_text(const shell::Settings& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  // Must come before dump(), which would give a boolean in its lower-case JSON form.
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return v.dump();
}

// The value of `key`, or "" when it is missing or empty (false, 0, "").
std::string setting_or_empty(const shell::Settings& st, const char* key) {
  if (!st.is_object()) return "";
  auto it = st.find(key);
  // Truth is tested before the text form is made, so a stored false gives "" and not "False".
  if (it == st.end() || !shell::value_truth(*it)) return "";
  return value_text(*it);
}

// Tells whether the body template places the signature itself; _build_mail_message appends it only
// when this is false. Only ASCII letters are folded, which is enough for this word.
bool contains_firma_token(std::string_view body) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // A token is 7 bytes: bracket, five letters, bracket. Adding 7 to i, instead of subtracting it
  // from size(), keeps the unsigned arithmetic from wrapping on a body shorter than that.
  for (size_t i = 0; i + 7 <= body.size(); ++i) {
    char open = body[i];
    if (open != '[' && open != '{') continue;
    // The closing sign must be of the same kind, so "[firma}" does not count.
    char close = open == '[' ? ']' : '}';
    bool word = true;
    for (size_t k = 0; k < 5 && word; ++k) word = lower(body[i + 1 + k]) == "firma"[k];
    if (word && body[i + 6] == close) return true;
  }
  return false;
}

// Row columns that never become variables. The names are compared exactly, so build_vars_map trims
// and upper-cases a header before it asks.
const char* const BLOCKED_FIELDS[] = {"ASUNTO", "CORREO DESTINATARIO", "CORREO PARTICIPANTE", "CON COPIA OCULTA",
                                      "CON COPIA"};

bool blocked(const std::string& name) {
  return std::any_of(std::begin(BLOCKED_FIELDS), std::end(BLOCKED_FIELDS), [&](const char* b) { return name == b; });
}

// One pass of "\[([^\[\]]+)\]" (or with braces), left to right, no overlap.
std::string replace_pass(std::string_view text, char open, char close,
                         const std::unordered_map<std::string, std::string>& lookup) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == open) {
      size_t j = i + 1;
      while (j < text.size() && text[j] != open && text[j] != close) ++j;
      // The scan stops at either bracket, so a name holds neither; "[]" is no placeholder because
      // j must be past i + 1. In "[[PDF]" the first scan stops at the second "[", one "[" is
      // copied as text, and the next turn finds [PDF].
      if (j < text.size() && text[j] == close && j > i + 1) {
        // The name gets the same normal form as the keys, so "[ teléfono ]" finds TELEFONO.
        auto it = lookup.find(_norm(text.substr(i + 1, j - i - 1)));
        if (it != lookup.end())
          out += it->second;
        else
          out.append(text.substr(i, j - i + 1));
        // Continues after the closing bracket of the template, so an inserted value is not scanned
        // again in this pass.
        i = j + 1;
        continue;
      }
    }
    out += text[i];
    ++i;
  }
  return out;
}

// `from` must not be empty: an empty one would match at i each time and the loop would never
// advance.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t i = 0;
  for (;;) {
    size_t k = s.find(from, i);
    if (k == std::string_view::npos) break;
    out.append(s.substr(i, k - i));
    out.append(to);
    i = k + from.size();
  }
  out.append(s.substr(i));
  return out;
}

// Pixel width of the signature image. Any other size text, "Mediana" included, gives 250.
int image_width_for(const std::string& size) {
  if (size == "Pequeña") return 180;
  if (size == "Grande") return 320;
  return 250;
}

// Line ends of a text part as one LF each, as the MIME writer expects.
std::string unix_lines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      // Skips the LF of a CRLF pair so that it counts as one line end: "a\r\nb\rc" becomes
      // "a\nb\nc".
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Lets a unique_ptr own one GObject reference. GMime containers take a reference of their own when
// a child is added, so the local one can be dropped at the end of its scope.
struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, Unref>;

struct OptionsFree {
  void operator()(GMimeFormatOptions* o) const { g_mime_format_options_free(o); }
};

GRef<GMimeObject> text_part(const char* subtype, const std::string& text) {
  // The bytes go in as they are: setting them as text would let the writer
  // re-encode them in a narrower charset.
  GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
  const std::string lines = unix_lines(text);
  // Stream and wrapper are released on return; the part keeps the wrapper, and the wrapper the
  // stream.
  GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(lines.data(), lines.size()));
  GRef<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(GMIME_PART(part), wrapper.get());
  // Quoted-printable keeps every blank and survives servers without 8BITMIME.
  g_mime_part_set_content_encoding(GMIME_PART(part), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  return GRef<GMimeObject>(GMIME_OBJECT(part));
}

// A leaf part for binary content, used for both the inline image and the attachments. Disposition,
// Content-ID and file name are left to the caller, since they differ between the two.
GRef<GMimeObject> file_part(const std::string& mime_type, const std::string& bytes) {
  size_t slash = mime_type.find('/');
  // A type without a slash falls back to application/octet-stream; "image/svg+xml" splits into
  // "image" and "svg+xml".
  std::string main = slash == std::string::npos ? "application" : mime_type.substr(0, slash);
  std::string sub = slash == std::string::npos ? "octet-stream" : mime_type.substr(slash + 1);
  GMimePart* part = g_mime_part_new_with_type(main.c_str(), sub.c_str());
  GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GRef<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, wrapper.get());
  // Base64 carries arbitrary bytes as short ASCII lines, and the conversion of line ends on output
  // does not touch the decoded content.
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  return GRef<GMimeObject>(GMIME_OBJECT(part));
}

// CR and LF would end the header line, a NUL cut it.
void reject_line_breaks(const std::string& value, const char* what) {
  if (value.find('\0') != std::string::npos)
    throw ComposeError(std::string("No se pudo crear el mensaje: ") + what + " contiene un carácter nulo.");
  if (value.find_first_of("\r\n") != std::string::npos)
    throw ComposeError(std::string("No se pudo crear el mensaje: ") + what + " contiene un salto de línea.");
}

}  // namespace

std::string read_mail_file(const fs::path& p, const char* what, std::uintmax_t max_bytes) {
  // Through the file layer: a FIFO or a device is refused at once instead
  // of blocking the sender, and a file above the bound is not read.
  std::string cause;
  if (auto bytes = platform::read_regular_file(p, cause, max_bytes)) return std::move(*bytes);
  throw ComposeError(std::string("No se pudo leer ") + what + " «" + p.string() + "»: " + cause + ".");
}

// A linear search with exact comparison: "Nombre" and "NOMBRE" would be two entries here, though
// apply_vars later treats them as one name.
void VarsMap::set(const std::string& name, std::string value) {
  for (auto& [k, v] : entries)
    if (k == name) {
      v = std::move(value);
      return;
    }
  entries.emplace_back(name, std::move(value));
}

// The pointer leads into `entries`, so it holds only until a later set() or other change to that
// vector.
const std::string* VarsMap::find(const std::string& name) const {
  for (const auto& [k, v] : entries)
    if (k == name) return &v;
  return nullptr;
}

std::string _norm(std::string_view name) { return shell::remove_accents(shell::to_upper(shell::trim(name))); }

std::string apply_vars(std::string_view tpl, const VarsMap& vars) {
  if (tpl.empty()) return "";
  std::unordered_map<std::string, std::string> lookup;
  // Names that differ only in case, accents or outer blanks meet in one key, and the later entry
  // wins.
  for (const auto& [k, v] : vars.entries) lookup[_norm(k)] = v;
  std::string once = replace_pass(tpl, '[', ']', lookup);
  // The second pass reads the result of the first, so a "{PDF}" inside a value inserted for a
  // bracketed name is replaced too. The reverse does not happen: brackets brought in by this pass
  // stay as they are.
  return replace_pass(once, '{', '}', lookup);
}

// Does not set smtputf8, which describes the server and not the settings; it stays false until the
// caller changes it.
MailComposeContext make_mail_compose_context(const shell::Settings& st, const MailColumnRoles& columns,
                                             const std::string& L) {
  MailComposeContext c;
  c.from_email = shell::trim(setting_or_empty(st, "from_email"));
  c.from_name = shell::trim(setting_or_empty(st, "from_name"));
  // The fallback stands in for a missing key only. A template stored as empty or null stays empty,
  // so a user can clear the subject or body on purpose.
  auto tpl = [&](const std::string& key, const char* fallback) -> std::string {
    if (!st.is_object()) return fallback;
    auto it = st.find(key);
    return it == st.end() ? std::string(fallback) : value_text(*it);
  };
  c.subject_tpl = tpl("mail_subject_" + L, "Notificación");
  c.body_tpl = tpl("mail_body_" + L, "Adjunto encontrará el archivo solicitado.");
  c.signature = shell::trim(setting_or_empty(st, "signature"));
  c.signature_image = shell::trim(setting_or_empty(st, "signature_image"));
  c.signature_size = "Mediana";
  // The sender's copy is on unless the settings hold the key with a false value.
  c.send_copy_sender = true;
  if (st.is_object()) {
    if (auto it = st.find("signature_size"); it != st.end()) c.signature_size = value_text(*it);
    if (auto it = st.find("send_copy_sender"); it != st.end()) c.send_copy_sender = shell::value_truth(*it);
  }
  // Looks at the template before any replacement, so body_tpl must be set by now. A "[FIRMA]" that
  // arrives later in a row's value does not count.
  c.sig_tokens_present = contains_firma_token(c.body_tpl);
  c.columns = columns;
  return c;
}

VarsMap build_vars_map(const MailComposeContext& ctx, const MailRecipient& entry) {
  VarsMap vars;
  for (const auto& [header, value] : entry.row.cells) {
    std::string name = shell::to_upper(shell::trim(header));
    // A skipped column is unknown to apply_vars.
    if (blocked(name)) continue;
    vars.set(name, shell::trim(value));
  }
  // Set after the row so that these four win over columns with the same header: a NOMBRE column
  // keeps its place in the order but takes the value of the configured name column.
  vars.set("NOMBRE", entry.row.get(ctx.columns.name_col));
  vars.set("EMAIL", entry.row.get(ctx.columns.email_col));
  vars.set("PDF", entry.pdf ? entry.pdf->filename().string() : std::string());
  vars.set("FIRMA", ctx.signature);
  return vars;
}

std::string html_document(std::string_view body, std::optional<int> image_width) {
  const std::string nl = "\n";
  auto sp = [](size_t n) { return std::string(n, ' '); };
  // Runs before the image fragment is added, so the line feeds of that markup are not turned into
  // <br>.
  std::string html_body = replace_all(body, "\n", "<br>");
  if (image_width) {
    // The cid must equal the Content-ID that build_mime_message gives the inline image; change
    // both together.
    html_body += nl + sp(24) + "<br><br>" + nl + sp(24) + "<img" + nl + sp(28) + "src=\"cid:signature_logo\"" + nl +
                 sp(28) + "width=\"" + std::to_string(*image_width) + "\"" + nl + sp(24) + ">" + nl + sp(24);
  }
  return nl + sp(24) + "<html>" + nl + sp(28) + "<body>" + nl + sp(32) + html_body + nl + sp(28) + "</body>" + nl +
         sp(24) + "</html>" + nl + sp(24);
}

std::optional<std::string> media_type_for(const fs::path& file) {
  static const std::unordered_map<std::string, std::string> table = {{".png", "image/png"},
                                                                     {".jpg", "image/jpeg"},
                                                                     {".jpeg", "image/jpeg"},
                                                                     {".jpe", "image/jpeg"},
                                                                     {".gif", "image/gif"},
                                                                     {".bmp", "image/bmp"},
                                                                     {".webp", "image/webp"},
                                                                     {".tif", "image/tiff"},
                                                                     {".tiff", "image/tiff"},
                                                                     {".svg", "image/svg+xml"},
                                                                     {".ico", "image/vnd.microsoft.icon"}};
  // Only the extension counts, never the content: "Logo.PNG" gives ".png" and so image/png. A name
  // without one gives an empty key and nullopt.
  std::string ext = file.extension().string();
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto it = table.find(ext);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

ComposedMail build_mime_message(const MailMessageParts& fields) {
  // Checked before anything else, since these values end up in header lines or parameters that are
  // written out as text.
  reject_line_breaks(fields.from_name, "el nombre del remitente");
  reject_line_breaks(fields.from_email, "la dirección del remitente");
  reject_line_breaks(fields.to, "el destinatario");
  reject_line_breaks(fields.subject, "el asunto");
  reject_line_breaks(fields.cc, "la copia (CC)");
  reject_line_breaks(fields.bcc, "la copia oculta (CCO)");
  for (const auto& a : fields.attachments) reject_line_breaks(a.filename, "el nombre de un archivo adjunto");

  // The sender is read like every address text: one mailbox, or none.
  const std::optional<std::string> sender = shell::read_sender(fields.from_email);
  if (!sender)
    throw ComposeError("No se pudo crear el mensaje: la dirección del remitente «" + fields.from_email +
                       "» no es una dirección de correo válida.");
  const std::string& from_email = *sender;
  ComposedMail out;
  // The envelope carries the domain in ASCII form; the From header below is built from the address
  // as read.
  out.envelope_from = shell::ascii_domain_address(from_email);
  // Every recipients text read by the one parser; what it finds is what the
  // headers name and the envelope carries. A mailbox that cannot travel on
  // this transaction (a non-ASCII local part without SMTPUTF8) stays out of
  // both, so the message stays 7-bit, and is named like an unread piece.
  auto read = [&](const std::string& text, std::vector<shell::Mailbox>& sendable, std::vector<std::string>& left) {
    // Fills two lists from one text. Unusable pieces do not throw: they go to `left` with their
    // reason, and the caller can still send to the rest.
    shell::AddressReading r = shell::read_address_list(text);
    for (const auto& u : r.unread) left.push_back("«" + u.text + "»: " + u.why);
    for (auto& b : r.mailboxes) {
      if (!fields.smtputf8 && shell::needs_smtputf8(b.address)) {
        left.push_back("<" + b.address + ">: " + kNeedsSmtpUtf8);
        continue;
      }
      sendable.push_back(std::move(b));
    }
  };
  // The lists stay apart because each feeds its own header, and because problems in To are
  // reported separately from those in the copies.
  std::vector<shell::Mailbox> to, cc, bcc;
  read(fields.to, to, out.to_left_out);
  read(fields.cc, cc, out.copies_left_out);
  read(fields.bcc, bcc, out.copies_left_out);
  // UTF-8 headers only for a server that takes them and a message that needs them.
  bool utf8 = false;
  if (fields.smtputf8) {
    utf8 = shell::needs_smtputf8(from_email);
    for (const auto* list : {&to, &cc, &bcc})
      for (const auto& b : *list) utf8 = utf8 || shell::needs_smtputf8(b.address);
  }
  // Each mailbox once: a server may deliver a repeated RCPT twice (the
  // participant also in CC, or the sender's own copy). Domains compare
  // without letter case, local parts as written.
  std::unordered_set<std::string> seen;
  for (const auto* list : {&to, &cc, &bcc})
    for (const auto& b : *list) {
      std::string a = shell::ascii_domain_address(b.address);
      const size_t at = a.rfind('@');
      std::string key = at == std::string::npos ? a : a.substr(0, at) + shell::to_lower(a.substr(at));
      // To is walked first, so an address found in both To and Cc counts as a participant. Only
      // the envelope drops the repeat; the Cc header still names it.
      if (!seen.insert(std::move(key)).second) continue;
      // The participants as the envelope names them, so that the server's
      // answer for each is found.
      if (list == &to) out.to_addresses.push_back(a);
      // The string is moved away here, so the copy for to_addresses has to be taken before.
      out.envelope_to.push_back(std::move(a));
    }
  // Bcc is handed back beside the bytes and gets no header below, since any recipient could read
  // it there.
  out.bcc = fields.bcc;

  // The headers are written here rather than by the MIME library, which
  // would re-parse To and Cc and rewrite what was typed.
  std::string head = shell::mailbox_header("From", {{fields.from_name, from_email}}, utf8);
  head += shell::mailbox_header("To", to, utf8);
  head += shell::text_header("Subject", fields.subject, utf8);
  // Decided by the mailboxes left after filtering, not by the text: a Cc text with nothing
  // sendable writes no header.
  if (!cc.empty()) head += shell::mailbox_header("Cc", cc, utf8);
  head += "Date: " + shell::mail_date(std::chrono::system_clock::now()) + "\r\n";
  head += "Message-ID: " + shell::new_message_id(out.envelope_from) + "\r\n";
  head += "MIME-Version: 1.0\r\n";

  // GMime has to be initialised before its first object is created.
  shell::ensure_gmime();
  GRef<GMimeObject> alternative(GMIME_OBJECT(g_mime_multipart_new_with_subtype("alternative")));
  {
    // In multipart/alternative the last part a reader can show is preferred, so the plain text
    // must come before the HTML.
    auto plain = text_part("plain", fields.text);
    g_mime_multipart_add(GMIME_MULTIPART(alternative.get()), plain.get());
    auto html = text_part("html", fields.html);
    if (fields.inline_image) {
      GRef<GMimeObject> related(GMIME_OBJECT(g_mime_multipart_new_with_subtype("related")));
      // Names the type of the root part, which is the first one added; the HTML therefore goes in
      // before the image.
      g_mime_object_set_content_type_parameter(related.get(), "type", "text/html");
      g_mime_multipart_add(GMIME_MULTIPART(related.get()), html.get());
      auto image = file_part(fields.inline_image->mime_type, fields.inline_image->bytes);
      g_mime_object_set_content_id(image.get(), "signature_logo");
      g_mime_object_set_disposition(image.get(), GMIME_DISPOSITION_INLINE);
      g_mime_multipart_add(GMIME_MULTIPART(related.get()), image.get());
      g_mime_multipart_add(GMIME_MULTIPART(alternative.get()), related.get());
    } else {
      g_mime_multipart_add(GMIME_MULTIPART(alternative.get()), html.get());
    }
  }
  GRef<GMimeObject> top;
  // Without attachments the alternative is itself the top of the tree, and no multipart/mixed
  // wraps a single child.
  if (fields.attachments.empty()) {
    top = std::move(alternative);
  } else {
    GRef<GMimeObject> mixed(GMIME_OBJECT(g_mime_multipart_new_with_subtype("mixed")));
    g_mime_multipart_add(GMIME_MULTIPART(mixed.get()), alternative.get());
    for (const auto& a : fields.attachments) {
      auto part = file_part(a.mime_type, a.bytes);
      g_mime_object_set_disposition(part.get(), GMIME_DISPOSITION_ATTACHMENT);
      g_mime_part_set_filename(GMIME_PART(part.get()), a.filename.c_str());
      g_mime_multipart_add(GMIME_MULTIPART(mixed.get()), part.get());
    }
    top = std::move(mixed);
  }

  std::unique_ptr<GMimeFormatOptions, OptionsFree> opts(g_mime_format_options_new());
  // Gives the body the CRLF line ends that the hand-written headers already have; the text parts
  // hold bare LF until here.
  g_mime_format_options_set_newline_format(opts.get(), GMIME_NEWLINE_FORMAT_DOS);
  // Lets a non-ASCII attachment name travel as an encoded, charset-tagged parameter.
  g_mime_format_options_set_param_encoding_method(opts.get(), GMIME_PARAM_ENCODING_METHOD_RFC2231);
  char* text = g_mime_object_to_string(top.get(), opts.get());
  if (!text) throw ComposeError("No se pudo crear el mensaje.");
  // The serialised tree begins with its own Content-Type header and brings the blank line before
  // the body. `head` must therefore end in one CRLF with no empty line, or that Content-Type would
  // become body text.
  out.bytes = head + text;
  g_free(text);
  return out;
}

// Fills the parts for one recipient and leaves address checks and MIME work to build_mime_message.
// Without attachments the PDF is not read, though its name is still available to the templates.
ComposedMail _build_mail_message(const MailComposeContext& ctx, const MailRecipient& entry, bool with_attachments) {
  const VarsMap vars = build_vars_map(ctx, entry);
  const MailColumnRoles& cols = ctx.columns;

  MailMessageParts fields;
  fields.from_name = ctx.from_name;
  fields.from_email = ctx.from_email;
  fields.to = shell::trim(entry.email);
  fields.smtputf8 = ctx.smtputf8;

  std::string excel_subject = cols.subject_col ? shell::trim(entry.row.get(*cols.subject_col)) : std::string();
  // A subject in the row wins over the template when it is not blank, and its placeholders are
  // replaced as well.
  fields.subject =
      apply_vars(excel_subject.empty() ? std::string_view(ctx.subject_tpl) : std::string_view(excel_subject), vars);

  if (cols.cc_col) fields.cc = shell::trim(entry.row.get(*cols.cc_col));

  std::vector<std::string> bcc_list;
  // The sender's own copy goes by Bcc, so the recipient does not see it. If the sender is also in
  // To or Cc, the envelope still names the address once.
  if (ctx.send_copy_sender && !ctx.from_email.empty()) bcc_list.push_back(ctx.from_email);
  if (cols.bcc_col) {
    std::string excel_bcc = shell::trim(entry.row.get(*cols.bcc_col));
    if (!excel_bcc.empty()) bcc_list.push_back(excel_bcc);
  }
  for (size_t i = 0; i < bcc_list.size(); ++i) fields.bcc += (i ? ", " : "") + bcc_list[i];

  // Trimmed after replacement, because a variable with an empty value can leave blank lines at
  // either end.
  std::string body = shell::trim(apply_vars(ctx.body_tpl, vars));
  // Appended only when the template does not place it, or it would appear twice. "Hola" with
  // signature "Ana" gives "Hola", an empty line and "Ana".
  if (!ctx.signature.empty() && !ctx.sig_tokens_present) body = shell::trim(body + "\n\n" + ctx.signature);
  fields.text = body;

  std::optional<int> width;
  if (!ctx.signature_image.empty()) {
    const fs::path img = ctx.signature_image;
    std::error_code ec;
    // The error_code overload turns a failed lookup into "not there" instead of an exception. A
    // missing image is left out quietly, but one that exists and cannot be read stops the message
    // with ComposeError.
    if (fs::exists(img, ec)) {
      width = image_width_for(ctx.signature_size);
      if (auto type = media_type_for(img))
        fields.inline_image = MailFilePart{"", *type, read_mail_file(img, "la imagen de firma", kMaxSignatureBytes)};
    }
  }
  // Needs the width settled above and the same body as the plain text, so that both alternatives
  // say the same.
  fields.html = html_document(body, width);

  if (with_attachments) {
    if (!entry.pdf) throw ComposeError("No hay un PDF para adjuntar.");
    // The attachment bears the file name alone, without its folders.
    fields.attachments.push_back(MailFilePart{entry.pdf->filename().string(), "application/pdf",
                                              read_mail_file(*entry.pdf, "el PDF", kMaxAttachmentBytes)});
  }
  return build_mime_message(fields);
}

}  // namespace mail
