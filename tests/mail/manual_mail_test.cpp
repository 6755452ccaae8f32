// The single e-mail of the mail settings dialog: the form's rules, the message
// as Python's email package reads it, and delivery to a real SMTP server.
#include <gtest/gtest.h>

#include <chrono>

#include "shell/mail_headers.h"
#include "mail/manual_mail.h"
#include "mail/smtp_dialog_fixture.h"
#include "mail/smtp_form.h"
#include "mail/smtp_test_peer.h"
#include "support/support.h"

namespace fs = std::filesystem;
using mailtest::DialogOnScreen;
using mailtest::SmtpPeer;
using testsupport::python;

namespace {

// The form in which shown() gives a message box: kind, title and text joined by "|". A partly
// refused send has this same text first, followed by the list of addresses left out.
const std::string kSent = "info|Correo|Correo enviado correctamente.";

// Fills in the connection and the sender, and leaves recipients, subject and body to the test. The
// host is a name that the test certificate covers, so the same form serves with and without TLS.
void server_form(DialogOnScreen& s, int port, bool tls = false, const std::string& user = "",
                 const std::string& password = "") {
  s.set(s.d->v_host, "localhost");
  s.set(s.d->v_port, std::to_string(port));
  s.set(s.d->v_tls, tls ? "1" : "0");
  s.set(s.d->v_user, user);
  s.set(s.d->v_pass, password);
  s.set(s.d->v_from_name, "José Núñez");
  s.set(s.d->v_from_email, "jose@example.org");
}

// Python's reading of a received message: structure, headers, parts.
nlohmann::json parse_message(const std::string& bytes, const fs::path& dir) {
  // The same file is overwritten on each call, so one folder serves several messages in turn.
  const fs::path file = dir / "msg.eml";
  testsupport::write_file(file, bytes);
  // A multipart becomes [type, [children]] and a leaf just its type, so a text and HTML message
  // reads as ["multipart/alternative",["text/plain","text/html"]]. The list of parts is flat, in
  // depth-first order and without the multiparts. The hash is taken after the transfer encoding is
  // undone, so it can be compared with that of the file on disk. Line ends are brought to "\n" to
  // match the literals in the tests. A message without a plain or an HTML body makes the script
  // fail.
  auto r = python(R"(
import email, email.policy, json, sys, hashlib
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
def tree(p):
    if p.is_multipart():
        return [p.get_content_type(), [tree(c) for c in p.iter_parts()]]
    return p.get_content_type()
out = {'tree': tree(m), 'keys': [k.lower() for k in m.keys()],
       'from': str(m['From']), 'from_name': m['From'].addresses[0].display_name,
       'to': str(m['To']), 'cc': str(m.get('Cc', '')), 'subject': str(m['Subject']),
       'plain': m.get_body(('plain',)).get_content().replace('\r\n', '\n'),
       'html': m.get_body(('html',)).get_content().replace('\r\n', '\n'),
       'parts': []}
for p in m.walk():
    if p.is_multipart(): continue
    out['parts'].append({'type': p.get_content_type(), 'cid': p['Content-ID'] or '',
                         'disposition': p.get_content_disposition() or '', 'filename': p.get_filename() or '',
                         'cte': p['Content-Transfer-Encoding'] or '',
                         'sha': hashlib.sha256(p.get_payload(decode=True)).hexdigest()})
print(json.dumps(out))
)",
                  {file.string()});
  // This check does not stop the test; if the script printed nothing, the parse below throws and
  // ends it.
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out);
}

// Keeps the 64 hex digits and drops the newline print() adds. If Python fails the result is empty
// or no digest, so the comparison fails too.
std::string sha256_of(const fs::path& p) {
  auto r = python("import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())", {p.string()});
  return r.out.substr(0, 64);
}

