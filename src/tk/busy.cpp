#include "tk/busy.h"

#include <utility>

#include "tk/tk.h"

namespace tk {

BusyCursor::BusyCursor(Interp& in, std::string window) : in_(in), window_(std::move(window)) {
  if (!in_.has_tk()) return;
  // A purely visual help: any failure leaves the window as it was.
  in_.try_call({"tk", "busy", "hold", window_, "-cursor", "watch"});
  try {
    in_.update_idletasks();
    // Exposures only (input is dropped), then the redraw they ask for; the
    // second pass syncs with the server, so the drawing is on screen before
    // the thread blocks.
    in_.discard_input_events();
    in_.update_idletasks();
    in_.discard_input_events();
  } catch (...) {
  }
}

BusyCursor::~BusyCursor() {
  if (!in_.has_tk()) return;
  in_.try_call({"tk", "busy", "forget", window_});
  in_.try_call({"update", "idletasks"});
}

}  // namespace tk
