/*
 * Runs helper programs as child processes and lets mail tests exchange data with them over
 * loopback. `SmtpPeer` turns its options into a command line, has `Process` spawn the server and
 * learns the port from the first line the child prints. From then on, results travel through files
 * in a temporary directory, which `log`, `events` and `messages` read afresh on every call. The
 * TLS modes take their default certificates from `test_certs`, whose names cover each address that
 * `free_loopback_465` can hand out.
 */
#include "mail/smtp_test_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

// POSIX leaves this declaration to the program. Passing it to the spawn call hands the child the
// current environment, including an SSL_CERT_FILE set earlier.
extern char** environ;

namespace mailtest {

// `argv` must hold at least the program name, which is looked up in PATH. The members are set only
// once the spawn has succeeded: a constructor that throws runs no destructor, so each failure path
// closes its own descriptors.
Process::Process(const std::vector<std::string>& argv, const fs::path& log) {
  int in[2], out[2];
  // Close-on-exec keeps these descriptors out of other children. If a later child inherited the
  // write end of this stdin pipe, closing `in_` would no longer signal end of input. The dup2
  // actions below give the child copies on 0 and 1 that do survive the exec.
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> args;
  // The pointers refer to the strings in `argv`, which outlive the spawn call, and the list has to
  // end with a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  // The child's pipe ends are closed in the parent next. While the parent still held `out[1]`,
  // `read_line` would never see end of file after the child exits.
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw std::runtime_error("no se pudo iniciar " + argv[0]);
  }
  pid_ = pid;
  in_ = in[1];
  out_ = out[0];
}

Process::~Process() {
  if (in_ >= 0) ::close(in_);
  if (pid_ > 0) {
    // Polls every 20 ms, so 3000 means up to 150 checks. The successful `waitpid` also reaps the
    // child, after which its pid must not be signalled again.
    auto gone_within = [&](int ms) {
      for (int waited = 0; waited < ms; waited += 20) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return false;
    };
    // End of input first; then SIGTERM, which `timeout` passes on; then SIGKILL.
    if (!gone_within(3000)) {
      kill(pid_, SIGTERM);
      if (!gone_within(2000)) {
        kill(pid_, SIGKILL);
        // SIGKILL cannot be ignored, so this blocking wait ends and leaves no zombie behind.
        waitpid(pid_, nullptr, 0);
      }
    }
  }
  // Closed last, so a child still writing while it shuts down does not meet a broken pipe.
  if (out_ >= 0) ::close(out_);
}

// Looks in the buffer before checking the clock, so a line that has already arrived is returned
// even with a zero wait. One read may bring several lines: from "PORT 2525\nabc" the caller gets
// "PORT 2525" and "abc" stays in `buf_` for the next call.
std::optional<std::string> Process::read_line(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // A timeout or an interrupting signal goes back to the top, where the deadline decides whether
    // to go on.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char tmp[4096];
    ssize_t n = ::read(out_, tmp, sizeof tmp);
    // At end of output an unfinished last line is not returned; it stays in `buf_`.
    if (n <= 0) return std::nullopt;
    buf_.append(tmp, static_cast<size_t>(n));
  }
}

namespace {

void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = testsupport::run(argv);
  if (r.status != 0) throw std::runtime_error("openssl falló: " + r.err);
}

// The range must stay in step with `shuffled_hosts`: a peer on an address missing here would fail
// the client's name check.
std::string server_names() {
  std::string san = "subjectAltName=DNS:localhost,IP:127.0.0.1";
  for (int n = 2; n <= 41; ++n) san += ",IP:127.0.0." + std::to_string(n);
  return san;
}

// -nodes leaves the private key unencrypted, so nothing stops to ask for a passphrase.
const std::vector<std::string> EC_KEY = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

// Needs ca.pem and ca.key in `dir` already. The alternative names go in through the extension file
// at the signing step, because `openssl x509 -req` does not copy extensions from the request by
// default.
void signed_cert(const fs::path& dir, const std::string& name, const std::string& san) {
  const fs::path csr = dir / (name + ".csr"), ext = dir / (name + ".ext");
  std::vector<std::string> req{"req"};
  req.insert(req.end(), EC_KEY.begin(), EC_KEY.end());
  req.insert(req.end(), {"-keyout", (dir / (name + ".key")).string(), "-out", csr.string(), "-subj", "/CN=" + name});
  openssl(req);
  testsupport::write_file(ext, san + "\n");
  openssl({"x509", "-req", "-in", csr.string(), "-CA", (dir / "ca.pem").string(), "-CAkey", (dir / "ca.key").string(),
           "-CAcreateserial", "-out", (dir / (name + ".pem")).string(), "-days", "30", "-extfile", ext.string()});
}

}  // namespace

