#pragma once
// The files the reader tests read, written by outside programs (LibreOffice,
// pandoc, Ghostscript, reportlab, Pillow). LibreOffice is slow and every test
// runs in its own process, so the generator runs once per build: its output
// is kept under the build folder, keyed by the generator's content, and made
// under a file lock so parallel tests wait for one run.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "support/support.h"

namespace testsupport {

inline std::filesystem::path matching_fixtures() {
  namespace fs = std::filesystem;
  static const fs::path dir = [] {
    const fs::path script = fs::path(VARLINDE_SOURCE_DIR) / "tests/matching/make_fixtures.py";
    const std::string key = std::to_string(std::hash<std::string>{}(read_file(script)));
    const fs::path base = fs::path(VARLINDE_BINARY_DIR) / "test-fixtures";
    fs::create_directories(base);
    const fs::path done = base / ("matching-" + key);
    if (fs::exists(done / "oracle.json")) return done;
    int fd = ::open((base / "matching.lock").c_str(), O_CREAT | O_RDWR, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) throw std::runtime_error("fixture lock");
    if (!fs::exists(done / "oracle.json")) {
      const fs::path tmp = base / ("matching-tmp-" + std::to_string(::getpid()));
      fs::remove_all(tmp);
      RunResult r = run({VARLINDE_PYTHON, script.string(), tmp.string()});
      if (r.status != 0) {
        ::close(fd);
        throw std::runtime_error("make_fixtures.py failed:\n" + r.err);
      }
      fs::remove_all(done);
      fs::rename(tmp, done);
    }
    ::close(fd);
    return done;
  }();
  return dir;
}

inline std::filesystem::path mfix(const std::string& name) { return matching_fixtures() / name; }

}  // namespace testsupport
