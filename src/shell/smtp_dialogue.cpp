#include "shell/smtp_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/files.h"

namespace shell {
namespace {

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

std::string seconds_text(double s) {
  std::ostringstream o;
  o << s;
  return o.str();
}

// A sentence's closing full stop, unless the text already ends with one.
std::string stop(std::string s) {
  if (s.empty() || s.back() != '.') s += '.';
  return s;
}

// Server texts go into message boxes: keep valid UTF-8, drop control bytes.
std::string clean_server_text(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = len && i + len <= s.size() && c >= 0xC2 && c <= 0xF4;
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// The system's own texts are English: the network failures a user meets get
// Spanish ones, the rest those of the file layer.
std::string errno_text(int e) {
  switch (e) {
    case ECONNREFUSED: return "el servidor rechazó la conexión (revisa el servidor y el puerto)";
    case ECONNRESET: return "el servidor cortó la conexión";
    case ECONNABORTED: return "la conexión se interrumpió";
    case EPIPE: return "la conexión ya estaba cerrada";
    case ENETUNREACH: return "no hay ruta de red hacia el servidor";
    case ENETDOWN: return "la red no está disponible";
    case EHOSTUNREACH: return "no se puede llegar al servidor";
    case EHOSTDOWN: return "el servidor no responde";
    case EADDRNOTAVAIL: return "la dirección no está disponible en este equipo";
    case EAFNOSUPPORT: return "este equipo no admite ese tipo de dirección";
    default: return platform::system_cause(e);
  }
}

std::string resolver_text(int rc) {
  switch (rc) {
    case EAI_NONAME: return "el nombre no existe";
#ifdef EAI_NODATA
    case EAI_NODATA: return "el nombre no tiene direcciones";
#endif
    case EAI_AGAIN: return "el servidor de nombres no responde; inténtalo de nuevo más tarde";
    case EAI_FAIL: return "el servidor de nombres no pudo resolverlo";
    case EAI_MEMORY: return platform::system_cause(ENOMEM);
    case EAI_SYSTEM: return errno_text(errno);
    default: return gai_strerror(rc);
  }
}

std::string certificate_text(long vr) {
  switch (vr) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return "es un certificado autofirmado";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return "la cadena termina en un certificado autofirmado que no es de confianza";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return "no lo emitió una autoridad de confianza";
    case X509_V_ERR_CERT_HAS_EXPIRED: return "el certificado ha caducado";
    case X509_V_ERR_CERT_NOT_YET_VALID: return "el certificado aún no es válido";
    case X509_V_ERR_HOSTNAME_MISMATCH: return "el certificado no corresponde a ese nombre de servidor";
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return "el certificado no corresponde a esa dirección";
    case X509_V_ERR_CERT_REVOKED: return "el certificado fue revocado";
    default: return X509_verify_cert_error_string(vr);
  }
}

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

// Blocks SIGPIPE for the calling thread while OpenSSL writes to a socket the
// peer may have closed, and swallows the signal raised meanwhile.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    if (!was_pending_) {
      sigset_t block;
      sigemptyset(&block);
      sigaddset(&block, SIGPIPE);
      blocked_ = pthread_sigmask(SIG_BLOCK, &block, &old_) == 0;
    }
  }
  ~SigpipeGuard() {
    if (!blocked_) return;
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, SIGPIPE);
      timespec zero{0, 0};
      while (sigtimedwait(&one, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_{};
  bool was_pending_ = false;
  bool blocked_ = false;
};

std::string ssl_error_text(const char* fallback) {
  unsigned long e = ERR_get_error();
  unsigned long last = e;
  while (e != 0) {
    last = e;
    e = ERR_get_error();
  }
  if (last == 0) return fallback;
  if (const char* r = ERR_reason_error_string(last)) return r;
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

bool is_ip_literal(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

std::string base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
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

  void close() {
    if (ssl_) {
      SigpipeGuard g;
      SSL_set_quiet_shutdown(ssl_.get(), 1);
      ssl_.reset();
    }
    ctx_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd() const { return fd_; }

  // TLS handshake on this socket, checking the chain against the system's
  // trusted roots and the certificate's name against `host`.
  void start_tls(const std::string& host) {
    buf_.clear();  // nothing read in plain text may count as a TLS-era reply
    ERR_clear_error();
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_) throw Failure("No se pudo preparar TLS: " + ssl_error_text("error interno de OpenSSL"));
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
    if (SSL_CTX_set_default_verify_paths(ctx_.get()) != 1)
      throw Failure("No se pudieron cargar los certificados de confianza del sistema: " +
                    ssl_error_text("error desconocido"));
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    ssl_.reset(SSL_new(ctx_.get()));
    if (!ssl_) throw Failure("No se pudo preparar TLS: " + ssl_error_text("error interno de OpenSSL"));
    if (is_ip_literal(host)) {
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), host.c_str()) != 1)
        throw Failure("No se pudo preparar la comprobación del certificado para " + host + ".");
    } else {
      SSL_set_hostflags(ssl_.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (SSL_set1_host(ssl_.get(), host.c_str()) != 1 || SSL_set_tlsext_host_name(ssl_.get(), host.c_str()) != 1)
        throw Failure("No se pudo preparar la comprobación del certificado para " + host + ".");
    }
    SSL_set_fd(ssl_.get(), fd_);
    const auto deadline = next_deadline();
    for (;;) {
      ERR_clear_error();
      int rc;
      {
        SigpipeGuard g;
        rc = SSL_connect(ssl_.get());
      }
      if (rc == 1) break;
      int err = SSL_get_error(ssl_.get(), rc);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        if (!wait_fd(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
          throw IoFailure("Se agotó el tiempo de espera (" + seconds_text(timeout_s_) +
                          " s) durante el protocolo TLS con " + peer_ + ".");
        continue;
      }
      long vr = SSL_get_verify_result(ssl_.get());
      if (vr != X509_V_OK)
        throw IoFailure("El certificado del servidor " + host + " no es válido: " + certificate_text(vr) +
                        ".");
      int saved = errno;
      std::string reason = ssl_error_text("");
      if (reason.empty())
        reason = (err == SSL_ERROR_SYSCALL && saved != 0) ? errno_text(saved) : "el servidor cerró la conexión";
      throw IoFailure("Falló el protocolo TLS con " + peer_ + ": " + reason + ".");
    }
    if (SSL_get_verify_result(ssl_.get()) != X509_V_OK || !SSL_get0_peer_certificate(ssl_.get()))
      throw IoFailure("El servidor " + host + " no presentó un certificado válido.");
  }

  void write_all(std::string_view data) {
    const auto deadline_for = [&] { return next_deadline(); };
    size_t done = 0;
    auto deadline = deadline_for();
    while (done < data.size()) {
      if (ssl_) {
        ERR_clear_error();
        int n;
        {
          SigpipeGuard g;
          n = SSL_write(ssl_.get(), data.data() + done,
                        static_cast<int>(std::min<size_t>(data.size() - done, 1 << 20)));
        }
        if (n > 0) {
          done += static_cast<size_t>(n);
          deadline = deadline_for();
          continue;
        }
        int err = SSL_get_error(ssl_.get(), n);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
          if (!wait_fd(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) throw timeout();
          continue;
        }
        int saved = errno;
        std::string reason = ssl_error_text("");
        if (reason.empty()) reason = saved ? errno_text(saved) : "conexión cerrada";
        throw IoFailure("Se perdió la conexión con " + peer_ + ": " + reason + ".");
      }
      ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
        deadline = deadline_for();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!wait_fd(POLLOUT, deadline)) throw timeout();
        continue;
      }
      throw IoFailure("Se perdió la conexión con " + peer_ + ": " + errno_text(n < 0 ? errno : EPIPE) + ".");
    }
  }

  // One complete reply; the wait for it is bounded by the time-out.
  Reply read_reply() {
    const auto deadline = next_deadline();
    Reply r;
    size_t total = 0;
    for (;;) {
      std::string line = read_line(deadline);
      total += line.size();
      if (total > (1u << 20)) throw IoFailure("La respuesta del servidor " + peer_ + " es demasiado larga.");
      if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        throw IoFailure("El servidor " + peer_ +
                        " respondió algo que no es SMTP: " + clean_server_text(line.substr(0, 200)));
      int code = std::stoi(line.substr(0, 3));
      if (r.lines.empty()) r.code = code;
      bool more = line.size() > 3 && line[3] == '-';
      r.lines.push_back(clean_server_text(line.size() > 4 ? std::string_view(line).substr(4) : std::string_view()));
      if (!more) return r;
    }
  }

  // Waits until the socket is ready for `events`; false on time-out.
  bool wait_fd(short events, Clock::time_point deadline) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, events, 0};
      int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
      if (rc > 0) return true;
      if (rc == 0) return false;
      if (errno != EINTR) return true;  // let the next read or write report the error
    }
  }

 private:
  Clock::time_point next_deadline() const {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s_));
  }

  IoFailure timeout() const {
    return IoFailure("Se agotó el tiempo de espera (" + seconds_text(timeout_s_) + " s) sin respuesta del servidor " +
                     peer_ + ".");
  }

  std::string read_line(Clock::time_point deadline) {
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (buf_.size() > (1u << 20)) throw IoFailure("La respuesta del servidor " + peer_ + " es demasiado larga.");
      fill(deadline);
    }
  }

  void fill(Clock::time_point deadline) {
    char tmp[16384];
    for (;;) {
      if (ssl_) {
        ERR_clear_error();
        int n;
        {
          SigpipeGuard g;
          n = SSL_read(ssl_.get(), tmp, sizeof tmp);
        }
        if (n > 0) {
          buf_.append(tmp, static_cast<size_t>(n));
          return;
        }
        int err = SSL_get_error(ssl_.get(), n);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
          if (!wait_fd(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) throw timeout();
          continue;
        }
        if (err == SSL_ERROR_ZERO_RETURN) throw closed();
        int saved = errno;
        std::string reason = ssl_error_text("");
        if (reason.empty()) {
          if (err == SSL_ERROR_SYSCALL && saved == 0) throw closed();
          reason = saved ? errno_text(saved) : "error de TLS";
        }
        throw IoFailure("Se perdió la conexión con " + peer_ + ": " + reason + ".");
      }
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n > 0) {
        buf_.append(tmp, static_cast<size_t>(n));
        return;
      }
      if (n == 0) throw closed();
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!wait_fd(POLLIN, deadline)) throw timeout();
        continue;
      }
      throw IoFailure("Se perdió la conexión con " + peer_ + ": " + errno_text(errno) + ".");
    }
  }

  IoFailure closed() const { return IoFailure("El servidor " + peer_ + " cerró la conexión."); }

  int fd_;
  double timeout_s_;
  std::string peer_;
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
  std::string buf_;
};

