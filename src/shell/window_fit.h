#pragma once
// Placement of Tk windows on the screen, and the program's start-up rule.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tk {
class Interp;
}

namespace shell {

struct Geometry {
  int width = 0, height = 0, x = 0, y = 0;
  std::string text() const;  // "1280x696+43+36"
};

// The fit rule: preferred size capped at the screen less the margins, raised
// to the minimum (itself capped at that bound), centred.
Geometry fit_geometry(int screen_w, int screen_h, int preferred_w, int preferred_h, int min_w = 520,
                      int min_h = 360, int margin_w = 40, int margin_h = 80);

// Screen size seam, so tests can try any screen without a display of that size.
using ScreenReader = std::function<std::pair<int, int>(tk::Interp&, const std::string& window)>;
void set_screen_reader(ScreenReader reader);  // nullptr restores the real one
std::pair<int, int> read_screen_size(tk::Interp& in, const std::string& window);

// The compact layouts' rule: a screen at most 1366 wide or at most 800 high;
// a screen that cannot be read counts as 1366 x 768, so as compact.
bool is_compact_screen(tk::Interp& in, const std::string& window);

// Fits a Tk window; returns the geometry set, or nullopt when anything failed
// (the window is then left as it was).
std::optional<Geometry> _fit_tk_window(tk::Interp& in, const std::string& window, double preferred_w,
                                       double preferred_h, double min_w = 520, double min_h = 360,
                                       int margin_w = 40, int margin_h = 80);

// Maximised on screens of at least 1440 x 900, otherwise a fitted 1280 x 760.
void _configurar_ventana_principal(tk::Interp& in, const std::string& window);

// The program's base folder (the executable's folder) and files below it.
const std::filesystem::path& BASE_DIR();
std::filesystem::path resource_path(std::initializer_list<std::string> parts);

// The first command-line argument that names an existing ".zr" project file
// (quotes stripped, "~" expanded, absolute and normalised), or nullopt.
// args excludes the program's own path.
std::optional<std::filesystem::path> find_project_argument(const std::vector<std::string>& args);

}  // namespace shell
