// The SMTP connection rule against real peers on loopback: aiosmtpd with a
// test CA, `openssl s_server` with an untrusted certificate, a silent
// listener and addresses nobody serves.
#include "shell/smtp_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <tuple>

#include "mail/smtp_test_peer.h"

namespace fs = std::filesystem;

namespace {

using mailtest::SmtpPeer;
using shell::open_smtp_connection;
using Clock = std::chrono::steady_clock;

// In seconds, and a limit for each single wait on the server, not for the whole exchange.
constexpr double TIMEOUT = 10;
const std::string MESSAGE = "From: a@x.org\r\nTo: b@y.org\r\nSubject: Prueba\r\n\r\nHola\r\n";

class SmtpConnectionTest : public ::testing::Test {
 protected:
  // Runs before each test, so that certificates signed by the test CA pass the client's checks and
  // the failures below come from the fault each test sets up.
  void SetUp() override { mailtest::trust_test_ca(); }
  // The kinds of the peer's events in order, with their TLS state ("EHLO+tls").
  static std::vector<std::string> trail(const SmtpPeer& peer) {
    // Each event becomes one word group: a login by AUTH LOGIN that succeeds under TLS reads "AUTH
    // LOGIN ok+tls". The mechanism and the result are added just when the event has them, while
    // the TLS state is read from each event that is kept.
    std::vector<std::string> out;
    for (const auto& e : peer.events()) {
      std::string k = e["event"].get<std::string>();
      if (k == "RCPT") continue;  // the session's steps only
      if (e.contains("mechanism")) k += " " + e["mechanism"].get<std::string>();
      if (e.contains("success")) k += e["success"].get<bool>() ? " ok" : " refused";
      if (e["tls"].get<bool>()) k += "+tls";
      out.push_back(k);
    }
    return out;
  }
};

using Trail = std::vector<std::string>;

TEST_F(SmtpConnectionTest, ImplicitTlsOnPort465) {
  std::string host;
  // Fills in host with the loopback address the peer listens on, and gives back null when port 465
  // cannot be used here, in which case the test is skipped.
  auto peer = mailtest::start_peer_on_465(
      {.mode = "implicit", .user = "ana", .password = "s3creto", .only_login = true}, host);
  if (!peer) GTEST_SKIP() << "port 465 cannot be bound here (needs the right to bind ports below 1024)";

  // use_tls off plays no part on 465; the login goes through AUTH LOGIN,
  // whose prompts are not the literal texts.
  auto c = open_smtp_connection(host, 465, "ana", "s3creto", false, TIMEOUT);
  ASSERT_TRUE(c.ok()) << c.failure.text;
  EXPECT_TRUE(c.connection->tls_active());
  EXPECT_TRUE(c.connection->logged_in());
  // 220 is the SMTP reply code for a server that is ready.
  EXPECT_EQ(c.connection->greeting().rfind("220 ", 0), 0u) << c.connection->greeting();
  auto sent = c.connection->send_message("a@x.org", {"b@y.org"}, MESSAGE);
  EXPECT_TRUE(sent.ok) << sent.error;
  EXPECT_TRUE(c.connection->quit().first);
  EXPECT_EQ(trail(*peer), (Trail{"EHLO+tls", "AUTH LOGIN ok+tls", "QUIT+tls"}));
  ASSERT_EQ(peer->messages().size(), 1u);
  EXPECT_TRUE(peer->messages()[0]["tls"].get<bool>());

  // The connection test on 465 without a login: greeting and QUIT, no EHLO.
  shell::SmtpOpenOptions test_opts;
  // Without the greeting command the client learns nothing of what the server offers, so the list
  // of extensions must stay empty below. This works because no login is asked for here.
  test_opts.ehlo_on_implicit_tls = false;
  auto t = open_smtp_connection(host, 465, "", "", true, TIMEOUT, test_opts);
  ASSERT_TRUE(t.ok()) << t.failure.text;
  EXPECT_FALSE(t.connection->greeting().empty());
  EXPECT_TRUE(t.connection->extensions().empty());
  EXPECT_TRUE(t.connection->quit().first);
  // The peer keeps the events of all its connections, so the first three are those of the session
  // above. The second connection adds a single QUIT.
  EXPECT_EQ(trail(*peer), (Trail{"EHLO+tls", "AUTH LOGIN ok+tls", "QUIT+tls", "QUIT+tls"}));
}

TEST_F(SmtpConnectionTest, StartTlsThenSecondEhloAndLogin) {
  // The password begins and ends with a blank. If the client trimmed it, the server would refuse
  // the login.
  SmtpPeer peer({.mode = "starttls", .user = "ana", .password = " clave con blancos "});
  ASSERT_TRUE(peer.started());
  auto c = open_smtp_connection("localhost", peer.port(), "ana", " clave con blancos ", true, TIMEOUT);
  ASSERT_TRUE(c.ok()) << c.failure.text;
  EXPECT_TRUE(c.connection->tls_active());
  auto sent = c.connection->send_message("a@x.org", {"b@y.org"}, MESSAGE);
  EXPECT_TRUE(sent.ok) << sent.error;
  EXPECT_TRUE(c.connection->quit().first);
  // The first greeting is in the clear and the second under TLS; the login follows the second one,
  // so the password is never sent unencrypted.
  EXPECT_EQ(trail(peer), (Trail{"EHLO", "EHLO+tls", "AUTH PLAIN ok+tls", "QUIT+tls"}));
  ASSERT_EQ(peer.messages().size(), 1u);
  EXPECT_TRUE(peer.messages()[0]["authenticated"].get<bool>());
}

TEST_F(SmtpConnectionTest, PlainWhenTlsIsOff) {
  // Port other than 465 with use_tls off: everything plain, login included;
  // port 0 takes the port from "host:port".
  SmtpPeer peer({.user = "ana", .password = "pw"});
  ASSERT_TRUE(peer.started());
  // The port is part of the host text and the port argument is 0. With any other port argument
  // this would not show that the number in the text is used.
  auto c = open_smtp_connection("127.0.0.1:" + std::to_string(peer.port()), 0, "ana", "pw", false, TIMEOUT);
  ASSERT_TRUE(c.ok()) << c.failure.text;
  EXPECT_FALSE(c.connection->tls_active());
  EXPECT_TRUE(c.connection->send_message("a@x.org", {"b@y.org"}, MESSAGE).ok);
  c.connection->quit();
  EXPECT_EQ(trail(peer), (Trail{"EHLO", "AUTH PLAIN ok", "QUIT"}));
}

// When TLS is asked for and the server does not offer it, the client must give up and not go on in
// the clear. The peer has a login set, so going on would show up as an AUTH event.
TEST_F(SmtpConnectionTest, NoStartTlsOfferedWhileAskedFails) {
  SmtpPeer peer({.user = "ana", .password = "pw"});
  ASSERT_TRUE(peer.started());
  auto c = open_smtp_connection("localhost", peer.port(), "ana", "pw", true, TIMEOUT);
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.failure.text.find("STARTTLS"), std::string::npos) << c.failure.text;
  EXPECT_FALSE(c.failure.host_unresolved);
  // Nothing after the greeting: no login in the clear, nothing sent.
  EXPECT_EQ(trail(peer), (Trail{"EHLO"}));
  EXPECT_TRUE(peer.messages().empty());
}

