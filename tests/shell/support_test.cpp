// The support ticket through a real SMTP server (STARTTLS and login), its
// refusals, the 213-character limit on a real X server, and the About box.
#include <gtest/gtest.h>

#include "mail/smtp_test_peer.h"
#include "shell/settings.h"
#include "shell/support_dialog.h"
#include "support/support.h"
#include "tk/prompts.h"
#include "tk/tk.h"

using mailtest::SmtpPeer;
using shell::Settings;

namespace {

// Builds on the settings already stored and puts a complete working account over them, so a key
// changed by an earlier call returns to its good value here. The seven keys below are reset each
// time; other stored keys stay as they were.
void save_mail_settings(const nlohmann::ordered_json& values) {
  Settings st = shell::load_settings();
  st["smtp_host"] = "localhost";
  st["smtp_port"] = 25;
  st["smtp_user"] = "ana";
  // The stored form comes from protect_password. The wrong password in RefusalsSendNothing goes
  // through it too, so the two cases differ only in the plain text.
  st["smtp_pass"] = shell::protect_password("secreta");
  st["from_email"] = "ana@example.com";
  st["use_tls"] = true;
  st["support_email"] = "soporte@example.com";
  // The overrides go last so that they win: port 25 above gives way to the peer's real port, which
  // each caller passes in.
  for (auto& [k, v] : values.items()) st[k] = v;
  shell::save_settings(shell::APP_NAME, st);
}

// A test starts with a running STARTTLS server that demands the login of ana, and with stored
// settings that match it. Members are destroyed in reverse order, so the peer goes before the home
// folder.
struct SupportFixture : ::testing::Test {
  testsupport::TempHome home;
  std::unique_ptr<SmtpPeer> peer;
  void SetUp() override {
    mailtest::trust_test_ca();
    peer = std::make_unique<SmtpPeer>(mailtest::PeerOptions{
        .mode = "starttls", .user = "ana", .password = "secreta", .auth_required = true});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server that did not start.
    ASSERT_TRUE(peer->started()) << peer->log();
    // The port is asked for only once the peer has started.
    save_mail_settings({{"smtp_port", peer->port()}});
  }
};

}  // namespace

TEST_F(SupportFixture, TicketArrivesWithItsHeadersAndExactBody) {
  // Name, address and message carry blanks at both ends, and the telephone is empty, to show what
  // is trimmed and how an empty field is laid out.
  auto r = shell::send_support_ticket("  Ana Pérez ", "", " ana@correo ", "  Hola,\n  no puedo enviar.\n\n ");
  EXPECT_TRUE(r.sent);
  EXPECT_EQ(r.box, shell::SupportOutcome::Box::info);
  EXPECT_EQ(r.title, "Soporte");
  EXPECT_EQ(r.text, "Mensaje enviado correctamente.");
  auto msgs = peer->messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["mail_from"], "ana@example.com");
  EXPECT_EQ(msgs[0]["rcpt_tos"], nlohmann::json::array({"soporte@example.com"}));
  EXPECT_TRUE(msgs[0]["tls"].get<bool>());
  EXPECT_TRUE(msgs[0]["authenticated"].get<bool>());
  const std::string raw = peer->message_data(0);
  // rfind with position 0 is a starts-with test, so it fixes the order of the first three headers
  // and their CRLF line ends.
  EXPECT_EQ(raw.rfind("Subject: Nuevo ticket de soporte Varlinde\r\nFrom: ana@example.com\r\nTo: soporte@example.com\r\n", 0),
            0u)
      << raw;
  // The body's bytes as the parser decodes them.
  auto body = testsupport::python(
      "import email, email.policy, sys; m = email.message_from_bytes(sys.stdin.buffer.read(), "
      "policy=email.policy.default); sys.stdout.buffer.write(m.get_payload(decode=True)); "
      "sys.stderr.write(m.get_content_type() + ' ' + m.get_content_charset())",
      {}, raw);
  EXPECT_EQ(body.err, "text/plain utf-8");
  // Only the ends of the message are trimmed: its second line keeps its own two blanks and does
  // not get the eight of the layout. The empty telephone leaves a line of eight blanks.
  EXPECT_EQ(body.out,
            "\n        Nuevo mensaje de soporte Varlinde\n\n        Nombre:\n        Ana Pérez\n\n        Teléfono:\n"
            "        \n\n        Email:\n        ana@correo\n\n        Mensaje:\n        Hola,\n  no puedo enviar.\n        ");
  // The ticket carries the Date and Message-ID every mail of the program has.
  EXPECT_FALSE(msgs[0]["date"].get<std::string>().empty());
  EXPECT_NE(msgs[0]["message_id"].get<std::string>().find("@example.com>"), std::string::npos) << msgs[0];
  EXPECT_TRUE(peer->wait_event("QUIT"));
}

