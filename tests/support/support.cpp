/*
 * Gives the tests temporary folders and homes, a small mounted disk, child processes and an X
 * server. Most of these tie a resource to an object, taken in the constructor and given back in
 * the destructor. Outside programs go through run, which waits for them to end; the X server is
 * spawned directly because it must keep running. TempHome and Xvfb change the environment of the
 * whole process, and programs started afterwards inherit it through environ.
 */
#include "support/support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testsupport {

TempDir::TempDir() {
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    fs::path p = fs::temp_directory_path() / ("varlinde-test-" + std::to_string(rd()));
    std::error_code ec;
    // A name that already exists returns false, so another process's folder is not adopted and a
    // new number is tried.
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

SmallDisk::SmallDisk(std::size_t bytes) {
  const std::string opts = "size=" + std::to_string(bytes) + ",mode=0777";
  // If the mount fails, the throw skips SmallDisk's destructor and only dir_ is cleaned up.
  if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, opts.c_str()) != 0)
    throw std::runtime_error("no se pudo montar un tmpfs en " + dir_.path().string());
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH works even while a file there is open. dir_ is destroyed after this body, so it
  // removes the bare mount point.
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

void SmallDisk::fill() {
  // Appending lets a second call take space freed since the first.
  const int fd = ::open((dir_.path() / ".relleno").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("no se pudo llenar el disco");
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // A full block may no longer fit while some bytes are still free, so these are taken one at a
  // time until write fails.
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

std::vector<std::string> SmallDisk::names() const {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir_.path()))
    if (e.path().filename() != ".relleno") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

ChildResult in_child(const std::function<int()>& body, unsigned timeout_s, unsigned long long max_bytes) {
  ChildResult r;
  // The child works on a copy of memory, so changes body makes to variables are lost to the
  // caller; only its exit status and outside effects remain.
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::alarm(timeout_s);
    if (max_bytes) {
      // A runaway allocation fails in the child instead of taking the machine.
      struct rlimit rl {max_bytes, max_bytes};
      ::setrlimit(RLIMIT_AS, &rl);
    }
    // An exception ends as 98, so body should not return that value itself. _exit keeps the low 8
    // bits and skips the exit handlers copied from the parent.
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    ::_exit(code);
  }
  int status = 0;
  struct rusage ru {};
  if (::wait4(pid, &status, 0, &ru) != pid) throw std::runtime_error("wait4");
  // A timeout arrives as SIGALRM, which gives -14 on Linux.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  r.peak_kb = ru.ru_maxrss;
  return r;
}

// One poll loop feeds the input and drains both outputs. Done in turn, either side could block on
// a full pipe while the other waits for it.
RunResult run(const std::vector<std::string>& argv, const std::string& input) {
  RunResult r;
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // The originals are closed after the dup2 steps; a child still holding in[1] would never see the
  // end of its own input.
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&fa, fd);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // While the parent held out[1] or err[1], its reads would never report end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return r;
  }
  size_t written = 0;
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open || in[1] >= 0) {
    pollfd pf[3];
    int n = 0;
    // The poll list is rebuilt each round from the open descriptors; these keep each one's slot,
    // or -1 when it is absent.
    int io = -1, ie = -1, ii = -1;
    if (out_open) { pf[n] = {out[0], POLLIN, 0}; io = n++; }
    if (err_open) { pf[n] = {err[0], POLLIN, 0}; ie = n++; }
    if (in[1] >= 0) { pf[n] = {in[1], POLLOUT, 0}; ii = n++; }
    if (poll(pf, n, -1) < 0) break;
    // Any event counts, since a closed pipe may report POLLHUP without POLLIN, and read then
    // returns 0.
    if (io >= 0 && pf[io].revents) {
      ssize_t k = read(out[0], buf, sizeof buf);
      if (k <= 0) out_open = false; else r.out.append(buf, k);
    }
    if (ie >= 0 && pf[ie].revents) {
      ssize_t k = read(err[0], buf, sizeof buf);
      if (k <= 0) err_open = false; else r.err.append(buf, k);
    }
    if (ii >= 0 && pf[ii].revents) {
      // A write may take only part of the input; the rest goes out from this offset in a later
      // round.
      ssize_t k = write(in[1], input.data() + written, input.size() - written);
      if (k > 0) written += k;
      if (k < 0 || written == input.size()) { close(in[1]); in[1] = -1; }
    }
  }
  close(out[0]);
  close(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // Death by a signal gives -1, the same as a failed start, whereas in_child reports the signal's
  // number.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

RunResult python(const std::string& code, const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv{VARLINDE_PYTHON, "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, input);
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened reads as an empty string.
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

Xvfb::Xvfb(int width, int height) {
  int fds[2];
  if (pipe(fds)) throw std::runtime_error("pipe");
  // With -displayfd the server picks a free display and writes its number here, so parallel tests
  // do not compete for one.
  std::string fd = std::to_string(fds[1]);
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> argv{"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // With this copy closed, a server that dies early gives end of file at once instead of a
  // 10-second wait.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("Xvfb no arrancó");
  }
  pid_ = pid;
  std::string num;
  char c;
  // The 10-second limit applies to each byte; "42" and a newline give the display ":42".
  pollfd pf{fds[0], POLLIN, 0};
  while (poll(&pf, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') num += c;
  close(fds[0]);
  if (num.empty()) throw std::runtime_error("Xvfb no dio su pantalla");
  display_ = ":" + num;
  setenv("DISPLAY", display_.c_str(), 1);
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

TempHome::TempHome() {
  if (const char* h = std::getenv("HOME")) old_home_ = h;
  // The flag tells an unset APPDATA from an empty one, so the destructor knows whether to restore
  // or remove it.
  if (const char* a = std::getenv("APPDATA")) {
    old_appdata_ = a;
    had_appdata_ = true;
  }
  setenv("HOME", dir_.path().c_str(), 1);
  setenv("APPDATA", (dir_.path() / "AppData").c_str(), 1);
}

TempHome::~TempHome() {
  setenv("HOME", old_home_.c_str(), 1);
  if (had_appdata_) setenv("APPDATA", old_appdata_.c_str(), 1);
  else unsetenv("APPDATA");
}

void screenshot(const std::string& name) {
  // The result is dropped, so a failed capture does not fail the test.
  run({"import", "-window", "root", (artifacts_dir() / name).string()});
}

fs::path fixture(const std::string& name) { return fs::path(VARLINDE_SOURCE_DIR) / "tests" / "fixtures" / name; }

fs::path artifacts_dir() {
  fs::path p = fs::path(VARLINDE_BINARY_DIR) / "artifacts";
  fs::create_directories(p);
  return p;
}

}  // namespace testsupport
