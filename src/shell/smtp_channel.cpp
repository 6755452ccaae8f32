/*
 * Carries SMTP commands and replies over a connected socket, first in plain text and, once
 * start_tls has run, through OpenSSL on the same descriptor. write_all pushes bytes out;
 * read_reply assembles a reply from lines that read_line cuts out of buf_, which fill tops up.
 * Reads and writes are tried first, and wait_fd polls only when they would block, so the time-out
 * holds only if the descriptor is non-blocking. Failures leave as Failure or IoFailure with a
 * finished Spanish sentence, built from the text helpers at the top.
 */
#include "shell/smtp_channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "platform/files.h"

namespace shell::smtp_internal {
namespace {

// Spanish for what OpenSSL reports; the causes a user meets by name, any
// other by its code.
std::string tls_reason_text(unsigned long e) {
  // Reason numbers are assigned per OpenSSL library, so the same number from another library would
  // mean something else; only SSL-library codes may reach the switch.
  if (ERR_GET_LIB(e) == ERR_LIB_SSL) {
    switch (ERR_GET_REASON(e)) {
      // A plain-text SMTP greeting read as a TLS record gives these errors: in "220 ", the "2"
      // lands where the record type belongs and "20" where the version does.
      case SSL_R_WRONG_VERSION_NUMBER:
      case SSL_R_HTTP_REQUEST:
      case SSL_R_PACKET_LENGTH_TOO_LONG:
        return "el servidor no habla TLS de esta forma en ese puerto (el puerto 465 usa TLS desde el inicio; "
               "otros puertos, como el 587, usan STARTTLS: revisa el puerto y la opción «Usar TLS»)";
      case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
      case SSL_R_NO_SHARED_CIPHER:
        return "el servidor y este equipo no acordaron un cifrado común (fallo de negociación TLS)";
      case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
      case SSL_R_UNSUPPORTED_PROTOCOL:
      case SSL_R_NO_PROTOCOLS_AVAILABLE:
        return "el servidor solo ofrece versiones de TLS antiguas que no son seguras";
      case SSL_R_CERTIFICATE_VERIFY_FAILED: return "el certificado del servidor no es válido";
      case SSL_R_UNEXPECTED_EOF_WHILE_READING: return "el servidor cerró la conexión en plena negociación TLS";
      case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
      case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
      case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
      case SSL_R_TLSV1_ALERT_ACCESS_DENIED: return "el servidor rechazó la conexión TLS";
      case SSL_R_TLSV1_ALERT_INTERNAL_ERROR: return "el servidor tuvo un error interno de TLS";
      case SSL_R_TLSV1_UNRECOGNIZED_NAME: return "el servidor no reconoce ese nombre de servidor";
      case SSL_R_DH_KEY_TOO_SMALL: return "el servidor usa una clave demasiado débil";
      default: break;
    }
  }
  return "error de TLS (código " + std::to_string(ERR_GET_LIB(e)) + ":" + std::to_string(ERR_GET_REASON(e)) + ")";
}

// Returns a clause without capital or full stop, because start_tls sets it after "no es válido: "
// and adds the stop itself.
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
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED: return "la firma del certificado no es de confianza";
    case X509_V_ERR_INVALID_PURPOSE: return "el certificado no sirve para un servidor";
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK: return "el certificado usa una clave o una firma demasiado débil";
    // OpenSSL's own texts are English: the code alone, in a Spanish sentence.
    default: return "la comprobación del certificado falló (código " + std::to_string(vr) + ")";
  }
}

// Blocks SIGPIPE for the calling thread while OpenSSL writes to a socket the
// peer may have closed, and swallows the signal raised meanwhile.
class SigpipeGuard {
 public:
  // A SIGPIPE already pending belongs to someone else. The guard then leaves the mask alone, since
  // the destructor could not tell that signal from its own and would swallow it.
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
    // The signal must be taken before the old mask returns: unblocking it while pending would
    // deliver it, and by default SIGPIPE ends the process. The zero time-out keeps sigtimedwait
    // from sleeping, and only an interruption repeats it.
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
  // Holds the caller's mask, meaningful only while blocked_ is true.
  sigset_t old_{};
  bool was_pending_ = false;
  bool blocked_ = false;
};

// Empties the thread's OpenSSL error queue and reports the newest entry. Callers clear the queue
// before the operation, so what is found here comes from it; passing "" lets them recognise an
// empty queue and fall back on errno.
std::string ssl_error_text(const char* fallback) {
  unsigned long e = ERR_get_error();
  unsigned long last = e;
  while (e != 0) {
    last = e;
    e = ERR_get_error();
  }
  if (last == 0) return fallback;
  return tls_reason_text(last);
}

