// The program runner behind the old-format readers.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>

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
