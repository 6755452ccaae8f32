#pragma once
// The Ratcliff/Obershelp similarity: 2·M / (len a + len b), M the characters
// of the matching blocks found longest-first, earliest in a then in b; no
// junk; when b has 200 characters or more, a character that occurs in b more
// than len(b)/100 + 1 times cannot start a block (it may lengthen one).
#include <string_view>

namespace matching {

double sequence_ratio(std::u32string_view a, std::u32string_view b);
// The number M of matched characters.
int matching_characters(std::u32string_view a, std::u32string_view b);

}  // namespace matching
