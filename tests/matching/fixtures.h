#pragma once
// The files the reader tests read, written by outside programs (LibreOffice,
// pandoc, Ghostscript, reportlab, Pillow).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/generated_fixtures.h"

namespace testsupport {

inline std::filesystem::path matching_fixtures() {
  static const std::filesystem::path dir = generated_fixtures(
      "matching", std::filesystem::path(VARLINDE_SOURCE_DIR) / "tests/matching/make_fixtures.py");
  return dir;
}

inline std::filesystem::path mfix(const std::string& name) { return matching_fixtures() / name; }

// Runs `body` in a child process under an alarm and an address-space cap, so
// that a crash, a hang or a runaway allocation ends the child, not the suite.
// The child's exit code, or minus the signal that ended it.
inline int in_child(const std::function<int()>& body, unsigned seconds = 60, rlim_t bytes = rlim_t{2} << 30) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(seconds);
    rlimit rl{bytes, bytes};
    setrlimit(RLIMIT_AS, &rl);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace testsupport
