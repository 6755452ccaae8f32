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

// tests/peers/smtp_server.py in one mode; `args` are its further options.
class SmtpPeer {
 public:
  SmtpPeer(const std::string& mode, const std::vector<std::string>& args = {}, const std::string& host = "127.0.0.1",
           int port = 0);
  int port() const { return port_; }
  bool started() const { return port_ > 0; }
  std::vector<nlohmann::json> events() const;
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
std::unique_ptr<SmtpPeer> start_peer_on_465(const std::string& mode, const std::vector<std::string>& args,
                                            std::string& host);

}  // namespace mailtest
