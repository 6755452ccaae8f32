// Message composition: the placeholder engine, the headers and bodies of a
// run's messages and their MIME structures, read back by Python's email
// package; and one message delivered over STARTTLS to a real server.
#include "mail/compose.h"
#include "mail/signature.h"
#include "shell/mail_headers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include <nlohmann/json.hpp>

#include "mail/smtp_test_peer.h"
#include "shell/plain_mail.h"
#include "shell/smtp_connection.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What Python's email package (policy=default) sees in each message: the
// headers in order, the nesting, and every leaf part.
const char* ORACLE = R"PY(
import base64, email, email.policy, json, sys
def shape(p):
    if p.is_multipart():
        return p.get_content_type() + "(" + ",".join(shape(s) for s in p.iter_parts()) + ")"
    return p.get_content_type()
out = []
for path in sys.argv[1:]:
    m = email.message_from_bytes(open(path, "rb").read(), policy=email.policy.default)
    parts = []
    for p in m.walk():
        if p.is_multipart():
            continue
        d = {"type": p.get_content_type(), "disposition": p.get_content_disposition(),
             "cid": p["Content-ID"], "filename": p.get_filename(), "charset": p.get_content_charset()}
        if p.get_content_maintype() == "text":
            d["text"] = p.get_content().replace("\r\n", "\n")
        else:
            d["b64"] = base64.b64encode(p.get_content()).decode()
        parts.append(d)
    out.append({"headers": [[k, str(v)] for k, v in m.items()], "shape": shape(m), "parts": parts,
                "defects": [type(x).__name__ for x in m.defects]})
print(json.dumps(out))
)PY";

// Writes each message to its own numbered file, has one Python process read them all and returns
// its JSON array. Results come in the order of the input, so an index means the same message on
// both sides. If Python fails, the status check reports its error output and parsing the missing
// JSON then throws.
json parse_messages(const std::vector<std::string>& messages) {
  testsupport::TempDir dir;
  std::vector<std::string> files;
  for (size_t i = 0; i < messages.size(); ++i) {
    files.push_back((dir / ("m" + std::to_string(i) + ".eml")).string());
    testsupport::write_file(files.back(), messages[i]);
  }
  auto r = testsupport::python(ORACLE, files);
  EXPECT_EQ(r.status, 0) << r.err;
  return json::parse(r.out);
}

// Returns the first header whose name matches exactly, including case. The word for a missing
// header keeps it apart from one that is present but empty.
std::string header(const json& msg, const std::string& name) {
  for (const auto& h : msg["headers"])
    if (h[0] == name) return h[1];
  return "<absent>";
}

// Finds the first leaf part of a type. The pointer leads into msg, so msg must outlive it; it is
// nullptr when no part has the type.
const json* part_of(const json& msg, const std::string& type) {
  for (const auto& p : msg["parts"])
    if (p["type"] == type) return &p;
  return nullptr;
}

// Uses the same Python encoder as the reader script, so the two texts can be compared directly.
// The line end added by print is cut off.
std::string base64_of(const std::string& bytes) {
  auto r =
      testsupport::python("import base64,sys; print(base64.b64encode(sys.stdin.buffer.read()).decode())", {}, bytes);
  return r.out.substr(0, r.out.find('\n'));
}

// Builds a row by setting the cells in the order given; the test of the variable map relies on
// that order.
shell::ParticipantRow row_of(const std::vector<std::pair<std::string, std::string>>& cells) {
  shell::ParticipantRow r;
  for (const auto& [k, v] : cells) r.set(k, v);
  return r;
}

// The name and email columns are fixed, while subject, cc and bcc are used only when a test names
// them. A row can thus hold such cells without their having any effect.
mail::MailColumnRoles roles(std::optional<std::string> subject = {}, std::optional<std::string> cc = {},
                            std::optional<std::string> bcc = {}) {
  mail::MailColumnRoles c;
  c.name_col = "Nombre completo";
  c.email_col = "Correo";
  c.subject_col = subject;
  c.cc_col = cc;
  c.bcc_col = bcc;
  return c;
}

TEST(MailCompose, NormalisedNames) {
  // Normalising trims the ends, makes capitals and drops the marks over letters, so ñ becomes N; ß
  // turns into SS. Blanks inside a name are kept.
  EXPECT_EQ(mail::_norm(" Teléfono "), "TELEFONO");
  EXPECT_EQ(mail::_norm("Número de cédula"), "NUMERO DE CEDULA");
  EXPECT_EQ(mail::_norm("straße"), "STRASSE");
  EXPECT_EQ(mail::_norm("\tañO\n"), "ANO");
}

