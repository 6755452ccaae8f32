#pragma once
// ttk styles the theme makes on demand: the round switch and link buttons.
#include <string>

namespace tk {

class Interp;

// "round-toggle.TCheckbutton": a pill switch drawn as images. Made once per interpreter.
void ensure_round_toggle_style(Interp& in);

// A flat button that looks like a link in a named colour: "link" (primary)
// gives "link.TButton", "danger-link" gives "danger-link.TButton". Returns the style name.
std::string ensure_link_button_style(Interp& in, const std::string& bootstyle_name);

}  // namespace tk
