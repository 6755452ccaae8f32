/*
 * Sets the look of the ttk and classic Tk widgets by sending style commands through the
 * interpreter. One table of named colours feeds both the lookup by name and the loop that derives
 * a family of styles per colour, with darker shades computed for pressed and hover states. The
 * theme is selected first because ttk style settings go to the theme in use; general defaults,
 * settings per widget class and the colour variants follow. The option database entries at the end
 * cover the classic widgets, which ttk styles do not reach.
 */
#include <cstdio>
#include <map>

#include "tk/tk.h"

namespace tk {

namespace {

// Built on first use and shared afterwards. The keys also become style names in the loop of
// apply_yeti_theme, so a new entry here brings a full set of styles with it.
const std::map<std::string, std::string>& colours() {
  static const std::map<std::string, std::string> m{
      {"primary", Palette::primary}, {"secondary", Palette::secondary}, {"success", Palette::success},
      {"info", Palette::info},       {"warning", Palette::warning},     {"danger", Palette::danger},
      {"light", Palette::light},     {"dark", Palette::dark}};
  return m;
}

// The colour made darker by `f` (0..1), for pressed and hover states.
std::string shade(const std::string& hex, double f) {
  // Channels the scan cannot read stay zero.
  unsigned r = 0, g = 0, b = 0;
  std::sscanf(hex.c_str(), "#%02x%02x%02x", &r, &g, &b);
  char out[8];
  // Fractions are cut off: "#008cba" at 0.80 turns 0, 140, 186 into 0, 112, 148 and gives
  // "#007094". The buffer holds exactly seven characters and the terminator, so f must stay within
  // 0..1 to keep each channel at two digits.
  std::snprintf(out, sizeof out, "#%02x%02x%02x", unsigned(r * f), unsigned(g * f), unsigned(b * f));
  return out;
}

}  // namespace

std::string style_colour(const std::string& name) {
  auto it = colours().find(name);
  return it == colours().end() ? Palette::primary : it->second;
}

void apply_yeti_theme(Interp& in) {
  const std::string font = "{Segoe UI} 10";
  // Creating a theme that already exists is an error, so a repeat call only selects it and applies
  // the settings again.
  if (in.call({"ttk::style", "theme", "names"}).find("yeti") == std::string::npos)
    in.call({"ttk::style", "theme", "create", "yeti", "-parent", "clam"});
  in.call({"ttk::style", "theme", "use", "yeti"});
  // The "." style is the root of all styles: an option that a widget's own style and its parents
  // leave unset is looked up here.
  in.call({"ttk::style", "configure", ".", "-background", Palette::bg, "-foreground", Palette::fg,
           "-bordercolor", Palette::border, "-darkcolor", Palette::bg, "-lightcolor", Palette::bg,
           "-troughcolor", Palette::light, "-selectbackground", Palette::selectbg, "-selectforeground",
           Palette::selectfg, "-fieldbackground", Palette::inputbg, "-insertcolor", Palette::inputfg,
           "-focuscolor", Palette::primary, "-font", font});
  in.call({"ttk::style", "map", ".", "-background", in.make_list({"active", Palette::active})});
  in.call({"ttk::style", "configure", "TEntry", "-foreground", Palette::inputfg, "-fieldbackground",
           Palette::inputbg, "-padding", "5"});
  in.call({"ttk::style", "configure", "TCombobox", "-foreground", Palette::inputfg, "-fieldbackground",
           Palette::inputbg, "-padding", "5"});
  in.call({"ttk::style", "configure", "Treeview", "-background", Palette::inputbg, "-fieldbackground",
           Palette::inputbg, "-foreground", Palette::inputfg, "-rowheight", "26"});
  in.call({"ttk::style", "map", "Treeview", "-background", in.make_list({"selected", Palette::selectbg}),
           "-foreground", in.make_list({"selected", Palette::selectfg})});
  in.call({"ttk::style", "configure", "Treeview.Heading", "-background", Palette::light, "-foreground",
           Palette::fg, "-relief", "flat", "-padding", "4"});
  // A style such as "success.TButton" falls back to "TButton" for options it lacks, so the colour
  // variants below take their padding and anchor from here.
  in.call({"ttk::style", "configure", "TButton", "-padding", "8 6", "-relief", "flat", "-anchor", "center"});
  // Labelled frames draw a thin line in the border colour with the caption
  // set into it; clam's raised relief would draw it in the (white) bevel colours.
  in.call({"ttk::style", "configure", "TLabelframe", "-relief", "solid", "-borderwidth", "1", "-bordercolor",
           Palette::border, "-lightcolor", Palette::border, "-darkcolor", Palette::border, "-labeloutside", "false",
           "-labelmargins", "10 0 0 0"});
  // Indicators the size of the text, with a gap before their label.
  for (const char* cls : {"TRadiobutton", "TCheckbutton"})
    in.call({"ttk::style", "configure", cls, "-indicatorsize", "14", "-indicatormargin", "2 2 8 2"});

  for (const auto& [name, c] : colours()) {
    // White text would hardly show on the light grey, so this one colour takes the dark
    // foreground.
    const bool light = name == "light";
    const std::string fgc = light ? Palette::fg : "#ffffff";
    const std::string pressed = shade(c, 0.80), hover = shade(c, 0.90);
    // Solid buttons.
    std::string b = bootstyle("TButton", name);
    in.call({"ttk::style", "configure", b, "-background", c, "-foreground", fgc, "-bordercolor", c,
             "-darkcolor", c, "-lightcolor", c, "-focuscolor", fgc});
    // ttk takes the first state that matches: disabled has to lead, and pressed has to come before
    // active because a button pressed under the pointer is both.
    in.call({"ttk::style", "map", b, "-background",
             in.make_list({"disabled", Palette::light, "pressed", pressed, "active", hover}), "-foreground",
             in.make_list({"disabled", Palette::secondary}), "-bordercolor",
             in.make_list({"pressed", pressed, "active", hover})});
    // Outline buttons. The solid relief draws the border in the colour; the
    // flat one every button inherits would draw none.
    std::string o = bootstyle("TButton", name + "-outline");
    in.call({"ttk::style", "configure", o, "-background", Palette::bg, "-foreground", c, "-bordercolor", c,
             "-darkcolor", Palette::bg, "-lightcolor", Palette::bg, "-focuscolor", c, "-relief", "solid"});
    // Under the pointer an outline button fills with its colour, so the text switches to fgc to
    // stay readable against it.
    in.call({"ttk::style", "map", o, "-background", in.make_list({"pressed", pressed, "active", c}),
             "-foreground", in.make_list({"disabled", Palette::border, "pressed", fgc, "active", fgc})});
    // Labels, inverse labels, frames, progress bars, tables.
    in.call({"ttk::style", "configure", bootstyle("TLabel", name), "-foreground", c});
    // Inverse labels use the colour as their background, so they need the same contrasting text as
    // solid buttons.
    in.call({"ttk::style", "configure", bootstyle("TLabel", "inverse-" + name), "-background", c,
             "-foreground", fgc});
    in.call({"ttk::style", "configure", bootstyle("TFrame", name), "-background", c});
    in.call({"ttk::style", "configure", bootstyle("TLabelframe", name), "-bordercolor", c, "-lightcolor", c,
             "-darkcolor", c});
    in.call({"ttk::style", "configure", bootstyle("TLabelframe.Label", name), "-foreground", c});
    in.call({"ttk::style", "configure", bootstyle("Horizontal.TProgressbar", name), "-background", c,
             "-troughcolor", Palette::light, "-bordercolor", Palette::light});
    in.call({"ttk::style", "configure", bootstyle("Treeview", name), "-bordercolor", c});
    in.call({"ttk::style", "configure", bootstyle("Treeview.Heading", name), "-background", c,
             "-foreground", fgc});
    in.call({"ttk::style", "configure", bootstyle("TCheckbutton", name), "-indicatorforeground", c});
    in.call({"ttk::style", "configure", bootstyle("TRadiobutton", name), "-indicatorforeground", c});
  }
  // A button without a bootstyle gets the primary look, with the same shade factors as the loop
  // uses.
  in.call({"ttk::style", "configure", "TButton", "-background", Palette::primary, "-foreground", "#ffffff"});
  in.call({"ttk::style", "map", "TButton", "-background",
           in.make_list({"disabled", Palette::light, "pressed", shade(Palette::primary, 0.8), "active",
                         shade(Palette::primary, 0.9)}),
           "-foreground", in.make_list({"disabled", Palette::secondary})});
  // Classic widgets (tk::text, listbox, canvas) follow the palette too.
  in.call({"option", "add", "*Background", Palette::bg});
  in.call({"option", "add", "*Foreground", Palette::fg});
  in.call({"option", "add", "*selectBackground", Palette::selectbg});
  in.call({"option", "add", "*selectForeground", Palette::selectfg});
  // Tk reads the option database when a widget is created, and the root window already exists, so
  // its background is set directly.
  in.call({".", "configure", "-background", Palette::bg});
  // Message boxes set their message in the normal weight (Tk's X11 boxes use
  // the bold caption font), above the box's own widget default.
  in.call({"option", "add", "*Dialog.msg.font", "TkDefaultFont", "userDefault"});
}

}  // namespace tk