TEST_F(SmtpConnectionTest, CertificateChecksFail) {
  // The certificates are made once for the tests and differ in one point each: other_cert has a
  // trusted signer but the wrong name, and self_cert is signed by itself.
  const auto& certs = mailtest::test_certs();
  {
    // Signed by the trusted CA, but for another host name.
    SmtpPeer peer(
        {.mode = "starttls", .cert = certs.other_cert, .key = certs.other_key, .user = "ana", .password = "pw"});
    ASSERT_TRUE(peer.started());
    auto c = open_smtp_connection("localhost", peer.port(), "ana", "pw", true, TIMEOUT);
    ASSERT_FALSE(c.ok());
    EXPECT_NE(c.failure.text.find("certificado"), std::string::npos) << c.failure.text;
    // The text must give the exact cause, a name that does not match, and not just say that the
    // certificate was refused.
    EXPECT_NE(c.failure.text.find("no corresponde a ese nombre de servidor"), std::string::npos) << c.failure.text;
    EXPECT_EQ(trail(peer), (Trail{"EHLO"}));  // the password never left
  }
  {
    // The IP literal is checked against the certificate's addresses too.
    SmtpPeer peer({.mode = "starttls", .cert = certs.other_cert, .key = certs.other_key});
    ASSERT_TRUE(peer.started());
    auto c = open_smtp_connection("127.0.0.1", peer.port(), "", "", true, TIMEOUT);
    ASSERT_FALSE(c.ok());
    // An address in place of a name gets its own wording, "esa dirección" where the case above
    // says "ese nombre de servidor".
    EXPECT_NE(c.failure.text.find("no corresponde a esa dirección"), std::string::npos) << c.failure.text;
  }
}