TEST(MailCompose, PlaceholderEdgeCases) {
  mail::MailComposeContext ctx =
      mail::make_mail_compose_context({{"signature", "  — Equipo  "}, {"from_email", "e@x.org"}}, roles("Asunto"));
  mail::MailRecipient entry;
  // The cells are chosen to collide. Two columns differ only by an accent, Nombre and Firma share
  // a name with built-in variables, Asunto is the subject column, and Nota holds a placeholder of
  // its own.
  entry.row = row_of({{"Nombre completo", "Ana Pérez"},
                      {"Correo", "ana@x.org"},
                      {" Teléfono ", " 111 "},
                      {"Telefono", "222"},
                      {"Asunto", "Asunto de celda"},
                      {"Con copia", "jefe@x.org"},
                      {"Nombre", "Otro nombre"},
                      {"Nota", "Escribe a {EMAIL}"},
                      {"Firma", "de la columna"}});
  entry.pdf = fs::path("/datos/Ana Pérez.pdf");
  entry.email = "ana@x.org";
  const mail::VarsMap vars = mail::build_vars_map(ctx, entry);

  struct Case {
    std::string tpl, want;
  };
  // Placeholders match in either kind of bracket, whatever the case, accents or blanks at the
  // ends; a blank or line break inside the name prevents the match. Unknown names stay as written.
  // Both telephone columns normalise to the same name, and the later one, 222, answers all three
  // spellings. The subject and copy columns are blocked, so their placeholders stay too.
  for (const auto& c : std::vector<Case>{
           {"[nombre]|[ Nombre ]|{NÓMBRE}|{nombre}", "Ana Pérez|Ana Pérez|Ana Pérez|Ana Pérez"},
           {"[NOM BRE]", "[NOM BRE]"},
           {"[CURSO] {CURSO} [Ana", "[CURSO] {CURSO} [Ana"},
           {"[] {} [ ]x", "[] {} [ ]x"},
           {"[[NOMBRE]] {[NOMBRE]}", "[Ana Pérez] {Ana Pérez}"},
           {"[NOTA]", "Escribe a ana@x.org"},
           {"[ASUNTO] [CON COPIA]", "[ASUNTO] [CON COPIA]"},
           {"[TELEFONO] [teléfono] {Teléfono}", "222 222 222"},
           {"[EMAIL] [PDF]", "ana@x.org Ana Pérez.pdf"},
           {"[FIRMA]", "— Equipo"},
           {"[NOM\nBRE] [nombre\n]", "[NOM\nBRE] Ana Pérez"},
           {"", ""},
       })
    EXPECT_EQ(mail::apply_vars(c.tpl, vars), c.want) << c.tpl;

  // The map: columns in order (blocked ones left out), built-ins last.
  std::vector<std::string> names;
  for (const auto& [k, v] : vars.entries) names.push_back(k);
  // NOMBRE and FIRMA keep the place of the columns that share their names, though their values are
  // the built-in ones. EMAIL and PDF have no such column and come at the end.
  EXPECT_EQ(names, (std::vector<std::string>{"NOMBRE COMPLETO", "CORREO", "TELÉFONO", "TELEFONO", "NOMBRE", "NOTA",
                                             "FIRMA", "EMAIL", "PDF"}));
  // The accented column still has its own trimmed value in the map, even though the placeholder is
  // answered by the other one.
  EXPECT_EQ(*vars.find("TELÉFONO"), "111");
  EXPECT_EQ(*vars.find("FIRMA"), "— Equipo");
  EXPECT_EQ(mail::apply_vars("[NOMBRE] [X]", mail::VarsMap{}), "[NOMBRE] [X]");

  mail::MailRecipient no_pdf = entry;
  // Without a file the PDF variable still exists and is empty, so its placeholder disappears. It
  // would stay in the text only if the map had no such entry.
  no_pdf.pdf.reset();
  EXPECT_EQ(mail::apply_vars("[PDF].", mail::build_vars_map(ctx, no_pdf)), ".");
}

