#include "matching/normalize.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "shell/text.h"

namespace matching {

namespace {

// The normal form of one character that is not whitespace, appended to out:
// its accents removed, then case-folded.
void fold_char(char32_t c, std::u32string& out) {
  if (c < 0x80) {
    out += (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return;
  }
  const std::string plain = shell::remove_accents(to_utf8(std::u32string_view(&c, 1)));
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(plain);
  u.foldCase(U_FOLD_CASE_DEFAULT);
  for (int32_t i = 0; i < u.length();) {
    UChar32 ch = u.char32At(i);
    out += static_cast<char32_t>(ch);
    i += U16_LENGTH(ch);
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

MappedLine normalize_mapped(std::u32string_view line) {
  MappedLine m;
  m.text.reserve(line.size());
  m.source.reserve(line.size());
  size_t pending_space = std::u32string_view::npos;  // first blank of a run not yet written
  for (size_t i = 0; i < line.size(); ++i) {
    const char32_t c = line[i];
    if (shell::is_space(c)) {
      if (pending_space == std::u32string_view::npos) pending_space = i;
      continue;
    }
    const size_t before = m.text.size();
    fold_char(c, m.text);
    if (m.text.size() == before) continue;  // a mark of its own: nothing
    if (pending_space != std::u32string_view::npos && before > 0) {
      m.text.insert(before, 1, U' ');
      m.source.push_back(pending_space);
    }
    pending_space = std::u32string_view::npos;
    m.source.resize(m.text.size(), i);
  }
  return m;
}

std::u32string normalize32(std::u32string_view value) { return normalize_mapped(value).text; }

std::string _smart_normalize(std::string_view value) { return to_utf8(normalize32(to_u32(value))); }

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