TEST_F(SmtpConnectionTest, UntrustedCertificateFails) {
  const auto& certs = mailtest::test_certs();
  testsupport::TempDir dir;
  std::unique_ptr<mailtest::Process> server;
  std::optional<std::string> ip;
  // The free address is looked up first and bound by openssl afterwards, so another process can
  // take it in between. In that case the server never reports ACCEPT and the loop tries again, at
  // most five times.
  for (int attempt = 0; attempt < 5 && !server; ++attempt) {
    ip = mailtest::free_loopback_465();
    if (!ip) GTEST_SKIP() << "port 465 cannot be bound here (needs the right to bind ports below 1024)";
    // "timeout 60" ends the server even if the test hangs, and "-naccept 1" ends it after a single
    // connection.
    auto s = std::make_unique<mailtest::Process>(
        std::vector<std::string>{"timeout", "60", "openssl", "s_server", "-accept", *ip + ":465", "-cert",
                                 certs.self_cert.string(), "-key", certs.self_key.string(), "-naccept", "1"},
        dir / "s_server.log");
    // s_server prints ACCEPT once it is listening, so connecting before that line could fail for
    // the wrong reason. The loop ends without a server when the output stops or no line comes
    // within 10 seconds.
    while (auto line = s->read_line(std::chrono::seconds(10)))
      if (line->find("ACCEPT") != std::string::npos) {
        // The process is handed over to the outer variable, which keeps it running after this
        // attempt and ends the outer loop. The break has to follow at once, because s is empty
        // after the move and the loop condition would use it.
        server = std::move(s);
        break;
      }
  }
  ASSERT_TRUE(server) << testsupport::read_file(dir / "s_server.log");
  auto c = open_smtp_connection(*ip, 465, "", "", false, TIMEOUT);
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.failure.text.find("no es válido"), std::string::npos) << c.failure.text;
  EXPECT_NE(c.failure.text.find("autofirmado"), std::string::npos) << c.failure.text;
}

TEST_F(SmtpConnectionTest, LoginOnlyWithUserAndPassword) {
  SmtpPeer peer({.user = "ana", .password = "pw", .auth_required = true});
  ASSERT_TRUE(peer.started());
  // A user without a password and a password without a user. In both cases the client must connect
  // without trying to log in, so the connection itself succeeds.
  for (auto [user, pass] : std::vector<std::pair<std::string, std::string>>{{"ana", ""}, {"", "pw"}}) {
    auto c = open_smtp_connection("localhost", peer.port(), user, pass, false, TIMEOUT);
    ASSERT_TRUE(c.ok()) << c.failure.text;
    EXPECT_FALSE(c.connection->logged_in());
    // The server wants a login, so its refusal of the sender is the failure.
    auto sent = c.connection->send_message("a@x.org", {"b@y.org"}, MESSAGE);
    EXPECT_FALSE(sent.ok);
    // 530 is the reply of a server that wants a login first. The error has to carry it, so that
    // the user can tell what is missing from the settings.
    EXPECT_NE(sent.error.find("530"), std::string::npos) << sent.error;
    c.connection->quit();
  }
  // Goes over both connections: half a login must not be sent, not even as an attempt.
  for (const auto& e : peer.events()) EXPECT_NE(e["event"], "AUTH");
  EXPECT_TRUE(peer.messages().empty());
}

