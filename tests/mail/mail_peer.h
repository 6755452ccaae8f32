/*
 * Runs a Python SMTP server as a child process and gives tests its port and what it recorded. The
 * constructor turns the options into a command line, spawns the child and blocks until it prints
 * "PORT n", so a constructed object has a server ready for use. From then on the two sides share a
 * temporary directory: the server writes there, and the readers parse its files afresh on every
 * call, so results grow as mail arrives. The child's standard input stays open meanwhile, and
 * closing it is the request to end.
 */
#pragma once
// tests/peers/smtp_server.py for the sending-run tests, with what they read
// back: Python's email parser on each message, the events, a closed port.
// The certificates and their CA are the suite's (smtp_test_peer.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "smtp_test_peer.h"
#include "support/support.h"

extern char** environ;

namespace mailpeer {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct PeerOptions {
  std::string mode = "plain";  // plain, starttls, implicit, silent
  std::string host = "127.0.0.1";
  // Passed on as it is; connect to the number port() returns, which is the one the server
  // reported.
  int port = 0;
  std::string user;  // empty: no login accepted
  std::string password;
  bool auth_required = false;
  double delay = 0;
  std::vector<std::string> refuse;
};

// One running server; stopped (standard input closed) when the object goes.
class SmtpPeer {
 public:
  explicit SmtpPeer(const PeerOptions& o) {
    std::vector<std::string> argv{VARLINDE_PYTHON, std::string(VARLINDE_SOURCE_DIR) + "/tests/peers/smtp_server.py",
                                  "--mode", o.mode, "--host", o.host, "--port", std::to_string(o.port), "--out",
                                  out_.path().string(), "--lifetime", "300"};
    if (o.mode == "starttls" || o.mode == "implicit") {
      // The suite's one test CA (localhost, 127.0.0.1 to 127.0.0.41).
      mailtest::trust_test_ca();
      const auto& certs = mailtest::test_certs();
      argv.insert(argv.end(), {"--cert", certs.cert.string(), "--key", certs.key.string()});
    }
    if (!o.user.empty()) argv.insert(argv.end(), {"--user", o.user, "--password", o.password});
    if (o.auth_required) argv.push_back("--auth-required");
    if (o.delay > 0) argv.insert(argv.end(), {"--delay", std::to_string(o.delay)});
    for (const auto& r : o.refuse) argv.insert(argv.end(), {"--refuse", r});

    int in[2], out[2];
    // The child gets its ends through the dup2 actions, whose copies stay open across exec.
    // Without O_CLOEXEC it would also inherit the write end of its own standard input and would
    // not see end of file when stop() closes ours.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string log = (out_.path() / "stderr.log").string();
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    // These pointers lead into the strings of argv, so argv must be complete by now and outlive
    // the spawn call.
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // With our copy of out[1] closed, a child that dies before printing gives end of file below
    // instead of a wait for the timeout.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
      close(in[1]);
      close(out[0]);
      throw std::runtime_error("el servidor SMTP de prueba no arrancó");
    }
    stdin_ = in[1];
    std::string line;
    char c;
    // The 20 seconds apply to each byte, not to the whole line.
    pollfd pf{out[0], POLLIN, 0};
    while (poll(&pf, 1, 20000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    if (line.rfind("PORT ", 0) != 0) {
      // A destructor does not run when the constructor throws, so the child is ended here by hand.
      stop();
      throw std::runtime_error("servidor SMTP de prueba: '" + line + "' " + testsupport::read_file(log));
    }
    port_ = std::stoi(line.substr(5));
  }
  ~SmtpPeer() { stop(); }
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  int port() const { return port_; }
  const fs::path& out() const { return out_.path(); }

  // The accepted messages so far, in order: mail_from, rcpt_tos, and what
  // Python's email parser reads from the data (headers, attachment names).
  json messages() const {
    auto r = testsupport::python(kParse, {out_.path().string()});
    if (r.status != 0) throw std::runtime_error("parse: " + r.err);
    return json::parse(r.out);
  }
  // events.jsonl as a list.
  json events() const {
    json list = json::array();
    // A file that does not exist yet reads as an empty list, which lets wait_event() start before
    // the first event.
    std::ifstream f(out_.path() / "events.jsonl");
    std::string line;
    while (std::getline(f, line))
      if (!line.empty()) list.push_back(json::parse(line));
    return list;
  }
  // Waits until an event of this name was written (QUIT comes after the client's last reply).
  bool wait_event(const std::string& name, int timeout_ms = 5000) const {
    // A timeout returns false and does not throw, so the caller has to check the result.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& e : events())
        if (e.value("event", "") == name) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  void stop() {
    if (stdin_ >= 0) {
      close(stdin_);
      stdin_ = -1;
    }
    if (pid_ > 0) {
      // 300 rounds of 10 ms give the child about 3 seconds to leave by itself before SIGKILL.
      // Resetting pid_ after the wait keeps a reaped process number from being used again.
      for (int i = 0; i < 300; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  // Files sort by number, not by text: "msg-10.json" gives 10 and follows "msg-9.json".
  static constexpr const char* kParse = R"(
import base64, email, email.policy, glob, json, os, sys
out = []
files = sorted(glob.glob(os.path.join(sys.argv[1], "msg-*.json")), key=lambda p: int(p.rsplit("-", 1)[1][:-5]))
for p in files:
    rec = json.load(open(p, encoding="utf-8"))
    data = base64.b64decode(rec["data_b64"])
    m = email.message_from_bytes(data, policy=email.policy.default)
    out.append({
        "mail_from": rec["mail_from"], "rcpt_tos": rec["rcpt_tos"], "tls": rec["tls"],
        "authenticated": rec["authenticated"],
        "headers": sorted(set(k.lower() for k in m.keys())),
        "to": str(m.get("To", "")), "cc": str(m.get("Cc", "")), "subject": str(m.get("Subject", "")),
        "attachments": [part.get_filename() for part in m.iter_attachments()],
        "text": (m.get_body(("plain",)).get_content() if m.get_body(("plain",)) else ""),
    })
print(json.dumps(out))
)";

  // Members are destroyed after the destructor's body, so the directory outlives the child that
  // writes in it.
  testsupport::TempDir out_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

// A TCP port on 127.0.0.1 with nothing listening on it.
inline int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 0, left by the zeroed structure, makes the kernel pick a free one, and getsockname()
  // reads which. The socket is bound but never listens.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len))
    throw std::runtime_error("socket");
  int port = ntohs(a.sin_port);
  close(fd);
  return port;
}

}  // namespace mailpeer