// A socket connected to one of the host's addresses, each attempt bounded by
// the time-out.
int connect_any(const std::string& host, int port, double timeout_s, const std::string& peer) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    std::string why = resolver_text(rc);
    throw Failure("No se pudo resolver el nombre del servidor SMTP «" + host + "»: " + why + ".", true);
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(res, &::freeaddrinfo);
  std::string last = "sin direcciones";
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = errno_text(errno);
      continue;
    }
    int c = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (c == 0) return fd;
    if (errno != EINPROGRESS && errno != EINTR) {
      last = errno_text(errno);
      ::close(fd);
      continue;
    }
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
    bool ready = false;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd, POLLOUT, 0};
      int prc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
      if (prc > 0) {
        ready = true;
        break;
      }
      if (prc == 0) break;
      if (errno != EINTR) break;
    }
    if (!ready) {
      last = "se agotó el tiempo de espera (" + seconds_text(timeout_s) + " s)";
      ::close(fd);
      continue;
    }
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
    if (soerr == 0) return fd;
    last = errno_text(soerr);
    ::close(fd);
  }
  throw IoFailure("No se pudo conectar con el servidor SMTP " + peer + ": " + last + ".");
}

// The name we give in EHLO: the machine's full name when it has one, else
// the address literal of our end of the connection.
std::string ehlo_name(int fd) {
  char name[256] = {0};
  if (::gethostname(name, sizeof name - 1) == 0) {
    std::string n = name;
    bool ok =
        n.find('.') != std::string::npos && n.front() != '.' && n.back() != '.' &&
        std::all_of(n.begin(), n.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        });
    if (ok) return n;
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  char buf[INET6_ADDRSTRLEN] = {0};
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    if (ss.ss_family == AF_INET && inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, buf, sizeof buf))
      return std::string("[") + buf + "]";
    if (ss.ss_family == AF_INET6 &&
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, buf, sizeof buf))
      return std::string("[IPv6:") + buf + "]";
  }
  return "localhost";
}

