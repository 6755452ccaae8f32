#pragma once
// Real SMTP and TLS peers on loopback for the mail tests: the aiosmtpd
// server of tests/peers/smtp_server.py, `openssl s_server`, and a test CA
// made with openssl and trusted through SSL_CERT_FILE.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/support.h"

namespace mailtest {

namespace fs = std::filesystem;

// A child process with a pipe on its standard input (closed to ask it to
// end) and one on its standard output; standard error goes to a file. The
// destructor closes stdin, waits a little and kills it, so no exit path of a
// test leaves it running.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const fs::path& log);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // The next line of standard output without its line break; nullopt when
  // none came in time or the process ended.
  std::optional<std::string> read_line(std::chrono::milliseconds wait);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buf_;
};

struct TestCerts {
  fs::path ca;                     // the trusted test CA
  fs::path cert, key;              // localhost, 127.0.0.1 to 127.0.0.41, signed by the CA
  fs::path other_cert, other_key;  // other.example only, signed by the CA
  fs::path self_cert, self_key;    // same names as `cert`, self-signed (untrusted)
};
// Made once per process.
const TestCerts& test_certs();
// Points OpenSSL's default trust store at the test CA.
void trust_test_ca();

// What the peer accepts and how it answers; every field maps to an option
// of tests/peers/smtp_server.py.
struct PeerOptions {
  std::string mode = "plain";  // plain, starttls, implicit, silent
  std::string host = "127.0.0.1";
  int port = 0;                       // 0: a free one
  fs::path cert{}, key{};             // TLS modes; empty: test_certs().cert and .key
  std::string user{};                 // the one login accepted; empty: none
  std::string password{};
  bool only_login = false;            // offer AUTH LOGIN alone
  bool auth_required = false;         // refuse mail without login
  std::vector<std::string> refuse{};  // recipients refused with 550
  double delay = 0;                   // seconds before answering EHLO and DATA
  bool smtputf8 = false;              // offer SMTPUTF8
  bool refuse_8bit = false;           // refuse a message whose headers are not ASCII (without SMTPUTF8)
};

// tests/peers/smtp_server.py, running while the object lives. A TLS mode
// also trusts the test CA.
class SmtpPeer {
 public:
  explicit SmtpPeer(const PeerOptions& options = {});
  int port() const { return port_; }
  bool started() const { return port_ > 0; }
  // What the server wrote on its standard error (why it did not start).
  std::string log() const;
  // events.jsonl in order.
  std::vector<nlohmann::json> events() const;
  // Waits until an event of this name was written (QUIT comes after the
  // client's last reply).
  bool wait_event(const std::string& name, std::chrono::milliseconds wait = std::chrono::seconds(5)) const;
  // The accepted messages in order: each record as the server wrote it
  // (mail_from, rcpt_tos, data_b64, tls, authenticated, smtputf8) and what
  // Python's email parser reads from the data: headers (lower-case names),
  // to, cc, subject, attachments (file names), text (the plain body);
  // compat_addresses, every address compat32's getaddresses finds in To and Cc;
  // to_read, cc_read and from_read, the header as a reader shows it (the address list
  // when it parses cleanly, else the decoded text); to_mailboxes and
  // cc_mailboxes, the [display name, address] pairs the reader finds (null
  // without the header); defects of every part;
  // date (ISO form, "" when unparseable), message_id; the longest header
  // line.
  std::vector<nlohmann::json> messages() const;
  // The bytes of message i as the server received them.
  std::string message_data(size_t i) const;

 private:
  testsupport::TempDir dir_;
  std::unique_ptr<Process> proc_;
  int port_ = 0;
};

// An implicit-TLS peer must listen on port 465 itself. Returns a loopback
// address 127.0.0.N (N in 2..41) whose port 465 can be bound now, or nullopt
// (for example without the right to bind ports below 1024).
std::optional<std::string> free_loopback_465();

// Starts a peer on 127.0.0.N:465, trying other N when the bind fails.
// nullptr when no address could be used.
// Host and port of `options` are replaced.
std::unique_ptr<SmtpPeer> start_peer_on_465(PeerOptions options, std::string& host);

// A TCP port on 127.0.0.1 with nothing listening on it.
int closed_port();

}  // namespace mailtest