// Decides how start_tls checks the certificate. inet_pton accepts no brackets, so a bracketed IPv6
// address counts as a host name.
bool is_ip_literal(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

// Default stream formatting drops trailing zeros: 30.0 gives "30" and 2.5 gives "2.5", where
// std::to_string would give "30.000000".
std::string seconds_text(double s) {
  std::ostringstream o;
  o << s;
  return o.str();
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
    // The lead byte gives the sequence length; 0 marks a stray continuation byte or an impossible
    // lead. The range 0xC2 to 0xF4 also refuses leads that could only start an overlong form or a
    // code point past U+10FFFF. The length test comes before the loop, so s[i + k] stays inside
    // the text.
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = len && i + len <= s.size() && c >= 0xC2 && c <= 0xF4;
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // Only one byte is skipped, so readable text after a bad byte survives: the Latin-1 bytes of
      // "año" come out as "a", U+FFFD, "o".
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

// The deleters are defined here because the header sees SSL_CTX and SSL only as incomplete types.
void SslCtxFree::operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
void SslFree::operator()(SSL* s) const { SSL_free(s); }

// May be called again, as the destructor does: the pointers are then null and fd_ is -1. Quiet
// shutdown means no closing TLS message is sent to the peer. The SSL object does not own the
// descriptor, so it is closed here, after the TLS state is gone.
void Channel::close() {
  if (ssl_) {
    SigpipeGuard g;
    SSL_set_quiet_shutdown(ssl_.get(), 1);
    ssl_.reset();
  }
  ctx_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Needs a connected fd_. ssl_ is set before the handshake runs, so tls() is true even after a
// failed one; a channel whose start_tls threw can only be closed.
void Channel::start_tls(const std::string& host) {
  buf_.clear();  // nothing read in plain text may count as a TLS-era reply
  ERR_clear_error();
  ctx_.reset(SSL_CTX_new(TLS_client_method()));
  if (!ctx_) throw Failure("No se pudo preparar TLS: " + ssl_error_text("error interno de OpenSSL"));
  SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
  if (SSL_CTX_set_default_verify_paths(ctx_.get()) != 1)
    throw Failure("No se pudieron cargar los certificados de confianza del sistema: " +
                  ssl_error_text("error desconocido"));
  // With no callback, a chain or name that fails the check aborts SSL_connect, and the loop below
  // turns the verify result into text.
  SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
  ssl_.reset(SSL_new(ctx_.get()));
  if (!ssl_) throw Failure("No se pudo preparar TLS: " + ssl_error_text("error interno de OpenSSL"));
  // An address is compared with the certificate's IP entries and sent without SNI, which admits
  // host names only. For a name, SSL_set1_host fixes what the certificate must match, while the
  // SNI call tells the server which certificate to present.
  if (is_ip_literal(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), host.c_str()) != 1)
      throw Failure("No se pudo preparar la comprobación del certificado para " + host + ".");
  } else {
    SSL_set_hostflags(ssl_.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl_.get(), host.c_str()) != 1 || SSL_set_tlsext_host_name(ssl_.get(), host.c_str()) != 1)
      throw Failure("No se pudo preparar la comprobación del certificado para " + host + ".");
  }
  SSL_set_fd(ssl_.get(), fd_);
  // One deadline covers the whole handshake; progress does not renew it, unlike in write_all.
  const auto deadline = next_deadline();
  for (;;) {
    // SSL_get_error also looks at the error queue, so a leftover entry could make a mere "want
    // read" look like a fatal error.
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
    // The verify result is asked first because the error queue would say only that verification
    // failed, not why. It stays X509_V_OK when the handshake broke for another reason.
    long vr = SSL_get_verify_result(ssl_.get());
    if (vr != X509_V_OK)
      throw IoFailure("El certificado del servidor " + host + " no es válido: " + certificate_text(vr) +
                      ".");
    // errno is saved before further calls can change it, and it counts only for SSL_ERROR_SYSCALL
    // with nothing in the queue.
    int saved = errno;
    std::string reason = ssl_error_text("");
    if (reason.empty())
      reason = (err == SSL_ERROR_SYSCALL && saved != 0) ? errno_text(saved) : "el servidor cerró la conexión";
    throw IoFailure("Falló el protocolo TLS con " + peer_ + ": " + reason + ".");
  }
  // OpenSSL also reports X509_V_OK when the peer sent no certificate, hence the second test. The
  // certificate pointer is borrowed and must not be freed.
  if (SSL_get_verify_result(ssl_.get()) != X509_V_OK || !SSL_get0_peer_certificate(ssl_.get()))
    throw IoFailure("El servidor " + host + " no presentó un certificado válido.");
}

