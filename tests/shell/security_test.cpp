// Start-up protection: the password's stored form, the recovery code mailed
// through a real SMTP server (STARTTLS and login), the Seguridad rules and
// the login dialog on a real X server.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <regex>

#include "mail/smtp_test_peer.h"
#include "shell/security.h"
#include "shell/security_dialogs.h"
#include "shell/settings.h"
#include "support/support.h"
#include "tk/prompts.h"
#include "tk/tk.h"

using mailtest::SmtpPeer;
using shell::Settings;

namespace {

// Sender and recipient are the same here: the recovery code is mailed to the configured sender
// address, so checks on mail_from, rcpt_tos and the header all compare with this value.
const char* kSender = "ana@example.com";

// The mail settings the dialogs would have saved, pointing at `port`.
void save_mail_settings(const std::string& host, int port, Settings extra = Settings::object()) {
  // Starts from what is stored and replaces the mail keys alone, so security keys already in the
  // store survive. AFailedSendStoresNothing counts on this: it plants a pending code and then
  // calls this function for each case.
  Settings st = shell::load_settings();
  st["smtp_host"] = host;
  st["smtp_port"] = port;
  st["smtp_user"] = "ana";
  // Has to be the password SmtpPeer is started with in SetUp, along with the user "ana"; with
  // another pair the login fails and no code is delivered.
  st["smtp_pass"] = shell::protect_password("secreta");
  st["from_name"] = "Oficina Ñandú";
  st["from_email"] = kSender;
  st["use_tls"] = true;
  // Applied last so that a test can override a default above, for instance a different from_name
  // or from_email.
  for (auto& [k, v] : extra.items()) st[k] = v;
  shell::save_settings(shell::APP_NAME, st);
}

// Gives each recovery test its own home folder, a mail server and scripted answers. `home` is
// declared first, so it exists before anything stores settings and is removed after the peer and
// the prompts are gone.
struct RecoveryFixture : ::testing::Test {
  testsupport::TempHome home;
  std::unique_ptr<SmtpPeer> peer;
  std::shared_ptr<tk::ScriptedPrompts> prompts = std::make_shared<tk::ScriptedPrompts>();

  // Steps depend on each other: the peer has to be up before its port can be stored, and the mail
  // settings are stored before protection is switched on. A test body therefore starts with the
  // password "vieja" active and no mail sent.
  void SetUp() override {
    mailtest::trust_test_ca();
    peer = std::make_unique<SmtpPeer>(mailtest::PeerOptions{
        .mode = "starttls", .user = "ana", .password = "secreta", .auth_required = true});
    // A fatal failure inside SetUp makes gtest skip the test body, so a peer that did not start
    // shows its log here instead of a row of misleading failures later.
    ASSERT_TRUE(peer->started()) << peer->log();
    save_mail_settings("localhost", peer->port());
    ASSERT_TRUE(shell::save_security_settings(true, "vieja", kSender).first);
  }

  // The code of the last mail the peer received.
  std::string last_code() {
    // Looks at the newest message, so after a second request it yields the second code. Without a
    // message or a match it returns an empty string, which no caller should take for a code.
    auto msgs = peer->messages();
    if (msgs.empty()) return "";
    std::smatch m;
    // The match results hold iterators into the searched string, so the text needs a named copy
    // that lives until m[1] has been read.
    const std::string text = msgs.back()["text"];
    return std::regex_search(text, m, std::regex("es: (\\d{6})")) ? m[1].str() : "";
  }

