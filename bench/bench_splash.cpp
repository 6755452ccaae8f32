// Splash screen benchmark: every step of the easing, the slide and the bar
// run on a real X server, each timed with Tk's redraw included, beside the
// interval it has to fit. Writes the particles' targets to TARGETS so a
// peer can do the same work.
// usage: bench_splash TARGETS   (DISPLAY set; assets/logo.png beside the program or VARLINDE_ASSETS)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <queue>

#include "shell/splash.h"
#include "tk/tk.h"

namespace {

class Clock : public shell::SplashTimer {
 public:
  explicit Clock(tk::Interp& in) : in_(in) {}
  void after(int ms, std::function<void()> fn) override { jobs_.push({now + ms, seq_++, ms, std::move(fn)}); }
  void run() {
    while (!jobs_.empty()) {
      Job j = jobs_.top();
      jobs_.pop();
      now = j.due;
      auto t0 = std::chrono::steady_clock::now();
      j.fn();
      in_.update_idletasks();
      in_.call({"update"});
      ms[j.delay % 18 == 0 ? 18 : j.delay].push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  long now = 0;
  std::map<int, std::vector<double>> ms;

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TARGETS\n", argv[0]);
    return 2;
  }
  tk::Interp in;
  auto clock = std::make_shared<Clock>(in);
  shell::SplashScreen splash(in, ".", {}, clock);
  clock->run();
  std::ofstream out(argv[1]);
  for (const auto& p : splash.particles) out << p.target_x << " " << p.target_y << "\n";
  const std::pair<int, const char*> kinds[] = {{16, "easing"}, {18, "slide"}, {40, "bar"}};
  std::printf("particles %zu\n", splash.particles.size());
  for (const auto& [interval, name] : kinds) {
    auto v = clock->ms[interval];
    std::sort(v.begin(), v.end());
    if (v.empty()) continue;
    std::printf("%s steps %zu median_ms %.2f max_ms %.2f interval_ms %d\n", name, v.size(), v[v.size() / 2],
                v.back(), interval);
  }
  return 0;
}
