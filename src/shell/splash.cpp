/*
 * Shows a borderless 720x500 splash window where the logo, rebuilt from small dots, flies together
 * and then slides off diagonally while a progress bar fills. The constructor hides the parent
 * window, draws the canvas and starts two independent timer chains, one for the dots and one for
 * the bar. The bar alone decides the end: when it is full, close_splash destroys the window and
 * brings the parent back, whatever the dots are doing. The animation steps are queued through
 * later and stop once the splash is closed or destroyed.
 */
#include "shell/splash.h"

#include <QImage>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <random>
#include <stdexcept>

#include "shell/image_pixels.h"
#include "shell/window_fit.h"
#include "tk/tk.h"

namespace shell {

namespace {

constexpr int kLogoSize = 180, kGrid = 4, kStartX = 90, kStartY = 140;
constexpr double kEase = 0.09, kSettled = 0.3;
constexpr int kEaseMs = 16, kSlideMs = 18, kSlideSteps = 20, kProgressMs = 40;
constexpr int kBarLeft = 200, kBarRight = 520;
constexpr const char* kBackground = "#0B1727";

// The cubic convolution kernel with a = -0.5.
double cubic(double x) {
  const double a = -0.5;
  x = std::fabs(x);
  // Both branches give 0 at a distance of 1, so the curve is continuous. At 0.5 the weight is
  // 0.5625, at 1.5 it is -0.0625; these negative weights can push sums outside 0 to 255, which
  // clip8 handles.
  if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
  if (x < 2) return (((x - 5) * x + 8) * x - 4) * a;
  return 0;
}

constexpr int kPrecision = 22;  // bits of the fixed-point weights

// Output pixel i takes count[i] input pixels starting at first[i]; its weights begin at k[i *
// ksize], and the rest of its row stays zero.
struct Weights {
  int ksize = 0;
  std::vector<int> first, count;
  std::vector<std::int64_t> k;  // ksize per output pixel
};

// When shrinking, the kernel is stretched by the scale so that every input pixel contributes; when
// enlarging, it keeps its width of two pixels each side. Going from 360 to 180 gives scale 2,
// support 4 and ksize 9, and output pixel 10, centred at 21, reads the eight inputs 17 to 24.
Weights weights(int in_size, int out_size) {
  const double scale = double(in_size) / out_size;
  const double filterscale = std::max(scale, 1.0);
  const double support = 2.0 * filterscale;
  Weights w;
  w.ksize = int(std::ceil(support)) * 2 + 1;
  w.first.resize(out_size);
  w.count.resize(out_size);
  w.k.assign(size_t(out_size) * w.ksize, 0);
  std::vector<double> kk(w.ksize);
  for (int xx = 0; xx < out_size; ++xx) {
    const double center = (xx + 0.5) * scale;
    int xmin = std::max(int(center - support + 0.5), 0);
    int xmax = std::min(int(center + support + 0.5), in_size) - xmin;
    double sum = 0;
    for (int x = 0; x < xmax; ++x) sum += kk[x] = cubic((x + xmin - center + 0.5) / filterscale);
    for (int x = 0; x < xmax; ++x) {
      // Dividing by the sum makes the weights add up to 1, so a flat area keeps its value even at
      // the edges, where part of the kernel is cut off.
      const double v = sum != 0 ? kk[x] / sum : kk[x];
      // The conversion truncates toward zero, so adding a half with the sign of the value rounds
      // to the nearest weight.
      w.k[size_t(xx) * w.ksize + x] = std::int64_t(v < 0 ? -0.5 + v * (1 << kPrecision) : 0.5 + v * (1 << kPrecision));
    }
    w.first[xx] = xmin;
    w.count[xx] = std::max(xmax, 0);
  }
  return w;
}

std::uint8_t clip8(std::int64_t v) {
  // The limit is 256 in fixed point; below it the shift gives at most 255.
  if (v >= (std::int64_t(1) << kPrecision << 8)) return 255;
  if (v <= 0) return 0;
  return std::uint8_t(v >> kPrecision);
}

// Shortest text of a coordinate.
std::string num(double v) {
  char buf[32];
  // to_chars ignores the locale, so the decimal mark is always the point that Tk expects.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

class TkTimer : public SplashTimer {
 public:
  explicit TkTimer(tk::Interp& in) : in_(in) {}
  void after(int ms, std::function<void()> fn) override { in_.after(ms, std::move(fn)); }

 private:
  tk::Interp& in_;
};

}  // namespace

// Resizes in two passes, rows first and then columns on the result, skipping a pass whose size
// does not change. alpha must hold width * height bytes, one per pixel, row by row.
std::vector<std::uint8_t> bicubic_alpha(const std::vector<std::uint8_t>& alpha, int width, int height, int out_w,
                                        int out_h) {
  std::vector<std::uint8_t> cur = alpha;
  int cw = width;
  if (out_w != width) {
    const Weights w = weights(width, out_w);
    std::vector<std::uint8_t> next(size_t(out_w) * height);
    for (int y = 0; y < height; ++y)
      for (int xx = 0; xx < out_w; ++xx) {
        // Starts at one half in fixed point, so the shift in clip8 rounds instead of cutting off.
        std::int64_t ss = std::int64_t(1) << (kPrecision - 1);
        const std::int64_t* k = &w.k[size_t(xx) * w.ksize];
        for (int x = 0; x < w.count[xx]; ++x) ss += std::int64_t(cur[size_t(y) * cw + w.first[xx] + x]) * k[x];
        next[size_t(y) * out_w + xx] = clip8(ss);
      }
    cur.swap(next);
    cw = out_w;
  }
  if (out_h != height) {
    const Weights w = weights(height, out_h);
    std::vector<std::uint8_t> next(size_t(cw) * out_h);
    for (int yy = 0; yy < out_h; ++yy) {
      const std::int64_t* k = &w.k[size_t(yy) * w.ksize];
      for (int x = 0; x < cw; ++x) {
        std::int64_t ss = std::int64_t(1) << (kPrecision - 1);
        for (int y = 0; y < w.count[yy]; ++y) ss += std::int64_t(cur[size_t(w.first[yy] + y) * cw + x]) * k[y];
        next[size_t(yy) * cw + x] = clip8(ss);
      }
    }
    cur.swap(next);
  }
  return cur;
}

std::filesystem::path SplashScreen::logo_path() { return resource_path({"assets", "logo.png"}); }

SplashScreen::SplashScreen(tk::Interp& in_, const std::string& parent_, PasswordCheck main_window_check,
                           std::shared_ptr<SplashTimer> timer)
    : in(in_), parent(parent_), main_window_check_(std::move(main_window_check)), timer_(std::move(timer)) {
  // Without a timer from the caller, Tk's own event loop drives the animation.
  if (!timer_) timer_ = std::make_shared<TkTimer>(in);
  top = tk::child_path(parent == "." ? "." : parent, "splash");
  in.call({"toplevel", top});
  in.call({"wm", "withdraw", parent});
  in.call({"wm", "overrideredirect", top, "1"});
  const auto screen = tk::screen_size(in, top);
  // Half of 720 and of 500 are subtracted to centre the window: a 1920x1080 screen gives +600+290.
  const int x = screen.width / 2 - 360, y = screen.height / 2 - 250;
  in.call({"wm", "geometry", top, "720x500+" + std::to_string(x) + "+" + std::to_string(y)});
  in.call({top, "configure", "-background", kBackground});
  canvas = top + ".canvas";
  in.call({"canvas", canvas, "-width", "720", "-height", "500", "-bg", kBackground, "-highlightthickness", "0",
           "-bd", "0"});
  in.call({"pack", canvas, "-fill", "both", "-expand", "1"});
  in.call({canvas, "create", "rectangle", "0", "0", "720", "500", "-fill", kBackground, "-outline", ""});
  particles.clear();
  // Tk stacks later canvas items above earlier ones, so the dots made here lie beneath the texts
  // and the bar.
  cargar_logo_particulas();
  in.call({canvas, "create", "text", "360", "250", "-text", "Varlinde", "-fill", primary_color, "-font",
           in.make_list({"Segoe UI", "38", "bold"})});
  in.call({canvas, "create", "text", "360", "320", "-text", "Evolución Documental Inteligente", "-fill", "#B8C7D9",
           "-font", in.make_list({"Segoe UI", "13", "bold"})});
  in.call({canvas, "create", "rectangle", "200", "365", "520", "380", "-fill", "#23374D", "-outline", ""});
  // Starts with no width, from 200 to 200; animate moves its right edge.
  progress = in.call({canvas, "create", "rectangle", "200", "365", "200", "380", "-fill", primary_color, "-outline", ""});
  loading_text = in.call({canvas, "create", "text", "360", "410", "-text", "Inicializando sistema...", "-fill",
                          "#7FA7D6", "-font", in.make_list({"Segoe UI", "11"})});
  progress_value = kBarLeft;
  animate();
}

// The flag is cleared first, so callbacks still queued by later do not touch this object.
SplashScreen::~SplashScreen() {
  *alive_ = false;
  if (!closed) in.try_call({"destroy", top});
}

// The callback holds only a weak reference to the alive flag and checks it before running fn,
// which typically captures this. A timer firing after destruction therefore does nothing.
void SplashScreen::later(int ms, std::function<void()> fn) {
  std::weak_ptr<bool> alive = alive_;
  timer_->after(ms, [alive, fn = std::move(fn)] {
    auto a = alive.lock();
    if (a && *a) fn();
  });
}

void SplashScreen::cargar_logo_particulas() {
  QImage logo;
  if (!logo.load(QString::fromStdString(logo_path().string())))
    throw std::runtime_error("No se pudo leer el logotipo: " + logo_path().string());
  const std::vector<std::uint8_t> rgba = rgba_pixels(logo);
  std::vector<std::uint8_t> alpha(size_t(logo.width()) * logo.height());
  for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = rgba[i * 4 + 3];
  const auto resized = bicubic_alpha(alpha, logo.width(), logo.height(), kLogoSize, kLogoSize);
  std::random_device rd;
  std::mt19937 gen(rd());
  std::uniform_int_distribution<int> rx(-200, 900), ry(-200, 700);
  // Samples every fourth pixel of the 180x180 alpha, at most 45 * 45 = 2025 dots, and skips nearly
  // transparent ones. Each dot starts at a random place, possibly outside the canvas; the sample
  // at x 40, y 80 has its target at 130, 220.
  for (int y = 0; y < kLogoSize; y += kGrid)
    for (int x = 0; x < kLogoSize; x += kGrid) {
      if (resized[size_t(y) * kLogoSize + x] <= 20) continue;
      const int px = rx(gen);
      const int py = ry(gen);
      std::string id = in.call({canvas, "create", "oval", std::to_string(px), std::to_string(py),
                                std::to_string(px + 3), std::to_string(py + 3), "-fill", "white", "-outline", ""});
      particles.push_back({std::move(id), double(px), double(py), kStartX + x, kStartY + y});
    }
  animar_particulas();
}

void SplashScreen::animar_particulas() {
  if (closed) return;
  bool done = true;
  tk::Args words{canvas, "coords", "", "", "", "", ""};
  for (auto& p : particles) {
    // Each frame covers 9% of what is left, so a dot 100 pixels away moves 9, then 8.19. The
    // target is never quite reached; a step of at most 0.3 on both axes, about 3.3 pixels to go,
    // counts as settled.
    const double dx = (p.target_x - p.x) * kEase, dy = (p.target_y - p.y) * kEase;
    p.x += dx;
    p.y += dy;
    words[2] = p.id;
    words[3] = num(p.x);
    words[4] = num(p.y);
    words[5] = num(p.x + 3);
    words[6] = num(p.y + 3);
    in.call(words);
    // One dot still moving keeps the whole animation running.
    if (std::fabs(dx) > kSettled || std::fabs(dy) > kSettled) done = false;
  }
  if (!done) {
    later(kEaseMs, [this] { animar_particulas(); });
  } else if (!speed_effect_done) {
    speed_effect_done = true;
    efecto_velocidad();
  }
}

void SplashScreen::efecto_velocidad() {
  // All twenty steps are queued at once, 18 ms apart, the last one at 342 ms.
  for (int step = 0; step < kSlideSteps; ++step) later(step * kSlideMs, [this, step] { mover_logo_diagonal(step); });
}

void SplashScreen::mover_logo_diagonal(int step) {
  if (closed) return;
  // Offsets are taken from the targets, not from the current positions, which also removes the gap
  // left by the easing. Canvas y grows downwards, so the logo moves up and right, by 152 and 133
  // pixels at step 19.
  const int ox = step * 8, oy = step * 7;
  // The previous step's trails go before new ones are drawn; those of the last step stay until the
  // window is destroyed.
  if (!trails.empty()) {
    tk::Args del{canvas, "delete"};
    del.insert(del.end(), trails.begin(), trails.end());
    in.call(del);
    trails.clear();
  }
  trails.reserve(particles.size());
  tk::Args move{canvas, "coords", "", "", "", "", ""};
  tk::Args line{canvas, "create", "line", "", "", "", "", "-fill", "white", "-width", "2"};
  for (const auto& p : particles) {
    const int x = p.target_x + ox, y = p.target_y - oy;
    move[2] = p.id;
    move[3] = std::to_string(x);
    move[4] = std::to_string(y);
    move[5] = std::to_string(x + 3);
    move[6] = std::to_string(y + 3);
    in.call(move);
    // Each trail runs from 22 pixels below and left of the dot up to its corner, opposite to the
    // movement.
    line[3] = std::to_string(x - 22);
    line[4] = std::to_string(y + 22);
    line[5] = move[3];
    line[6] = move[4];
    trails.push_back(in.call(line));
  }
}

void SplashScreen::animate() {
  if (closed) return;
  // From 200 to 520 in steps of 2 takes 160 calls, the first straight from the constructor, so the
  // splash lasts at least 159 * 40 ms, about 6.4 s.
  progress_value += 2;
  in.call({canvas, "coords", progress, std::to_string(kBarLeft), "365", std::to_string(progress_value), "380"});
  if (progress_value < kBarRight)
    later(kProgressMs, [this] { animate(); });
  else
    close_splash();
}

void SplashScreen::close_splash() {
  if (closed) return;
  // Set before anything else, so a second call returns at once and queued steps stop before using
  // the destroyed canvas.
  closed = true;
  in.try_call({"destroy", top});
  in.try_call({"wm", "deiconify", parent});
  _configurar_ventana_principal(in, parent);
  if (main_window_check_) {
    // The check runs now and may return a follow-up, queued directly on the timer instead of
    // through later, so it does not depend on this object still being alive.
    if (auto check = main_window_check_()) timer_->after(100, std::move(check));
  }
}

}  // namespace shell