// The directory is static so that the returned paths stay usable after the call. If an openssl
// step throws, `call_once` does not count as done and the next call starts over with a new
// directory.
const TestCerts& test_certs() {
  static std::unique_ptr<testsupport::TempDir> dir;
  static TestCerts certs;
  static std::once_flag once;
  std::call_once(once, [] {
    dir = std::make_unique<testsupport::TempDir>();
    const fs::path d = dir->path();
    std::vector<std::string> ca{"req", "-x509"};
    ca.insert(ca.end(), EC_KEY.begin(), EC_KEY.end());
    ca.insert(ca.end(), {"-keyout", (d / "ca.key").string(), "-out", (d / "ca.pem").string(), "-days", "30", "-subj",
                         "/CN=Varlinde Test CA"});
    // The CA comes first because both `signed_cert` calls read its certificate and key.
    openssl(ca);
    signed_cert(d, "srv", server_names());
    signed_cert(d, "other", "subjectAltName=DNS:other.example");
    std::vector<std::string> self{"req", "-x509"};
    self.insert(self.end(), EC_KEY.begin(), EC_KEY.end());
    self.insert(self.end(), {"-keyout", (d / "self.key").string(), "-out", (d / "self.pem").string(), "-days", "30",
                             "-subj", "/CN=localhost", "-addext", server_names()});
    openssl(self);
    certs = {d / "ca.pem",    d / "srv.pem",  d / "srv.key", d / "other.pem",
             d / "other.key", d / "self.pem", d / "self.key"};
  });
  return certs;
}

// Changes the environment of the whole test process, replacing an earlier value. It has to run
// before a client loads OpenSSL's default trust paths, since that is when the variable is read.
void trust_test_ca() { setenv("SSL_CERT_FILE", test_certs().ca.c_str(), 1); }

// A server that prints no port within 20 seconds does not raise an error here: `port_` stays 0 and
// `started()` returns false, so callers must check it. A failed spawn does throw.
SmtpPeer::SmtpPeer(const PeerOptions& o) {
  const std::string script = std::string(VARLINDE_SOURCE_DIR) + "/tests/peers/smtp_server.py";
  std::vector<std::string> argv{VARLINDE_PYTHON, script,
                                "--mode",        o.mode,
                                "--host",        o.host,
                                "--port",        std::to_string(o.port),
                                "--out",         (dir_.path() / "out").string(),
                                "--lifetime",    "300"};
  if (o.mode == "starttls" || o.mode == "implicit") {
    trust_test_ca();
    const auto& certs = test_certs();
    argv.insert(argv.end(), {"--cert", (o.cert.empty() ? certs.cert : o.cert).string(), "--key",
                             (o.key.empty() ? certs.key : o.key).string()});
  }
  if (!o.user.empty()) argv.insert(argv.end(), {"--user", o.user, "--password", o.password});
  if (o.only_login) argv.push_back("--only-login");
  if (o.auth_required) argv.push_back("--auth-required");
  for (const auto& r : o.refuse) argv.insert(argv.end(), {"--refuse", r});
  // `std::to_string` writes six decimals, so a delay of 0.5 is passed as "0.500000".
  if (o.delay > 0) argv.insert(argv.end(), {"--delay", std::to_string(o.delay)});
  if (o.smtputf8) argv.push_back("--smtputf8");
  if (o.refuse_8bit) argv.push_back("--refuse-8bit");
  proc_ = std::make_unique<Process>(argv, dir_.path() / "peer.log");
  auto line = proc_->read_line(std::chrono::seconds(20));
  // "PORT 2525" gives 2525: the prefix is five characters long, space included.
  if (line && line->rfind("PORT ", 0) == 0) port_ = std::stoi(line->substr(5));
}

std::string SmtpPeer::log() const { return testsupport::read_file(dir_.path() / "peer.log"); }

// Blank lines are skipped, and text after the last line break still counts as a record.
std::vector<nlohmann::json> SmtpPeer::events() const {
  std::vector<nlohmann::json> out;
  const std::string text = testsupport::read_file(dir_.path() / "out" / "events.jsonl");
  size_t i = 0;
  while (i < text.size()) {
    size_t nl = text.find('\n', i);
    if (nl == std::string::npos) nl = text.size();
    if (nl > i) out.push_back(nlohmann::json::parse(text.substr(i, nl - i)));
    i = nl + 1;
  }
  return out;
}

// Events written before the call count too, so this cannot tell a second event of the same name
// from the first. A zero wait returns false without reading the file.
bool SmtpPeer::wait_event(const std::string& name, std::chrono::milliseconds wait) const {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& e : events())
      if (e.value("event", "") == name) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

