// The program runner behind the old-format readers.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/legacy_office.h"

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
