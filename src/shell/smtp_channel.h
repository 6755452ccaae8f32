#pragma once
// The socket under an SMTP session, plain or TLS, every wait on it bounded by
// the time-out, and the failures and texts the session layers share.
#include <openssl/types.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace shell::smtp_internal {

using Clock = std::chrono::steady_clock;

// A failure that ends the attempt; `unresolved` marks a host name that DNS
// does not know.
struct Failure : std::runtime_error {
  explicit Failure(const std::string& text, bool unresolved = false)
      : std::runtime_error(text), unresolved(unresolved) {}
  bool unresolved;
};

// The transport itself failed (time-out, closed, broken): the session is gone.
struct IoFailure : Failure {
  using Failure::Failure;
};

struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // texts after the code
  // "535 5.7.8 text", continuation lines joined with a blank.
  std::string text() const {
    std::string t = std::to_string(code);
    for (const auto& l : lines)
      if (!l.empty()) t += " " + l;
    return t;
  }
};

std::string seconds_text(double s);

// Server texts go into message boxes: keep valid UTF-8, drop control bytes.
std::string clean_server_text(std::string_view s);

// The system's own texts are English: the network failures a user meets get
// Spanish ones, the rest those of the file layer.
std::string errno_text(int e);

struct SslCtxFree {
  void operator()(SSL_CTX* c) const;
};
struct SslFree {
  void operator()(SSL* s) const;
};

// One socket, plain or TLS, whose every wait is bounded by the time-out.
class Channel {
 public:
  Channel(int fd, double timeout_s, std::string peer) : fd_(fd), timeout_s_(timeout_s), peer_(std::move(peer)) {}
  ~Channel() { close(); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  bool tls() const { return ssl_ != nullptr; }
  const std::string& peer() const { return peer_; }

  void close();

  int fd() const { return fd_; }

  // TLS handshake on this socket, checking the chain against the system's
  // trusted roots and the certificate's name against `host`.
  void start_tls(const std::string& host);

  void write_all(std::string_view data);

  // One complete reply; the wait for it is bounded by the time-out.
  Reply read_reply();

  // Waits until the socket is ready for `events`; false on time-out.
  bool wait_fd(short events, Clock::time_point deadline);

 private:
  Clock::time_point next_deadline() const;

  IoFailure timeout() const;

  std::string read_line(Clock::time_point deadline);

  void fill(Clock::time_point deadline);

  IoFailure closed() const { return IoFailure("El servidor " + peer_ + " cerró la conexión."); }

  int fd_;
  double timeout_s_;
  std::string peer_;
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
  std::string buf_;
};

}  // namespace shell::smtp_internal
