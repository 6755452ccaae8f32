#pragma once
// The windows of the start-up protection: the login dialog "Acceso protegido"
// and the "Seguridad" dialog. Both return at once; the dialogs hold the grab.
#include <string>

#include "shell/text.h"

namespace tk {
class Interp;
}

namespace shell {

// Shows the login dialog over `root` when protection is on. Returns the
// dialog's path, or "" when none was shown. Closing it destroys `root`.
std::string check_security_password(tk::Interp& in, const std::string& root, const std::string& app_name = APP_NAME);

// Opens "Seguridad" over `root`; returns its path.
std::string open_security_dialog(tk::Interp& in, const std::string& root, const std::string& app_name = APP_NAME);

}  // namespace shell