// One run message per case, all parsed by one Python call.
TEST(MailCompose, MessageEdgeCases) {
  testsupport::TempDir dir;
  const fs::path logo = dir / "firma.png", odd = dir / "firma.xyz";
  testsupport::write_file(logo, "\x89PNG\r\n\x1a\nlogo");
  testsupport::write_file(odd, "no es una imagen conocida");

  // Every case starts from these settings. There is no signature in them, and the sender's copy is
  // switched off explicitly because leaving the key out means a copy.
  const json base = {{"from_email", "envios@varlinde.test"},
                     {"from_name", "Varlinde"},
                     {"mail_subject_es", "Certificado de [NOMBRE]"},
                     {"mail_body_es", "Hola [NOMBRE],\nadjunto [PDF]."},
                     {"send_copy_sender", false}};
  // One row serves all the cases; the roles of a case decide which of its cells count as subject,
  // cc or bcc.
  const auto row = row_of({{"Nombre completo", "Ana Pérez"},
                           {"Correo", "ana@x.org"},
                           {"Asunto", "Tu diploma, [nombre]"},
                           {"CC", "c1@x.org, c2@x.org"},
                           {"CCO", "oculta@x.org"},
                           {"Blancos", "   "}});

  // An expectation left unset is not checked, and neither is an empty envelope list. An empty bcc
  // text, on the other hand, is a real check that there is no hidden copy.
  struct Case {
    std::string name;
    json settings = json::object();  // merged over base; null removes a key
    mail::MailColumnRoles cols = roles();
    bool has_pdf = true;
    std::optional<std::string> subject = {}, from = {}, cc = {}, bcc = {}, text = {}, html_has = {}, shape = {};
    std::vector<std::string> envelope = {};
  };
  const std::string alt = "multipart/alternative(text/plain,text/html)";
  // The position of the cases matters: the one with the missing image file is looked up again by
  // its index, 18, after the loop. A case added before it shifts that index.
  const std::vector<Case> cases = {
      {.name = "template subject, bare defaults",
       .subject = "Certificado de Ana Pérez",
       .from = "Varlinde <envios@varlinde.test>",
       .cc = "<absent>",
       .bcc = "",
       .text = "Hola Ana Pérez,\nadjunto Ana Pérez.pdf.",
       .shape = alt,
       .envelope = {"ana@x.org"}},
      {.name = "subject cell wins and is filled", .cols = roles("Asunto"), .subject = "Tu diploma, Ana Pérez"},
      {.name = "blank subject cell falls back", .cols = roles("Blancos"), .subject = "Certificado de Ana Pérez"},
      {.name = "empty sender name gives the bare address",
       .settings = {{"from_name", ""}},
       .from = "envios@varlinde.test"},
      {.name = "cc cell unchanged, bcc cell alone",
       .cols = roles({}, "CC", "CCO"),
       .cc = "c1@x.org, c2@x.org",
       .bcc = "oculta@x.org",
       .envelope = {"ana@x.org", "c1@x.org", "c2@x.org", "oculta@x.org"}},
      {.name = "sender copy and bcc cell",
       .settings = {{"send_copy_sender", true}},
       .cols = roles({}, {}, "CCO"),
       .bcc = "envios@varlinde.test, oculta@x.org",
       .envelope = {"ana@x.org", "envios@varlinde.test", "oculta@x.org"}},
      {.name = "sender copy without sender address",
       .settings = {{"send_copy_sender", true}, {"from_email", ""}},
       .bcc = ""},
      {.name = "missing send_copy_sender means a copy",
       .settings = {{"send_copy_sender", nullptr}},
       .bcc = "envios@varlinde.test"},
      {.name = "[Firma] takes the signature in place",
       .settings = {{"signature", "Equipo"}, {"mail_body_es", "Hola [Firma]"}},
       .text = "Hola Equipo"},
      {.name = "[ FIRMA ] is replaced and the signature appended too",
       .settings = {{"signature", "Equipo"}, {"mail_body_es", "Hola [ FIRMA ]\n\n"}},
       .text = "Hola Equipo\n\nEquipo"},
      {.name = "no token: the signature is appended",
       .settings = {{"signature", " Equipo "}, {"mail_body_es", "  Hola  "}},
       .text = "Hola\n\nEquipo"},
      {.name = "empty signature: nothing appended, [FIRMA] empty",
       .settings = {{"mail_body_es", "Hola [FIRMA]."}},
       .text = "Hola ."},
      {.name = "[PDF] without a PDF", .has_pdf = false, .text = "Hola Ana Pérez,\nadjunto ."},
      {.name = "markup passes raw, line breaks become br",
       .settings = {{"mail_body_es", "a < b & <b>c</b>\nd"}},
       .text = "a < b & <b>c</b>\nd",
       .html_has = "a < b & <b>c</b><br>d"},
      {.name = "size Pequeña",
       .settings = {{"signature_image", logo.string()}, {"signature_size", "Pequeña"}},
       .html_has = "width=\"180\""},
      {.name = "size Grande",
       .settings = {{"signature_image", logo.string()}, {"signature_size", "Grande"}},
       .html_has = "width=\"320\""},
      {.name = "another size gives 250",
       .settings = {{"signature_image", " " + logo.string() + " "}, {"signature_size", "Enorme"}},
       .html_has = "width=\"250\"",
       .shape = "multipart/alternative(text/plain,multipart/related(text/html,image/png))"},
      {.name = "unknown image type: fragment but no part",
       .settings = {{"signature_image", odd.string()}},
       .html_has = "src=\"cid:signature_logo\"",
       .shape = alt},
      {.name = "missing image file: no fragment",
       .settings = {{"signature_image", (dir / "borrada.png").string()}},
       .shape = alt},
      {.name = "the participant as the sender's own copy goes out once",
       .settings = {{"send_copy_sender", true}, {"from_email", "ana@X.ORG"}},
       .cols = roles({}, "CC", "CCO"),
       .envelope = {"ana@x.org", "c1@x.org", "c2@x.org", "oculta@x.org"}},
  };

  std::vector<std::string> bytes;
  std::vector<mail::ComposedMail> composed;
  for (const auto& c : cases) {
    json st = base;
    for (const auto& [k, v] : c.settings.items()) {
      if (v.is_null())
        st.erase(k);
      else
        st[k] = v;
    }
    auto ctx = mail::make_mail_compose_context(st, c.cols);
    mail::MailRecipient e;
    e.row = row;
    // The blanks around the address must be gone from the To header and from the envelope.
    e.email = " ana@x.org ";
    // The file is never created. With attaching off, only its name is used to fill the PDF
    // placeholder, so it need not exist.
    if (c.has_pdf) e.pdf = dir / "Ana Pérez.pdf";
    // The full result is kept next to its bytes, because the envelope and the hidden copies cannot
    // be read from the message itself.
    composed.push_back(mail::_build_mail_message(ctx, e, false));
    bytes.push_back(composed.back().bytes);
  }
  const json parsed = parse_messages(bytes);
  // The loop uses one index for the cases, the composed mails and the parsed messages, so the
  // sizes must agree before it starts.
  ASSERT_EQ(parsed.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const json& m = parsed[i];
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(m["defects"].empty()) << m["defects"];
    EXPECT_EQ(header(m, "To"), "ana@x.org");
    // Hidden copies may appear only in the bcc field of the result and in the envelope; as a
    // header they would be shown to every recipient.
    EXPECT_EQ(header(m, "Bcc"), "<absent>");
    if (c.subject) {
      EXPECT_EQ(header(m, "Subject"), *c.subject);
    }
    if (c.from) {
      EXPECT_EQ(header(m, "From"), *c.from);
    }
    if (c.cc) {
      EXPECT_EQ(header(m, "Cc"), *c.cc);
    }
    if (c.bcc) {
      EXPECT_EQ(composed[i].bcc, *c.bcc);
    }
    if (c.text) {
      EXPECT_EQ(part_of(m, "text/plain")->at("text"), *c.text);
    }
    if (c.html_has) {
      EXPECT_NE(part_of(m, "text/html")->at("text").get<std::string>().find(*c.html_has), std::string::npos);
    }
    if (c.shape) {
      EXPECT_EQ(m["shape"], *c.shape);
    }
    if (!c.envelope.empty()) {
      EXPECT_EQ(composed[i].envelope_to, c.envelope);
    }
    // A case that sets from_email expects exactly that text, even when it is empty; the others
    // expect the sender of the base settings.
    EXPECT_EQ(composed[i].envelope_from, cases[i].settings.value("from_email", std::string("envios@varlinde.test")));
  }
  // The missing image leaves no fragment at all.
  EXPECT_EQ(part_of(parsed[18], "text/html")->at("text").get<std::string>().find("<img"), std::string::npos);
}

