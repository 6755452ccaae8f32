// The round switch and the link buttons, made on demand.
#include "tk/styles.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tk/tk.h"

namespace tk {

namespace {

// One switch image of the round toggle: a pill with its knob, 36 x 18 drawn
// inside 42 x 18 so the label keeps a small gap.
std::vector<std::uint8_t> toggle_pixels(bool on, bool disabled) {
  const int W = 42, H = 18, PW = 36;
  // Picks channel i out of a "#rrggbb" string: for "#008cba", i = 1 reads "8c", which is 140.
  auto hex = [](const char* h, int i) { return std::stoi(std::string(h + 1 + 2 * i, 2), nullptr, 16); };
  const char* track = on ? (disabled ? Palette::border : Palette::primary) : Palette::bg;
  const char* edge = on ? track : Palette::border;
  const char* knob = on ? Palette::bg : (disabled ? Palette::border : Palette::secondary);
  std::vector<std::uint8_t> px(size_t(W) * H * 4, 0);
  // The radius is 8.5, half a pixel short of half the height, so the smoothed rim is not cut off
  // at the top and bottom rows.
  const double r = H / 2.0 - 0.5, cy = H / 2.0;
  const double kx = on ? PW - H / 2.0 : H / 2.0, kr = r - 3.5;
  // Signed distance to the pill's outline.
  auto pill = [&](double x, double y) {
    // Clamping x to 9..27 measures from the pill's centre line, which rounds both ends. Negative
    // results lie inside.
    double cx = std::clamp(x, H / 2.0, PW - H / 2.0);
    return std::hypot(x - cx, y - cy) - r;
  };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double cover_fill = 0, cover_edge = 0, cover_knob = 0;
      // Sixteen samples per pixel, each worth 1/16, smooth the outlines.
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          double fx = x + (sx + 0.5) / 4, fy = y + (sy + 0.5) / 4;
          double d = pill(fx, fy);
          // Samples within 1.2 pixels of the outline count as edge, deeper ones as fill, and those
          // outside as neither.
          if (d <= 0) (d > -1.2 ? cover_edge : cover_fill) += 1.0 / 16;
          if (std::hypot(fx - kx, fy - cy) <= kr) cover_knob += 1.0 / 16;
        }
      double a = cover_fill + cover_edge;
      // Pixels off the pill stay transparent, and the division by a below never meets zero.
      if (a <= 0) continue;
      double rgb[3];
      for (int c = 0; c < 3; ++c) {
        // Dividing by the coverage keeps the colour straight, as create_photo expects; alpha
        // carries the coverage separately.
        double v = (hex(track, c) * cover_fill + hex(edge, c) * cover_edge) / a;
        rgb[c] = v * (1 - cover_knob) + hex(knob, c) * cover_knob;
      }
      std::uint8_t* p = &px[(size_t(y) * W + x) * 4];
      for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::lround(rgb[c]));
      p[3] = std::uint8_t(std::lround(std::min(1.0, a) * 255));
    }
  return px;
}

}  // namespace

void ensure_round_toggle_style(Interp& in) {
  // Creating an element under an existing name is an error in ttk, so a repeat call has to stop
  // here.
  if (in.call({"ttk::style", "element", "names"}).find("Roundtoggle.indicator") != std::string::npos) return;
  auto make = [&](bool on, bool disabled) {
    auto px = toggle_pixels(on, disabled);
    return in.create_photo(42, 18, px.data());
  };
  std::string off = make(false, false), on = make(true, false), off_dis = make(false, true),
              on_dis = make(true, true);
  // The first matching state wins, so "disabled selected" must precede the two single states. The
  // leading image is the default.
  in.call({"ttk::style", "element", "create", "Roundtoggle.indicator", "image",
           in.make_list({off, "disabled selected", on_dis, "disabled", off_dis, "selected", on}), "-sticky", "w"});
  in.call({"ttk::style", "layout", "round-toggle.TCheckbutton",
           "Checkbutton.padding -sticky nswe -children {Roundtoggle.indicator -side left -sticky {} "
           "Checkbutton.focus -side left -sticky w -children {Checkbutton.label -sticky nswe}}"});
  in.call({"ttk::style", "configure", "round-toggle.TCheckbutton", "-padding", "1", "-font", "{Segoe UI} 9"});
}

std::string ensure_link_button_style(Interp& in, const std::string& bootstyle_name) {
  // "danger-link" loses its last five characters and gives "danger"; plain "link" lacks the
  // "-link" ending and falls to "primary".
  const std::string colour_name = bootstyle_name.size() > 5 && bootstyle_name.ends_with("-link")
                                      ? bootstyle_name.substr(0, bootstyle_name.size() - 5)
                                      : "primary";
  const std::string c = style_colour(colour_name);
  const std::string link = bootstyle("TButton", bootstyle_name);
  in.call({"ttk::style", "configure", link, "-background", Palette::bg, "-foreground", c, "-bordercolor",
           Palette::bg, "-lightcolor", Palette::bg, "-darkcolor", Palette::bg, "-relief", "flat", "-padding", "2 0"});
  // A button held down under the pointer is both pressed and active, so pressed is listed first to
  // win.
  in.call({"ttk::style", "map", link, "-background", in.make_list({"pressed", Palette::light, "active", Palette::active}),
           "-foreground", in.make_list({"active", c})});
  return link;
}

}  // namespace tk
