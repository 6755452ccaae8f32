// Operations whose work comes with later parts of the program. Each is
// removed from here when its real definition lands.
#include "main_window/main_window.h"

// Mail reports manager.