TEST(MailCompose, TheThreeStructures) {
  testsupport::TempDir dir;
  // The extension is in capitals, and the part must still be typed image/jpeg.
  const fs::path logo = dir / "logo.JPG";
  // Bytes above 0x7F and a length of more than one line force the image through a transfer
  // encoding that has to give back every byte.
  const std::string logo_bytes = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(3000, '\x01') + "fin";
  testsupport::write_file(logo, logo_bytes);
  // The accented file name has to survive in two places: as text in the body and as the filename
  // of the attachment.
  const fs::path pdf = dir / "Diploma Ñúñez José.pdf";
  const std::string pdf_bytes = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n" + std::string(5000, 'x') + "\n%%EOF\n";
  testsupport::write_file(pdf, pdf_bytes);

  // Subject, sender name and body all hold letters outside ASCII, and the last line of the body
  // starts with a dot, which must come back unchanged.
  json st = {{"from_email", "envios@varlinde.test"},
             {"from_name", "Coordinación Académica"},
             {"mail_subject_es", "Diploma de [NOMBRE] — ñandú"},
             {"mail_body_es", "Estimado/a [NOMBRE]:\n\nAñadimos su diploma «[PDF]».\n.Línea con punto"},
             {"signature_size", "Mediana"}};
  mail::MailRecipient e;
  e.row = row_of({{"Nombre completo", "José Ñúñez"}, {"Correo", "jose@x.org"}});
  e.pdf = pdf;
  e.email = "jose@x.org";

  const std::string body = "Estimado/a José Ñúñez:\n\nAñadimos su diploma «Diploma Ñúñez José.pdf».\n.Línea con punto";
  // The HTML is compared character by character, so these indents and the line ends around them
  // are part of the expected output. Changing the template's layout means changing them here.
  const std::string sp24(24, ' '), sp28(28, ' '), sp32(32, ' ');
  const std::string html_plain = "\n" + sp24 + "<html>\n" + sp28 + "<body>\n" + sp32 +
                                 "Estimado/a José Ñúñez:<br><br>Añadimos su diploma «Diploma Ñúñez José.pdf».<br>"
                                 ".Línea con punto\n" +
                                 sp28 + "</body>\n" + sp24 + "</html>\n" + sp24;
  const std::string html_image = "\n" + sp24 + "<html>\n" + sp28 + "<body>\n" + sp32 +
                                 "Estimado/a José Ñúñez:<br><br>Añadimos su diploma «Diploma Ñúñez José.pdf».<br>"
                                 ".Línea con punto\n" +
                                 sp24 + "<br><br>\n" + sp24 + "<img\n" + sp28 + "src=\"cid:signature_logo\"\n" + sp28 +
                                 "width=\"250\"\n" + sp24 + ">\n" + sp24 + "\n" + sp28 + "</body>\n" + sp24 +
                                 "</html>\n" + sp24;

  // Built before the image goes into the settings. The messages made from this context later must
  // not show the image, so the context may not follow changes to st.
  auto plain_ctx = mail::make_mail_compose_context(st, roles());
  st["signature_image"] = logo.string();
  auto image_ctx = mail::make_mail_compose_context(st, roles());
  // The last argument attaches the PDF. In this order, messages 1 and 2 carry the image and
  // messages 2 and 3 the PDF; the loops below pick them by these indexes.
  std::vector<mail::ComposedMail> m = {
      mail::_build_mail_message(plain_ctx, e, false), mail::_build_mail_message(image_ctx, e, false),
      mail::_build_mail_message(image_ctx, e, true), mail::_build_mail_message(plain_ctx, e, true)};
  const json parsed = parse_messages({m[0].bytes, m[1].bytes, m[2].bytes, m[3].bytes});

  EXPECT_EQ(parsed[0]["shape"], "multipart/alternative(text/plain,text/html)");
  // The image is related to the HTML only, so that pair sits inside the alternative. A PDF goes
  // outside both, in a mixed part, because it belongs to the message whichever text is shown.
  EXPECT_EQ(parsed[1]["shape"], "multipart/alternative(text/plain,multipart/related(text/html,image/jpeg))");
  EXPECT_EQ(
      parsed[2]["shape"],
      "multipart/mixed(multipart/alternative(text/plain,multipart/related(text/html,image/jpeg)),application/pdf)");
  EXPECT_EQ(parsed[3]["shape"], "multipart/mixed(multipart/alternative(text/plain,text/html),application/pdf)");

  for (size_t i = 0; i < parsed.size(); ++i) {
    const json& msg = parsed[i];
    SCOPED_TRACE(i);
    EXPECT_TRUE(msg["defects"].empty()) << msg["defects"];
    std::vector<std::string> names;
    for (const auto& h : msg["headers"]) names.push_back(h[0]);
    // The list is exact, in names and in order: with no cc column there is no Cc header, not even
    // an empty one.
    EXPECT_EQ(names, (std::vector<std::string>{"From", "To", "Subject", "Date", "Message-ID", "MIME-Version",
                                               "Content-Type"}));
    EXPECT_EQ(header(msg, "From"), "Coordinación Académica <envios@varlinde.test>");
    EXPECT_EQ(header(msg, "Subject"), "Diploma de José Ñúñez — ñandú");
    const json* text = part_of(msg, "text/plain");
    const json* html = part_of(msg, "text/html");
    // Both pointers are used below, so a missing part has to end the test here.
    ASSERT_TRUE(text && html);
    EXPECT_EQ(text->at("charset"), "utf-8");
    EXPECT_EQ(html->at("charset"), "utf-8");
    EXPECT_EQ(text->at("text"), body);
    EXPECT_EQ(html->at("text"), (i == 1 || i == 2) ? html_image : html_plain);
    // Nothing in the transmitted form outside 7-bit ASCII, and no bare line ends.
    const std::string& raw = m[i].bytes;
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    for (size_t k = 0; k < raw.size(); ++k)
      if (raw[k] == '\n') {
        ASSERT_TRUE(k > 0 && raw[k - 1] == '\r') << k;
      }
  }
  const std::string logo_b64 = base64_of(logo_bytes), pdf_b64 = base64_of(pdf_bytes);
  for (int i : {1, 2}) {
    const json* img = part_of(parsed[i], "image/jpeg");
    ASSERT_TRUE(img);
    // The header has angle brackets and the HTML refers to the same name without them. If the two
    // names differed, the image would not appear in the text.
    EXPECT_EQ(img->at("cid"), "<signature_logo>");
    EXPECT_EQ(img->at("disposition"), "inline");
    EXPECT_EQ(img->at("b64"), logo_b64);
  }
  // The PDF must come back byte for byte under its real name, as an attachment and not inline.
  for (int i : {2, 3}) {
    const json* att = part_of(parsed[i], "application/pdf");
    ASSERT_TRUE(att);
    EXPECT_EQ(att->at("disposition"), "attachment");
    EXPECT_EQ(att->at("filename"), "Diploma Ñúñez José.pdf");
    EXPECT_EQ(att->at("b64"), pdf_b64);
  }
}

