#include "platform/legacy_office.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace platform {

namespace {

constexpr std::chrono::seconds kLimit{60};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The program file that execvp would run, found here because nothing that
// allocates may run between fork and exec in a threaded process.
std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t colon = dirs.find(':', start);
    const std::string_view dir =
        std::string_view(dirs).substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate(dir.empty() ? std::string_view(".") : dir);
    candidate += '/';
    candidate += name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string::npos) return {};
    start = colon + 1;
  }
}

}  // namespace

namespace {

// The child and everything it started: one process group, killed together,
// and the child reaped, on every path out of run_program (an exception
// included). The group is killed before the child is reaped, while its
// number cannot be given to another process.
struct Child {
  pid_t pid = -1;
  bool reaped = false;
  int status = 0;
  ~Child() { end(); }
  void end() {
    if (pid <= 0 || reaped) return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
  }
  // Whether the child has ended (left unreaped, so its number stays taken).
  bool exited() {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  }
};

struct Fd {
  int fd = -1;
  ~Fd() { close_fd(fd); }
};

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

ProgramOutput run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          std::uint64_t address_space, std::size_t max_output) {
  ProgramOutput r;
  if (argv.empty()) return r;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string file = find_program(argv[0]);
  if (file.empty()) return r;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Fd out, out_w, err, err_w;
  {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return r;
    out.fd = p[0];
    out_w.fd = p[1];
    // Carries exec's errno; closed unread when exec succeeds.
    if (::pipe2(p, O_CLOEXEC) != 0) return r;
    err.fd = p[0];
    err_w.fd = p[1];
  }
  Child child;
  const pid_t parent = ::getpid();
  child.pid = ::fork();
  if (child.pid == 0) {
    // Only async-signal-safe calls from here to exec. A group of its own, so
    // whatever it starts is killed with it; and it dies with the program.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int null_err = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (in < 0 || null_err < 0 || ::dup2(in, 0) < 0 || ::dup2(out_w.fd, 1) < 0 || ::dup2(null_err, 2) < 0)
      ::_exit(127);
    // A damaged file can make a converter allocate without end: past the
    // limit its allocations fail and it ends instead of taking the machine.
    if (address_space) {
      struct rlimit rl{address_space, address_space};
      ::setrlimit(RLIMIT_AS, &rl);
    }
    ::execve(file.c_str(), args.data(), environ);
    const int e = errno;
    (void)!::write(err_w.fd, &e, sizeof e);
    ::_exit(127);
  }
  close_fd(out_w.fd);
  close_fd(err_w.fd);
  if (child.pid < 0) return r;
  // Also here, against the race with the child's own call.
  ::setpgid(child.pid, child.pid);
  int exec_errno = 0;
  ssize_t got_err;
  while ((got_err = ::read(err.fd, &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
  }
  close_fd(err.fd);
  if (got_err > 0) return r;  // exec failed; the child is reaped on the way out
  r.started = true;

  // One deadline for the child's whole life: its output and its end. A child
  // that closes its output and keeps running, or floods it, is killed.
  Fd pidfd{open_pidfd(child.pid)};
  bool exited = false;
  char buf[65536];
  for (;;) {
    if (!exited) exited = child.exited();
    if (exited && out.fd < 0) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      break;
    }
    pollfd p[2];
    nfds_t n = 0;
    if (out.fd >= 0) p[n++] = {out.fd, POLLIN, 0};
    if (!exited && pidfd.fd >= 0) p[n++] = {pidfd.fd, POLLIN, 0};
    // Without a process descriptor the end is looked for now and then.
    int wait_ms = static_cast<int>(std::min<long long>(left.count(), INT32_MAX));
    if (!exited && pidfd.fd < 0) wait_ms = std::min(wait_ms, 20);
    // Once the child has ended, only what is already written is taken: what
    // it left running is not waited for.
    if (exited) wait_ms = 0;
    const int ready = ::poll(p, n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (out.fd >= 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t got = ::read(out.fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        close_fd(out.fd);
        continue;
      }
      if (r.out.size() + static_cast<std::size_t>(got) > max_output) {
        r.output_exceeded = true;
        break;
      }
      r.out.append(buf, static_cast<std::size_t>(got));
      continue;
    }
    if (exited) break;  // nothing more was there
  }
  child.end();
  if (WIFEXITED(child.status) && !r.timed_out && !r.output_exceeded) r.exit_status = WEXITSTATUS(child.status);
  return r;
}

namespace {

using Deadline = std::chrono::steady_clock::time_point;

// A program that ran to its end with status 0 before the file's deadline.
std::optional<std::string> text_of(const std::vector<std::string>& argv, Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return std::nullopt;
  ProgramOutput r = run_program(argv, left);
  if (!r.started || r.timed_out || r.output_exceeded || r.exit_status != 0) return std::nullopt;
  return std::move(r.out);
}

}  // namespace

std::optional<std::string> legacy_doc_text(const std::filesystem::path& path) {
  // One deadline for the file, whichever helpers it takes.
  const Deadline deadline = std::chrono::steady_clock::now() + kLimit;
  // antiword refuses documents whose text stream is very short; catdoc reads those.
  if (auto t = text_of({"antiword", "-m", "UTF-8.txt", "-w", "0", "--", path.string()}, deadline)) return t;
  return text_of({"catdoc", "-d", "utf-8", "-w", "--", path.string()}, deadline);
}

std::optional<std::string> legacy_ppt_text(const std::filesystem::path& path) {
  return text_of({"catppt", "-d", "utf-8", "--", path.string()}, std::chrono::steady_clock::now() + kLimit);
}

}  // namespace platform