std::string upper_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// An address we can put between angle brackets without changing the command.
bool safe_address(const std::string& a) {
  return std::none_of(a.begin(), a.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || c == '<' || c == '>';
  });
}

bool ascii_text(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The message's header lines, up to the first empty line.
std::string_view header_block(std::string_view msg) {
  for (std::string_view sep : {"\r\n\r\n", "\n\n"})
    if (size_t end = msg.find(sep); end != std::string_view::npos) return msg.substr(0, end);
  return msg;
}

// Line ends made CRLF, lines starting with "." doubled, the closing dot line.
std::string data_block(std::string_view msg) {
  std::string out;
  out.reserve(msg.size() + msg.size() / 40 + 8);
  bool line_start = true;
  for (size_t i = 0; i < msg.size(); ++i) {
    char c = msg[i];
    if (c == '\r') {
      if (i + 1 < msg.size() && msg[i + 1] == '\n') continue;
      out += "\r\n";
      line_start = true;
      continue;
    }
    if (c == '\n') {
      out += "\r\n";
      line_start = true;
      continue;
    }
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = false;
  }
  if (!out.empty() && !line_start) out += "\r\n";
  out += ".\r\n";
  return out;
}

}  // namespace

struct SmtpConnection::Impl {
  std::unique_ptr<Channel> ch;
  std::string host;
  std::string greeting;
  std::vector<std::string> ext;
  bool logged_in = false;
  bool broken = false;