// Each case puts a line break or a NUL into one value that ends up in a header and expects
// ComposeError. A break let through would start a new header line: the name cell with a Bcc line
// in it would add a recipient header of its own.
TEST(MailCompose, HeaderValuesWithLineBreaksFail) {
  struct Case {
    std::string name;
    json settings;
    std::vector<std::pair<std::string, std::string>> cells;
    // A piece of the error text naming the field at fault, so that failing for some other reason
    // does not pass.
    std::string says;
  };
  const json ok = {{"from_email", "e@x.org"}, {"from_name", "Varlinde"}, {"mail_subject_es", "Hola [NOMBRE]"}};
  // The texts with a NUL are given with their length, 4 + 1 + 5 = 10 and 7 + 1 + 7 = 15; built
  // from the literal alone they would end at the NUL.
  for (const auto& c : std::vector<Case>{
           {"subject cell", ok, {{"Asunto", "Hola\nmundo"}}, "asunto"},
           {"NUL in the subject cell", ok, {{"Asunto", std::string("Hola\0mundo", 10)}}, "asunto"},
           {"NUL in the cc cell", ok, {{"CC", std::string("a@x.org\0b@x.org", 15)}}, "copia (CC)"},
           {"subject filled from a cell", ok, {{"Nombre completo", "Ana\r\nBcc: otro@x.org"}}, "asunto"},
           {"cc cell", ok, {{"CC", "a@x.org\r\nBcc: b@x.org"}}, "copia (CC)"},
           {"bcc cell", ok, {{"CCO", "a@x.org\nb@x.org"}}, "copia oculta"},
           {"sender name", {{"from_email", "e@x.org"}, {"from_name", "Var\nlinde"}}, {}, "nombre del remitente"},
       }) {
    auto cells = std::vector<std::pair<std::string, std::string>>{{"Nombre completo", "Ana"}, {"Correo", "a@x.org"}};
    for (const auto& [k, v] : c.cells) {
      bool replaced = false;
      // A cell for an existing column replaces its value, and a new column is appended. The case
      // with a break in the name therefore overrides Ana instead of adding a second name column.
      for (auto& [kk, vv] : cells)
        if (kk == k) vv = v, replaced = true;
      if (!replaced) cells.emplace_back(k, v);
    }
    mail::MailRecipient e;
    e.row = row_of(cells);
    e.email = "a@x.org";
    auto ctx = mail::make_mail_compose_context(c.settings, roles("Asunto", "CC", "CCO"));
    try {
      mail::_build_mail_message(ctx, e, false);
      // Reached only when composing did not throw.
      ADD_FAILURE() << c.name << ": built";
    } catch (const mail::ComposeError& err) {
      EXPECT_NE(std::string(err.what()).find(c.says), std::string::npos) << c.name << ": " << err.what();
      // The wording depends on the character, and the case is told apart by its name: another NUL
      // case has to start with the same word.
      const bool nul = c.name.starts_with("NUL");
      EXPECT_EQ(std::string(err.what()).find(nul ? "un carácter nulo" : "un salto de línea") != std::string::npos, true)
          << c.name << ": " << err.what();
    }
  }
}

// A sender text that is not one mailbox fails the message with its words;
// the address of "Nombre <dirección>" is taken.
TEST(MailCompose, SenderIsReadLikeEveryAddress) {
  mail::MailRecipient e;
  e.row = row_of({{"Nombre completo", "Ana"}, {"Correo", "a@x.org"}});
  e.email = "a@x.org";
  // Two addresses without a comma are not one mailbox. The error must quote the text as it was
  // typed.
  auto bad = mail::make_mail_compose_context({{"from_email", "e@x.org f@x.org"}}, roles());
  try {
    mail::_build_mail_message(bad, e, false);
    ADD_FAILURE() << "built";
  } catch (const mail::ComposeError& err) {
    EXPECT_NE(std::string(err.what()).find("la dirección del remitente «e@x.org f@x.org»"), std::string::npos)
        << err.what();
  }
  auto named = mail::make_mail_compose_context({{"from_email", "Envíos <e@x.org>"}}, roles());
  // The display name must not get into the envelope, which takes the bare address.
  EXPECT_EQ(mail::_build_mail_message(named, e, false).envelope_from, "e@x.org");
}

TEST(MailCompose, UnreadableFilesFailTheMessage) {
  testsupport::TempDir dir;
  mail::MailRecipient e;
  e.row = row_of({{"Nombre completo", "Ana"}, {"Correo", "a@x.org"}});
  e.email = "a@x.org";
  e.pdf = dir / "no-existe.pdf";
  auto ctx = mail::make_mail_compose_context({{"from_email", "e@x.org"}}, roles());
  // The causes are the Spanish ones, never the system's English text.
  auto cause = [&](const mail::MailRecipient& r) {
    try {
      mail::_build_mail_message(ctx, r, true);
    } catch (const mail::ComposeError& err) {
      const std::string m = err.what();
      return m.substr(m.rfind("»: ") + std::string("»: ").size());
    }
    return std::string("sin error");
  };
  EXPECT_EQ(cause(e), "no existe el archivo o la carpeta.");
  fs::create_directory(dir / "carpeta.pdf");
  // The path now exists but is a folder, which has to give a different reason from the missing
  // file before.
  e.pdf = dir / "carpeta.pdf";
  EXPECT_EQ(cause(e), "no es un archivo normal (es una carpeta, un dispositivo o una tubería).");
  fs::create_directory(dir / "carpeta.png");  // exists, but is no file
  auto img_ctx = mail::make_mail_compose_context(
      {{"from_email", "e@x.org"}, {"signature_image", (dir / "carpeta.png").string()}}, roles());
  // Attaching is off, so the folder still set as the PDF plays no part and the image alone causes
  // the error. A missing image is merely left out; one that exists but cannot be read fails the
  // message.
  EXPECT_THROW(mail::_build_mail_message(img_ctx, e, false), mail::ComposeError);
}