// Each case spoils one thing in an otherwise working account, so the refusal can be traced to that
// setting or to the blank message.
TEST_F(SupportFixture, RefusalsSendNothing) {
  using Box = shell::SupportOutcome::Box;
  // Taken once, because the last case needs the same number in its settings and in the expected
  // text.
  const int closed = mailtest::closed_port();
  struct Case {
    nlohmann::ordered_json settings;
    std::string message;
    Box box;
    std::string title, text_prefix;
  } cases[] = {
      {{}, " \n\t ", Box::warning, "Soporte", "Escribe un mensaje."},
      {{{"smtp_host", "  "}}, "Hola", Box::warning, "SMTP", "Configura primero el correo SMTP."},
      {{{"smtp_port", ""}}, "Hola", Box::error, "SMTP", "No se pudo enviar el mensaje.\n\nEl puerto SMTP"},
      {{{"support_email", ""}}, "Hola", Box::error, "SMTP",
       "No se pudo enviar el mensaje.\n\nNo hay una dirección de soporte configurada"},
      {{{"smtp_pass", shell::protect_password("otra")}}, "Hola", Box::error, "SMTP", "No se pudo enviar el mensaje.\n\n"},
      // Nobody listens there: the system's reason reaches the user in Spanish.
      {{{"smtp_host", "127.0.0.1"}, {"smtp_port", closed}}, "Hola", Box::error, "SMTP",
       "No se pudo enviar el mensaje.\n\nNo se pudo conectar con el servidor SMTP 127.0.0.1:" +
           std::to_string(closed) + ": el servidor rechazó la conexión"},
  };
  for (const auto& c : cases) {
    // The first case has no overrides: its {} is a null JSON value, not an object, and the check
    // below passes over it.
    nlohmann::ordered_json values = {{"smtp_port", peer->port()}};
    if (c.settings.is_object())
      for (auto& [k, v] : c.settings.items()) values[k] = v;
    save_mail_settings(values);
    auto r = shell::send_support_ticket("Ana", "1", "a@b", c.message);
    EXPECT_FALSE(r.sent) << c.text_prefix;
    EXPECT_EQ(r.box, c.box) << r.text;
    EXPECT_EQ(r.title, c.title) << r.text;
    // Only the beginning is compared; for the wrong password that is just the fixed lead-in, and
    // the cause after it is left open.
    EXPECT_EQ(r.text.rfind(c.text_prefix, 0), 0u) << r.text;
  }
  // The peer serves all the cases, so this one check after the loop covers every refusal.
  EXPECT_TRUE(peer->messages().empty());
  // Without the key the build's default is used; this build gives none.
  Settings st = shell::load_settings();
  st.erase("support_email");
  shell::save_settings(shell::APP_NAME, st);
  EXPECT_EQ(shell::support_address(), shell::default_support_address());
}

