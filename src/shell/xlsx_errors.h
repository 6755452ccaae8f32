#pragma once
// The causes libxlsxwriter reports, in Spanish: its own texts are English.
#include <string>

namespace shell {

// The cause of a failed libxlsxwriter call (an lxw_error code) for the text
// that follows "No se pudo guardar ...: ". saved_errno is errno as it was
// right after the call: for a failed file operation it names the system's
// cause (a full disk, a denied permission).
std::string xlsxwriter_cause(int lxw_code, int saved_errno);

}  // namespace shell
