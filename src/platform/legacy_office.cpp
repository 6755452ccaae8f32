#include "platform/legacy_office.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

ProgramOutput run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          std::uint64_t address_space) {
  ProgramOutput r;
  if (argv.empty()) return r;
  const std::string file = find_program(argv[0]);
  if (file.empty()) return r;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return r;
  int errpipe[2];  // carries exec's errno; closed unread when exec succeeds
  if (::pipe2(errpipe, O_CLOEXEC) != 0) {
    close_fd(pipefd[0]);
    close_fd(pipefd[1]);
    return r;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int err = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (in < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(pipefd[1], 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    // A damaged file can make a converter allocate without end: past the
    // limit its allocations fail and it ends instead of taking the machine.
    if (address_space) {
      struct rlimit rl{address_space, address_space};
      ::setrlimit(RLIMIT_AS, &rl);
    }
    ::execve(file.c_str(), args.data(), environ);
    const int e = errno;
    (void)!::write(errpipe[1], &e, sizeof e);
    ::_exit(127);
  }
  close_fd(pipefd[1]);
  close_fd(errpipe[1]);
  if (pid < 0) {
    close_fd(pipefd[0]);
    close_fd(errpipe[0]);
    return r;
  }
  int exec_errno = 0;
  ssize_t got_err;
  while ((got_err = ::read(errpipe[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
  }
  close_fd(errpipe[0]);
  if (got_err > 0) {
    close_fd(pipefd[0]);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return r;
  }
  r.started = true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      break;
    }
    pollfd p{pipefd[0], POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      r.timed_out = true;
      break;
    }
    if (n < 0) break;
    const ssize_t got = ::read(pipefd[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    r.out.append(buf, static_cast<size_t>(got));
  }
  close_fd(pipefd[0]);
  if (r.timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  return r;
}

// A program that ran to its end with status 0.
std::optional<std::string> text_of(const std::vector<std::string>& argv) {
  ProgramOutput r = run_program(argv, kLimit);
  if (!r.started || r.timed_out || r.exit_status != 0) return std::nullopt;
  return std::move(r.out);
}

std::optional<std::string> legacy_doc_text(const std::filesystem::path& path) {
  // antiword refuses documents whose text stream is very short; catdoc reads those.
  if (auto t = text_of({"antiword", "-m", "UTF-8.txt", "-w", "0", "--", path.string()})) return t;
  return text_of({"catdoc", "-d", "utf-8", "-w", "--", path.string()});
}

std::optional<std::string> legacy_ppt_text(const std::filesystem::path& path) {
  return text_of({"catppt", "-d", "utf-8", "--", path.string()});
}

}  // namespace platform