// Two layers are checked: parse_whole_number() reads the text, and port_from_text() adds the range
// and the wording of the error.
TEST(ManualMailForm, PortNumbers) {
  struct Case {
    std::string text;
    std::optional<long long> value;
  };
  // Outer spaces and a sign are accepted, while inner spaces, a decimal point or a lone sign are
  // not. -1 is a value here because the range is not this function's concern. The last text has 20
  // digits, beyond the largest 64-bit number 9223372036854775807, so it gives no value although it
  // is whole.
  for (const auto& c : std::vector<Case>{{"587", 587},
                                         {" 587 ", 587},
                                         {"+25", 25},
                                         {"-1", -1},
                                         {"", std::nullopt},
                                         {"   ", std::nullopt},
                                         {"abc", std::nullopt},
                                         {"5 87", std::nullopt},
                                         {"58.7", std::nullopt},
                                         {"+", std::nullopt},
                                         {"99999999999999999999", std::nullopt}})
    EXPECT_EQ(mail::parse_whole_number(c.text), c.value) << "'" << c.text << "'";
  EXPECT_EQ(mail::port_from_text(" 465 "), 465);
  // The first two texts are no numbers; -5 and 70000 are, but lie outside 0 to 65535. Both kinds
  // throw the same exception type.
  for (const char* bad : {"", "abc", "-5", "70000"}) EXPECT_THROW(mail::port_from_text(bad), std::invalid_argument) << bad;
  // Whole but past 64 bits: out of range, not "not a number".
  for (const auto& [text, why] : std::vector<std::pair<std::string, std::string>>{
           {"99999999999999999999", "El puerto SMTP 99999999999999999999 está fuera del rango válido (0 a 65535)."},
           {" -99999999999999999999", "El puerto SMTP -99999999999999999999 está fuera del rango válido (0 a 65535)."},
           {"9x", "El puerto no es un número entero: '9x'."}}) {
    // The wording is compared as well as the type, so the exception is caught by hand and a
    // missing one is reported with ADD_FAILURE. The range message quotes the number without its
    // outer spaces.
    try {
      mail::port_from_text(text);
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), why);
    }
  }
  // This is what separates "out of range" from "not a number" once parse_whole_number() has
  // returned no value for both.
  EXPECT_TRUE(mail::is_whole_number_text(" 99999999999999999999 "));
  EXPECT_FALSE(mail::is_whole_number_text("1e5"));
}

// The subject with the NUL is built with its length, 4 + 1 + 5 = 10 bytes; from the bare literal
// the string would end after "Hola" and the check would have nothing to find.
TEST(ManualMailForm, RecipientsAndAddresses) {
  // A NUL is refused with its own name, a line break with its own.
  auto nul = mail::header_line_break_error({{"Asunto", std::string("Hola\0mundo", 10)}});
  ASSERT_TRUE(nul);
  EXPECT_NE(nul->find("un carácter nulo"), std::string::npos) << *nul;
  EXPECT_FALSE(mail::header_line_break_error({{"Asunto", "Hola mundo"}}));
  // The domain is converted to its ASCII form, and the part before the @ is left as typed.
  EXPECT_EQ(shell::ascii_domain_address("ana@ñandú.example"), "ana@xn--and-6ma2c.example");
  EXPECT_EQ(shell::ascii_domain_address("maría@ñandú.example"), "maría@xn--and-6ma2c.example");
  // The part before the @ decides: it has no ASCII form, so it needs the server's SMTPUTF8
  // extension. A domain such as ñandú.example can be converted and does not.
  EXPECT_TRUE(shell::needs_smtputf8("maría@x.example"));
  EXPECT_FALSE(shell::needs_smtputf8("ana@ñandú.example"));

  EXPECT_FALSE(mail::header_line_break_error({{"Para", "a@x.org"}, {"Asunto", "Hola"}}));
  auto err = mail::header_line_break_error({{"Para", "a@x.org"}, {"Asunto", "Hola\r\nBcc: otro@x.org"}});
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("«Asunto»"), std::string::npos);
}

}  // namespace