TEST_F(SmtpConnectionTest, RefusedLoginReportsTheReplyNotTheSecret) {
  // The server accepts "bien" and the client sends another password, which the server answers with
  // 535.
  SmtpPeer peer({.mode = "starttls", .user = "ana", .password = "bien"});
  ASSERT_TRUE(peer.started());
  auto c = open_smtp_connection("localhost", peer.port(), "ana", "MalaClave", true, TIMEOUT);
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.failure.text.find("535"), std::string::npos) << c.failure.text;
  // The password could slip into the text as typed or in the encoded forms in which it is sent, so
  // all three are looked for.
  for (const char* secret : {"MalaClave", "AGTxCKTRHMelM1bdgwI=", "TWFsYUNsYXZl"})  // plain, PLAIN token, LOGIN token
    EXPECT_EQ(c.failure.text.find(secret), std::string::npos) << c.failure.text;

  // A server that offers no login while user and password are set.
  SmtpPeer bare({.mode = "starttls"});
  ASSERT_TRUE(bare.started());
  auto plain = open_smtp_connection("localhost", bare.port(), "ana", "MalaClave", false, TIMEOUT);
  // A login that was asked for but is not on offer is an error. Going on without it would hide the
  // cause until the server refuses the first message.
  ASSERT_FALSE(plain.ok());
  EXPECT_NE(plain.failure.text.find("AUTH"), std::string::npos) << plain.failure.text;
}

TEST_F(SmtpConnectionTest, AddressFailuresBeforeAnyServer) {
  struct Case {
    std::string host;
    int port;
    // Tells a name that could not be looked up apart from the other failures. Of the four cases
    // just the first expects it: the ending .invalid is reserved and never resolves.
    bool unresolved;
    std::string says;
  };
  // A port on which nothing listens, for the case where the address is good but the connection is
  // refused.
  const int closed_port = mailtest::closed_port();
  for (const auto& c : std::vector<Case>{
           {"smtp.varlinde-prueba.invalid", 587, true, "resolver"},
           {"127.0.0.1", closed_port, false, "No se pudo conectar"},
           {"", 587, false, "servidor"},
           {"127.0.0.1:abc", 0, false, "no es numérico"},
       }) {
    // User, password and TLS are all set, to show that the failure comes from the address before
    // any of them matters. The limit of 3 seconds keeps the name lookup from holding up the tests.
    auto r = open_smtp_connection(c.host, c.port, "u", "p", true, 3);
    ASSERT_FALSE(r.ok()) << c.host;
    EXPECT_EQ(r.failure.host_unresolved, c.unresolved) << c.host << ": " << r.failure.text;
    EXPECT_NE(r.failure.text.find(c.says), std::string::npos) << c.host << ": " << r.failure.text;
  }
}

TEST_F(SmtpConnectionTest, EachWaitIsBoundedByTheTimeout) {
  {
    // This peer takes the connection but never sends its greeting, so the client is left waiting
    // for the first line.
    SmtpPeer silent({.mode = "silent"});
    ASSERT_TRUE(silent.started());
    const auto t0 = Clock::now();
    auto c = open_smtp_connection("127.0.0.1", silent.port(), "", "", false, 1.0);
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    ASSERT_FALSE(c.ok());
    EXPECT_NE(c.failure.text.find("tiempo de espera"), std::string::npos) << c.failure.text;
    // The lower limit shows that the client really waited and did not fail at once; it leaves 0.1
    // s for inexact timers. The upper limit is wide so that a busy machine does not fail the test.
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 8.0);
  }
  {
    // Answers slower than half the time-out twice: the whole exchange takes
    // longer than the time-out, yet no single wait does.
    SmtpPeer slow({.delay = 0.7});
    ASSERT_TRUE(slow.started());
    auto c = open_smtp_connection("127.0.0.1", slow.port(), "", "", false, 1.5);
    ASSERT_TRUE(c.ok()) << c.failure.text;
    auto sent = c.connection->send_message("a@x.org", {"b@y.org"}, MESSAGE);
    EXPECT_TRUE(sent.ok) << sent.error;
    c.connection->quit();
  }
}