  // Answers the code prompt with what `answer` makes of the mailed code, in turn.
  void answer_codes(std::vector<std::function<std::string(const std::string&)>> answers,
                    std::vector<std::optional<std::string>> then = {}) {
    // Both queues are held through shared pointers because the handler outlives this call and
    // std::function copies what it captures; every copy must take from the same queue, or an
    // answer could be given twice.
    auto queue = std::make_shared<std::deque<std::function<std::string(const std::string&)>>>(answers.begin(),
                                                                                               answers.end());
    auto rest = std::make_shared<std::deque<std::optional<std::string>>>(then.begin(), then.end());
    // The answer is pushed at the moment the prompt is shown. It cannot be scripted beforehand,
    // since the code is known only once the mail has reached the peer.
    prompts->on_prompt = [this, queue, rest](const tk::ScriptedPrompts::Shown& s) {
      // Message boxes come through this handler too; pushing a string for them would leave a stray
      // answer for the next prompt.
      if (s.kind != "ask_string") return;
      // The exact wording tells the code prompt from the prompts for the new password. If the
      // dialog's text changes, this line must change with it, or codes and passwords get mixed up.
      if (s.message == "Ingresa el código recibido por correo:") {
        if (queue->empty()) {
          // Once the code answers run out, nullopt plays Cancel, so a loop that keeps asking comes
          // to an end.
          prompts->string_answers.push_back(std::nullopt);
          return;
        }
        prompts->string_answers.push_back(queue->front()(last_code()));
        queue->pop_front();
      } else if (!rest->empty()) {
        // Other string prompts take `then` in order: first the new password, next its
        // confirmation. A nullopt in the list cancels at that point.
        prompts->string_answers.push_back(rest->front());
        rest->pop_front();
      }
    };
  }

  // Keeps the order in which the boxes were shown. `shown` grows over the whole test, so a test
  // with two phases clears it in between to look at the second phase alone.
  std::vector<std::string> boxes(const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& s : prompts->shown)
      if (s.kind == kind) out.push_back(s.message);
    return out;
  }
};

auto code_as_is = [](const std::string& c) { return c; };
// Differs from the mailed code whatever that is: for 111111 it gives 222222, for any other code
// 111111. A fixed wrong answer would match by chance now and then.
auto wrong = [](const std::string& c) { return c == "111111" ? std::string("222222") : std::string("111111"); };

}  // namespace

// The whole successful path: request, mail, code, new password twice, stored hash. It also pins
// down trimming, as both the code and the password are typed with blanks around them.
TEST_F(RecoveryFixture, MailedCodeWithBlanksResetsThePassword) {
  // For a mailed 123456 the prompt receives two blanks, the digits, a blank and a tab. The two
  // password entries are identical, so they pass the comparison and only then lose their outer
  // blanks.
  answer_codes({[](const std::string& c) { return "  " + c + " \t"; }}, {"  nueva clave ", "  nueva clave "});
  ASSERT_TRUE(shell::recuperar_password(*prompts, ".login"));

  auto msgs = peer->messages();
  ASSERT_EQ(msgs.size(), 1u);
  const auto& m = msgs[0];
  EXPECT_EQ(m["subject"], "Código de recuperación - Varlinde");
  EXPECT_EQ(m["to"], kSender);
  EXPECT_EQ(m["mail_from"], kSender);
  // The envelope is checked apart from the headers: a server delivers by the RCPT address, so a
  // correct To header alone would prove little.
  EXPECT_EQ(m["rcpt_tos"], nlohmann::json::array({kSender}));
  // Settings ask for TLS and the peer requires a login; both flags come from the peer's side, so
  // they show what really happened on the connection.
  EXPECT_TRUE(m["tls"].get<bool>());
  EXPECT_TRUE(m["authenticated"].get<bool>());
  const std::string code = last_code();
  // Fatal on purpose: an empty code would make the later search of the settings file succeed at
  // position 0 and hide the real cause.
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(m["text"], "Se solicitó recuperar la contraseña de Varlinde.\n\nTu código de recuperación es: " + code +
                           "\n\nEste código es válido durante 10 minutos y solo puede utilizarse una vez.\n"
                           "Si no solicitaste esta recuperación, puedes ignorar este correo.");
  // Python's email package parses the raw message as an independent reader. The name holds
  // non-ASCII letters that must be encoded in the header, and this shows they decode to what was
  // stored.
  auto from = testsupport::python(
      "import email, email.policy, sys; m = email.message_from_bytes(sys.stdin.buffer.read(), "
      "policy=email.policy.default); print(m['From'].addresses[0].display_name + '|' + m['From'].addresses[0].addr_spec)",
      {}, peer->message_data(0));
  EXPECT_EQ(from.out, "Oficina Ñandú|ana@example.com\n") << from.err;
  EXPECT_FALSE(m["date"].get<std::string>().empty());
  // The closing bracket in the pattern ties the sender's domain to the end of the identifier, so
  // it cannot match somewhere in the middle.
  EXPECT_NE(m["message_id"].get<std::string>().find("@example.com>"), std::string::npos) << m;

  // Exactly two boxes, in this order: the address is announced before the code is asked for, and
  // success is reported at the end.
  EXPECT_EQ(boxes("info"), (std::vector<std::string>{"Se envió un código de recuperación a:\nana@example.com",
                                                     "Contraseña recuperada correctamente."}));
  EXPECT_TRUE(boxes("error").empty());
  const auto s = shell::get_security_settings();
  EXPECT_TRUE(s.enabled);
  EXPECT_TRUE(shell::is_password_hash(s.password));
  EXPECT_TRUE(shell::password_matches("nueva clave", s.password));
  // Together with the line before, this shows the blanks were removed before hashing: the trimmed
  // text opens, the text as typed does not.
  EXPECT_FALSE(shell::password_matches("  nueva clave ", s.password));
  // All three recovery values are reset on success, which is what makes the code usable only once.
  EXPECT_EQ(s.recovery_code_hash, "");
  EXPECT_EQ(s.recovery_expires, 0);
  EXPECT_EQ(s.recovery_attempts, 0);
  // The code itself is never stored, only its digest, and that is gone now.
  EXPECT_EQ(testsupport::read_file(shell::settings_path()).find(code), std::string::npos);
}

