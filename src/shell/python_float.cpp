/*
 * Takes the shortest digits that read back to the same value from std::to_chars, in scientific
 * form, and lays them out again around the decimal point in Python's way.
 */
#include "shell/python_float.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace shell {

std::optional<std::string> python_float(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, res.ptr);
  std::string sign;
  if (s[0] == '-') {
    sign = "-";
    s.erase(0, 1);
  }
  size_t e = s.find('e');
  int exp = std::atoi(s.c_str() + e + 1);
  std::string digits;
  for (size_t i = 0; i < e; ++i)
    if (s[i] != '.') digits += s[i];
  int nd = static_cast<int>(digits.size());
  // decpt is the place of the decimal point counted from the first digit: 1234.5 arrives as
  // "1.2345e+03", so the digits are "12345" and decpt is 4.
  int decpt = exp + 1;
  std::string out;
  // 0.0001 has decpt -3 and stays fixed; 0.00001 has -4 and becomes "1e-05".
  if (decpt <= -4 || decpt > 16) {
    out = digits.substr(0, 1);
    if (nd > 1) out += "." + digits.substr(1);
    int x = decpt - 1;
    out += x < 0 ? "e-" : "e+";
    if (std::abs(x) < 10) out += '0';
    out += std::to_string(std::abs(x));
  } else if (decpt <= 0) {
    out = "0." + std::string(static_cast<size_t>(-decpt), '0') + digits;
  } else if (decpt >= nd) {
    // Zero comes through here too: one digit and decpt 1 give "0.0", and the sign kept apart makes
    // "-0.0" of a negative zero.
    out = digits + std::string(static_cast<size_t>(decpt - nd), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<size_t>(decpt)) + "." + digits.substr(static_cast<size_t>(decpt));
  }
  return sign + out;
}

}  // namespace shell
