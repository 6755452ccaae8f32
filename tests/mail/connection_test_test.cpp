// "Probar conexión" against real servers on loopback: aiosmtpd with the test
// CA, a server without STARTTLS, a listener that never answers.
#include <gtest/gtest.h>

#include <chrono>

#include "mail/smtp_dialog_fixture.h"
#include "mail/smtp_test_peer.h"

namespace {

using mailtest::DialogOnScreen;
using mailtest::SmtpPeer;

const std::string kOk = "info|SMTP|Conexión SMTP exitosa.\nServidor listo para enviar correos.";
const std::string kFail = "error|SMTP|No se pudo conectar.\n\n";

// Event names with their TLS state, "EHLO:plain EHLO:tls AUTH:ok QUIT:tls".
std::string exchange(const SmtpPeer& peer) {
  std::string out;
  for (const auto& e : peer.events()) {
    std::string name = e.value("event", "");
    if (name == "AUTH") name += e.value("success", false) ? ":ok" : ":refused";
    out += (out.empty() ? "" : " ") + name + (e.value("tls", false) ? "/tls" : "/plain");
  }
  return out;
}

void fill(DialogOnScreen& s, const std::string& host, int port, const std::string& user, const std::string& password,
          bool tls) {
  s.set(s.d->v_host, host);
  s.set(s.d->v_port, std::to_string(port));
  s.set(s.d->v_user, user);
  s.set(s.d->v_pass, password);
  s.set(s.d->v_tls, tls ? "1" : "0");
}

TEST(ConnectionTest, StartTlsLoginSucceedsWithTypedValuesNotSaved) {
  mailtest::trust_test_ca();
  SmtpPeer peer({.mode = "starttls", .user = "ana", .password = " clave con blancos "});
  ASSERT_TRUE(peer.started());
  DialogOnScreen s;
  const std::string saved = testsupport::read_file(shell::settings_path("Varlinde"));
  // The user name is trimmed, the password used as typed.
  fill(s, " localhost ", peer.port(), "  ana ", " clave con blancos ", true);
  s.press(s.d->_ui["btn_test"]);
  EXPECT_EQ(s.shown(), kOk);
  EXPECT_EQ(exchange(peer), "EHLO/plain EHLO/tls AUTH:ok/tls QUIT/tls");
  EXPECT_EQ(testsupport::read_file(shell::settings_path("Varlinde")), saved);
}

TEST(ConnectionTest, FailuresShowTheirDescription) {
  mailtest::trust_test_ca();
  DialogOnScreen s;

  // Wrong password: the server's refusal.
  {
    SmtpPeer peer({.mode = "starttls", .user = "ana", .password = "secreta"});
    ASSERT_TRUE(peer.started());
    fill(s, "localhost", peer.port(), "ana", "otra", true);
    s.press(s.d->_ui["btn_test"]);
    std::string box = s.shown();
    EXPECT_EQ(box.rfind(kFail, 0), 0u) << box;
    EXPECT_NE(box.find("535"), std::string::npos) << box;
    EXPECT_EQ(exchange(peer), "EHLO/plain EHLO/tls AUTH:refused/tls");
  }
  // TLS on, but the server offers no STARTTLS: nothing is sent in the clear.
  {
    SmtpPeer peer({.user = "ana", .password = "secreta"});
    ASSERT_TRUE(peer.started());
    fill(s, "127.0.0.1", peer.port(), "ana", "secreta", true);
    s.press(s.d->_ui["btn_test"]);
    std::string box = s.shown();
    EXPECT_EQ(box.rfind(kFail, 0), 0u) << box;
    EXPECT_NE(box.find("STARTTLS"), std::string::npos) << box;
    EXPECT_EQ(exchange(peer), "EHLO/plain");
  }
  // A certificate for another name fails the host check.
  {
    const auto& c = mailtest::test_certs();
    SmtpPeer peer({.mode = "starttls", .cert = c.other_cert, .key = c.other_key});
    ASSERT_TRUE(peer.started());
    fill(s, "localhost", peer.port(), "", "", true);
    s.press(s.d->_ui["btn_test"]);
    std::string box = s.shown();
    EXPECT_EQ(box.rfind(kFail, 0), 0u) << box;
  }
  // Plain port, TLS off, no login: greeting, EHLO and QUIT only.
  {
    SmtpPeer peer;
    ASSERT_TRUE(peer.started());
    fill(s, "127.0.0.1", peer.port(), "ana", "", false);  // user without password: no login
    s.press(s.d->_ui["btn_test"]);
    EXPECT_EQ(s.shown(), kOk);
    EXPECT_EQ(exchange(peer), "EHLO/plain QUIT/plain");
  }
}

TEST(ConnectionTest, PortIsReadBeforeTheServer) {
  DialogOnScreen s;
  struct Case {
    std::string host, port, box_start;
  };
  for (const auto& c : std::vector<Case>{{"", "465", "warning|SMTP|Ingresa el servidor SMTP."},
                                         {"", "", kFail + "El puerto"},
                                         {"", "abc", kFail + "El puerto"},
                                         {"localhost", "12x", kFail + "El puerto"}}) {
    s.set(s.d->v_host, c.host);
    s.set(s.d->v_port, c.port);
    s.press(s.d->_ui["btn_test"]);
    std::string box = s.shown();
    EXPECT_EQ(box.rfind(c.box_start, 0), 0u) << "'" << c.host << "' '" << c.port << "': " << box;
  }
}

TEST(ConnectionTest, ImplicitTlsOnPort465SendsNoGreetingOfItsOwn) {
  mailtest::trust_test_ca();
  std::string host;
  auto peer = mailtest::start_peer_on_465({.mode = "implicit", .user = "ana", .password = "secreta"}, host);
  if (!peer) GTEST_SKIP() << "no loopback address can listen on port 465 here";
  DialogOnScreen s;
  // TLS toggle off: port 465 is TLS all the same.
  fill(s, host, 465, "", "", false);
  s.press(s.d->_ui["btn_test"]);
  EXPECT_EQ(s.shown(), kOk);
  EXPECT_EQ(exchange(*peer), "QUIT/tls");
  // With a login, EHLO comes before it.
  fill(s, host, 465, "ana", "secreta", false);
  s.press(s.d->_ui["btn_test"]);
  EXPECT_EQ(s.shown(), kOk);
  EXPECT_EQ(exchange(*peer), "QUIT/tls EHLO/tls AUTH:ok/tls QUIT/tls");
}

TEST(ConnectionTest, SilentListenerGivesUpAfterTwentySeconds) {
  SmtpPeer peer({.mode = "silent"});
  ASSERT_TRUE(peer.started());
  DialogOnScreen s;
  fill(s, "127.0.0.1", peer.port(), "", "", true);
  const auto start = std::chrono::steady_clock::now();
  s.press(s.d->_ui["btn_test"]);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string box = s.shown();
  EXPECT_EQ(box.rfind(kFail, 0), 0u) << box;
  // The greeting wait is bounded by the test's 20 s, not by anything longer.
  EXPECT_GE(seconds, 19.5);
  EXPECT_LT(seconds, 28.0);
}

}  // namespace
