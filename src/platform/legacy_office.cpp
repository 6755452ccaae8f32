#include "platform/legacy_office.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace platform {

namespace {

constexpr std::chrono::seconds kLimit{60};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ProgramOutput run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  ProgramOutput r;
  if (argv.empty()) return r;
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close_fd(pipefd[1]);
  if (rc != 0) {
    close_fd(pipefd[0]);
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
