/*
 * Sizes and places Tk windows from the screen's measurements, and settles the program's paths at
 * start-up. The window functions read the screen through one replaceable reader, compute a
 * Geometry with plain arithmetic and hand its text to Tk's "wm geometry"; their failures are
 * swallowed, since a badly placed window is still usable. The path functions stand apart from Tk:
 * one finds files beside the executable, the other picks a project file from the command line.
 */
#include "shell/window_fit.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <tuple>

#include "shell/text.h"
#include "tk/tk.h"

namespace fs = std::filesystem;

namespace shell {

std::string Geometry::text() const {
  return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

// On a 1366 x 768 screen, with 1280 x 760 preferred, a minimum of 980 x 620 and margins of 36 and
// 72, the bounds are 1330 and 696; the result is 1280 x 696 at 43, 36.
Geometry fit_geometry(int screen_w, int screen_h, int preferred_w, int preferred_h, int min_w, int min_h,
                      int margin_w, int margin_h) {
  Geometry g;
  // At least 1, so margins larger than the screen cannot give a zero or negative size.
  const int max_w = std::max(1, screen_w - margin_w);
  const int max_h = std::max(1, screen_h - margin_h);
  g.width = std::max(std::min(min_w, max_w), std::min(preferred_w, max_w));
  g.height = std::max(std::min(min_h, max_h), std::min(preferred_h, max_h));
  // Floor division, as the rule asks, even when the window is wider than the screen.
  auto floor_half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
  g.x = std::max(0, floor_half(screen_w - g.width));
  g.y = std::max(0, floor_half(screen_h - g.height));
  return g;
}

namespace {
// Empty means that Tk itself is asked.
ScreenReader g_reader;
}

void set_screen_reader(ScreenReader reader) { g_reader = std::move(reader); }

std::pair<int, int> read_screen_size(tk::Interp& in, const std::string& window) {
  if (g_reader) return g_reader(in, window);
  auto s = tk::screen_size(in, window);
  return {s.width, s.height};
}

bool is_compact_screen(tk::Interp& in, const std::string& window) {
  // The fallback must be set before the try: the tie assigns both values only after a successful
  // read.
  int sw = 1366, sh = 768;
  try {
    std::tie(sw, sh) = read_screen_size(in, window);
  } catch (...) {
  }
  return sw <= 1366 || sh <= 800;
}

std::optional<Geometry> _fit_tk_window(tk::Interp& in, const std::string& window, double preferred_w,
                                       double preferred_h, double min_w, double min_h, int margin_w, int margin_h) {
  try {
    // Pending layout work is done first, so that it does not run after the new geometry is set.
    in.update_idletasks();
    auto [sw, sh] = read_screen_size(in, window);
    // The casts drop fractions: 760.9 counts as 760.
    Geometry g = fit_geometry(sw, sh, static_cast<int>(preferred_w), static_cast<int>(preferred_h),
                              static_cast<int>(min_w), static_cast<int>(min_h), margin_w, margin_h);
    in.call({"wm", "geometry", window, g.text()});
    return g;
  } catch (...) {
    return std::nullopt;
  }
}

void _configurar_ventana_principal(tk::Interp& in, const std::string& window) {
  try {
    in.update_idletasks();
    auto [sw, sh] = read_screen_size(in, window);
    if (sw >= 1440 && sh >= 900) {
      // X11 Tk has no "zoomed" state; the window manager's maximise is this attribute.
      if (!in.try_call({"wm", "state", window, "zoomed"})) in.call({"wm", "attributes", window, "-zoomed", "1"});
      return;
    }
    // A failed fit ends here, with the window's state untouched.
    if (!_fit_tk_window(in, window, 1280, 760, 980, 620, 36, 72)) return;
    in.try_call({"wm", "attributes", window, "-zoomed", "0"});
    in.try_call({"wm", "state", window, "normal"});
  } catch (...) {
  }
}

const fs::path& BASE_DIR() {
  static const fs::path dir = [] {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // The folder is settled at the first call; if the link cannot be read, it is the working
    // directory of that moment.
    return ec ? fs::current_path() : exe.parent_path();
  }();
  return dir;
}

fs::path resource_path(std::initializer_list<std::string> parts) {
  fs::path p = BASE_DIR();
  // Tests run from their own folders; they point here at the built assets.
  if (const char* a = std::getenv("VARLINDE_ASSETS"); a && *a && parts.size() && *parts.begin() == "assets") {
    p = fs::path(a);
    // The first part, "assets", is skipped because the variable already names that folder: with
    // /b, {"assets", "a.png"} gives /b/a.png.
    bool first = true;
    for (const auto& s : parts) {
      if (!first) p /= s;
      first = false;
    }
    return p;
  }
  for (const auto& s : parts) p /= s;
  return p;
}

std::optional<fs::path> find_project_argument(const std::vector<std::string>& args) {
  for (const auto& raw : args) {
    try {
      std::string s = raw;
      size_t b = s.find_first_not_of('"');
      if (b == std::string::npos) continue;
      size_t e = s.find_last_not_of('"');
      s = s.substr(b, e - b + 1);
      // Only "~" alone or before a slash is expanded; "~ana/x.zr" stays an ordinary relative name.
      if (!s.empty() && s[0] == '~' && (s.size() == 1 || s[1] == '/')) s = home_dir().string() + s.substr(1);
      fs::path p = fs::absolute(fs::path(s)).lexically_normal();
      // Normalised as a path name: no trailing separator ("x.zr/" names x.zr).
      if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
      std::string name = p.string();
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      // The comparison uses the lowercased copy, so "X.ZR" passes too, while p keeps its original
      // case for the file lookup.
      if (lower.size() < 3 || lower.compare(lower.size() - 3, 3, ".zr") != 0) continue;
      std::error_code ec;
      if (fs::is_regular_file(p, ec)) return p;
    } catch (...) {
      // An argument that throws, for instance because no home folder is known, does not stop the
      // search in the later ones.
      continue;
    }
  }
  return std::nullopt;
}

}  // namespace shell