// A sender name far longer than a line: every header line fits in 78
// columns and the reader gets the name back whole.
TEST_F(RecoveryFixture, LongSenderNameIsFoldedAndReadBackWhole) {
  // The size is counted in bytes. One piece takes 31 bytes and each further one 32 with its blank,
  // so the loop stops at 35 pieces and 1119 bytes.
  std::string name;
  while (name.size() < 1100) name += (name.empty() ? "" : " ") + std::string("Oficina Ñandú de Certificados");
  // Two shapes that strain folding differently: many words with non-ASCII letters, and one run of
  // 1100 letters without a blank where a line could be broken.
  for (const std::string& n : {name, std::string(1100, 'N')}) {
    save_mail_settings("localhost", peer->port(), {{"from_name", n}});
    ASSERT_TRUE(shell::send_security_recovery_code().first);
  }
  // Messages come in the order they were sent, so the first belongs to the name made of words and
  // the second to the unbroken run.
  auto msgs = peer->messages();
  ASSERT_EQ(msgs.size(), 2u);
  for (const auto& m : msgs) {
    EXPECT_TRUE(m["defects"].empty()) << m["defects"];
    EXPECT_LE(m["longest_header_line"].get<int>(), 78);
  }
  // Compared in full, because a fold that drops or doubles a blank between two words would still
  // look fine in a partial check.
  EXPECT_EQ(msgs[0]["from_read"], name + " <ana@example.com>");
}

