#pragma once
// Text for the standard PDF fonts (Helvetica, Times) in WinAnsi encoding,
// which covers Spanish. Shared by every report PDF.
#include <string>
#include <string_view>

namespace shell {

// UTF-8 to WinAnsi (CP1252) bytes; a character outside it becomes "?".
// Broken UTF-8 sequences also become "?".
std::string to_winansi(std::string_view utf8);

}  // namespace shell
