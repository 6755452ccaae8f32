#pragma once
// Small rules shared by the mail settings dialog's save, connection test and
// single e-mail: reading the port field and the recipient fields.
#include <optional>
#include <string>
#include <vector>

namespace mail {

// The port field as a whole number in decimal: blanks around it allowed, an
// optional sign. nullopt for anything else (empty text included) or a value
// beyond 64 bits.
std::optional<long long> parse_whole_number(const std::string& text);
// Whether the text has that form, whatever the size of its value: a port
// that is whole but beyond 64 bits is out of range, not "not a number".
bool is_whole_number_text(const std::string& text);

// The port for a connection. Throws std::invalid_argument with a Spanish
// description when the text is not a whole number or not a port.
int port_from_text(const std::string& text);

// nullopt when no field holds a line break or a NUL; otherwise the message to show,
// naming the first field that does. Each pair is (field label, value).
std::optional<std::string> header_line_break_error(
    const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace mail