// Five entries are rejected: two wrong codes, one of blanks only, another wrong one and a code cut
// to five digits. Blank and short entries use up a try too. The sixth entry is the right code and
// gets the limit message instead of a comparison.
TEST_F(RecoveryFixture, FiveWrongCodesThenTheLimitEvenForTheRightOne) {
  answer_codes({wrong, wrong, [](const std::string&) { return std::string("   "); }, wrong,
                [](const std::string& c) { return c.substr(0, 5); }, code_as_is});
  EXPECT_FALSE(shell::recuperar_password(*prompts, ".login"));
  const std::string wrong_text = "Código incorrecto. Inténtalo nuevamente.";
  EXPECT_EQ(boxes("error"),
            (std::vector<std::string>{wrong_text, wrong_text, wrong_text, wrong_text, wrong_text,
                                      "Se alcanzó el límite de intentos. Pulsa «¿Olvidó su contraseña?» para "
                                      "solicitar un nuevo código."}));
  // Stays at 5 rather than 6: the entry turned away by the limit is not counted.
  EXPECT_EQ(shell::get_security_settings().recovery_attempts, 5);
  EXPECT_TRUE(shell::password_matches("vieja", shell::get_security_settings().password));

  // A new request sends a new code and the count starts again.
  prompts->shown.clear();
  // The right code is given at once and the first password prompt is cancelled, which leaves the
  // recovery half done.
  answer_codes({code_as_is}, {std::nullopt});
  EXPECT_FALSE(shell::recuperar_password(*prompts, ".login"));  // cancelled at the new password
  // The peer still holds the mail of the first request, so two in all means one new mail.
  EXPECT_EQ(peer->messages().size(), 2u);
  EXPECT_TRUE(boxes("error").empty());
  // The count was 5 before this request, so 0 shows that a new code starts it afresh and that a
  // right entry adds nothing.
  EXPECT_EQ(shell::get_security_settings().recovery_attempts, 0);
  EXPECT_NE(shell::get_security_settings().recovery_code_hash, "");  // stays until it expires
}

TEST_F(RecoveryFixture, CodeAtItsExpiryIsComparedAndLaterClearsTheThreeKeys) {
  // Entered exactly at the expiry moment: still compared (and accepted).
  answer_codes({code_as_is}, {"otra", "otra"});
  // The last argument supplies the current time. It returns whatever expiry is stored when it is
  // asked, so the test lands exactly on the boundary without waiting.
  EXPECT_TRUE(shell::recuperar_password(*prompts, ".login", [] {
    return shell::get_security_settings().recovery_expires;
  }));
  EXPECT_TRUE(shell::password_matches("otra", shell::get_security_settings().password));

  // One second later: the expiry message and nothing pending any more.
  prompts->shown.clear();
  // This is a second request with its own code and expiry; the right code is entered, so time is
  // the only possible reason for the refusal.
  answer_codes({code_as_is});
  EXPECT_FALSE(shell::recuperar_password(*prompts, ".login", [] {
    return shell::get_security_settings().recovery_expires + 1;
  }));
  EXPECT_EQ(boxes("error"), (std::vector<std::string>{"El código ha vencido. Pulsa «¿Olvidó su contraseña?» para "
                                                      "solicitar un nuevo código."}));
  // Read from the raw store, since the point is that the keys remain with empty values. On a const
  // object, nlohmann's operator[] requires the key to be present.
  const Settings st = shell::load_settings();
  EXPECT_EQ(st["security_recovery_code_hash"], "");
  EXPECT_EQ(st["security_recovery_expires"], 0);
  EXPECT_EQ(st["security_recovery_attempts"], 0);
  // The password set in the first half must outlast the expired attempt.
  EXPECT_TRUE(shell::password_matches("otra", shell::get_security_settings().password));
}

// The entries differ by one trailing blank. They are compared as typed and trimmed afterwards;
// trimming first would make both "nueva" and accept them.
TEST_F(RecoveryFixture, MismatchedConfirmationKeepsTheOldPassword) {
  answer_codes({code_as_is}, {"nueva", "nueva "});
  EXPECT_FALSE(shell::recuperar_password(*prompts, ".login"));
  EXPECT_EQ(boxes("error"), (std::vector<std::string>{"Las contraseñas no coinciden."}));
  EXPECT_TRUE(shell::password_matches("vieja", shell::get_security_settings().password));
}