namespace {

TEST(ManualMail, DeliveredWithEveryRecipientAttachmentsAndInlineSignature) {
  mailtest::trust_test_ca();
  SmtpPeer peer({.mode = "starttls", .user = "ana", .password = "secreta"});
  ASSERT_TRUE(peer.started());
  DialogOnScreen s(1920, 1080);
  testsupport::TempDir files;
  const fs::path sig = files / "firma.png", pdf = files / "canción ñandú.pdf", photo = files / "fotografía.jpg",
                 gone = files / "borrado.txt";
  // The picture is 60 pixels wide, so the width of 320 found in the HTML further down comes from
  // the chosen size and not from the file.
  auto r = python("import sys\nfrom PIL import Image\nImage.new('RGBA',(60,20),(0,140,186,255)).save(sys.argv[1])",
                  {sig.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  testsupport::write_file(pdf, "%PDF-1.4 contenido\n");
  // The explicit length carries the text past its zero byte, so the attachment tests binary
  // content.
  testsupport::write_file(photo, std::string("\xff\xd8\xff\xe0 datos \x00\x01", 14));
  testsupport::write_file(gone, "x");

  server_form(s, peer.port(), true, "ana", "secreta");
  s.set(s.d->v_copy_sender, "1");  // the single e-mail never copies the sender
  // Outer spaces and both separators are mixed on purpose; the To header checked below comes out
  // with commas.
  s.set(s.d->v_to, " ana@x.test, Bea Pérez <bea@x.test>; carla@x.test ");
  s.set(s.d->v_cc, "c1@x.test, c2@x.test");
  s.set(s.d->v_bcc, "oculto@x.test");
  s.set(s.d->v_subj, " Informe de ñandú ");
  // A line holding a single dot would end the message in SMTP unless the client doubles it. The
  // tags and the trailing blank lines show how the body goes into the two text versions.
  s.set_body("Hola <b>equipo</b>\n.\nlínea con punto\n\n");
  // The answer is queued before the press, because the press opens the file prompt that takes it.
  s.prompts->file_answers.push_back({pdf.string(), photo.string(), gone.string()});
  s.press(s.d->btn_attach);
  s.prompts->file_answers.push_back({sig.string()});
  s.press(s.d->btn_signature);
  s.set(s.d->signature_size, "Grande");
  // Setting the variable does not raise the event a user's choice would, so the event is generated
  // by hand.
  s.in.call({"event", "generate", s.d->cmb_signature_size, "<<ComboboxSelected>>"});
  // Deleted after it was attached, so the send meets a listed file that is gone. The result box is
  // still the plain success text, and the part count below shows that the file was left out.
  fs::remove(gone);
  // Takes any box the steps so far produced, so the next comparison is about the send.
  s.shown();

  s.press(s.d->btn_send_manual);
  EXPECT_EQ(s.shown(), kSent);
  auto msgs = peer.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["mail_from"], "jose@example.org");
  EXPECT_TRUE(msgs[0]["tls"].get<bool>());
  EXPECT_TRUE(msgs[0]["authenticated"].get<bool>());
  // Every address of Para, CC and CCO is an envelope recipient; no copy to the sender.
  EXPECT_EQ(msgs[0]["rcpt_tos"],
            nlohmann::json({"ana@x.test", "bea@x.test", "carla@x.test", "c1@x.test", "c2@x.test", "oculto@x.test"}));
  EXPECT_EQ(msgs[0]["to_mailboxes"],
            nlohmann::json::parse(R"([["", "ana@x.test"], ["Bea Pérez", "bea@x.test"], ["", "carla@x.test"]])"));

  auto m = parse_message(peer.message_data(0), files.path());
  // The picture sits beside the HTML inside multipart/related, since the HTML refers to it, while
  // the attachments hang from the outer multipart/mixed. The PDF and the photo both go out as
  // application/octet-stream.
  EXPECT_EQ(m["tree"].dump(),
            R"(["multipart/mixed",[["multipart/alternative",["text/plain",["multipart/related",["text/html",)"
            R"("image/png"]]]],"application/octet-stream","application/octet-stream"]])");
  const auto keys = m["keys"].get<std::vector<std::string>>();
  // Together with the search of the raw bytes below, this shows that the CCO address travels in
  // the envelope and nowhere in the message.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "bcc"), 0);
  EXPECT_EQ(m["from_name"], "José Núñez");
  EXPECT_EQ(m["from"], "José Núñez <jose@example.org>");
  EXPECT_EQ(m["to"], "ana@x.test, Bea Pérez <bea@x.test>, carla@x.test");
  EXPECT_EQ(m["cc"], "c1@x.test, c2@x.test");
  EXPECT_EQ(m["subject"], "Informe de ñandú");
  // The plain version keeps the tags as typed and loses the trailing blank lines. The HTML version
  // passes the tags through and turns line breaks into <br>.
  EXPECT_EQ(m["plain"], "Hola <b>equipo</b>\n.\nlínea con punto");
  const std::string html = m["html"];
  EXPECT_NE(html.find("Hola <b>equipo</b><br>.<br>línea con punto"), std::string::npos) << html;
  // The name after "cid:" has to equal the Content-ID of the picture part without its angle
  // brackets, or a mail reader cannot join the two.
  EXPECT_NE(html.find("src=\"cid:signature_logo\""), std::string::npos) << html;
  EXPECT_NE(html.find("width=\"320\""), std::string::npos) << html;
  EXPECT_EQ(peer.message_data(0).find("oculto@x.test"), std::string::npos);

  const auto& parts = m["parts"];
  // Depth-first order gives 0 plain text, 1 HTML, 2 signature, 3 PDF and 4 photo. A sixth part
  // would be the deleted file.
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[2]["cid"], "<signature_logo>");
  EXPECT_EQ(parts[2]["disposition"], "inline");
  EXPECT_EQ(parts[2]["cte"], "base64");
  EXPECT_EQ(parts[2]["sha"], sha256_of(sig));
  EXPECT_EQ(parts[3]["filename"], "canción ñandú.pdf");
  EXPECT_EQ(parts[3]["disposition"], "attachment");
  EXPECT_EQ(parts[3]["cte"], "base64");
  EXPECT_EQ(parts[3]["sha"], sha256_of(pdf));
  EXPECT_EQ(parts[4]["filename"], "fotografía.jpg");
  EXPECT_EQ(parts[4]["sha"], sha256_of(photo));

  // The form stays as it was: a second press sends the same message again.
  s.press(s.d->btn_send_manual);
  EXPECT_EQ(s.shown(), kSent);
  ASSERT_EQ(peer.messages().size(), 2u);
  EXPECT_EQ(peer.messages()[1]["rcpt_tos"], msgs[0]["rcpt_tos"]);
}

// Three sends from one dialog to one server, so message_data(0), (1) and (2) follow the order of
// the presses.
TEST(ManualMail, SignatureWithoutKnownTypeOrFileAndPlainMessage) {
  SmtpPeer peer;
  ASSERT_TRUE(peer.started());
  DialogOnScreen s;
  testsupport::TempDir files;
  server_form(s, peer.port());
  s.set(s.d->v_from_name, "");
  s.set(s.d->v_to, "ana@x.test");
  s.set(s.d->v_subj, "");
  s.set_body("Solo texto");

  // No signature, no attachment: text and HTML alternatives only, empty subject kept.
  s.press(s.d->btn_send_manual);
  EXPECT_EQ(s.shown(), kSent);
  auto m = parse_message(peer.message_data(0), files.path());
  EXPECT_EQ(m["tree"].dump(), R"(["multipart/alternative",["text/plain","text/html"]])");
  EXPECT_EQ(m["subject"], "");
  const auto keys = m["keys"].get<std::vector<std::string>>();
  // The header has to be present once with an empty value, not left out.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "subject"), 1);
  EXPECT_EQ(m["html"].get<std::string>().find("<img"), std::string::npos);

  // An extension that tells no type: the HTML names the image, no part carries it.
  const fs::path odd = files / "firma.sinformato";
  testsupport::write_file(odd, "bytes");
  // Set directly, without the file prompt, so the send itself has to deal with a type it cannot
  // tell.
  s.d->signature_image = odd.string();
  s.press(s.d->btn_send_manual);
  EXPECT_EQ(s.shown(), kSent);
  m = parse_message(peer.message_data(1), files.path());
  EXPECT_EQ(m["tree"].dump(), R"(["multipart/alternative",["text/plain","text/html"]])");
  EXPECT_NE(m["html"].get<std::string>().find("cid:signature_logo"), std::string::npos);
  // 250 is the width when the test chooses no size, against 320 for "Grande" above.
  EXPECT_NE(m["html"].get<std::string>().find("width=\"250\""), std::string::npos);

  // The signature file deleted after it was chosen: neither image element nor part.
  fs::remove(odd);
  s.press(s.d->btn_send_manual);
  EXPECT_EQ(s.shown(), kSent);
  m = parse_message(peer.message_data(2), files.path());
  EXPECT_EQ(m["html"].get<std::string>().find("<img"), std::string::npos);
}

// The steps share one form, so each starts from the fields the previous one left, and the server's
// message count shows which sends went through.
TEST(ManualMail, FormProblemsAndRefusalsAreReported) {
  SmtpPeer peer({.refuse = {"rechazado@x.test"}});
  ASSERT_TRUE(peer.started());
  DialogOnScreen s;
  server_form(s, peer.port());

  // Para empty (CC filled): the warning, nothing sent.
  s.set(s.d->v_cc, "c@x.test");
  // A filled CC does not stand in for Para.
  s.press(s.d->btn_send_manual);
  EXPECT_EQ(s.shown(), "warning|Correo|Debe ingresar un destinatario.");
  // A bad port is found before Para is looked at.
  s.set(s.d->v_port, "abc");
  // Para is still empty here, so getting the port error and not the warning proves the order of
  // the checks.
  s.press(s.d->btn_send_manual);
  EXPECT_EQ(s.shown(), "error|Error|El puerto no es un número entero: 'abc'.");
  s.set(s.d->v_port, std::to_string(peer.port()));
  // A line break in a header field fails the send with a clear message.
  s.set(s.d->v_to, "ana@x.test");
  // Written as it stands, the text after the break would become a header line of its own.
  s.set(s.d->v_subj, "Hola\nBcc: espia@x.test");
  s.press(s.d->btn_send_manual);
  std::string box = s.shown();
  EXPECT_EQ(box.rfind("error|Error|El campo «Asunto» contiene un salto de línea", 0), 0u) << box;
  EXPECT_TRUE(peer.messages().empty());

  // A refused recipient beside accepted ones: sent, and the box names it.
  s.set(s.d->v_subj, "Hola");
  s.set(s.d->v_cc, "rechazado@x.test, c@x.test");
  s.press(s.d->btn_send_manual);
  // A refusal is listed by address with the server's code and text, after the success line,
  // because the other recipients did get the message.
  EXPECT_EQ(s.shown(), std::string(kSent) +
                           "\n\nNo se envió a:\n• <rechazado@x.test>: 550 5.1.1 <rechazado@x.test>: destinatario "
                           "rechazado por la prueba");
  ASSERT_EQ(peer.messages().size(), 1u);
  // The envelope holds the accepted recipients alone, in the order Para, then CC.
  EXPECT_EQ(peer.messages()[0]["rcpt_tos"], nlohmann::json({"ana@x.test", "c@x.test"}));

  // Every recipient refused: the server's answer alone in the box.
  s.set(s.d->v_to, "rechazado@x.test");
  s.set(s.d->v_cc, "");
  s.press(s.d->btn_send_manual);
  box = s.shown();
  EXPECT_EQ(box.rfind("error|Error|", 0), 0u) << box;
  EXPECT_NE(box.find("550"), std::string::npos) << box;
  // An empty server fails in the connection step.
  s.set(s.d->v_host, "");
  s.press(s.d->btn_send_manual);
  box = s.shown();
  EXPECT_EQ(box.rfind("error|Error|", 0), 0u) << box;
  // Still the one message from the partly refused send, so neither of the last two attempts
  // delivered anything.
  EXPECT_EQ(peer.messages().size(), 1u);
}

TEST(ManualMail, FieldsReadAsTypedAndEveryWrittenAddressIsReached) {
  SmtpPeer peer;
  ASSERT_TRUE(peer.started());
  DialogOnScreen s;
  server_form(s, peer.port());
  // A Para without an address and a CC of two addresses separated by ";".
  s.set(s.d->v_to, "Ana Pérez");
  s.set(s.d->v_cc, "c1@x.test; c2@x.test");
  s.set(s.d->v_bcc, ";oculto@x.test");
  // Looks like an encoded word, which a reader would decode to "falso" if it were written raw. It
  // has to come back letter by letter.
  s.set(s.d->v_subj, "Informe =?utf-8?q?falso?= final");
  s.set_body("Hola");
  s.press(s.d->btn_send_manual);
  // The piece without an address is named; the header shows no mailbox for it.
  EXPECT_EQ(s.shown(), kSent + "\n\nNo se envió a:\n• «Ana Pérez»: no es una dirección de correo válida");
  auto msgs = peer.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["rcpt_tos"], nlohmann::json({"c1@x.test", "c2@x.test", "oculto@x.test"}));
  EXPECT_TRUE(msgs[0]["defects"].empty()) << msgs[0]["defects"];
  EXPECT_TRUE(msgs[0]["to_mailboxes"].empty()) << msgs[0]["to_mailboxes"];
  // Addresses alone go out as the standard list.
  EXPECT_EQ(msgs[0]["cc_read"], "c1@x.test, c2@x.test");
  EXPECT_EQ(msgs[0]["subject"], "Informe =?utf-8?q?falso?= final");
  for (const char* h : {"subject", "date", "message-id", "mime-version"})
    EXPECT_NE(std::find(msgs[0]["headers"].begin(), msgs[0]["headers"].end(), h), msgs[0]["headers"].end()) << h;
  EXPECT_NE(msgs[0]["message_id"].get<std::string>().find("@example.org>"), std::string::npos);