  Reply command(const std::string& line) {
    ch->write_all(line + "\r\n");
    return ch->read_reply();
  }

  void ehlo() {
    Reply r = command("EHLO " + ehlo_name(ch->fd()));
    if (r.code != 250) throw Failure("El servidor rechazó el saludo EHLO: " + stop(r.text()));
    ext.assign(r.lines.begin() + (r.lines.empty() ? 0 : 1), r.lines.end());
  }

  bool has_ext(const std::string& keyword) const {
    for (const auto& l : ext) {
      std::string u = upper_ascii(l);
      if (u == keyword || u.rfind(keyword + " ", 0) == 0 || u.rfind(keyword + "=", 0) == 0) return true;
    }
    return false;
  }

  std::set<std::string> auth_mechanisms() const {
    std::set<std::string> out;
    for (const auto& l : ext) {
      std::string u = upper_ascii(l);
      if (u.rfind("AUTH", 0) != 0 || u.size() < 5 || (u[4] != ' ' && u[4] != '=')) continue;
      std::istringstream words(u.substr(5));
      std::string w;
      while (words >> w) out.insert(w);
    }
    return out;
  }

  void login(const std::string& user, const std::string& password) {
    if (!has_ext("AUTH"))
      throw Failure("El servidor no ofrece inicio de sesión (AUTH), y se indicaron usuario y contraseña.");
    const auto mechs = auth_mechanisms();
    const std::string plain_token = base64(std::string(1, '\0') + user + std::string(1, '\0') + password);
    const std::string user_token = base64(user), pass_token = base64(password);
    // The server's reply, with anything of the credentials it might echo
    // blotted out; a further challenge is not shown at all.
    const auto refused = [&](const Reply& r) {
      if (r.code == 334) return Failure("El servidor pidió más datos de inicio de sesión de los esperados (334).");
      std::string text = r.text();
      for (const std::string& secret : {plain_token, pass_token, password}) {
        if (secret.empty()) continue;
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
          text.replace(at, secret.size(), "***");
      }
      return Failure("El servidor rechazó el inicio de sesión: " + stop(text));
    };
    if (mechs.count("PLAIN")) {
      Reply r = command("AUTH PLAIN " + plain_token);
      if (r.code == 334) r = command(plain_token);
      if (r.code != 235) throw refused(r);
    } else if (mechs.count("LOGIN")) {
      // The prompts are not always the literal "Username:" and "Password:";
      // the first challenge takes the user, the second the password.
      Reply r = command("AUTH LOGIN");
      if (r.code != 334) throw refused(r);
      r = command(user_token);
      if (r.code != 334) throw refused(r);
      r = command(pass_token);
      if (r.code != 235) throw refused(r);
    } else {
      std::string offered;
      for (const auto& m : mechs) offered += (offered.empty() ? "" : ", ") + m;
      throw Failure("El servidor no ofrece un método de inicio de sesión compatible (PLAIN o LOGIN); ofrece: " +
                    (offered.empty() ? std::string("ninguno") : offered) + ".");
    }
    logged_in = true;
  }

