#pragma once
// Showing the window's boxes for real and measuring them while they are
// open, with or without a window manager.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/support.h"
#include "tk/long_box.h"
#include "tk/prompts.h"
#include "tk/tk.h"

extern char** environ;

namespace boxtest {

// openbox on the display the test set, stopped with the object.
class WindowManager {
 public:
  WindowManager() {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    if (posix_spawnp(&pid_, "openbox", &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    bool managed = false;
    for (int i = 0; i < 200 && !managed && pid_ > 0; ++i) {
      managed = testsupport::run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") !=
                std::string::npos;
      if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(managed) << "openbox no arrancó";
  }
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

 private:
  pid_t pid_ = -1;
};

struct Seen {
  std::string message;
  bool long_box = false;
  int x = 0, y = 0, w = 0, h = 0;              // the box
  int ok_x = 0, ok_y = 0, ok_w = 0, ok_h = 0;  // its "OK"
  bool ok_viewable = false;
  bool tail_viewable = true;  // the closing text, where the box has one
  int tail_bottom = 0;
  double shown_fraction = 1;  // of the scrolled text, what is in view
};

// Answers questions from the script, but shows every other box for real,
// measures it once it is up and closes it (a long box by Return or Escape,
// in turn, as a user would).
struct RealBoxes : tk::ScriptedPrompts {
  tk::Interp& in;
  std::shared_ptr<tk::Prompts> real;
  std::vector<Seen> seen;
  int closed_by_key = 0;
  std::string screenshot_name;  // set: every box measured is also kept as a screenshot
  explicit RealBoxes(tk::Interp& i) : in(i), real(tk::make_tk_prompts(i)) {}

  int n(const char* what, const std::string& w) { return std::stoi(in.call({"winfo", what, w})); }

  void measure(Seen s, const std::string& box, const std::string& ok, const std::string& text,
               const std::function<void()>& close) {
    s.x = n("rootx", box), s.y = n("rooty", box), s.w = n("width", box), s.h = n("height", box);
    s.ok_x = n("rootx", ok), s.ok_y = n("rooty", ok), s.ok_w = n("width", ok), s.ok_h = n("height", ok);
    s.ok_viewable = in.call({"winfo", "viewable", ok}) == "1";
    if (const std::string tail = box + ".f.tail"; in.call({"winfo", "exists", tail}) == "1") {
      s.tail_viewable = in.call({"winfo", "viewable", tail}) == "1";
      s.tail_bottom = n("rooty", tail) + n("height", tail);
    }
    if (!text.empty()) s.shown_fraction = std::stod(in.split_list(in.call({text, "yview"})).at(1));
    seen.push_back(s);
    if (!screenshot_name.empty()) testsupport::screenshot(screenshot_name + "_" + std::to_string(seen.size()) + ".png");
    close();
  }
  // Waits for the window to be mapped and settled, then measures it.
  void when_up(const std::function<std::string()>& find, const std::function<void(const std::string&)>& then,
               int tries = 100) {
    in.after(100, [this, find, then, tries] {
      const std::string w = find();
      if (!w.empty() && in.call({"winfo", "exists", w}) == "1" && in.call({"winfo", "viewable", w}) == "1") {
        in.after(300, [then, w] { then(w); });
        return;
      }
      if (tries > 0) when_up(find, then, tries - 1);
    });
  }
  void plain(const std::string& m) {
    when_up([] { return std::string(".__tk__messagebox"); }, [this, m](const std::string& box) {
      measure({m}, box, box + ".ok", "", [this, box] { in.call({box + ".ok", "invoke"}); });
    });
  }
  void info(const std::string& t, const std::string& m, const std::string& p) override {
    ScriptedPrompts::info(t, m, p);
    plain(m);
    real->info(t, m, p);
  }
  void warning(const std::string& t, const std::string& m, const std::string& p) override {
    ScriptedPrompts::warning(t, m, p);
    plain(m);
    real->warning(t, m, p);
  }
  void error(const std::string& t, const std::string& m, const std::string& p) override {
    ScriptedPrompts::error(t, m, p);
    plain(m);
    real->error(t, m, p);
  }
  void long_box(const std::string& kind, const std::string& t, const std::string& head, const std::string& list,
                const std::string& tail, const std::string& p) override {
    const std::string m = head + list + tail;
    shown.push_back({kind, t, m});
    when_up([] { return tk::long_box_shown(); }, [this, m](const std::string& box) {
      Seen s{m};
      s.long_box = true;
      const char* key = closed_by_key++ % 2 == 0 ? "<Return>" : "<Escape>";
      measure(s, box, box + ".f.ok", box + ".f.area.t", [this, box, key] {
        // Keys reach the focus, which a display without a window manager
        // gives to no one until asked.
        in.call({"focus", "-force", box + ".f.ok"});
        in.call({"event", "generate", box + ".f.ok", key});
        // A key that did not close it fails the test, not the run.
        in.after(1000, [this, box, key] {
          if (in.call({"winfo", "exists", box}) == "1") {
            ADD_FAILURE() << key << " no cerró el cuadro";
            in.call({box + ".f.ok", "invoke"});
          }
        });
      });
    });
    real->long_box(kind, t, head, list, tail, p);
  }
};

// The whole box on the screen, its "OK" visible inside it.
inline void expect_on_screen(const Seen& b, int screen_w, int screen_h) {
  EXPECT_GE(b.x, 0);
  EXPECT_GE(b.y, 0);
  EXPECT_LE(b.x + b.w, screen_w);
  EXPECT_LE(b.y + b.h, screen_h);
  EXPECT_TRUE(b.ok_viewable);
  EXPECT_TRUE(b.tail_viewable);
  EXPECT_LE(b.tail_bottom, b.ok_y);
  EXPECT_GE(b.ok_y, b.y);
  EXPECT_GE(b.ok_h, 20);
  EXPECT_LE(b.ok_y + b.ok_h, std::min(b.y + b.h, screen_h));
  EXPECT_LE(b.ok_x + b.ok_w, std::min(b.x + b.w, screen_w));
}

}  // namespace boxtest