TEST_F(SmtpConnectionTest, DotLinesAndLineEndsArriveIntact) {
  SmtpPeer peer;
  ASSERT_TRUE(peer.started());
  auto c = open_smtp_connection("127.0.0.1", peer.port(), "", "", false, TIMEOUT);
  ASSERT_TRUE(c.ok()) << c.failure.text;
  // A line holding a single dot ends an SMTP message, so the client must double a leading dot and
  // the server takes it off again. The text also mixes the line ends "\r\n" and "\n" and stops
  // without one.
  const std::string msg = "Subject: puntos\r\n\r\n.\r\n..\n.hola\r\nfin.\n.";
  auto sent = c.connection->send_message("a@x.org", {"b@y.org"}, msg);
  ASSERT_TRUE(sent.ok) << sent.error;
  c.connection->quit();
  // Each dot line arrives as it was written, a lone "\n" has become "\r\n", and the last line has
  // been given its missing end. Had the first dot gone out undoubled, the message would have
  // stopped there.
  EXPECT_EQ(peer.message_data(0), "Subject: puntos\r\n\r\n.\r\n..\r\n.hola\r\nfin.\r\n.\r\n");
}

TEST_F(SmtpConnectionTest, RefusedRecipientsBesideAcceptedOnes) {
  SmtpPeer peer({.refuse = {"no@y.org", "tampoco@y.org", "<>"}});
  ASSERT_TRUE(peer.started());
  auto c = open_smtp_connection("127.0.0.1", peer.port(), "", "", false, TIMEOUT);
  ASSERT_TRUE(c.ok()) << c.failure.text;
  auto& conn = *c.connection;

  // Of three recipients one is accepted, which is enough for the send to count as ok. The other
  // two, the empty one among them, are listed as refused.
  auto one = conn.send_message("a@x.org", {"no@y.org", "si@y.org", ""}, MESSAGE);
  EXPECT_TRUE(one.ok) << one.error;
  ASSERT_EQ(one.refused.size(), 2u) << testing::PrintToString(one.refused);
  EXPECT_NE(one.refused[0].find("<no@y.org>: 550"), std::string::npos) << one.refused[0];

  // Every recipient refused: a failure with the server's reply, and the
  // session is reset so the next message still goes.
  auto none = conn.send_message("a@x.org", {"no@y.org", "tampoco@y.org"}, MESSAGE);
  EXPECT_FALSE(none.ok);
  EXPECT_NE(none.error.find("550"), std::string::npos) << none.error;
  // An address that would change the command is refused here, not sent.
  auto sneaky = conn.send_message("a@x.org", {"x@y.org>\r\nRCPT TO:<otro@y.org", "si@y.org"}, MESSAGE);
  EXPECT_TRUE(sneaky.ok) << sneaky.error;
  EXPECT_EQ(sneaky.refused.size(), 1u);
  // An empty sender is allowed, unlike an empty recipient: SMTP writes it as "<>", the form used
  // for delivery reports.
  auto null_sender = conn.send_message("", {"si@y.org"}, MESSAGE);
  EXPECT_TRUE(null_sender.ok) << null_sender.error;
  EXPECT_TRUE(conn.quit().first);

  auto msgs = peer.messages();
  // Four sends but three messages, since the one with every recipient refused delivered nothing.
  // Index 1 is therefore the send with the broken address and index 2 the one with the empty
  // sender.
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0]["rcpt_tos"], nlohmann::json::array({"si@y.org"}));
  EXPECT_EQ(msgs[1]["rcpt_tos"], nlohmann::json::array({"si@y.org"}));
  EXPECT_EQ(msgs[2]["mail_from"], "<>");
}

}  // namespace