  void reset_quietly() {
    try {
      command("RSET");
    } catch (const IoFailure&) {
      broken = true;
    }
  }
};

SmtpConnection::SmtpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SmtpConnection::~SmtpConnection() = default;

const std::string& SmtpConnection::greeting() const { return impl_->greeting; }
const std::vector<std::string>& SmtpConnection::extensions() const { return impl_->ext; }
bool SmtpConnection::tls_active() const { return impl_->ch && impl_->ch->tls(); }
bool SmtpConnection::logged_in() const { return impl_->logged_in; }
bool SmtpConnection::usable() const { return impl_->ch && !impl_->broken; }
bool SmtpConnection::supports_smtputf8() const { return impl_->has_ext("SMTPUTF8"); }

SmtpSendResult SmtpConnection::send_message(const std::string& from, const std::vector<std::string>& recipients,
                                            std::string_view message) {
  SmtpSendResult res;
  if (!usable()) {
    res.error = "La conexión con el servidor SMTP ya no está disponible.";
    return res;
  }
  Impl& s = *impl_;
  try {
    if (!safe_address(from)) {
      res.error = "La dirección del remitente no es válida: " + clean_server_text(from) + ".";
      return res;
    }
    const bool utf8 = supports_smtputf8();
    bool wants_utf8 = !ascii_text(from) || !ascii_text(header_block(message));
    for (const auto& to : recipients) wants_utf8 = wants_utf8 || !ascii_text(to);
    if (!ascii_text(from) && !utf8) {
      res.error = "La dirección del remitente <" + clean_server_text(from) +
                  "> tiene caracteres fuera de ASCII y el servidor no admite direcciones internacionales "
                  "(SMTPUTF8); no se envió el mensaje.";
      return res;
    }
    Reply r = s.command("MAIL FROM:<" + from + ">" + (utf8 && wants_utf8 ? " SMTPUTF8" : ""));
    if (r.code != 250) {
      res.error = "El servidor rechazó el remitente <" + from + ">: " + stop(r.text());
      s.reset_quietly();
      return res;
    }
    size_t accepted = 0;
    for (const auto& to : recipients) {
      if (!safe_address(to)) {
        res.refused.push_back("<" + clean_server_text(to) + ">: dirección no válida");
        continue;
      }
      if (!utf8 && !ascii_text(to)) {
        res.refused.push_back("<" + clean_server_text(to) +
                              ">: tiene caracteres fuera de ASCII y el servidor no admite direcciones "
                              "internacionales (SMTPUTF8)");
        continue;
      }
      r = s.command("RCPT TO:<" + to + ">");
      if (r.code == 250 || r.code == 251) {
        ++accepted;
        res.accepted.push_back(to);
      } else
        res.refused.push_back("<" + to + ">: " + r.text());
    }
    if (accepted == 0) {
      std::string all;
      for (const auto& x : res.refused) all += (all.empty() ? "" : "; ") + x;
      res.error = recipients.empty() ? std::string("El mensaje no tiene destinatarios.")
                                     : "El servidor rechazó todos los destinatarios: " + stop(all);
      s.reset_quietly();
      return res;
    }
    r = s.command("DATA");
    if (r.code != 354) {
      res.error = "El servidor no aceptó el envío del mensaje (DATA): " + stop(r.text());
      s.reset_quietly();
      return res;
    }
    s.ch->write_all(data_block(message));
    r = s.ch->read_reply();
    if (r.code != 250) {
      res.error = "El servidor rechazó el mensaje: " + stop(r.text());
      return res;
    }
    res.ok = true;
    return res;
  } catch (const IoFailure& e) {
    s.broken = true;
    res.error = e.what();
  } catch (const std::exception& e) {
    s.broken = true;
    res.error = e.what();
  }
  res.ok = false;
  return res;
}

