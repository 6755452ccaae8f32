/*
 * Checks which command-line argument counts as a project file, how a window is sized to the
 * screen, and where resources are looked for. The geometry is tested first as plain arithmetic and
 * then on a real Tk window under a virtual display. The argument test moves the current folder and
 * HOME, which belong to the whole process.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "shell/window_fit.h"
#include "support/support.h"
#include "tk/tk.h"

using testsupport::TempDir;
namespace fs = std::filesystem;

TEST(Startup, ProjectArgumentRule) {
  TempDir d;
  testsupport::write_file(d / "Proyecto.ZR", "{}");
  testsupport::write_file(d / "b.zr", "{}");
  testsupport::write_file(d / "notas.txt", "x");
  fs::create_directory(d / "carpeta.zr");
  const std::string abs = (d / "Proyecto.ZR").string(), b = (d / "b.zr").string();
  // Bare and relative arguments resolve against the current folder and "~" against HOME, so both
  // point at `d`; the old folder comes back before `d` is destroyed.
  fs::path old = fs::current_path();
  fs::current_path(d.path());
  setenv("HOME", d.path().c_str(), 1);
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> want;
  } cases[] = {
      {{"\"" + abs + "\""}, abs},                 // quoted, upper-case extension
      {{"Proyecto.ZR"}, abs},                     // bare name in the current folder, made absolute
      {{"notas.txt", b}, b},                      // a non-project argument first
      {{b, abs}, b},                              // two project files: the first wins
      {{"falta.zr"}, std::nullopt},               // missing
      {{"carpeta.zr"}, std::nullopt},             // a folder, not a file
      {{"~/b.zr"}, b},                            // home expansion
      {{"./sub/../b.zr"}, b},                     // normalised
      {{"b.zr/"}, b},                             // normalised: no trailing separator
      {{"\"\""}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = shell::find_project_argument(c.args);
    if (c.want) {
      ASSERT_TRUE(got) << c.args[0];
      EXPECT_EQ(got->string(), *c.want) << c.args[0];
    } else {
      EXPECT_FALSE(got) << c.args[0];
    }
  }
  fs::current_path(old);
}

TEST(Startup, FitGeometryTable) {
  struct Case {
    int sw, sh, pw, ph, mw, mh, marw, marh;
    const char* want;
  } cases[] = {
      {1439, 900, 1280, 760, 980, 620, 36, 72, "1280x760+79+70"},
      {1366, 768, 1280, 760, 980, 620, 36, 72, "1280x696+43+36"},
      {800, 600, 1280, 760, 980, 620, 36, 72, "764x528+18+36"},
      {20, 30, 1280, 760, 980, 620, 36, 72, "1x1+9+14"},
      {1920, 1080, 1120, 760, 820, 460, 36, 72, "1120x760+400+160"},
      {1366, 768, 980, 700, 760, 430, 36, 72, "980x696+193+36"},
  };
  // The expected size is the smaller of the wanted size and the screen less its margin, at least
  // 1, then centred rounding down: 768 - 72 = 696 high, (768 - 696) / 2 = 36 down. The minimum
  // size gives way: 800 - 36 = 764 stands although it is below 980.
  for (const auto& c : cases)
    EXPECT_EQ(shell::fit_geometry(c.sw, c.sh, c.pw, c.ph, c.mw, c.mh, c.marw, c.marh).text(), c.want) << c.want;
}

TEST(Startup, FitsARealWindowUnderX) {
  // The X server starts before the interpreter, because Tk needs a display from the start, and is
  // destroyed after it.
  testsupport::Xvfb x(1366, 768);
  tk::Interp in;
  auto g = shell::_fit_tk_window(in, ".", 1280, 760, 980, 620, 36, 72);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->text(), "1280x696+43+36");
  in.update();
  EXPECT_EQ(in.call({"wm", "geometry", "."}), "1280x696+43+36");
  // A window that does not exist: nothing set, no failure raised.
  EXPECT_FALSE(shell::_fit_tk_window(in, ".nada", 100, 100));
}

TEST(Startup, ResourcePathIsBelowTheProgramFolder) {
  unsetenv("VARLINDE_ASSETS");
  EXPECT_EQ(shell::resource_path({"assets", "logo.png"}), shell::BASE_DIR() / "assets" / "logo.png");
}
