#pragma once
// The animated start-up window: the logo assembled from particles, a
// diagonal slide with streaks, and a progress bar whose end hands over to
// the main window.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tk {
class Interp;
}

namespace shell {

// The splash's timers go through here, so tests can drive them with a
// clock of their own. The real one is Tk's `after`.
class SplashTimer {
 public:
  virtual ~SplashTimer() = default;
  virtual void after(int ms, std::function<void()> fn) = 0;
};

// Alpha of an RGBA image resized with bicubic resampling (the convolution
// with the cubic kernel a = -0.5, widened when shrinking, in 8-bit fixed
// point), rows top to bottom.
std::vector<std::uint8_t> bicubic_alpha(const std::vector<std::uint8_t>& alpha, int width, int height, int out_w,
                                        int out_h);

class SplashScreen {
 public:
  struct Particle {
    std::string id;
    double x, y;
    int target_x, target_y;
  };
  // What the closing reads from the root: the main window's password check,
  // or an empty function when the main window was not built.
  using PasswordCheck = std::function<std::function<void()>()>;

  // Hides `parent`, shows the splash and starts the animations. Throws when
  // the logo cannot be read.
  SplashScreen(tk::Interp& in, const std::string& parent, PasswordCheck main_window_check,
               std::shared_ptr<SplashTimer> timer = nullptr);
  ~SplashScreen();
  SplashScreen(const SplashScreen&) = delete;
  SplashScreen& operator=(const SplashScreen&) = delete;

  tk::Interp& in;
  std::string parent;
  std::string top;  // the splash window
  bool speed_effect_done = false;
  std::vector<std::string> trails;
  std::string primary_color = "#00C2FF";
  std::string canvas;
  std::vector<Particle> particles;
  std::string progress;
  std::string loading_text;
  int progress_value = 200;
  bool closed = false;

  void cargar_logo_particulas();
  void animar_particulas();
  void efecto_velocidad();
  void mover_logo_diagonal(int step);
  void animate();
  void close_splash();

  // The logo the particles come from (assets/logo.png).
  static std::filesystem::path logo_path();

 private:
  void later(int ms, std::function<void()> fn);
  PasswordCheck main_window_check_;
  std::shared_ptr<SplashTimer> timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace shell
