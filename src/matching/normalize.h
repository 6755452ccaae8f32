#pragma once
// Normalised text for matching: accents dropped (NFD, nonspacing marks
// removed), full case folding, whitespace runs made one blank, ends trimmed.
#include <string>
#include <string_view>
#include <vector>

namespace matching {

// Work memory stays small beside the result, whatever the text's length.
std::string _smart_normalize(std::string_view value);
std::u32string normalize32(std::u32string_view value);
// The same from UTF-8, without a whole decoded copy of the text.
std::u32string normalize_utf8(std::string_view value);
// Characters of a UTF-8 text, as to_u32 decodes them.
size_t count_chars(std::string_view utf8);

std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view s);

// A letter, a number or "_".
bool is_word_char(char32_t c);
// Cut at every line break (LF, CR, CRLF, VT, FF, U+001C..U+001E, U+0085,
// U+2028, U+2029); a break at the very end adds no empty line.
std::vector<std::u32string_view> split_lines(std::u32string_view s);
// Words split on whitespace.
std::vector<std::u32string_view> split_words(std::u32string_view s);

// A line normalised with, for each of its characters, the position in the
// line of the character that produced it.
struct MappedLine {
  std::u32string text;
  std::vector<size_t> source;
};
MappedLine normalize_mapped(std::u32string_view line);

}  // namespace matching
