#pragma once
// Floats written as Python's repr writes them, for the JSON files the
// program writes in Python's layout (settings, project files).
#include <optional>
#include <string>

namespace shell {

// The shortest text that reads back to the same value, fixed notation for
// decimal exponents -4 to 15, ".0" on whole numbers, exponents of at least
// two digits ("1e-05", "1e+16"). None for infinities and NaN, which JSON
// cannot hold.
std::optional<std::string> python_float(double d);

}  // namespace shell