namespace {

// msg-<n>.json in order, each with what the email parser reads from it.
constexpr const char* kReadMessages = R"PY(
import base64, email, email.header, email.policy, email.utils, json, os, sys
def shown(m, name):
    h = m.get(name)
    if h is None:
        return None
    if not h.defects:
        return str(h)
    raw = [v for k, v in m.raw_items() if k.lower() == name.lower()][0]
    raw = raw.replace("\r\n", "").replace("\n", "")
    return str(email.header.make_header(email.header.decode_header(raw)))
def mailboxes(m, name):
    h = m.get(name)
    if h is None:
        return None
    return [[a.display_name, a.addr_spec] for a in getattr(h, "addresses", ())]
def date_of(m):
    try:
        return email.utils.parsedate_to_datetime(str(m["Date"])).isoformat()
    except Exception:
        return ""
out = []
n = 1
while os.path.exists(os.path.join(sys.argv[1], "msg-%d.json" % n)):
    with open(os.path.join(sys.argv[1], "msg-%d.json" % n), encoding="utf-8") as f:
        rec = json.load(f)
    data = base64.b64decode(rec["data_b64"])
    # A message sent under SMTPUTF8 is UTF-8 text, headers included.
    if rec.get("smtputf8"):
        m = email.message_from_string(data.decode("utf-8"), policy=email.policy.default)
    else:
        m = email.message_from_bytes(data, policy=email.policy.default)
    m32 = (email.message_from_string(data.decode("utf-8"), policy=email.policy.compat32) if rec.get("smtputf8")
           else email.message_from_bytes(data, policy=email.policy.compat32))
    head = data.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
    body = m.get_body(("plain",))
    rec.update({
        "headers": sorted(set(k.lower() for k in m.keys())),
        "to": str(m.get("To", "")), "cc": str(m.get("Cc", "")), "subject": str(m.get("Subject", "")),
        "attachments": [part.get_filename() for part in m.iter_attachments()],
        "text": body.get_content() if body else "",
        "to_read": shown(m, "To"), "cc_read": shown(m, "Cc"), "from_read": shown(m, "From"),
        "to_mailboxes": mailboxes(m, "To"), "cc_mailboxes": mailboxes(m, "Cc"),
        # The older reader too: every address it finds in To and Cc.
        "compat_addresses": [a for n, a in email.utils.getaddresses(
            m32.get_all("To", []) + m32.get_all("Cc", []))],
        "defects": [type(d).__name__ for part in m.walk() for d in part.defects],
        "date": date_of(m), "message_id": str(m.get("Message-ID", "")),
        "longest_header_line": max(len(l) for l in head),
    })
    out.append(rec)
    n += 1
def clean(v):
    if isinstance(v, str):
        return v.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    if isinstance(v, list):
        return [clean(x) for x in v]
    if isinstance(v, dict):
        return {k: clean(x) for k, x in v.items()}
    return v
# Bytes outside ASCII in a message read as bytes come back as surrogates.
print(json.dumps(clean(out)))
)PY";

}  // namespace

// Each call starts Python and parses every stored message again, so keep the result when checking
// several fields. The script stops at the first missing number and replaces lone surrogates, which
// the JSON parser here would reject.
std::vector<nlohmann::json> SmtpPeer::messages() const {
  auto r = testsupport::python(kReadMessages, {(dir_.path() / "out").string()});
  if (r.status != 0) throw std::runtime_error("no se pudieron leer los mensajes recibidos: " + r.err);
  return nlohmann::json::parse(r.out).get<std::vector<nlohmann::json>>();
}

// `i` counts from zero while the files count from one, so 0 is msg-1.json. An index past the end
// gives an empty string.
std::string SmtpPeer::message_data(size_t i) const {
  auto msgs = messages();
  if (i >= msgs.size()) return "";
  auto r = testsupport::python("import base64,sys; sys.stdout.buffer.write(base64.b64decode(sys.argv[1]))",
                               {msgs[i]["data_b64"].get<std::string>()});
  return r.out;
}

namespace {

// The random order makes test processes running side by side unlikely to try the same address
// first.
std::vector<int> shuffled_hosts() {
  std::vector<int> n;
  for (int i = 2; i <= 41; ++i) n.push_back(i);
  std::shuffle(n.begin(), n.end(), std::mt19937(std::random_device{}()));
  return n;
}

// Only a probe: the socket is closed again, so the answer holds for this moment and the server
// must bind for itself.
bool can_bind_465(const std::string& ip) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(465);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::optional<std::string> free_loopback_465() {
  for (int n : shuffled_hosts()) {
    std::string ip = "127.0.0." + std::to_string(n);
    if (can_bind_465(ip)) return ip;
  }
  return std::nullopt;
}

// Another process can take the address between the probe and the server's own bind, hence up to
// five attempts, each with a fresh probe. `host` is written only on success. With no bindable
// address it gives up at once.
std::unique_ptr<SmtpPeer> start_peer_on_465(PeerOptions options, std::string& host) {
  options.port = 465;
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto ip = free_loopback_465();
    if (!ip) return nullptr;
    options.host = *ip;
    auto peer = std::make_unique<SmtpPeer>(options);
    if (peer->started()) {
      host = *ip;
      return peer;
    }
  }
  return nullptr;
}

// Binding with port 0 lets the kernel pick a free port, and `getsockname` reads back which one.
// The socket never listens and is closed before returning, so a connection made soon afterwards is
// refused.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("socket");
  return ntohs(a.sin_port);
}

}  // namespace mailtest