std::pair<bool, std::string> SmtpConnection::quit() {
  if (!impl_->ch) return {false, "La conexión con el servidor SMTP ya estaba cerrada."};
  std::pair<bool, std::string> out{true, ""};
  if (impl_->broken) {
    out = {false, "La conexión con el servidor SMTP ya no está disponible."};
  } else {
    try {
      impl_->command("QUIT");
    } catch (const std::exception& e) {
      out = {false, e.what()};
    }
  }
  close();
  return out;
}

void SmtpConnection::close() {
  if (impl_->ch) impl_->ch->close();
  impl_->ch.reset();
  impl_->broken = true;
}

SmtpOpenResult open_smtp_connection(const std::string& host, int port, const std::string& user,
                                    const std::string& password, bool use_tls, double timeout_seconds,
                                    const SmtpOpenOptions& options) {
  SmtpOpenResult out;
  try {
    if (host.empty()) throw Failure("No se indicó el servidor SMTP.");
    std::string h = host;
    int p = port;
    if (p == 0) {
      // No port configured: "name:port" gives it, else the standard port.
      if (std::count(h.begin(), h.end(), ':') == 1) {
        size_t colon = h.find(':');
        std::string part = h.substr(colon + 1);
        size_t a = part.find_first_not_of(" \t"), b = part.find_last_not_of(" \t");
        part = a == std::string::npos ? std::string() : part.substr(a, b - a + 1);
        if (part.empty() || part.size() > 5 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
          throw Failure("El puerto indicado en «" + host + "» no es numérico.");
        h = h.substr(0, colon);
        p = std::stoi(part);
        if (h.empty()) throw Failure("No se indicó el servidor SMTP.");
      } else {
        p = 25;
      }
    }
    if (p < 1 || p > 65535) throw Failure("El puerto SMTP " + std::to_string(p) + " no es válido.");
    if (!(timeout_seconds > 0)) timeout_seconds = 0.001;
    const bool implicit_tls = port == 465;
    const std::string peer = h + ":" + std::to_string(p);

    auto impl = std::make_unique<SmtpConnection::Impl>();
    impl->host = h;
    int fd = connect_any(h, p, timeout_seconds, peer);
    impl->ch = std::make_unique<Channel>(fd, timeout_seconds, peer);
    if (implicit_tls) impl->ch->start_tls(h);

    Reply g = impl->ch->read_reply();
    for (const auto& l : g.lines)
      impl->greeting += (impl->greeting.empty() ? "" : "\n") + std::to_string(g.code) + " " + l;
    if (g.code != 220) throw Failure("El servidor rechazó la conexión: " + stop(g.text()));

    const bool login = !user.empty() && !password.empty();
    if (!implicit_tls || options.ehlo_on_implicit_tls || login) impl->ehlo();
    if (!implicit_tls && use_tls) {
      if (!impl->has_ext("STARTTLS"))
        throw Failure("El servidor " + peer + " no ofrece STARTTLS y la configuración pide usar TLS.");
      Reply r = impl->command("STARTTLS");
      if (r.code != 220) throw Failure("El servidor rechazó STARTTLS: " + stop(r.text()));
      impl->ch->start_tls(h);
      impl->ehlo();
    }
    if (login) impl->login(user, password);
    out.connection.reset(new SmtpConnection(std::move(impl)));
  } catch (const Failure& f) {
    out.failure = {f.what(), f.unresolved};
  } catch (const std::exception& e) {
    out.failure = {std::string("No se pudo abrir la conexión SMTP: ") + e.what(), false};
  }
  return out;
}

}  // namespace shell
