#pragma once
// Finding participant values in a file's text.
#include <string>
#include <string_view>
#include <vector>

namespace matching {

// The value as whole words of the text (both already normalised): neither
// the character before nor the one after the occurrence is a word character.
bool _smart_pdf_contains_value(std::string_view pdf_text_normalized, std::string_view value_normalized);
bool contains_value32(std::u32string_view text, std::u32string_view value);

// How the file's own text (not normalised) writes a normalised value: the
// stretch of the first line that holds it, with that line's capitals, accents
// and inner whitespace; "" when no single line holds it.
std::string _smart_find_original_occurrence(std::string_view pdf_text, std::string_view value_normalized);

struct ClosestValue {
  std::string best_pdf;    // a run of the text's words, joined by blanks
  std::string best_excel;  // the value as given
  double best_score = 0.0;
};
// The value and run of words most alike (ratio 0.82 or more), searched over
// every line, value and window of words.
ClosestValue _smart_find_closest_value(std::string_view pdf_text_normalized, const std::vector<std::string>& excel_values);

}  // namespace matching