// A signature image that is a FIFO or a device: composition and the
// dialog's preview refuse it at once instead of blocking or reading without
// end. Each runs in a child under an alarm.
TEST(MailCompose, SignatureThatIsNoRegularFileIsRefusedAtOnce) {
  testsupport::TempDir dir;
  const fs::path fifo = dir / "firma.png";
  // Opening a FIFO for reading normally waits until somebody writes to it, and nobody does here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The link has an image name but leads to a device that never reaches an end of file.
  fs::create_symlink("/dev/zero", dir / "cero.png");
  for (const fs::path& sig : {fifo, dir / "cero.png"}) {
    SCOPED_TRACE(sig.string());
    // The exit status tells the outcomes apart: 0 is a refusal with the expected words, 2 a
    // refusal for another reason and 1 no refusal at all.
    auto composed = testsupport::in_child(
        [&] {
          mail::MailRecipient e;
          e.row = row_of({{"Nombre completo", "Ana"}, {"Correo", "a@x.org"}});
          e.email = "a@x.org";
          auto ctx = mail::make_mail_compose_context({{"from_email", "e@x.org"}, {"signature_image", sig.string()}},
                                                     roles());
          try {
            mail::_build_mail_message(ctx, e, false);
          } catch (const mail::ComposeError& err) {
            return std::string(err.what()).find("no es un archivo normal") != std::string::npos ? 0 : 2;
          }
          return 1;
        },
        20, 1ull << 30);
    EXPECT_EQ(composed.status, 0);
    // The preview reads the image by its own entry point, so it needs the same check; here the
    // error is caught as a plain runtime_error.
    auto preview = testsupport::in_child(
        [&] {
          try {
            mail::load_signature_preview(sig, 250, 90);
          } catch (const std::runtime_error& err) {
            return std::string(err.what()).find("no es un archivo normal") != std::string::npos ? 0 : 2;
          }
          return 1;
        },
        20, 1ull << 30);
    EXPECT_EQ(preview.status, 0);
  }
}

// Done end to end: a snapshot and a participant row give a message that a
// real server receives over verified STARTTLS, and Python reads it back.
TEST(MailCompose, DeliveredOverStartTls) {
  // Must come before the connection is opened, since the server's certificate is verified during
  // STARTTLS.
  mailtest::trust_test_ca();
  // The server rejects one recipient, so that the run also covers a message accepted for some
  // addresses only.
  mailtest::SmtpPeer peer(
      {.mode = "starttls", .user = "envios@varlinde.test", .password = "clave", .refuse = {"rebota@x.org"}});
  ASSERT_TRUE(peer.started());

  testsupport::TempDir dir;
  const fs::path pdf = dir / "María.pdf";
  testsupport::write_file(pdf, "%PDF-1.4\n.linea con punto\n%%EOF\n");
  // The settings have no send_copy_sender, which means that the sender gets a copy too.
  json st = {{"smtp_host", "localhost"},
             {"smtp_port", peer.port()},
             {"smtp_user", ""},
             {"smtp_pass", "clave"},
             {"from_email", "envios@varlinde.test"},
             {"from_name", "Varlinde"},
             {"mail_subject_es", "Hola [NOMBRE]"},
             {"mail_body_es", "Adjunto [PDF].\n.punto al inicio"}};
  auto ctx = mail::make_mail_compose_context(st, roles({}, "CC"));
  mail::MailRecipient e;
  e.row = row_of({{"Nombre completo", "María"}, {"Correo", "maria@x.org"}, {"CC", "rebota@x.org"}});
  e.pdf = pdf;
  e.email = "maria@x.org";
  // This time the PDF is attached, so it has to exist on disk.
  auto mail = mail::_build_mail_message(ctx, e, true);

  auto c = shell::open_smtp_connection("localhost", peer.port(), "envios@varlinde.test", "clave", true, 10);
  ASSERT_TRUE(c.ok()) << c.failure.text;
  auto sent = c.connection->send_message(mail.envelope_from, mail.envelope_to, mail.bytes);
  // One rejected address does not make the sending fail: ok stays true and the address is listed
  // in refused.
  ASSERT_TRUE(sent.ok) << sent.error;
  EXPECT_EQ(sent.refused.size(), 1u);
  EXPECT_TRUE(c.connection->quit().first);

  auto msgs = peer.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(msgs[0]["tls"].get<bool>());
  EXPECT_EQ(msgs[0]["mail_from"], "envios@varlinde.test");
  // Three addresses were offered: the participant, the cc cell and the sender. The rejected cc
  // address is missing from what the server accepted.
  EXPECT_EQ(msgs[0]["rcpt_tos"], json::array({"maria@x.org", "envios@varlinde.test"}));
  const json parsed = parse_messages({peer.message_data(0)})[0];
  EXPECT_EQ(header(parsed, "Subject"), "Hola María");
  // The header was written before the server refused anybody, so it still names the refused
  // address.
  EXPECT_EQ(header(parsed, "Cc"), "rebota@x.org");
  EXPECT_EQ(header(parsed, "Bcc"), "<absent>");
  // A line starting with a dot has to be escaped for SMTP and restored by the server. A mistake on
  // the sending side would show as a lost or doubled dot.
  EXPECT_EQ(part_of(parsed, "text/plain")->at("text"), "Adjunto María.pdf.\n.punto al inicio");
  EXPECT_EQ(part_of(parsed, "application/pdf")->at("filename"), "María.pdf");
  EXPECT_EQ(part_of(parsed, "application/pdf")->at("b64"), base64_of(testsupport::read_file(pdf)));
}

