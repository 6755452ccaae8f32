#pragma once
// A message box for texts that grow with the data: the fixed paragraphs and
// "OK" always on screen, the growing part in a scrolled read-only text area
// sized so that the whole box fits the screen. Plain C++ interface.
#include <string>

namespace tk {

class Interp;

struct LongBoxText {
  std::string kind;  // "info", "warning" or "error" (the icon)
  std::string title;
  std::string head;  // shown above the area (may be empty)
  std::string list;  // the scrolled part
  std::string tail;  // shown below it (may be empty)
};

// Shows the box modal over `parent` ("" for the root) and returns when it is
// closed ("OK", Return, Escape or the window's close button).
void show_long_box(Interp& in, const LongBoxText& text, const std::string& parent = "");

// The toplevel path of the box being shown, "" when none (for tests).
std::string long_box_shown();

}  // namespace tk
