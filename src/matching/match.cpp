/*
 * Looks for participant values in a file's text in three ways: as exact whole words, as the file
 * itself spells them, and by likeness. The first two share find_whole; the second normalises line
 * by line with a position map, which leads from the match back to the raw text. The third compares
 * each value with runs of neighbouring words and names a match only from a ratio of 0.82. The
 * searches work on UTF-32, so positions count code points, not bytes.
 */
#include "matching/match.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_map>

#include "matching/normalize.h"
#include "matching/ratio.h"
#include "shell/text.h"

namespace matching {

namespace {

// The first whole-word occurrence of value in text at or after from; npos when none.
size_t find_whole(std::u32string_view text, std::u32string_view value, size_t from = 0) {
  if (value.empty()) return std::u32string_view::npos;
  // Resumes one character on, not after the rejected match, so overlapping ones are tried: "ana"
  // in "banana ana" fails at 1 and 3 and is accepted at 7.
  for (size_t at = text.find(value, from); at != std::u32string_view::npos; at = text.find(value, at + 1)) {
    const bool before_ok = at == 0 || !is_word_char(text[at - 1]);
    const size_t end = at + value.size();
    const bool after_ok = end == text.size() || !is_word_char(text[end]);
    if (before_ok && after_ok) return at;
  }
  return std::u32string_view::npos;
}

bool is_nonspacing_mark(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK; }

std::u32string joined_words(std::u32string_view s) {
  std::u32string out;
  for (auto w : split_words(s)) {
    if (!out.empty()) out += U' ';
    out += w;
  }
  return out;
}

}  // namespace

bool contains_value32(std::u32string_view text, std::u32string_view value) {
  return find_whole(text, value) != std::u32string_view::npos;
}

bool _smart_pdf_contains_value(std::string_view pdf_text_normalized, std::string_view value_normalized) {
  if (value_normalized.empty()) return false;
  return contains_value32(to_u32(pdf_text_normalized), to_u32(value_normalized));
}

std::string _smart_find_original_occurrence(std::string_view pdf_text, std::string_view value_normalized) {
  if (pdf_text.empty() || value_normalized.empty()) return {};
  // The normalised line holds single blanks only, so the words joined by one
  // blank are the pattern with its whitespace runs.
  const std::u32string value = joined_words(to_u32(value_normalized));
  if (value.empty()) return {};
  const std::u32string text = to_u32(pdf_text);
  for (auto line : split_lines(text)) {
    if (shell::trim(to_utf8(line)).empty()) continue;
    MappedLine m = normalize_mapped(line);
    const size_t at = find_whole(m.text, value);
    if (at == std::u32string_view::npos) continue;
    const size_t first = m.source[at];
    // The source of the last matched character, so the end is inclusive. In "José" written with a
    // separate accent, the match ends at the e in position 3, and the loop below takes in the mark
    // at 4.
    size_t last = m.source[at + value.size() - 1];
    // Marks written after the last character belong to it.
    while (last + 1 < line.size() && is_nonspacing_mark(line[last + 1])) ++last;
    return to_utf8(line.substr(first, last - first + 1));
  }
  return {};
}

namespace {

// One candidate line: its text and where each word starts and ends.
struct Candidate {
  std::u32string text;
  std::vector<int> ids;  // alphabet id of every character
  // Half-open ranges, one pair per word: "ana lopez" has starts {0, 4} and ends {3, 9}.
  std::vector<size_t> starts, ends;
};

}  // namespace

ClosestValue _smart_find_closest_value(std::string_view pdf_text_normalized,
                                       const std::vector<std::string>& excel_values) {
  ClosestValue best;
  if (pdf_text_normalized.empty() || excel_values.empty()) return best;
  const std::u32string text = to_u32(pdf_text_normalized);
  std::unordered_map<char32_t, int> alphabet;
  std::vector<Candidate> candidates;
  for (auto line : split_lines(text)) {
    Candidate c;
    c.text = joined_words(line);
    if (c.text.empty()) continue;
    c.ids.reserve(c.text.size());
    for (size_t i = 0; i < c.text.size(); ++i) {
      if (c.text[i] != U' ' && (i == 0 || c.text[i - 1] == U' ')) c.starts.push_back(i);
      if (c.text[i] != U' ' && (i + 1 == c.text.size() || c.text[i + 1] == U' ')) c.ends.push_back(i + 1);
      auto [it, fresh] = alphabet.try_emplace(c.text[i], static_cast<int>(alphabet.size()));
      c.ids.push_back(it->second);
    }
    candidates.push_back(std::move(c));
  }
  // Sized only now, when every line has added its characters to the alphabet.
  std::vector<int> want(alphabet.size(), 0), used(alphabet.size(), 0);
  for (const auto& value : excel_values) {
    const std::u32string v = normalize32(to_u32(value));
    if (v.empty()) continue;
    const int target_words = static_cast<int>(split_words(v).size());
    std::vector<int> sizes = {target_words};
    // One word fewer or more allows for words split or joined in the text. A one-word value gives
    // just {1, 2}, as the duplicate 1 is dropped.
    for (int s : {std::max(1, target_words - 1), target_words + 1})
      if (std::find(sizes.begin(), sizes.end(), s) == sizes.end()) sizes.push_back(s);
    // The order decides ties, since a later window must score strictly higher to replace the best.
    // For seven words it is 8, 6, 7.
    std::sort(sizes.begin(), sizes.end(), [](int x, int y) { return x % 8 != y % 8 ? x % 8 < y % 8 : x < y; });
    std::fill(want.begin(), want.end(), 0);
    for (char32_t ch : v)
      if (auto it = alphabet.find(ch); it != alphabet.end()) ++want[it->second];
    const size_t la = v.size();
    for (const auto& c : candidates) {
      const int words = static_cast<int>(c.starts.size());
      for (int size : sizes) {
        if (size > words) continue;
        for (int i = 0; i + size <= words; ++i) {
          // For "ana lopez" (9) against the window "ana" (3), the length bound is 2·3/12 = 0.5, so
          // the window is skipped once the best is 0.5 or more.
          const size_t from = c.starts[i], to = c.ends[i + size - 1], lb = to - from;
          const double total = static_cast<double>(la + lb);
          // Windows that cannot beat the best strictly are skipped: the
          // ratio never exceeds 2·min/(la+lb), nor 2·(shared characters)/(la+lb).
          if (2.0 * static_cast<double>(std::min(la, lb)) / total <= best.best_score) continue;
          // Each character counts at most as often as the value has it, whatever the order, which
          // keeps this an upper bound for the costly ratio.
          int shared = 0;
          for (size_t k = from; k < to; ++k) {
            const int id = c.ids[k];
            if (used[id] < want[id]) {
              ++used[id];
              ++shared;
            }
          }
          // Clears just the ids this window touched. Counts left behind would make the next
          // window's bound too low and could skip a better match.
          for (size_t k = from; k < to; ++k) used[c.ids[k]] = 0;
          if (2.0 * shared / total <= best.best_score) continue;
          const std::u32string_view window(c.text.data() + from, lb);
          const double score = sequence_ratio(v, window);
          if (score > best.best_score) {
            best.best_score = score;
            best.best_pdf = to_utf8(window);
            best.best_excel = value;
          }
        }
      }
    }
  }
  // Below the threshold the strings stay empty, but the score is still returned.
  if (best.best_score >= 0.82) return best;
  return {{}, {}, best.best_score};
}

}  // namespace matching
