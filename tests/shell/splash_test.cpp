// The splash screen on a real X server, its timers driven by a scripted
// clock: particles from the logo's alpha (Pillow as the resampling oracle),
// the hand-over on the 160th progress step and the password check 100 ms later.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <queue>

#include <nlohmann/json.hpp>

#include "shell/splash.h"
#include "support/support.h"
#include "tk/tk.h"

namespace fs = std::filesystem;

namespace {

// Virtual time: jobs run in order of due time, each one's real duration
// measured with Tk's redraw included, grouped by the delay it was asked with.
class ScriptedClock : public shell::SplashTimer {
 public:
  explicit ScriptedClock(tk::Interp& in) : in_(in) {}
  void after(int ms, std::function<void()> fn) override { jobs_.push({now + ms, seq_++, ms, std::move(fn)}); }
  // Runs until no job is left or `until` passes.
  void run(long until = 1 << 30) {
    while (!jobs_.empty() && jobs_.top().due <= until) {
      Job j = jobs_.top();
      jobs_.pop();
      now = j.due;
      auto t0 = std::chrono::steady_clock::now();
      j.fn();
      in_.update_idletasks();
      step_ms[j.delay].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  long now = 0;
  std::map<int, std::vector<double>> step_ms;

 private:
  struct Job {
    long due, seq;
    int delay;
    std::function<void()> fn;
    bool operator<(const Job& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };
  tk::Interp& in_;
  std::priority_queue<Job> jobs_;
  long seq_ = 0;
};

// Pillow's bicubic 180 x 180 alpha of a logo, as a JSON list of rows.
std::vector<std::vector<int>> pillow_alpha(const fs::path& logo) {
  auto r = testsupport::python(
      "import json, sys\nfrom PIL import Image\n"
      "im = Image.open(sys.argv[1]).convert('RGBA').resize((180, 180), Image.BICUBIC)\n"
      "a = im.getchannel('A')\nprint(json.dumps([[a.getpixel((x, y)) for x in range(180)] for y in range(180)]))",
      {logo.string()});
  if (r.status != 0) throw std::runtime_error(r.err);
  return nlohmann::json::parse(r.out).get<std::vector<std::vector<int>>>();
}

std::string median_max(std::vector<double> v) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  char buf[64];
  std::snprintf(buf, sizeof buf, "median %.2f ms, max %.2f ms (%zu steps)", v[v.size() / 2], v.back(), v.size());
  return buf;
}

struct AssetsDir {
  testsupport::TempDir dir;
  std::string old;
  explicit AssetsDir(const fs::path& logo) {
    fs::create_directories(dir.path());
    fs::copy_file(logo, dir / "logo.png");
    if (const char* a = std::getenv("VARLINDE_ASSETS")) old = a;
    setenv("VARLINDE_ASSETS", dir.path().c_str(), 1);
  }
  ~AssetsDir() { setenv("VARLINDE_ASSETS", old.c_str(), 1); }
};

}  // namespace

TEST(Splash, BicubicAlphaMatchesPillow) {
  testsupport::TempDir d;
  // A small logo enlarged (hard edges, a faint square under the threshold)
  // and the program's own logo reduced.
  auto made = testsupport::python(
      "import sys\nfrom PIL import Image, ImageDraw\n"
      "im = Image.new('RGBA', (61, 47), (0, 0, 0, 0)); d = ImageDraw.Draw(im)\n"
      "d.ellipse((5, 4, 40, 39), fill=(200, 30, 30, 255)); d.rectangle((44, 6, 58, 40), fill=(0, 0, 0, 15))\n"
      "d.polygon([(2, 44), (30, 30), (58, 45)], fill=(9, 9, 9, 120))\n"
      "im.save(sys.argv[1])",
      {(d / "small.png").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  for (const fs::path& logo : {d / "small.png", fs::path(VARLINDE_SOURCE_DIR) / "assets" / "logo.png"}) {
    const auto want = pillow_alpha(logo);
    auto r = testsupport::python(
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGBA')\n"
        "print(im.width, im.height); sys.stdout.write(' '.join(str(v) for v in im.getchannel('A').getdata()))",
        {logo.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    int w = 0, h = 0, pos = 0;
    std::sscanf(r.out.c_str(), "%d %d%n", &w, &h, &pos);
    std::vector<std::uint8_t> alpha;
    for (const char* p = r.out.c_str() + pos; *p;) {
      char* end;
      long v = std::strtol(p, &end, 10);
      if (end == p) break;
      alpha.push_back(std::uint8_t(v));
      p = end;
    }
    ASSERT_EQ(alpha.size(), size_t(w) * h);
    const auto got = shell::bicubic_alpha(alpha, w, h, 180, 180);
    int differ = 0;
    for (int y = 0; y < 180; ++y)
      for (int x = 0; x < 180; ++x) differ += got[size_t(y) * 180 + x] != want[y][x];
    EXPECT_EQ(differ, 0) << logo;
  }
}

TEST(Splash, ParticlesStepsAndHandOver) {
  testsupport::TempDir d;
  auto made = testsupport::python(
      "import sys\nfrom PIL import Image, ImageDraw\n"
      "im = Image.new('RGBA', (90, 90), (0, 0, 0, 0)); d = ImageDraw.Draw(im)\n"
      "d.ellipse((10, 10, 80, 80), fill=(255, 255, 255, 255)); d.rectangle((0, 0, 20, 20), fill=(0, 0, 0, 12))\n"
      "im.save(sys.argv[1])",
      {(d / "logo.png").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  AssetsDir assets(d / "logo.png");
  const auto alpha = pillow_alpha(d / "logo.png");
  std::vector<std::pair<int, int>> want_targets;
  for (int y = 0; y < 180; y += 4)
    for (int x = 0; x < 180; x += 4)
      if (alpha[y][x] > 20) want_targets.push_back({90 + x, 140 + y});
  ASSERT_GT(want_targets.size(), 100u);
  ASSERT_LT(want_targets.size(), 2025u);

  testsupport::Xvfb x(1920, 1080);
  tk::Interp in;
  auto clock = std::make_shared<ScriptedClock>(in);
  long checked_at = -1;
  bool main_window_built = true;
  shell::SplashScreen splash(in, ".", [&]() -> std::function<void()> {
    if (!main_window_built) return {};
    return [&] { checked_at = clock->now; };
  }, clock);
  in.update();

  // The root is hidden while the splash shows, frameless and centred.
  EXPECT_EQ(in.call({"wm", "state", "."}), "withdrawn");
  EXPECT_EQ(in.call({"wm", "overrideredirect", splash.top}), "1");
  EXPECT_EQ(in.call({"wm", "geometry", splash.top}), "720x500+600+290");
  ASSERT_EQ(splash.particles.size(), want_targets.size());
  for (size_t i = 0; i < want_targets.size(); ++i) {
    EXPECT_EQ(splash.particles[i].target_x, want_targets[i].first);
    EXPECT_EQ(splash.particles[i].target_y, want_targets[i].second);
  }
  EXPECT_EQ(splash.progress_value, 202);

  // The slide's last step leaves the logo 152 px right and 133 px up, with its streaks.
  clock->run(3000);
  ASSERT_TRUE(splash.speed_effect_done);
  EXPECT_EQ(splash.trails.size(), splash.particles.size());
  const auto& p0 = splash.particles.front();
  EXPECT_EQ(in.call({splash.canvas, "coords", p0.id}),
            std::to_string(p0.target_x + 152) + ".0 " + std::to_string(p0.target_y - 133) + ".0 " +
                std::to_string(p0.target_x + 155) + ".0 " + std::to_string(p0.target_y - 130) + ".0");
  EXPECT_EQ(in.call({splash.canvas, "find", "withtag", splash.trails.front()}), splash.trails.front());
  EXPECT_FALSE(splash.closed);

  // The 160th progress step (at 159 x 40 ms) closes; the check follows 100 ms later.
  clock->run(6359);
  EXPECT_FALSE(splash.closed);
  EXPECT_EQ(in.call({"wm", "state", "."}), "withdrawn");
  clock->run(6360);
  EXPECT_TRUE(splash.closed);
  EXPECT_EQ(splash.progress_value, 520);
  EXPECT_FALSE(in.widget_exists(splash.top));
  EXPECT_EQ(in.call({"wm", "state", "."}), "normal");
  EXPECT_EQ(checked_at, -1);
  clock->run();
  EXPECT_EQ(checked_at, 6460);
  EXPECT_EQ(clock->step_ms[40].size(), 159u);

  std::printf("splash steps with %zu particles (interval: 16 ms easing, 18 ms slide, 40 ms bar):\n"
              "  easing %s\n  slide  %s\n  bar    %s\n",
              splash.particles.size(), median_max(clock->step_ms[16]).c_str(),
              median_max([&] {
                std::vector<double> v;
                for (auto& [ms, d] : clock->step_ms)
                  if (ms % 18 == 0) v.insert(v.end(), d.begin(), d.end());  // 0, 18 ... 342
                return v;
              }()).c_str(),
              median_max(clock->step_ms[40]).c_str());

  // Without a main window the closing shows the root and schedules no check.
  in.call({"wm", "withdraw", "."});
  main_window_built = false;
  auto clock2 = std::make_shared<ScriptedClock>(in);
  checked_at = -1;
  shell::SplashScreen again(in, ".", [&]() -> std::function<void()> {
    if (!main_window_built) return {};
    return [&] { checked_at = 1; };
  }, clock2);
  clock2->run();
  EXPECT_TRUE(again.closed);
  EXPECT_EQ(in.call({"wm", "state", "."}), "normal");
  EXPECT_EQ(checked_at, -1);
}

TEST(Splash, AMissingLogoFailsTheConstruction) {
  testsupport::TempDir d;
  testsupport::write_file(d / "logo.png", "no es una imagen");
  AssetsDir assets(d / "logo.png");
  testsupport::Xvfb x(800, 600);
  tk::Interp in;
  EXPECT_THROW(shell::SplashScreen(in, ".", {}), std::runtime_error);
}
