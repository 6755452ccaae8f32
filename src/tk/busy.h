#pragma once
// Long blocking commands of a window (reading many files, waiting on a
// server): the window is redrawn once before the wait, so a dialog that just
// closed leaves no patch on it, and shows the busy cursor until the wait ends.
// Input to it is refused meanwhile, as the blocked loop would anyway.
#include <string>

namespace tk {

class Interp;

class BusyCursor {
 public:
  explicit BusyCursor(Interp& in, std::string window = ".");
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  Interp& in_;
  std::string window_;
};

}  // namespace tk
