#pragma once
// Files written by outside programs (openpyxl, LibreOffice, pandoc,
// Ghostscript...) through a generator script. LibreOffice is slow and every
// test runs in its own process, so each generator runs once per build: its
// output is kept under the build folder, keyed by the script's content, and
// made under a file lock so parallel tests wait for one run. The script
// writes into the folder it is given and ends with "oracle.json".
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "support/support.h"

namespace testsupport {

inline std::filesystem::path generated_fixtures(const std::string& name, const std::filesystem::path& script) {
  namespace fs = std::filesystem;
  const std::string key = std::to_string(std::hash<std::string>{}(read_file(script)));
  const fs::path base = fs::path(VARLINDE_BINARY_DIR) / "test-fixtures";
  fs::create_directories(base);
  const fs::path done = base / (name + "-" + key);
  if (fs::exists(done / "oracle.json")) return done;
  int fd = ::open((base / (name + ".lock")).c_str(), O_CREAT | O_RDWR, 0644);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) throw std::runtime_error("fixture lock");
  if (!fs::exists(done / "oracle.json")) {
    const fs::path tmp = base / (name + "-tmp-" + std::to_string(::getpid()));
    fs::remove_all(tmp);
    RunResult r = run({VARLINDE_PYTHON, script.string(), tmp.string()});
    if (r.status != 0) {
      ::close(fd);
      throw std::runtime_error(script.filename().string() + " failed:\n" + r.err);
    }
    fs::remove_all(done);
    fs::rename(tmp, done);
  }
  ::close(fd);
  return done;
}

}  // namespace testsupport