  // A UTF-8 address on a server without SMTPUTF8: a clear error, nothing sent.
  s.set(s.d->v_to, "maría@x.test");
  s.set(s.d->v_cc, "");
  s.set(s.d->v_bcc, "");
  s.press(s.d->btn_send_manual);
  const std::string box = s.shown();
  EXPECT_EQ(box.rfind("error|Error|No se envió el correo: ninguna dirección de Para, CC o CCO se puede enviar.\n"
                      "• <maría@x.test>: tiene caracteres fuera de ASCII",
                      0),
            0u)
      << box;
  EXPECT_EQ(peer.messages().size(), 1u);
}

// A server that takes the message and then drops the line at QUIT.
constexpr const char* kDropAtQuit = R"(
import socket, sys
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)
print('PORT %d' % s.getsockname()[1], flush=True)
c, _ = s.accept(); f = c.makefile('rb')
c.sendall(b'220 listo\r\n')
data = False
for line in f:
    if data:
        if line == b'.\r\n':
            data = False; c.sendall(b'250 aceptado\r\n'); print('ACCEPTED', flush=True)
        continue
    cmd = line[:4].upper()
    if cmd == b'EHLO': c.sendall(b'250-hola\r\n250 8BITMIME\r\n')
    elif cmd == b'DATA': data = True; c.sendall(b'354 adelante\r\n')
    elif cmd == b'QUIT': break
    else: c.sendall(b'250 ok\r\n')
