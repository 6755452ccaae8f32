// The start-up road as a real process on a real X server: the splash, then
// the main window (its title is a blank), then the start-up password dialog.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "shell/security.h"
#include "shell/settings.h"
#include "support/support.h"

extern char** environ;

namespace {

bool window_named(const std::string& name) {
  auto r = testsupport::run({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"});
  return r.status == 0 && !r.out.empty();
}

}  // namespace

TEST(StartupRoad, SplashThenMainWindowThenPasswordDialog) {
  testsupport::TempHome home;
  testsupport::Xvfb x(1920, 1080);
  shell::Settings st = shell::load_settings();
  st["from_email"] = "ana@example.com";
  shell::save_settings(shell::APP_NAME, st);
  ASSERT_TRUE(shell::save_security_settings(true, "clave", std::string("ana@example.com")).first);

  const std::string program = std::string(VARLINDE_BINARY_DIR) + "/varlinde";
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  const auto t0 = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };

  bool main_seen_early = false;
  double login_at = -1;
  while (seconds() < 20) {
    if (window_named("Acceso protegido")) {
      login_at = seconds();
      break;
    }
    if (seconds() < 5.5 && window_named(" ")) main_seen_early = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const bool main_visible = window_named(" ");
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);

  EXPECT_FALSE(main_seen_early);  // the root stays hidden behind the splash
  ASSERT_GT(login_at, 0) << "no password dialog";
  EXPECT_GE(login_at, 6.36);  // the bar's 160 steps come first
  EXPECT_TRUE(main_visible);
}

TEST(StartupRoad, ADeeplyNestedSettingsFileStartsAsAnEmptyOne) {
  testsupport::TempHome home;
  testsupport::Xvfb x(1920, 1080);
  // One member 70,000 levels deep, behind the protection switch: the store
  // reads as empty, so the program starts without asking for a password.
  std::string deep = "{\"security_enabled\": true, \"x\": ";
  for (int i = 0; i < 70000; ++i) deep += "{\"a\": ";
  deep += "1" + std::string(70001, '}');
  testsupport::write_file(shell::settings_path(), deep);

  const std::string program = std::string(VARLINDE_BINARY_DIR) + "/varlinde";
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  const auto t0 = std::chrono::steady_clock::now();
  int status = 0;
  bool ended = false, main_visible = false;
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20) && !main_visible) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    main_visible = window_named(" ");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The password dialog would follow the main window at once.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const bool asked = window_named("Acceso protegido");
  if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
  if (!ended) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_FALSE(ended) << "ended with status " << status;
  EXPECT_TRUE(main_visible);
  EXPECT_FALSE(asked);
}