// Returning means the bytes were handed to the system, not that the server accepted them; only
// read_reply tells that. Empty data sends nothing.
void Channel::write_all(std::string_view data) {
  const auto deadline_for = [&] { return next_deadline(); };
  size_t done = 0;
  auto deadline = deadline_for();
  while (done < data.size()) {
    if (ssl_) {
      ERR_clear_error();
      int n;
      {
        SigpipeGuard g;
        // After a "want" result OpenSSL expects the same write again; done has not moved, so the
        // next round passes the same pointer and length. The 1 MiB cap keeps the length within
        // int.
        n = SSL_write(ssl_.get(), data.data() + done,
                      static_cast<int>(std::min<size_t>(data.size() - done, 1 << 20)));
      }
      if (n > 0) {
        done += static_cast<size_t>(n);
        // Each advance renews the deadline, so the time-out limits a stall, not the length of a
        // large message on a slow line.
        deadline = deadline_for();
        continue;
      }
      int err = SSL_get_error(ssl_.get(), n);
      // A TLS write may need to read first, so the wait follows the direction OpenSSL asks for.
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        if (!wait_fd(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) throw timeout();
        continue;
      }
      int saved = errno;
      std::string reason = ssl_error_text("");
      if (reason.empty()) reason = saved ? errno_text(saved) : "conexión cerrada";
      throw IoFailure("Se perdió la conexión con " + peer_ + ": " + reason + ".");
    }
    // MSG_NOSIGNAL does for plain sends what SigpipeGuard does for OpenSSL, whose own writes lack
    // the flag.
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

// "250-SIZE 1000" followed by "250 OK" gives code 250 and the lines "SIZE 1000" and "OK": a hyphen
// after the code announces another line. All lines share one deadline, so a trickle of
// continuation lines cannot stretch the wait.
Reply Channel::read_reply() {
  const auto deadline = next_deadline();
  Reply r;
  size_t total = 0;
  for (;;) {
    std::string line = read_line(deadline);
    total += line.size();
    // read_line limits a single line; this sum limits a reply made of endless short ones.
    if (total > (1u << 20)) throw IoFailure("La respuesta del servidor " + peer_ + " es demasiado larga.");
    // Three leading digits are required, so std::stoi below cannot throw.
    if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
      throw IoFailure("El servidor " + peer_ +
                      " respondió algo que no es SMTP: " + clean_server_text(line.substr(0, 200)));
    int code = std::stoi(line.substr(0, 3));
    if (r.lines.empty()) r.code = code;
    bool more = line.size() > 3 && line[3] == '-';
    // A bare "250" is valid: it ends the reply and adds an empty text, which Reply::text skips.
    r.lines.push_back(clean_server_text(line.size() > 4 ? std::string_view(line).substr(4) : std::string_view()));
    if (!more) return r;
  }
}

bool Channel::wait_fd(short events, Clock::time_point deadline) {
  for (;;) {
    // The time left is recomputed each round, so interrupted polls do not lengthen the wait. Less
    // than a millisecond truncates to 0 and counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, events, 0};
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    // Also true for a hang-up or socket error; the caller's next read or write then reports it.
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return true;  // let the next read or write report the error
  }
}

// Fractions of a second are kept, and the steady clock ignores changes to the system time. A
// time-out of zero or less gives a deadline already past.
Clock::time_point Channel::next_deadline() const {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s_));
}

IoFailure Channel::timeout() const {
  return IoFailure("Se agotó el tiempo de espera (" + seconds_text(timeout_s_) + " s) sin respuesta del servidor " +
                   peer_ + ".");
}

// One fill may bring several lines; those after the first newline stay in buf_ for the next call.
// The line is returned without its LF or CRLF.
std::string Channel::read_line(Clock::time_point deadline) {
  for (;;) {
    size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Checked before reading more, so a line without an end can grow buf_ to at most 1 MiB plus
    // one 16 KiB read.
    if (buf_.size() > (1u << 20)) throw IoFailure("La respuesta del servidor " + peer_ + " es demasiado larga.");
    fill(deadline);
  }
}

// Returns only after adding at least one byte, otherwise throws, so read_line's loop advances.
// Reading comes before polling because OpenSSL may already hold decrypted bytes that poll on the
// socket would not show.
void Channel::fill(Clock::time_point deadline) {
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
      // The peer ended TLS in the regular way, so this is reported as a closed connection, not as
      // a TLS error.
      if (err == SSL_ERROR_ZERO_RETURN) throw closed();
      int saved = errno;
      std::string reason = ssl_error_text("");
      if (reason.empty()) {
        // An empty queue and errno 0 mean the stream simply ended, the TLS counterpart of recv
        // returning 0 below.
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

}  // namespace shell::smtp_internal
