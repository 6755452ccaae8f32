#include "matching/normalize.h"

#include <algorithm>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "shell/text.h"

namespace matching {

namespace {

// Case folding of one character, appended to out.
void fold_char(char32_t c, std::u32string& out) {
  if (c < 0x80) {
    out += (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return;
  }
  icu::UnicodeString u(static_cast<UChar32>(c));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  for (int32_t i = 0; i < u.length();) {
    UChar32 ch = u.char32At(i);
    out += static_cast<char32_t>(ch);
    i += U16_LENGTH(ch);
  }
}

// The canonical decomposition of a line, each code point with the position
// of the line's character it came from. Combining marks are put in canonical
// order across character boundaries, as decomposing the whole text does; the
// positions of a reordered run stay ascending, so any stretch of the result
// still maps to one stretch of the line.
void decompose(std::u32string_view line, std::u32string& cps, std::vector<size_t>& src) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
  icu::UnicodeString d;
  for (size_t i = 0; i < line.size(); ++i) {
    const char32_t c = line[i];
    if (c < 0xC0 || U_FAILURE(err) || !nfd->getDecomposition(static_cast<UChar32>(c), d)) {
      cps += c;
      src.push_back(i);
      continue;
    }
    for (int32_t k = 0; k < d.length();) {
      const UChar32 ch = d.char32At(k);
      cps += static_cast<char32_t>(ch);
      src.push_back(i);
      k += U16_LENGTH(ch);
    }
  }
  for (size_t a = 0; a < cps.size();) {
    if (cps[a] < 0x300 || u_getCombiningClass(static_cast<UChar32>(cps[a])) == 0) {
      ++a;
      continue;
    }
    size_t b = a + 1;
    while (b < cps.size() && cps[b] >= 0x300 && u_getCombiningClass(static_cast<UChar32>(cps[b])) != 0) ++b;
    if (b - a > 1)
      std::stable_sort(cps.begin() + a, cps.begin() + b, [](char32_t x, char32_t y) {
        return u_getCombiningClass(static_cast<UChar32>(x)) < u_getCombiningClass(static_cast<UChar32>(y));
      });
    a = b;
  }
}

bool is_break(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x85 ||
         c == 0x2028 || c == 0x2029;
}

}  // namespace

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    out += static_cast<char32_t>(c < 0 ? 0xFFFD : c);
  }
  return out;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    char buf[4];
    int32_t len = 0;
    UBool bad = false;
    U8_APPEND(buf, len, 4, static_cast<UChar32>(c), bad);
    (void)bad;
    out.append(buf, static_cast<size_t>(len));
  }
  return out;
}

bool is_word_char(char32_t c) {
  if (c == '_') return true;
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const uint32_t mask = U_MASK(u_charType(static_cast<UChar32>(c)));
  return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

namespace {

// Appends the normalised form of `part` to `out`. `pending` carries a
// whitespace run not yet written from one part to the next (it becomes one
// blank only before a later character); `source`, when given, gets for each
// character appended the position in `part` of the character it came from.
void normalize_part(std::u32string_view part, std::u32string& out, bool& pending, std::vector<size_t>* source) {
  std::u32string cps;
  std::vector<size_t> src;
  cps.reserve(part.size());
  src.reserve(part.size());
  decompose(part, cps, src);
  size_t space_at = 0;  // first blank of the pending run, in `part`
  for (size_t k = 0; k < cps.size(); ++k) {
    const char32_t c = cps[k];
    if (shell::is_space(c)) {
      if (!pending) space_at = src[k];
      pending = true;
      continue;
    }
    if (c >= 0x300 && u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK) continue;  // accents go
    const size_t before = out.size();
    fold_char(c, out);
    if (pending && before > 0) {
      out.insert(before, 1, U' ');
      if (source) source->push_back(space_at);
    }
    pending = false;
    if (source) source->resize(out.size(), src[k]);
  }
}

// Whole texts are normalised in parts of about this many characters, so the
// work buffers stay small whatever the text's length. A part ends only where
// the canonical decomposition has a boundary (nothing reorders across it).
constexpr size_t kPart = 1 << 16;
// A run this long without such a boundary (only combining marks) is cut anyway.
constexpr size_t kPartHardLimit = 1 << 20;

bool boundary_before(char32_t c) {
  if (c < 0x300) return true;
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
  return U_FAILURE(err) || nfd->hasBoundaryBefore(static_cast<UChar32>(c));
}

}  // namespace

MappedLine normalize_mapped(std::u32string_view line) {
  MappedLine m;
  m.text.reserve(line.size());
  m.source.reserve(line.size());
  bool pending = false;
  normalize_part(line, m.text, pending, &m.source);
  return m;
}

std::u32string normalize32(std::u32string_view value) {
  std::u32string out;
  out.reserve(value.size());
  bool pending = false;
  size_t start = 0;
  while (start < value.size()) {
    size_t end = std::min(value.size(), start + kPart);
    while (end < value.size() && end - start < kPartHardLimit && !boundary_before(value[end])) ++end;
    normalize_part(value.substr(start, end - start), out, pending, nullptr);
    start = end;
  }
  return out;
}

std::u32string normalize_utf8(std::string_view value) {
  std::u32string out;
  out.reserve(value.size());
  std::u32string part;
  bool pending = false;
  const auto* p = reinterpret_cast<const uint8_t*>(value.data());
  const size_t n = value.size();
  size_t i = 0;
  while (i < n) {
    part.clear();
    // Decoded as to_u32 does: an ill-formed sequence is one U+FFFD.
    while (i < n) {
      int32_t at = 0;
      const int32_t avail = static_cast<int32_t>(std::min<size_t>(n - i, 4));
      UChar32 c;
      const uint8_t* here = p + i;
      U8_NEXT(here, at, avail, c);
      const char32_t ch = static_cast<char32_t>(c < 0 ? 0xFFFD : c);
      if (part.size() >= kPart && (part.size() >= kPartHardLimit || boundary_before(ch))) break;
      part += ch;
      i += static_cast<size_t>(at);
    }
    normalize_part(part, out, pending, nullptr);
  }
  return out;
}

std::string _smart_normalize(std::string_view value) { return to_utf8(normalize_utf8(value)); }

size_t count_chars(std::string_view utf8) {
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto n = static_cast<int32_t>(std::min<size_t>(utf8.size(), INT32_MAX));
  size_t count = 0;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    ++count;
  }
  return count + (utf8.size() - static_cast<size_t>(n));
}

std::vector<std::u32string_view> split_lines(std::u32string_view s) {
  std::vector<std::u32string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!is_break(s[i])) continue;
    out.push_back(s.substr(start, i - start));
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

std::vector<std::u32string_view> split_words(std::u32string_view s) {
  std::vector<std::u32string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && shell::is_space(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !shell::is_space(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace matching