TEST_F(RecoveryFixture, AFailedSendStoresNothing) {
  Settings st = shell::load_settings();
  // Plants a pending code by hand, with two tries already used, in the digest form the store
  // keeps. The end of the test reads these values again to see that failed requests left them
  // alone.
  st["security_recovery_code_hash"] = shell::sha256_hex("123456");
  st["security_recovery_expires"] = 4102444800.5;
  st["security_recovery_attempts"] = 2;
  shell::save_settings(shell::APP_NAME, st);
  const std::string before = testsupport::read_file(shell::settings_path());
  // Three ways to fail at different stages: no server configured, a name under .invalid, which is
  // reserved and never resolves, and a local port where nothing listens. Only the start of the
  // message is fixed, because the cause behind it depends on the system.
  struct Case {
    std::string host;
    int port;
    std::string want_prefix;
  } cases[] = {
      {"", peer->port(), "Configura primero el correo SMTP y el correo remitente."},
      {"smtp.varlinde-prueba.invalid", 587, "No se pudo localizar el servidor SMTP: smtp.varlinde-prueba.invalid\n\n"},
      {"127.0.0.1", mailtest::closed_port(), ""},
  };
  for (const auto& c : cases) {
    save_mail_settings(c.host, c.port);
    // Taken after save_mail_settings, which itself changes the file, so any later difference comes
    // from the failed send alone.
    const std::string stored = testsupport::read_file(shell::settings_path());
    auto [ok, text] = shell::send_security_recovery_code();
    EXPECT_FALSE(ok) << c.host;
    // A search backwards from position 0 can match only at the start. For the closed port the
    // prefix is empty and always matches, so the following check still demands some text.
    EXPECT_EQ(text.rfind(c.want_prefix, 0), 0u) << text;
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(testsupport::read_file(shell::settings_path()), stored) << c.host;
  }
  // Through the login dialog's step: a warning, no prompt for a code.
  prompts->shown.clear();
  // The settings of the last case, the closed port, are still in force, so this request fails
  // while connecting.
  EXPECT_FALSE(shell::recuperar_password(*prompts, ".login"));
  ASSERT_EQ(prompts->shown.size(), 1u);
  EXPECT_EQ(prompts->shown[0].kind, "warning");
  EXPECT_EQ(prompts->shown[0].title, "Recuperación de contraseña");
  // The peer has been running all along; an empty list shows that none of the attempts reached it.
  EXPECT_TRUE(peer->messages().empty());
  // The pending code from before is untouched.
  EXPECT_EQ(shell::get_security_settings().recovery_code_hash, shell::sha256_hex("123456"));
  EXPECT_EQ(shell::get_security_settings().recovery_attempts, 2);
}

// Covers both forms a stored password may have: an Argon2id hash and the plain text of older
// stores. The check has to tell them apart by itself, since callers pass whatever is stored.
TEST(SecurityPassword, StoredFormsAndTheirChecks) {
  testsupport::TempHome home;
  const std::string hashed = shell::hash_password("clave");
  EXPECT_TRUE(shell::is_password_hash(hashed));
  EXPECT_EQ(hashed.rfind("$argon2id$", 0), 0u);
  EXPECT_NE(shell::hash_password("clave"), hashed);  // a fresh salt each time
  // Entries are compared exactly, so case and a trailing blank count in both forms. An empty entry
  // matches an empty stored value but never a hash, and a value that merely begins like a hash is
  // compared as plain text.
  struct Case {
    std::string entry, stored;
    bool match;
  } cases[] = {
      {"clave", hashed, true},   {"Clave", hashed, false}, {"clave ", hashed, false},
      {"clave", "clave", true},  {"clave", "Clave", false}, {"clave", "clave ", false},  // old plain value
      {"", "", true},            {"x", "", false},          {"", hashed, false},
      {"$argon2id$v=19$nada", "$argon2id$v=19$nada", true},  // hash-shaped but no hash: plain text
  };
  for (const auto& c : cases) EXPECT_EQ(shell::password_matches(c.entry, c.stored), c.match) << c.entry << " / " << c.stored;
}

