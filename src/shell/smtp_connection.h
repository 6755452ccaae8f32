#pragma once
// The one way every mail sender reaches the user's SMTP server: port 465 is
// TLS from the first byte; any other port is plain, greeted with EHLO and,
// with use_tls, upgraded by STARTTLS and greeted again. Every TLS handshake
// checks the certificate chain against the system's trusted roots and the
// certificate's name against the host. Every wait on the server is bounded
// by the time-out. Nothing here throws.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

// Why a connection could not be opened: the description to show (it keeps
// the server's reply or the TLS library's reason, never the password or the
// login exchange), and whether the host name could not be resolved.
struct SmtpFailure {
  std::string text;
  bool host_unresolved = false;
};

// The outcome of one message.
struct SmtpSendResult {
  bool ok = false;
  std::string error;                 // the failure's description when !ok
  std::vector<std::string> refused;   // "<addr>: reply" for each recipient the server refused
  std::vector<std::string> accepted;  // the recipients the server took, as given
};

class SmtpConnection;

struct SmtpOpenResult {
  std::unique_ptr<SmtpConnection> connection;  // set on success
  SmtpFailure failure;                         // set on failure
  bool ok() const { return connection != nullptr; }
};

struct SmtpOpenOptions {
  // On port 465, greet with EHLO right after the handshake. The connection
  // test turns this off: there it greets only when it logs in.
  bool ehlo_on_implicit_tls = true;
};

// host: name or address (callers trim it). port: 465 implicit TLS; 0 means
// none configured: a host holding exactly one colon gives the port after it,
// otherwise 25 (both plain). The login happens only when user and password
// are both non-empty, with PLAIN or LOGIN as the server offers. timeout_seconds
// bounds each single wait (connecting, the handshake, every reply, sending).
SmtpOpenResult open_smtp_connection(const std::string& host, int port, const std::string& user,
                                    const std::string& password, bool use_tls, double timeout_seconds,
                                    const SmtpOpenOptions& options = {});

// An open, greeted (and possibly logged-in) session. Destroying it drops the
// connection without QUIT.
class SmtpConnection {
 public:
  ~SmtpConnection();
  SmtpConnection(const SmtpConnection&) = delete;
  SmtpConnection& operator=(const SmtpConnection&) = delete;

  // The server's greeting reply ("220 ..." lines joined by line breaks).
  const std::string& greeting() const;
  // The keyword lines of the last EHLO reply (empty when none was sent).
  const std::vector<std::string>& extensions() const;
  bool tls_active() const;
  bool logged_in() const;
  // False once the connection broke or timed out; every later call fails.
  bool usable() const;
  // The server announced SMTPUTF8: addresses and headers may be UTF-8.
  bool supports_smtputf8() const;

  // One SMTP transaction: MAIL FROM (an empty sender is the null sender),
  // RCPT TO for each recipient, DATA with the message (line ends made CRLF,
  // lines starting with "." doubled). Succeeds when the server accepts the
  // sender, at least one recipient and the content; recipients refused
  // beside accepted ones are listed in `refused`. After a refused
  // transaction the session is reset, so the next message can follow.
  // An address with a non-ASCII local part, or a message whose headers are
  // not ASCII, goes under SMTPUTF8 when the server offers it; without it
  // such a recipient is refused here and such a sender fails the message,
  // before anything is sent for them.
  SmtpSendResult send_message(const std::string& from, const std::vector<std::string>& recipients,
                              std::string_view message);

  // QUIT, then the connection is closed. (false, description) when the
  // exchange failed; the connection is closed either way.
  std::pair<bool, std::string> quit();
  // Drops the connection without QUIT.
  void close();

 private:
  friend SmtpOpenResult open_smtp_connection(const std::string&, int, const std::string&, const std::string&, bool,
                                             double, const SmtpOpenOptions&);
  struct Impl;
  explicit SmtpConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