namespace {

// A certificate for localhost signed by the test CA that ended yesterday.
void expired_cert(const fs::path& cert, const fs::path& key) {
  const fs::path ca_dir = mailtest::test_certs().ca.parent_path();
  auto r = testsupport::python(R"(
import datetime, sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID
ca_cert = x509.load_pem_x509_certificate(open(sys.argv[1], "rb").read())
ca_key = serialization.load_pem_private_key(open(sys.argv[2], "rb").read(), None)
key = ec.generate_private_key(ec.SECP256R1())
now = datetime.datetime.utcnow()
cert = (x509.CertificateBuilder().subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")]))
        .issuer_name(ca_cert.subject).public_key(key.public_key()).serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=30)).not_valid_after(now - datetime.timedelta(days=1))
        .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost")]), critical=False)
        .sign(ca_key, hashes.SHA256()))
open(sys.argv[3], "wb").write(cert.public_bytes(serialization.Encoding.PEM))
open(sys.argv[4], "wb").write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                serialization.NoEncryption()))
)",
                               {(ca_dir / "ca.pem").string(), (ca_dir / "ca.key").string(), cert.string(), key.string()});
  // ASSERT leaves just this helper and needs a void return type, which is why the two files are
  // handed over as paths and not returned.
  ASSERT_EQ(r.status, 0) << r.err;
}

// OpenSSL's and the resolver's English must never reach the user.
void expect_spanish_only(const std::string& text) {
  // Searches for fragments with regard to case. "certificate" does not match the Spanish
  // "certificado", but a new Spanish text with "alerta" would match "alert", so the list has to be
  // checked against the wording when either changes.
  for (const char* english : {"wrong version", "certificate", "self-signed", "self signed", "expired", "unable to",
                              "handshake", "Name or service", "Temporary failure", "alert", "error:"})
    EXPECT_EQ(text.find(english), std::string::npos) << english << " in: " << text;
}

}  // namespace

TEST_F(SmtpConnectionTest, TlsAndLookupCausesInSpanish) {
  const auto& certs = mailtest::test_certs();
  {
    // TLS from the first byte against a server that speaks plain SMTP there.
    std::string host;
    // A plain server sends its greeting as text where the client expects the TLS handshake. The
    // user must be told about the port and not be shown the library's complaint about a wrong
    // version.
    auto peer = mailtest::start_peer_on_465({.mode = "plain"}, host);
    if (!peer) GTEST_SKIP() << "port 465 cannot be bound here";
    auto c = open_smtp_connection(host, 465, "", "", false, TIMEOUT);
    ASSERT_FALSE(c.ok());
    EXPECT_NE(c.failure.text.find("no habla TLS de esta forma en ese puerto"), std::string::npos) << c.failure.text;
    expect_spanish_only(c.failure.text);
  }
  {
    testsupport::TempDir dir;
    // The files lie in the temporary directory, which is declared before the peer and so outlives
    // it.
    expired_cert(dir / "old.pem", dir / "old.key");
    SmtpPeer peer({.mode = "starttls", .cert = dir / "old.pem", .key = dir / "old.key"});
    ASSERT_TRUE(peer.started()) << peer.log();
    auto c = open_smtp_connection("localhost", peer.port(), "", "", true, TIMEOUT);
    ASSERT_FALSE(c.ok());
    EXPECT_NE(c.failure.text.find("el certificado ha caducado"), std::string::npos) << c.failure.text;
    expect_spanish_only(c.failure.text);
  }
  // The same two certificates as in the tests above, here both over STARTTLS, to show that the
  // cause is still named and that no English from the library is attached to it.
  for (const auto& [cert, key, says] :
       std::vector<std::tuple<fs::path, fs::path, std::string>>{{certs.self_cert, certs.self_key, "autofirmado"},
                                                                {certs.other_cert, certs.other_key, "no corresponde"}}) {
    SmtpPeer peer({.mode = "starttls", .cert = cert, .key = key});
    ASSERT_TRUE(peer.started()) << peer.log();
    auto c = open_smtp_connection("localhost", peer.port(), "", "", true, TIMEOUT);
    ASSERT_FALSE(c.ok());
    EXPECT_NE(c.failure.text.find(says), std::string::npos) << c.failure.text;
    expect_spanish_only(c.failure.text);
  }
  auto unknown = open_smtp_connection("smtp.varlinde-prueba.invalid", 587, "", "", true, 3);
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(unknown.failure.host_unresolved);
  // The resolver has messages of its own, apart from those of the TLS library, so its text is
  // checked as well.
  expect_spanish_only(unknown.failure.text);
}