// Follows the save button through switching on, keeping and switching off. The third argument is
// the password value already stored, which is kept when the typed one is empty.
TEST(SecurityPassword, GuardarRules) {
  testsupport::TempHome home;
  tk::ScriptedPrompts p;
  // No sender address: switching on is refused.
  EXPECT_FALSE(shell::guardar_security(true, "clave", "", p, ".s"));
  EXPECT_EQ(p.last("warning")->message, "Configura primero un correo remitente en 'Configurar correo'.");
  // From here a sender address exists, so the next refusal can only be about the password; one of
  // blanks alone counts as none.
  save_mail_settings("localhost", 25);
  EXPECT_FALSE(shell::guardar_security(true, "   ", "", p, ".s"));
  EXPECT_EQ(p.last("warning")->message, "Debe ingresar una contraseña.");
  EXPECT_FALSE(shell::get_security_settings().enabled);

  // An old plain stored password, kept by "Guardar": hashed now, still works.
  Settings st = shell::load_settings();
  st["security_enabled"] = true;
  st["security_password"] = "antigua";
  shell::save_settings(shell::APP_NAME, st);
  ASSERT_TRUE(shell::guardar_security(true, "", "antigua", p, ".s"));
  auto s = shell::get_security_settings();
  EXPECT_TRUE(shell::is_password_hash(s.password));
  EXPECT_TRUE(shell::password_matches("antigua", s.password));
  // No address was passed in: the recovery address is taken from the sender in the mail settings.
  EXPECT_EQ(s.recovery_email, kSender);
  // Kept again: the hash passes through unchanged.
  ASSERT_TRUE(shell::guardar_security(true, "", s.password, p, ".s"));
  // Identity matters here: hashing the hash again would lock out "antigua", as the check would
  // then expect the hash text as the password.
  EXPECT_EQ(shell::get_security_settings().password, s.password);

  // Switching off asks for the current password first.
  p.string_answers = {std::string("otra")};
  EXPECT_FALSE(shell::guardar_security(false, "", s.password, p, ".s"));
  EXPECT_EQ(p.last("error")->message, "Contraseña incorrecta.");
  EXPECT_TRUE(shell::get_security_settings().enabled);
  p.string_answers = {std::nullopt};  // Cancel counts as wrong
  EXPECT_FALSE(shell::guardar_security(false, "", s.password, p, ".s"));
  EXPECT_TRUE(shell::get_security_settings().enabled);
  p.string_answers = {std::string("antigua")};
  ASSERT_TRUE(shell::guardar_security(false, "", s.password, p, ".s"));
  EXPECT_FALSE(shell::get_security_settings().enabled);
  // Switching off also erases the stored password, so switching on later needs a new one.
  EXPECT_EQ(shell::get_security_settings().password, "");
  EXPECT_EQ(p.last("info")->message, "Configuración guardada.");

  // A typed password shaped like a hash is hashed like any other and still logs in.
  const std::string shaped = shell::hash_password("otra cosa");
  ASSERT_TRUE(shell::guardar_security(true, shaped, "", p, ".s"));
  s = shell::get_security_settings();
  // If the typed text were stored as it stands, it would act as the hash of "otra cosa" and that
  // password would open the program. The three checks together rule this out.
  EXPECT_NE(s.password, shaped);
  EXPECT_TRUE(shell::password_matches(shaped, s.password));
  EXPECT_FALSE(shell::password_matches("otra cosa", s.password));
}

