/*
 * Turns the port field's text into a number and checks mail header fields for characters that must
 * not reach a header. Port text has its outer blanks stripped, its shape checked and its value
 * converted, in that order, so port_from_text can tell empty, malformed and out-of-range input
 * apart and say which one it met. The functions keep no state.
 */
#include "mail/smtp_form.h"

#include <charconv>
#include <stdexcept>

#include "shell/text.h"

namespace mail {

namespace {

bool ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string strip_blanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && ascii_blank(s[b])) ++b;
  while (e > b && ascii_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

bool is_whole_number_text(const std::string& text) {
  const std::string s = strip_blanks(text);
  if (s.empty()) return false;
  // A sign with no digits after it fails the next check: for "+", digits is 1 and so is the size.
  const size_t digits = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (digits == s.size()) return false;
  for (size_t i = digits; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

std::optional<long long> parse_whole_number(const std::string& text) {
  if (!is_whole_number_text(text)) return std::nullopt;
  const std::string s = strip_blanks(text);
  long long value = 0;
  // from_chars accepts a leading minus but not a plus, so for "+587" the conversion starts at the
  // 5.
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

int port_from_text(const std::string& text) {
  std::string shown = strip_blanks(text);
  auto n = parse_whole_number(text);
  if (!n) {
    if (shown.empty()) throw std::invalid_argument("El puerto está vacío: escribe un número entero.");
    if (!is_whole_number_text(text)) throw std::invalid_argument("El puerto no es un número entero: '" + shown + "'.");
  }
  // n is still empty here for a whole number beyond 64 bits, so !n must be tested before *n is
  // read. Both 0 and 65535 pass.
  if (!n || *n < 0 || *n > 65535)
    throw std::invalid_argument("El puerto SMTP " + shown + " está fuera del rango válido (0 a 65535).");
  return int(*n);
}

std::optional<std::string> header_line_break_error(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  for (const auto& [label, value] : fields) {
    // The NUL test comes first, so a field holding both characters is reported for its NUL.
    if (value.find('\0') != std::string::npos)
      return "El campo «" + label + "» contiene un carácter nulo, que no puede ir en la cabecera del correo. "
             "Corrígelo y vuelve a enviar.";
    if (value.find_first_of("\r\n") != std::string::npos)
      return "El campo «" + label + "» contiene un salto de línea, que no puede ir en la cabecera del correo. "
             "Corrígelo y vuelve a enviar.";
  }
  return std::nullopt;
}

}  // namespace mail
