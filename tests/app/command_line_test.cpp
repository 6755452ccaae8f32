// The program's two ways of starting, run as a real process.
#include <gtest/gtest.h>

#include "support/support.h"

namespace {

std::string program() { return std::string(VARLINDE_BINARY_DIR) + "/varlinde"; }

}  // namespace

// Without a display Tk cannot start, so a run that stays alive must be the
// designer path; one that fails at once tried the main window.
TEST(CommandLine, ProjectFileGoesToTheDesignerAndNoTkWindow) {
  testsupport::TempHome home;
  testsupport::TempDir d;
  testsupport::write_file(d / "X.ZR", "{}");
  const std::string quoted = "\"" + (d / "X.ZR").string() + "\"";
  auto designer = testsupport::run({"env", "-u", "DISPLAY", "QT_QPA_PLATFORM=offscreen", "timeout", "5", program(),
                                    quoted});
  EXPECT_EQ(designer.status, 124) << designer.err;  // still running when the time-out ended it
  EXPECT_EQ(designer.err.find("Tk no pudo iniciarse"), std::string::npos);

  auto main_window = testsupport::run({"env", "-u", "DISPLAY", "timeout", "5", program(), (d / "falta.zr").string()});
  EXPECT_EQ(main_window.status, 1);
  EXPECT_NE(main_window.err.find("Tk no pudo iniciarse"), std::string::npos) << main_window.err;
}