// Removal has three gates in order: a password must exist, the current one must be typed, and the
// question must be answered with yes. Failing at one leaves the protection as it was.
TEST(SecurityPassword, EliminarRules) {
  testsupport::TempHome home;
  save_mail_settings("localhost", 25);
  tk::ScriptedPrompts p;
  EXPECT_FALSE(shell::eliminar_password(p, ".s", "."));
  EXPECT_EQ(p.last("info")->message, "No existe una contraseña configurada.");
  // With nothing to remove, the user must not be asked for a password that does not exist.
  EXPECT_EQ(p.count("ask_string"), 0u);

  // The recovery address differs from the configured sender, so the last check can tell a kept
  // address from one filled in again from the mail settings.
  ASSERT_TRUE(shell::save_security_settings(true, "clave", std::string("viejo@example.com")).first);
  p.string_answers = {std::string("clave ")};
  EXPECT_FALSE(shell::eliminar_password(p, ".s", "."));
  EXPECT_EQ(p.last("error")->message, "Contraseña incorrecta.");
  p.string_answers = {std::string("clave")};
  // The password is right this time, and answering no is what keeps the protection on.
  p.yes_no_answers = {false};
  EXPECT_FALSE(shell::eliminar_password(p, ".s", "."));
  EXPECT_TRUE(shell::get_security_settings().enabled);
  p.string_answers = {std::string("clave")};
  p.yes_no_answers = {true};
  ASSERT_TRUE(shell::eliminar_password(p, ".s", "."));
  EXPECT_EQ(p.last("info")->message, "Contraseña eliminada correctamente.");
  const auto s = shell::get_security_settings();
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.password, "");
  EXPECT_EQ(s.recovery_email, "viejo@example.com");  // not touched by the removal
}

// Drives the real dialog through a wrong password, a failed recovery, a login with Return and
// finally closing the window. The X server has to be running before the interpreter is created,
// because Tk opens its display then.
TEST(SecurityWindows, LoginDialogOnScreen) {
  testsupport::TempHome home;
  testsupport::Xvfb x(1366, 768);
  tk::Interp in;
  tk::apply_yeti_theme(in);
  auto prompts = std::make_shared<tk::ScriptedPrompts>();
  tk::set_prompts(prompts);
  // Protection off: no dialog.
  EXPECT_EQ(shell::check_security_password(in, "."), "");

  save_mail_settings("localhost", 25);
  ASSERT_TRUE(shell::save_security_settings(true, "clave", std::string(kSender)).first);
  // The return value is the path of the dialog, and its children are reached by appending their
  // names. An empty path means that no dialog was needed.
  const std::string top = shell::check_security_password(in, ".");
  ASSERT_FALSE(top.empty());
  in.update();
  EXPECT_EQ(in.call({"wm", "title", top}), "Acceso protegido");
  // The grab keeps the pointer away from the main window while the password is pending, so it is
  // checked again after each failed step.
  EXPECT_EQ(in.call({"grab", "current"}), top);
  EXPECT_EQ(in.call({top + ".entry", "cget", "-show"}), "*");
  // Differs from the password only in its first letter's case.
  in.call({top + ".entry", "insert", "0", "Clave"});
  in.call({top + ".ok", "invoke"});
  ASSERT_NE(prompts->last("error"), nullptr);
  EXPECT_EQ(prompts->last("error")->title, "Acceso");
  EXPECT_EQ(prompts->last("error")->message, "Contraseña incorrecta.");
  EXPECT_EQ(in.call({top + ".entry", "get"}), "");
  EXPECT_EQ(in.call({"grab", "current"}), top);
  // A recovery mail that fails (nothing listens): after its warning the
  // password entry has the focus again, not the link that was clicked.
  save_mail_settings("127.0.0.1", mailtest::closed_port());
  // Puts the focus on the link first, as a click would; otherwise the later focus check could pass
  // without the dialog having moved anything.
  in.call({"focus", "-force", top + ".forgot"});
  in.call({top + ".forgot", "invoke"});
  in.update();
  ASSERT_NE(prompts->last("warning"), nullptr);
  EXPECT_EQ(in.call({"focus"}), top + ".entry");
  EXPECT_EQ(in.call({"grab", "current"}), top);
  in.call({top + ".entry", "insert", "0", "clave"});
  // Logs in by keyboard instead of the button. Tk sends generated key events to the window with
  // the focus, so this step also relies on the entry having got it back.
  in.call({"event", "generate", top + ".entry", "<Return>"});
  EXPECT_FALSE(in.widget_exists(top));
  EXPECT_TRUE(in.widget_exists("."));

  // Closing the dialog ends the program: the root goes.
  const std::string again = shell::check_security_password(in, ".");
  // Asked without a command, wm protocol returns the registered handler. Running that handler
  // stands in for the close button, which needs a window manager to click.
  const std::string on_close = in.call({"wm", "protocol", again, "WM_DELETE_WINDOW"});
  in.call({on_close});
  EXPECT_FALSE(in.widget_exists("."));
  // set_prompts takes no interpreter, so the scripted prompts would outlive this test if they were
  // not cleared.
  tk::set_prompts(nullptr);
}