// Cc and Bcc cells as people type them, sent to a real server: every
// message parses cleanly, its Cc reads as the cell (a list of addresses in
// the standard form), and the envelope holds
// exactly the addresses found in To, Cc and Bcc.
TEST(MailCompose, CopyCellsReadAsTypedAndReachEveryAddress) {
  mailtest::SmtpPeer peer;
  ASSERT_TRUE(peer.started()) << peer.log();
  // Sender name and subject contain text that looks like an encoded word. It has to reach the
  // reader literally, not decoded to the word inside it.
  json st = {{"from_email", "envios@varlinde.test"},
             {"from_name", "Coordinación =?utf-8?q?falsa?="},
             {"mail_subject_es", "Precio =?utf-8?q?falso?= real para [NOMBRE]"},
             {"mail_body_es", "Hola"}};
  auto ctx = mail::make_mail_compose_context(st, roles({}, "CC", "CCO"));
  // The cell as typed, the addresses that must be found in it, in order, and how the reader shows
  // the header. An empty read means that it shows the cell text unchanged.
  struct Case {
    std::string cell;
    std::vector<std::string> parsed;
    std::string read = {};  // how a reader shows it, where that is not the cell text itself
  };
  const std::vector<Case> cases = {
      // Text that is no address gives no Cc header at all.
      {"Jefe Área", {}},
      {";a@x.test", {"a@x.test"}, "a@x.test"},
      {"a@x.test; b@y.test", {"a@x.test", "b@y.test"}, "a@x.test, b@y.test"},
      {"\"Pérez, Ana\" <ana@x.test>, luis@x.test", {"ana@x.test", "luis@x.test"}},
      // The reader quotes a name holding a dot; the name itself must come back whole ("Dña.", not "Dña .").
      {"Dña. María <maria@x.test>", {"maria@x.test"}, "\"Dña. María\" <maria@x.test>"},
      // A line separator parts addresses in the envelope and in the header alike.
      {"c2@x.test\u2028Bcc: otro@x.test", {"c2@x.test", "otro@x.test"}, "c2@x.test, otro@x.test"},
      {"c2@x.test\u2029c3@x.test", {"c2@x.test", "c3@x.test"}, "c2@x.test, c3@x.test"},
      {"", {}},
      {"Coordinación Académica Ñandú <coord@x.test>, María José Fernández de la Peña Núñez "
       "<mjose@x.test>; luis@x.test",
       {"coord@x.test", "mjose@x.test", "luis@x.test"},
       "Coordinación Académica Ñandú <coord@x.test>, María José Fernández de la Peña Núñez <mjose@x.test>, "
       "luis@x.test"},
  };
  // One connection carries every message, so each one also has to leave the session ready for the
  // next.
  auto c = shell::open_smtp_connection("127.0.0.1", peer.port(), "", "", false, 10);
  ASSERT_TRUE(c.ok()) << c.failure.text;
  for (const auto& k : cases) {
    mail::MailRecipient e;
    // The same cell is given as visible and as hidden copy, which would name each address twice if
    // duplicates were not dropped.
    e.row = row_of({{"Nombre completo", "Núñez"}, {"Correo", "p@x.test"}, {"CC", k.cell}, {"CCO", k.cell}});
    e.email = "p@x.test";
    auto m = mail::_build_mail_message(ctx, e, false);
    auto sent = c.connection->send_message(m.envelope_from, m.envelope_to, m.bytes);
    ASSERT_TRUE(sent.ok) << sent.error;
  }
  // The session is ended before the server's record is read.
  c.connection->quit();

  auto msgs = peer.messages();
  // The messages are matched to the cases by position, in the order in which they were sent.
  ASSERT_EQ(msgs.size(), cases.size());
  std::set<std::string> ids;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& k = cases[i];
    const json& m = msgs[i];
    SCOPED_TRACE(k.cell);
    EXPECT_TRUE(m["defects"].empty()) << m["defects"];
    for (const char* h : {"from", "to", "subject", "date", "message-id", "mime-version", "content-type"})
      EXPECT_NE(std::find(m["headers"].begin(), m["headers"].end(), h), m["headers"].end()) << h;
    EXPECT_LE(m["longest_header_line"].get<int>(), 78);
    // Null stands for a header that is not there at all, as for an empty cell or one without an
    // address.
    if (k.parsed.empty())
      EXPECT_TRUE(m["cc_read"].is_null());
    else
      EXPECT_EQ(m["cc_read"], k.read.empty() ? k.cell : k.read);
    // The older reader finds exactly the envelope's To and Cc as well.
    std::vector<std::string> shown{"p@x.test"};
    shown.insert(shown.end(), k.parsed.begin(), k.parsed.end());
    EXPECT_EQ(m["compat_addresses"], json(shown));
    std::vector<std::string> envelope{"p@x.test"};
    envelope.insert(envelope.end(), k.parsed.begin(), k.parsed.end());
    // The sender's copy comes after the visible addresses, because send_copy_sender is not among
    // the settings.
    envelope.push_back("envios@varlinde.test");
    // The same cell in CCO names no mailbox twice: each goes out once.
    EXPECT_EQ(m["rcpt_tos"], json(envelope));
    EXPECT_EQ(m["subject"], "Precio =?utf-8?q?falso?= real para Núñez");
    EXPECT_EQ(m["from_read"], "Coordinación =?utf-8?q?falsa?= <envios@varlinde.test>");
    EXPECT_FALSE(m["date"].get<std::string>().empty()) << "Date must parse";
    // The identifier must be enclosed in angle brackets and end in the sender's domain. The set
    // below would come out smaller than the number of messages if one were repeated.
    const std::string id = m["message_id"];
    EXPECT_EQ(id.front(), '<');
    EXPECT_NE(id.find("@varlinde.test>"), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), cases.size()) << "every message has its own Message-ID";
}