c.shutdown(socket.SHUT_RDWR); c.close()
)";

// The script answers 250 after the final dot and closes at QUIT without a reply. The message is
// accepted from that 250 on, so reporting the lost line as an error would lead the user to send it
// twice.
TEST(ManualMail, FailingQuitAfterAcceptanceStillReportsSuccess) {
  testsupport::TempDir dir;
  mailtest::Process server({VARLINDE_PYTHON, "-c", kDropAtQuit}, dir / "server.log");
  auto line = server.read_line(std::chrono::seconds(20));
  // The script picks its own port and prints it first; asserting on the line keeps substr(5) and
  // stoi() from running on a missing or different one.
  ASSERT_TRUE(line && line->rfind("PORT ", 0) == 0) << testsupport::read_file(dir / "server.log");
  DialogOnScreen s;
  server_form(s, std::stoi(line->substr(5)));
  s.set(s.d->v_to, "ana@x.test");
  s.press(s.d->btn_send_manual);
  // Confirms that the server really took the message, so the success box below is not a false one.
  EXPECT_EQ(server.read_line(std::chrono::seconds(5)), "ACCEPTED");
  EXPECT_EQ(s.shown(), kSent);
}

}  // namespace

namespace {

// The dialog reads CC and CCO as the run reads the copy columns: the
// envelope is what Python finds in the written headers, the rest is named
// in the result box, and a server refusing 8-bit headers still takes it.
TEST(ManualMail, EnvelopeIsWhatTheHeadersShowAndTheRestIsNamed) {
  struct Case {
    std::string cc;
    // The addresses expected from the CC text, in order; empty when none can be read.
    std::vector<std::string> copies;
    std::string named;  // the lines after "No se envió a:", "" for none
  };
  // Starts with the closing quote because the table writes the opening one and the rejected text
  // before it.
  const std::string unread = "»: no es una dirección de correo válida";
  const std::vector<Case> cases = {
      {"\"Ana \\\"la Jefa\\\" Ruiz\" <copia@x.test>", {"copia@x.test"}, ""},
      {"\"C:\\\\Ventas\" <t9@x.test>", {"t9@x.test"}, ""},
      {"a@x.test b@x.test", {"a@x.test", "b@x.test"}, ""},
      {"Ana <a@x.test> Luis <b@x.test>", {"a@x.test", "b@x.test"}, ""},
      {"a@x.test | b@x.test", {}, "\n• «a@x.test | b@x.test" + unread},
      {"ana maria@x.test", {}, "\n• «ana maria@x.test" + unread},
      {"<a@x.test, b@x.test", {"a@x.test", "b@x.test"}, ""},
      {"(abc, d@x.test", {}, "\n• «(abc, d@x.test" + unread},
      {"José <j@x.test>, maría@x.test", {"j@x.test"},
       "\n• <maría@x.test>: tiene caracteres fuera de ASCII y el servidor no admite direcciones internacionales "
       "(SMTPUTF8)"},
  };
  SmtpPeer peer({.refuse_8bit = true});
  ASSERT_TRUE(peer.started());
  DialogOnScreen s;
  server_form(s, peer.port());
  s.set(s.d->v_to, "p@x.test");
  s.set_body("Hola");
  // One server serves the whole table, so the message of case i is at index i.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.cc);
    s.set(s.d->v_cc, c.cc);
    s.press(s.d->btn_send_manual);
    EXPECT_EQ(s.shown(), kSent + (c.named.empty() ? std::string() : "\n\nNo se envió a:" + c.named));
    auto msgs = peer.messages();
    // Stops at the first missing message, since the indexes after it would no longer match their
    // cases.
    ASSERT_EQ(msgs.size(), i + 1);
    std::vector<std::string> header{"p@x.test"};
    header.insert(header.end(), c.copies.begin(), c.copies.end());
    EXPECT_EQ(msgs[i]["rcpt_tos"].get<std::vector<std::string>>(), header);
    // The same list is compared with the envelope and with the addresses read from the headers, so
    // a recipient present in just one of them fails the case.
    EXPECT_EQ(msgs[i]["compat_addresses"].get<std::vector<std::string>>(), header);
    EXPECT_TRUE(msgs[i]["defects"].empty()) << msgs[i]["defects"];
  }
}

}  // namespace
