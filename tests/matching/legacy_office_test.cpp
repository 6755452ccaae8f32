// The program runner behind the old-format readers.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "matching/fixtures.h"
#include "matching/text_read.h"
#include "platform/legacy_office.h"
#include "support/support.h"

namespace fs = std::filesystem;

using namespace std::chrono_literals;

TEST(ProgramRunner, OutputLimitAndMissingProgram) {
  auto r = platform::run_program({"printf", "%s|", "a b", "--", "-x"}, 5s);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "a b|--|-x|");  // words stay words: no shell splits or expands them
  const auto t0 = std::chrono::steady_clock::now();
  r = platform::run_program({"sleep", "30"}, 300ms);
  EXPECT_TRUE(r.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  r = platform::run_program({"varlinde-no-such-program"}, 1s);
  EXPECT_FALSE(r.started);
  r = platform::run_program({"sh", "-c", "head -c 300000 /dev/zero; exit 3"}, 5s);
  EXPECT_EQ(r.out.size(), 300000u);
  EXPECT_EQ(r.exit_status, 3);
}

namespace {

// Whether process pid has ended: gone, or a zombie left to a parent that
// does not reap (as in a container without an init).
bool ended(const std::string& pid) {
  const std::string stat = testsupport::read_file("/proc/" + pid + "/stat");
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

}  // namespace

// One deadline covers a helper's whole life, its output and its end: a
// helper that sleeps, that closes its output and goes on, that floods it, or
// that leaves a process of its own holding the output, ends within it, and
// nothing it started is left running.
TEST(ProgramRunner, EveryHelperEndsWithinItsDeadlineAndLeavesNothing) {
  testsupport::TempDir d;
  struct Case {
    const char* name;
    std::string script;
    bool timed_out, flooded;
  };
  const std::string pids = (d / "pids").string();
  const Case cases[] = {
      {"duerme", "echo $$ > " + pids + "\nsleep 30\n", true, false},
      {"cierra", "echo $$ > " + pids + "\nexec >&-\nsleep 30\n", true, false},
      {"inunda", "echo $$ > " + pids + "\nexec cat /dev/zero\n", false, true},
      // Ends at once, but what it started keeps the output open.
      {"hereda", "sleep 30 &\necho $$ $! > " + pids + "\necho hecho\nexit 0\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pids);
    const fs::path script = d / c.name;
    testsupport::write_file(script, "#!/bin/sh\n" + c.script);
    fs::permissions(script, fs::perms::owner_all);
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = platform::run_program({script.string()}, 4s);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.timed_out, c.timed_out);
    EXPECT_EQ(r.output_exceeded, c.flooded);
    EXPECT_LE(r.out.size(), platform::kHelperOutput);
    if (!c.timed_out && !c.flooded) {
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_EQ(r.out, "hecho\n");
    } else {
      EXPECT_EQ(r.exit_status, -1);
    }
    std::istringstream started(testsupport::read_file(pids));
    std::string pid;
    int n = 0;
    for (; started >> pid; ++n) {
      bool gone = false;
      for (int i = 0; i < 100 && !(gone = ended(pid)); ++i) std::this_thread::sleep_for(20ms);
      EXPECT_TRUE(gone) << pid;
    }
    EXPECT_GE(n, 1);
  }
}

// A helper that allocates without end is stopped by its address-space limit,
// long before its time limit, and its read fails with the fixed message.
TEST(ProgramRunner, AddressSpaceLimitStopsAHelper) {
  const char* hog = "a=[]\nwhile True: a.append(bytearray(1 << 24))\n";
  const auto t0 = std::chrono::steady_clock::now();
  auto r = platform::run_program({"/usr/bin/python3", "-c", hog}, 60s, std::uint64_t{256} << 20);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_NE(r.exit_status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  EXPECT_LT(ru.ru_maxrss, 1L << 20);  // kilobytes: under 1 GB at its peak

  // The fixtures are made (by outside programs) before PATH holds only the fakes.
  const fs::path long_doc = testsupport::mfix("long.doc");
  testsupport::TempDir bin;
  for (const char* name : {"antiword", "catdoc"}) {
    testsupport::write_file(bin / name, std::string("#!/bin/sh\nexec /usr/bin/python3 -c '") + hog + "'\n");
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", bin.path().c_str(), 1);
  const matching::ReadResult doc = matching::_smart_read_file_text(long_doc);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(doc.error,
            "No se pudo leer el DOC antiguo. Se requiere Microsoft Word o un lector compatible para este formato.");
  getrusage(RUSAGE_CHILDREN, &ru);
  EXPECT_LT(ru.ru_maxrss, 1L << 21);
}
