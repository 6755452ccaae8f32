/*
 * Builds a modal Tk window by sending Tcl commands through Interp, measures it while it is still
 * hidden, and waits until it is destroyed. show_long_box settles the owner and window path, then
 * build_and_wait does the rest and lets exceptions pass back so the half-made window can be
 * removed. The order matters: the text area starts one line high, the fixed parts are measured
 * around it, and its final height is worked out from the room left. The path of the box being
 * waited on is kept in one file-level string.
 */
#include "tk/long_box.h"

#include <algorithm>
#include <memory>
#include <tuple>

#include "tk/tk.h"

namespace tk {

namespace {

// Set once the box is on screen and put back after the wait, so it is empty while no box is being
// waited on.
std::string g_shown;

// Strips line breaks at both ends but keeps spaces and inner breaks: "\n\nab\n" has b = 2 and a
// last kept index of 3, giving "ab". A text of breaks alone becomes empty, so no label is made for
// it.
std::string trim_breaks(const std::string& s) {
  const auto b = s.find_first_not_of('\n');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of('\n') - b + 1);
}

// Tk answers in strings; one that doesn't start with a number, or is out of int's range, gives the
// fallback instead of an exception.
int to_int(const std::string& s, int fallback) {
  try {
    return std::stoi(s);
  } catch (...) {
    return fallback;
  }
}

// Room a window manager's frame and a panel take around a window.
constexpr int kMarginX = 40, kMarginY = 60;
// Upper limit for the wrap width; a narrow screen lowers it.
constexpr int kTextWidthPx = 640;

}  // namespace

std::string long_box_shown() { return g_shown; }

