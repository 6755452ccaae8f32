#pragma once
// Small helpers shared by the test suites: temporary folders, running outside
// programs (oracles, peers) with an argument vector, reading files.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh folder removed again when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct RunResult {
  int status = -1;  // exit code, or -1 when the program could not run
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs argv[0] (looked up on PATH) with the arguments, feeding `input` to its
// standard input. No shell is involved.
RunResult run(const std::vector<std::string>& argv, const std::string& input = "");

// Runs a Python snippet with Debian's interpreter (the one that has the
// packaged modules), passing extra arguments as sys.argv[1:].
RunResult python(const std::string& code, const std::vector<std::string>& args = {},
                 const std::string& input = "");

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& bytes);

// A private X server of the given size, stopped with the object. Sets DISPLAY.
class Xvfb {
 public:
  Xvfb(int width, int height);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }

 private:
  int pid_ = -1;
  std::string display_;
};

// Points HOME and APPDATA at a fresh folder for the test's life.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const fs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string old_home_, old_appdata_;
  bool had_appdata_ = false;
};

// Takes a screenshot of the whole display into the artefacts folder.
void screenshot(const std::string& name);

// A tmpfs of `bytes` mounted for the object's life (the tests run as root),
// for writes that meet a full disk: the one full-disk fixture of the suites.
// Put the files a test needs there, then fill() it.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  const fs::path& path() const { return dir_.path(); }
  fs::path operator/(const std::string& name) const { return dir_.path() / name; }
  // Takes every free byte with a file of its own.
  void fill();
  // The names in the disk's folder apart from that filler, sorted (a failed
  // write must leave no temporary file among them).
  std::vector<std::string> names() const;

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// Runs body in a forked child (hostile inputs: a crash or a hang there does
// not take the test binary along). The child's exit code, or -signal; killed
// after timeout_s seconds. peak_kb: the child's peak resident memory.
struct ChildResult {
  int status = 0;
  long peak_kb = 0;
};
ChildResult in_child(const std::function<int()>& body, unsigned timeout_s = 60, unsigned long long max_bytes = 0);

// tests/fixtures/<name>
fs::path fixture(const std::string& name);
// Folder for files a test keeps for people to look at (screenshots).
fs::path artifacts_dir();

}  // namespace testsupport
