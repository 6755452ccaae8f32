#pragma once
// The Windows UI font the layouts are measured for, "Segoe UI", does not
// exist on Linux. It is mapped inside the process, through fontconfig, to a
// free font of close metrics, so texts keep the room the layouts give them.
#include <string>

namespace tk {

// The free font that stands for "Segoe UI".
inline constexpr const char* UI_FONT_SUBSTITUTE = "Liberation Sans";

// Makes fontconfig give the substitute wherever "Segoe UI" is asked for, in
// Tk and Qt alike. Must run before either toolkit loads a font; later calls
// do nothing. Returns false when fontconfig refused the rule (the toolkits
// then fall back to their default sans-serif font).
bool map_ui_font();

// The family fontconfig picks for a family name (for checks).
std::string matched_font_family(const std::string& family);

}  // namespace tk