namespace {

void build_and_wait(Interp& in, const LongBoxText& text, const std::string& owner, const std::string& top) {
  in.call({"toplevel", top});
  // Kept hidden until the final size and position are set, so the measuring steps below are not
  // seen.
  in.call({"wm", "withdraw", top});
  in.call({"wm", "title", top, text.title});
  // Tk keeps a transient window hidden along with its master, so tying the box to an unmapped
  // owner would leave the wait with nothing to click.
  if (in.call({"winfo", "ismapped", owner}) == "1") in.try_call({"wm", "transient", top, owner});

  const ScreenSize screen = screen_size(in, owner);
  // On a 1366x768 screen this gives bounds of 1286x648 and a wrap of 640. The floor of 200 keeps
  // the wrap width at 120 or more.
  const int bound_w = std::max(200, screen.width - 2 * kMarginX);
  const int bound_h = std::max(200, screen.height - 2 * kMarginY);
  const int wrap_px = std::min(kTextWidthPx, bound_w - 80);

  std::string head = trim_breaks(text.head), list = trim_breaks(text.list), tail = trim_breaks(text.tail);
  const std::string f = top + ".f";
  in.call({"ttk::frame", f, "-padding", "12"});
  in.call({"pack", f, "-fill", "both", "-expand", "1"});
  in.call({"grid", "columnconfigure", f, "1", "-weight", "1"});
  in.call({"grid", "rowconfigure", f, "1", "-weight", "1"});

  // The stock box's icons, once its script is loaded.
  in.try_call({"auto_load", "::tk::MessageBox"});
  // An unknown kind gets the information icon.
  const std::string icon = text.kind == "error"     ? "::tk::icons::error"
                           : text.kind == "warning" ? "::tk::icons::warning"
                                                    : "::tk::icons::information";
  auto images = in.split_list(in.call({"image", "names"}));
  // Without the image the label is left out, since naming a missing image would make the call
  // fail.
  if (std::find(images.begin(), images.end(), icon) != images.end()) {
    in.call({"ttk::label", f + ".icon", "-image", icon});
    in.call({"grid", f + ".icon", "-row", "0", "-column", "0", "-rowspan", "3", "-sticky", "n", "-padx", "0 12"});
  }

  const std::string head_label = f + ".head", tail_label = f + ".tail";
  auto labels = [&] {
    // Rows 0 and 2 leave row 1, the one with weight, to the scrolled area.
    for (const auto& [w, t, row] : {std::tuple{head_label, head, "0"}, std::tuple{tail_label, tail, "2"}}) {
      if (t.empty()) continue;
      in.call({"ttk::label", w, "-text", t, "-wraplength", std::to_string(wrap_px), "-justify", "left"});
      in.call({"grid", w, "-row", row, "-column", "1", "-sticky", "w", "-pady",
               row == std::string("0") ? "0 8" : "8 0"});
    }
  };
  labels();

  const std::string area = f + ".area", t = area + ".t", sb = area + ".sb";
  in.call({"ttk::frame", area});
  in.call({"grid", area, "-row", "1", "-column", "1", "-sticky", "nsew"});
  const int zero_w = std::max(1, to_int(in.call({"font", "measure", "TkDefaultFont", "0"}), 7));
  const int line_h = std::max(1, to_int(in.call({"font", "metrics", "TkDefaultFont", "-linespace"}), 16));
  // A text widget's width is in characters, so the pixel wrap is converted: 640 / 7 = 91 with a
  // 7-pixel zero.
  const int chars = std::max(20, wrap_px / zero_w);
  in.call({"text", t, "-wrap", "word", "-width", std::to_string(chars), "-height", "1", "-font", "TkDefaultFont",
           "-relief", "solid", "-borderwidth", "1", "-highlightthickness", "0", "-background", Palette::inputbg,
           "-foreground", Palette::inputfg, "-padx", "6", "-pady", "4", "-yscrollcommand", sb + " set"});
  in.call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", t + " yview"});
  // Packed before the text because the packer serves widgets in order; when space is short the
  // text shrinks and the scrollbar stays.
  in.call({"pack", sb, "-side", "right", "-fill", "y"});
  in.call({"pack", t, "-side", "left", "-fill", "both", "-expand", "1"});

  const std::string ok = f + ".ok";
  auto closed = std::make_shared<bool>(false);
  // Shared by the button, the keys and the window's close button. Destroying the window is what
  // ends the tkwait below.
  const std::string close = in.create_command([&in, top, closed] {
    *closed = true;
    in.try_call({"destroy", top});
  });
  in.call({"ttk::button", ok, "-text", "OK", "-command", close, "-default", "active"});
  in.call({"grid", ok, "-row", "3", "-column", "0", "-columnspan", "2", "-pady", "12 0"});

  // What the fixed parts take; the area gets the rest of the screen.
  in.call({"update", "idletasks"});
  // The area is one line high here, so taking that line off leaves the height of everything else.
  // The idle update before it makes Tk work out the requested size first.
  int fixed = to_int(in.call({"winfo", "reqheight", top}), 0) - line_h;
  // True when fewer than four text lines would fit: with bound_h 648 and line_h 16, when the fixed
  // parts exceed 584.
  if (fixed > bound_h - 4 * line_h && (!head.empty() || !tail.empty())) {
    // Fixed texts that alone would fill the screen scroll with the rest.
    for (const auto& w : {head_label, tail_label}) in.try_call({"destroy", w});
    list = head + (head.empty() ? "" : "\n\n") + list + (tail.empty() ? "" : "\n\n") + tail;
    head.clear();
    tail.clear();
    in.call({"update", "idletasks"});
    fixed = to_int(in.call({"winfo", "reqheight", top}), 0) - line_h;
  }
  // Inserted before disabling, because a disabled text widget ignores insertions.
  in.call({t, "insert", "end", list});
  in.call({t, "configure", "-state", "disabled"});

  // Lines the text needs at this width, estimated from its characters.
  long needed = 0;
  std::size_t from = 0;
  // The <= lets an empty list, or the empty piece after a final break, count as one line.
  while (from <= list.size()) {
    std::size_t end = list.find('\n', from);
    if (end == std::string::npos) end = list.size();
    long n = 0;
    // Skips UTF-8 continuation bytes, so an accented letter counts once.
    for (std::size_t i = from; i < end; ++i) n += (static_cast<unsigned char>(list[i]) & 0xC0) != 0x80;
    // Rounds up: 200 characters at 91 per line give (200 + 90) / 91 = 3. An empty line still takes
    // one.
    needed += std::max(1L, (n + chars - 1) / chars);
    from = end + 1;
  }
  // At least 1, which also keeps the clamp's bounds in order. With 648 - 150 = 498 pixels left and
  // 16 per line, 31 lines fit.
  const long room = std::max(1, (bound_h - fixed) / line_h);
  int lines = static_cast<int>(std::clamp(needed, 1L, room));
  in.call({t, "configure", "-height", std::to_string(lines)});
  in.call({"update", "idletasks"});
  // Line heights can differ from the font's (emoji, fallback fonts).
  for (int h = to_int(in.call({"winfo", "reqheight", top}), 0); h > bound_h && lines > 1;
       h = to_int(in.call({"winfo", "reqheight", top}), 0)) {
    // Drops at least one line per pass, so the loop ends. A box 52 pixels too tall loses 52 / 16 =
    // 3 lines, then is measured again.
    lines = std::max(1, lines - std::max(1, (h - bound_h) / line_h));
    in.call({t, "configure", "-height", std::to_string(lines)});
    in.call({"update", "idletasks"});
  }

  const int w = std::min(bound_w, to_int(in.call({"winfo", "reqwidth", top}), 400));
  const int h = std::min(bound_h, to_int(in.call({"winfo", "reqheight", top}), 300));
  in.call({"wm", "maxsize", top, std::to_string(bound_w), std::to_string(bound_h)});
  // Centred on the screen, not on the owner: a 700-pixel box on 1366 starts at x = 333.
  in.call({"wm", "geometry", top,
           std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(std::max(0, (screen.width - w) / 2)) +
               "+" + std::to_string(std::max(0, (screen.height - h) / 2))});
  // Tk passes a child's key events on to its toplevel's bindings, so these work wherever the focus
  // is inside the box.
  for (const char* key : {"<Return>", "<KP_Enter>", "<Escape>"}) in.call({"bind", top, key, close});
  in.call({"wm", "protocol", top, "WM_DELETE_WINDOW", close});
  in.call({"wm", "deiconify", top});
  in.try_call({"focus", ok});
  // If the grab is refused the box still works, only without blocking the other windows.
  in.try_call({"grab", "set", top});
  // tkwait runs the event loop, so another box may open meanwhile; saving the old path lets the
  // outer box's path return when the inner one closes.
  const std::string before = g_shown;
  g_shown = top;
  in.try_call({"tkwait", "window", top});
  g_shown = before;
  // Deleted only after the wait, since the button and bindings refer to it by name.
  in.delete_command(close);
}

}  // namespace

void show_long_box(Interp& in, const LongBoxText& text, const std::string& parent) {
  const std::string owner = parent.empty() ? "." : parent;
  // The path is chosen here, not in build_and_wait, so that the handler below can destroy the
  // window however far the building got.
  const std::string top = child_path(owner, "longbox");
  try {
    build_and_wait(in, text, owner, top);
  } catch (...) {
    // Nothing half-built stays on screen; the caller shows the plain box.
    in.try_call({"destroy", top});
    throw;
  }
}

}  // namespace tk
