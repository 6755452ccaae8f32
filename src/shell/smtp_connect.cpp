/*
 * Looks up a host name, opens a TCP connection to one of its addresses, and works out the name to
 * announce in EHLO. connect_any walks the resolver's list in order and returns a connected,
 * non-blocking descriptor that the caller must close; ehlo_name takes such a descriptor and reads
 * its local address only when the machine's own name will not do. A failed lookup is thrown as
 * Failure with its flag set to true, a failed connection as IoFailure with the reason from the
 * last address tried.
 */
#include "shell/smtp_connect.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "platform/files.h"
#include "shell/smtp_channel.h"

namespace shell::smtp_internal {
namespace {

std::string resolver_text(int rc) {
  switch (rc) {
    case EAI_NONAME: return "el nombre no existe";
#ifdef EAI_NODATA
    case EAI_NODATA: return "el nombre no tiene direcciones";
#endif
    case EAI_AGAIN: return "el servidor de nombres no responde; inténtalo de nuevo más tarde";
    case EAI_FAIL: return "el servidor de nombres no pudo resolverlo";
    case EAI_MEMORY: return platform::system_cause(ENOMEM);
    // EAI_SYSTEM leaves the cause in errno, so this function has to run right after getaddrinfo,
    // before another call can overwrite it.
    case EAI_SYSTEM: return errno_text(errno);
    case EAI_SERVICE: return "el puerto no es válido para ese servidor";
    case EAI_FAMILY:
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return "el nombre no tiene direcciones de un tipo que este equipo pueda usar";
    // The resolver's own texts are English: the code alone.
    default: return "error de resolución de nombres (código " + std::to_string(rc) + ")";
  }
}

}  // namespace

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
  // Frees the address list on every way out below, the early returns and the final throw included.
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
    // A non-blocking connect normally reports EINPROGRESS, and one cut short by a signal still
    // goes on in the background, so both go on to the wait. Any other error rules out this address
    // only.
    if (errno != EINPROGRESS && errno != EINTR) {
      last = errno_text(errno);
      ::close(fd);
      continue;
    }
    // The deadline starts afresh for each address: three silent addresses at 10 s each can take
    // about 30 s.
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
    bool ready = false;
    for (;;) {
      // Recomputed on each pass, so signals that interrupt poll do not lengthen the wait.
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
    // Writable only means the attempt has ended; SO_ERROR tells whether it succeeded.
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
    // The dot test comes first, so front and back are never called on an empty name.
    // "mail.example.org" passes; "laptop" has no dot and falls through to the address literal.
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

}  // namespace shell::smtp_internal