// Opens the dialog twice, before and after a password is stored, because its widgets are chosen
// when it is built: the password entry exists only in the first case.
TEST(SecurityWindows, SeguridadDialogShowsTheSenderAndHidesTheEntryWhileAPasswordIsStored) {
  testsupport::TempHome home;
  testsupport::Xvfb x(1366, 768);
  tk::Interp in;
  tk::apply_yeti_theme(in);
  save_mail_settings("localhost", 25);
  std::string top = shell::open_security_dialog(in, ".");
  EXPECT_EQ(in.call({"wm", "title", top}), "Seguridad");
  EXPECT_EQ(in.call({"grab", "current"}), top);
  EXPECT_TRUE(in.widget_exists(top + ".pw"));
  EXPECT_EQ(in.call({top + ".mail", "get"}), kSender);
  EXPECT_EQ(in.call({top + ".mail", "cget", "-state"}), "readonly");
  // Lets Tk process its pending drawing first, so the screenshot shows the finished window.
  in.update();
  testsupport::screenshot("seguridad.png");
  in.call({"destroy", top});
  ASSERT_TRUE(shell::save_security_settings(true, "clave", std::string(kSender)).first);
  top = shell::open_security_dialog(in, ".");
  EXPECT_FALSE(in.widget_exists(top + ".pw"));
  // The switch keeps its state in a Tcl variable; its name is read from the widget and then its
  // value, where 1 means on.
  EXPECT_EQ(in.call({"set", in.call({top + ".switch", "cget", "-variable"})}), "1");
}

namespace {

// An internationalised sender domain on a server without SMTPUTF8: the
// recovery code goes out as the mass mail would, the domain in punycode.
TEST_F(RecoveryFixture, InternationalSenderDomainWithoutSmtpUtf8) {
  // The name is chosen to look like an RFC 2047 encoded word. Sent unencoded, a mail reader would
  // decode it and show something the user never typed.
  save_mail_settings("localhost", peer->port(),
                     {{"from_email", "envios@ñandú.example"}, {"from_name", "=?utf-8?q?Falso?= Ñandú"}});
  auto [sent, text] = shell::send_security_recovery_code();
  ASSERT_TRUE(sent) << text;
  auto msgs = peer->messages();
  ASSERT_EQ(msgs.size(), 1u);
  // Only the domain is converted; the part before the @ is plain ASCII already, which is why the
  // address can be sent without SMTPUTF8.
  EXPECT_EQ(msgs[0]["mail_from"], "envios@xn--and-6ma2c.example");
  EXPECT_EQ(msgs[0]["rcpt_tos"], nlohmann::json::array({"envios@xn--and-6ma2c.example"}));
  EXPECT_FALSE(msgs[0]["smtputf8"].get<bool>());
  EXPECT_TRUE(msgs[0]["defects"].empty()) << msgs[0]["defects"];
  // A name that looks like an encoded word is shown as typed.
  EXPECT_EQ(msgs[0]["from_read"], "=?utf-8?q?Falso?= Ñandú <envios@xn--and-6ma2c.example>");
  EXPECT_NE(msgs[0]["message_id"].get<std::string>().find("@xn--and-6ma2c.example>"), std::string::npos)
      << msgs[0]["message_id"];
  const std::string raw = peer->message_data(0);
  const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
  // Without the cast, a signed char holding a byte of 0x80 or more would be negative and pass as
  // less than 0x80.
  EXPECT_TRUE(std::all_of(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

}  // namespace
