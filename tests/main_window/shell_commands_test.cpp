// The sidebar's "Descargar plantilla" and the dialogs it opens from the main window.
#include <gtest/gtest.h>

#include <cstdlib>

#include "window_fixture.h"

namespace fs = std::filesystem;

TEST(ShellCommands, DownloadTemplateReportsWhereItWentOrWhy) {
  MainWindowFixture f;
  // No "Downloads" folder: the error box with the failure alone, nothing made.
  f.w->download_template();
  ASSERT_NE(f.prompts->last("error"), nullptr);
  EXPECT_EQ(f.prompts->last("error")->title, "Error");
  EXPECT_FALSE(fs::exists(f.home.path() / "Downloads"));

  // From here the folder exists, so the same command in the same window must now succeed.
  fs::create_directories(f.home.path() / "Downloads");
  // The plain name and "(1)" are both taken, so the search for a free name has to step past two
  // files and settle on "(2)".
  testsupport::write_file(f.home.path() / "Downloads" / "Plantilla_datos.xlsx", "x");
  testsupport::write_file(f.home.path() / "Downloads" / "Plantilla_datos (1).xlsx", "x");
  f.w->download_template();
  ASSERT_NE(f.prompts->last("info"), nullptr);
  const fs::path want = f.home.path() / "Downloads" / "Plantilla_datos (2).xlsx";
  EXPECT_EQ(f.prompts->last("info")->title, "Listo");
  EXPECT_EQ(f.prompts->last("info")->message, "Plantilla guardada en:\n" + want.string());
  EXPECT_TRUE(fs::exists(want));
  // The one-letter content is still there, so the existing file was not overwritten.
  EXPECT_EQ(testsupport::read_file(f.home.path() / "Downloads" / "Plantilla_datos.xlsx"), "x");
}

TEST(ShellCommands, SidebarOpensSecuritySupportAndAbout) {
  MainWindowFixture f;
  struct Case {
    std::string button, title;
  } cases[] = {{f.w->btn_security, "Seguridad"}, {f.w->btn_support, "Soporte Varlinde"},
               {f.w->btn_about, "Acerca de Varlinde"}};
  for (const auto& c : cases) {
    f.in.call({c.button, "invoke"});
    // An opened dialog holds the grab, which gives its path without knowing how it was named. It
    // is destroyed at the end of the pass so that the next grab belongs to the next dialog.
    const std::string grab = f.in.call({"grab", "current"});
    ASSERT_FALSE(grab.empty()) << c.title;
    EXPECT_EQ(f.in.call({"wm", "title", grab}), c.title);
    f.in.call({"destroy", grab});
  }
}

TEST(ShellCommands, DownloadTemplateGoesToTheDesktopsDownloadsFolder) {
  MainWindowFixture f;
  const char* had_config = std::getenv("XDG_CONFIG_HOME");
  // The text is copied because unsetenv may invalidate what getenv returned; afterwards the
  // pointer serves only as a "was set" flag.
  const std::string old_config = had_config ? had_config : "";
  unsetenv("XDG_CONFIG_HOME");
  // A Spanish desktop: no "Downloads", the folder is "Descargas".
  fs::create_directories(f.home.path() / ".config");
  testsupport::write_file(f.home.path() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n");
  fs::create_directories(f.home.path() / "Descargas");
  f.w->download_template();
  // Restored before the assertions, since a failing ASSERT leaves the test at once.
  if (had_config) setenv("XDG_CONFIG_HOME", old_config.c_str(), 1);
  ASSERT_EQ(f.prompts->count("error"), 0u) << f.prompts->last("error")->message;
  const fs::path want = f.home.path() / "Descargas" / "Plantilla_datos.xlsx";
  EXPECT_EQ(f.prompts->last("info")->message, "Plantilla guardada en:\n" + want.string());
  EXPECT_TRUE(fs::exists(want));
  EXPECT_FALSE(fs::exists(f.home.path() / "Downloads"));
}
