// Operations whose work comes with later parts of the program. Each is
// removed from here when its real definition lands.
#include "renamer/main_window.h"

// Start-up protection, support, about, template.
void REZoreRavuzur::open_security_dialog() {}
void REZoreRavuzur::check_security_password() {}
void REZoreRavuzur::open_support_dialog() {}
void REZoreRavuzur::open_about_dialog() {}
void REZoreRavuzur::download_template() {}

// Mail reports manager.