// Long words and lists of addresses, with and without SMTPUTF8: the server
// takes every message, no header line is over 998 (78 where a fold is
// possible), and the reader gets back the subject and every address.
TEST(MailCompose, LongHeadersAndAddressListsReadBackAsWritten) {
  // One word of over 300 characters without a blank, so there is no place to fold it as plain
  // text.
  const std::string url = "https://cursos.example.org/" + std::string(150, 'x') + "/certificado?id=" +
                          std::string(60, '7') + "&firma=" + std::string(40, 'f');
  // Pieces of 15 characters joined by single blanks: 68 of them give 1,087, so the loop ends with
  // 69 and 1,103 characters.
  std::string long_name;  // 1,100 characters of words
  while (long_name.size() < 1100) long_name += (long_name.empty() ? "" : " ") + std::string("Nombre Apellido");
  // One word of 1,100 letters: only encoded words can fold it. (Python's
  // address reader puts a blank between encoded words in a name, so its
  // reading is not compared.)
  const std::string one_word = std::string(1100, 'N');
  struct Case {
    std::string subject, cc;
    json cc_mailboxes;  // null: the Cc cell is not a list of addresses
  };
  // The cases cover a subject of one huge word, a long word among short ones, a very long display
  // name, a name without blanks, and a list mixing commas, a semicolon and a quoted name that
  // holds a comma.
  const std::vector<Case> cases = {
      {std::string(1200, 'a'), "", nullptr},
      {"Su certificado: " + url + " (válido)", "", nullptr},
      {"Hola", long_name + " <c@x.test>", json::parse(R"([["", "c@x.test"]])")},
      {"Hola", one_word + " <c@x.test>, d@x.test", nullptr},
      {"Ñandú " + std::string(300, 'n') + " fin", "Ana Ruiz <c1@x.test>; \"Pérez, Juan\" <c2@x.test>, Luis <c3@x.test>",
       json::parse(R"([["Ana Ruiz", "c1@x.test"], ["Pérez, Juan", "c2@x.test"], ["Luis", "c3@x.test"]])")},
  };
  for (bool smtputf8 : {false, true}) {
    SCOPED_TRACE(smtputf8 ? "SMTPUTF8" : "ASCII");
    // Each pass needs its own server, as the extension is either offered or not for the whole life
    // of the peer.
    mailtest::SmtpPeer peer({.smtputf8 = smtputf8});
    ASSERT_TRUE(peer.started()) << peer.log();
    auto ctx = mail::make_mail_compose_context({{"from_email", "envios@x.test"}, {"from_name", long_name}},
                                               roles("Asunto", "CC"));
    auto c = shell::open_smtp_connection("127.0.0.1", peer.port(), "", "", false, 10);
    ASSERT_TRUE(c.ok()) << c.failure.text;
    // Taken from the open connection before any message is composed: headers may hold raw UTF-8
    // only when this server offers SMTPUTF8.
    ctx.smtputf8 = c.connection->supports_smtputf8();
    for (const auto& k : cases) {
      mail::MailRecipient e;
      e.row = row_of({{"Nombre completo", "Ana"}, {"Correo", "p@x.test"}, {"Asunto", k.subject}, {"CC", k.cc}});
      e.email = "p@x.test";
      auto m = mail::_build_mail_message(ctx, e, false);
      auto sent = c.connection->send_message(m.envelope_from, m.envelope_to, m.bytes);
      ASSERT_TRUE(sent.ok) << sent.error;
    }
    c.connection->quit();
    auto msgs = peer.messages();
    ASSERT_EQ(msgs.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      const auto& k = cases[i];
      const json& m = msgs[i];
      SCOPED_TRACE(k.subject.substr(0, 40));
      EXPECT_TRUE(m["defects"].empty()) << m["defects"];
      // The bound holds for the long words too, so they must have been cut into encoded words.
      EXPECT_LE(m["longest_header_line"].get<int>(), 78);
      EXPECT_EQ(m["subject"], k.subject);
      EXPECT_EQ(m["from_read"], long_name + " <envios@x.test>");
      if (!k.cc_mailboxes.is_null()) {
        json expected = k.cc_mailboxes;
        // The JSON literal leaves the long name blank, and it is filled in here. The case is
        // recognised by how its cell begins.
        if (k.cc.starts_with(long_name)) expected[0][0] = long_name;
        EXPECT_EQ(m["cc_mailboxes"], expected);
      }
    }
  }
}

TEST(MailCompose, HeaderWritingRules) {
  // Plain ASCII goes as it is; only words that need it are encoded; a long
  // value folds at a blank.
  EXPECT_EQ(shell::text_header("Subject", "Hola mundo", false), "Subject: Hola mundo\r\n");
  EXPECT_EQ(shell::text_header("Subject", "", false), "Subject: \r\n");
  // The last argument says whether raw UTF-8 is allowed. Without it only the second word is
  // encoded and the first stays readable; with it, as in the next check, the name goes out as it
  // is.
  EXPECT_EQ(shell::mailbox_header("Cc", {{"Jefe Área", "j@x.test"}}, false), "Cc: Jefe =?utf-8?q?=C3=81rea?= <j@x.test>\r\n");
  EXPECT_EQ(shell::mailbox_header("Cc", {{"Jefe Área", "j@x.test"}}, true), "Cc: Jefe Área <j@x.test>\r\n");
  // The domain goes out in its ASCII form, while the part before the @ is left alone.
  EXPECT_EQ(shell::mailbox_header("To", {{"", "ana@ñandú.example"}}, false), "To: ana@xn--and-6ma2c.example\r\n");
  // A line separator in a display name is a blank, never a second mailbox;
  // a name that looks like an encoded word is encoded itself.
  EXPECT_EQ(shell::mailbox_header("From", {{"Ana\u2028Ruiz", "a@x.test"}}, false), "From: Ana Ruiz <a@x.test>\r\n");
  // Left as it is, this name would be decoded to X by a reader. Encoding its own marks, with =3D
  // for the equals sign and =3F for the question mark, brings back the literal text.
  EXPECT_EQ(shell::mailbox_header("From", {{"=?utf-8?q?X?=", "a@x.test"}}, false),
            "From: =?utf-8?q?=3D=3Futf-8=3Fq=3FX=3F=3D?= <a@x.test>\r\n");
  // A backslash forces the name into quotes, where it has to be doubled. The second mailbox has no
  // name and gets no angle brackets.
  EXPECT_EQ(shell::mailbox_header("Cc", {{"C:\\Ventas", "t9@x.test"}, {"", "b@x.test"}}, false),
            "Cc: \"C:\\\\Ventas\" <t9@x.test>, b@x.test\r\n");
  const std::string folded = shell::text_header("Subject", std::string(70, 'a') + " " + std::string(20, 'b'), false);
  // On one line this would take 9 + 70 + 1 + 20 = 100 characters. The break goes in front of the
  // blank, which then opens the next line, so unfolding gives back the exact text.
  EXPECT_EQ(folded, "Subject: " + std::string(70, 'a') + "\r\n " + std::string(20, 'b') + "\r\n");
  const std::string date = shell::mail_date(std::chrono::system_clock::from_time_t(0));
  EXPECT_NE(date.find(" 1970 "), std::string::npos) << date;
  // Without a sender address there is no domain to use, and localhost takes its place.
  EXPECT_EQ(shell::new_message_id("").substr(shell::new_message_id("").find('@')), "@localhost>");
  // The identifier uses the ASCII form of the domain, as the address headers do.
  EXPECT_NE(shell::new_message_id("a@ñandú.example").find("@xn--and-6ma2c.example>"), std::string::npos);
}

}  // namespace