TEST_F(SupportFixture, DialogCutsThePastedMessageTo213CharactersAtSend) {
  testsupport::Xvfb x(1366, 768);
  tk::Interp in;
  tk::apply_yeti_theme(in);
  // Scripted prompts record the message boxes, so the test can read the result with no user to
  // close them.
  auto prompts = std::make_shared<tk::ScriptedPrompts>();
  tk::set_prompts(prompts);
  shell::SupportDialog d(in, ".");
  in.update();
  EXPECT_EQ(in.call({"wm", "title", d.top}), "Soporte Varlinde");
  EXPECT_EQ(in.call({"grab", "current"}), d.top);
  // The first seven characters are the size; the position after it is not compared.
  EXPECT_EQ(in.call({"wm", "geometry", d.top}).substr(0, 7), "520x650");  // compact on 1366 x 768
  in.set_var(d.name_var, "Ana");
  // 214 characters as a mouse paste puts them: no key is released. The emoji
  // is one character, though Tcl holds it as two.
  const std::string pasted = std::string(211, 'a') + "\n😀" + "z";
  in.call({d.support_text, "insert", "1.0", pasted});
  in.call({d.send_button, "invoke"});
  ASSERT_NE(prompts->last("info"), nullptr);
  EXPECT_EQ(prompts->last("info")->message, "Mensaje enviado correctamente.");
  EXPECT_FALSE(in.widget_exists(d.top));
  auto msgs = peer->messages();
  ASSERT_EQ(msgs.size(), 1u);
  // 211 letters, the line break and the emoji make 213, so only the z is cut. Counting the emoji
  // as Tcl's two units would lose it as well.
  EXPECT_EQ(msgs[0]["text"], shell::support_ticket_body("Ana", "", "", std::string(211, 'a') + "\n😀"));
  tk::set_prompts(nullptr);
}

TEST(SupportLimit, KeyReleaseCutsAndFirstChars) {
  // The count is in characters, not bytes: these four take 1 + 2 + 1 + 4 = 8 bytes in UTF-8.
  EXPECT_EQ(shell::first_chars("añb😀c", 4), "añb😀");
  EXPECT_EQ(shell::first_chars("ab", 5), "ab");
  testsupport::TempHome home;
  testsupport::Xvfb x(1920, 1080);
  tk::Interp in;
  tk::apply_yeti_theme(in);
  shell::SupportDialog d(in, ".");
  in.update();
  EXPECT_EQ(in.call({"wm", "geometry", d.top}).substr(0, 7), "560x720");  // normal layout
  in.call({d.support_text, "insert", "1.0", std::string(100, 'x') + "\n" + std::string(150, 'y')});
  // Tk sends key events to the window with the focus, so the text widget must have it before the
  // event is generated.
  in.call({"focus", "-force", d.support_text});
  in.update();
  in.call({"event", "generate", d.support_text, "<KeyRelease>", "-keysym", "y"});
  // end-1c leaves out the newline that a Tk text widget keeps after its last line.
  const std::string kept = in.call({d.support_text, "get", "1.0", "end-1c"});
  // The 100 x and the line break use 101 of the 213 characters, which leaves 112 of the 150 y.
  EXPECT_EQ(kept, std::string(100, 'x') + "\n" + std::string(112, 'y'));
  testsupport::screenshot("soporte.png");

  // The support dialog is still open, so the grab check below also shows that the new box takes
  // the grab over from it.
  shell::AboutDialog about(in, ".");
  EXPECT_EQ(in.call({"wm", "title", about.top}), "Acerca de Varlinde");
  EXPECT_EQ(in.call({"grab", "current"}), about.top);
  EXPECT_EQ(in.call({"wm", "transient", about.top}), ".");
  EXPECT_EQ(in.call({about.top + ".f.header.name", "cget", "-text"}), "Varlinde Versión 1.0.0");
  in.update();
  testsupport::screenshot("acerca_de.png");
  in.call({about.top + ".f.close", "invoke"});
  EXPECT_FALSE(in.widget_exists(about.top));
}

// The domain must travel in its ASCII (punycode) form in the envelope sender, the From header and
// the Message-ID alike; the part before the @ is plain ASCII already.
TEST_F(SupportFixture, InternationalSenderDomainWithoutSmtpUtf8) {
  save_mail_settings({{"smtp_port", peer->port()}, {"from_email", "envios@ñandú.example"}});
  auto r = shell::send_support_ticket("Ana", "", "", "Hola");
  ASSERT_TRUE(r.sent) << r.text;
  auto msgs = peer->messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["mail_from"], "envios@xn--and-6ma2c.example");
  EXPECT_EQ(msgs[0]["from_read"], "envios@xn--and-6ma2c.example");
  EXPECT_NE(msgs[0]["message_id"].get<std::string>().find("@xn--and-6ma2c.example>"), std::string::npos);
  EXPECT_TRUE(msgs[0]["defects"].empty()) << msgs[0]["defects"];
}
