// The character data of an HTML text, read token by token the way Python's
// html.parser reads a text fed to it whole (and never closed): text between
// tags with character references decoded, the content of script and style
// as written, tags, comments, declarations and processing instructions left
// out. No tree is built, so text keeps its written order, and one pass with
// no recursion reads any depth in linear time. An unfinished construct ends
// the reading there, as it does in that parser while it waits for more input.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <cstdint>

#include "matching/normalize.h"
#include "matching/readers/markup.h"
#include "shell/text.h"

namespace matching {

namespace {

struct EntityRow {
  const char* name;
  const char* value;
};
struct NumericRow {
  char32_t number;
  const char* value;
};
#include "matching/readers/html_entities.inc"

constexpr size_t npos = std::u32string::npos;

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// A character matching the lower-case ASCII letter `t` without regard to
// case, Unicode rules: the long s and the dotted and dotless i count too.
bool ci_letter(char32_t c, char32_t t) {
  if (ascii_lower(c) == t) return true;
  if (t == 's') return c == 0x17F;
  if (t == 'i') return c == 0x130 || c == 0x131;
  if (t == 'k') return c == 0x212A;
  return false;
}

bool ascii_ieq(std::u32string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (ascii_lower(s[i]) != static_cast<char32_t>(lower[i])) return false;
  return true;
}

// ---- character references ----

const std::unordered_map<std::string_view, std::string_view>& named_references() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, std::string_view>;
    for (const auto& row : kNamedReferences) t->emplace(row.name, row.value);
    return t;
  }();
  return *table;
}

// The replacement of a named reference, if the table has that name.
bool named(std::u32string_view name, std::u32string& out) {
  std::string key;
  for (char32_t c : name) {
    if (c >= 0x80) return false;
    key += static_cast<char>(c);
  }
  const auto& t = named_references();
  auto it = t.find(key);
  if (it == t.end()) return false;
  out += to_u32(it->second);
  return true;
}

void numeric(std::u32string_view digits, int base, std::u32string& out) {
  uint64_t num = 0;
  for (char32_t c : digits) {
    const int d = is_digit(c) ? c - '0' : static_cast<int>(ascii_lower(c) - 'a' + 10);
    num = num * base + d;
    if (num > 0x10FFFF) num = 0x110000;  // every larger number is refused alike
  }
  for (const auto& row : kReplacedNumbers)
    if (row.number == num) {
      out += to_u32(row.value);
      return;
    }
  if ((num >= 0xD800 && num <= 0xDFFF) || num > 0x10FFFF) {
    out += U'\uFFFD';
    return;
  }
  if (std::find(std::begin(kDroppedNumbers), std::end(kDroppedNumbers), static_cast<char32_t>(num)) !=
      std::end(kDroppedNumbers))
    return;
  out += static_cast<char32_t>(num);
}

// Characters that end a reference's name (a carriage return does not).
bool ends_named(char32_t c) {
  return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' || c == ';';
}

// Python's html.unescape.
std::u32string unescape(std::u32string_view s) {
  if (s.find(U'&') == npos) return std::u32string(s);
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const size_t amp = s.find(U'&', i);
    if (amp == npos) break;
    out.append(s.substr(i, amp - i));
    size_t p = amp + 1;
    if (p < s.size() && s[p] == '#') {
      size_t q = p + 1;
      int base = 10;
      if (q < s.size() && is_digit(s[q])) {
        while (q < s.size() && is_digit(s[q])) ++q;
      } else if (q + 1 < s.size() && (s[q] == 'x' || s[q] == 'X') && is_hex(s[q + 1])) {
        base = 16;
        ++q;
        while (q < s.size() && is_hex(s[q])) ++q;
      } else {
        out += U'&';
        i = p;
        continue;
      }
      numeric(s.substr(p + (base == 16 ? 2 : 1), q - p - (base == 16 ? 2 : 1)), base, out);
      if (q < s.size() && s[q] == ';') ++q;
      i = q;
      continue;
    }
    size_t q = p;
    while (q < s.size() && q - p < 32 && !ends_named(s[q])) ++q;
    if (q == p) {
      out += U'&';
      i = p;
      continue;
    }
    if (q < s.size() && s[q] == ';') ++q;
    const std::u32string_view name = s.substr(p, q - p);
    i = q;
    if (named(name, out)) continue;
    // The longest known prefix, the rest kept as written.
    bool found = false;
    for (size_t x = name.size() - 1; x >= 2 && x < name.size(); --x) {
      if (named(name.substr(0, x), out)) {
        out.append(name.substr(x));
        found = true;
        break;
      }
    }
    if (!found) {
      out += U'&';
      out.append(name);
    }
  }
  out.append(s.substr(i));
  return out;
}

// ---- the tokenizer ----

class Tokenizer {
 public:
  Tokenizer(std::u32string_view s, std::vector<std::string>& parts) : s_(s), n_(s.size()), parts_(parts) {
    for (size_t i = 0; i < n_; ++i) {
      if (s_[i] == '\'') single_.push_back(i);
      else if (s_[i] == '"') double_.push_back(i);
    }
  }

  // False when the text cannot be tokenised (a marked section of no known kind).
  bool run() {
    size_t i = 0;
    while (i < n_) {
      size_t j;
      if (cdata_.empty()) {
        j = s_.find(U'<', i);
        if (j == npos) {
          // A reference that might go on in the next chunk: held back.
          const size_t from = std::max(i, n_ >= 34 ? n_ - 34 : 0);
          const size_t amp = s_.rfind(U'&');
          if (amp != npos && amp >= from && !any_space_or_semicolon(amp)) break;
          j = n_;
        }
      } else {
        j = cdata_end(i);
        if (j == npos) break;
      }
      if (i < j) {
        if (cdata_.empty()) data(unescape(s_.substr(i, j - i)));
        else data(s_.substr(i, j - i));
      }
      i = j;
      if (i == n_) break;
      long k;
      if (i + 1 < n_ && is_alpha(s_[i + 1])) {
        k = parse_starttag(i);
      } else if (starts(i, U"</")) {
        k = parse_endtag(i);
      } else if (starts(i, U"<!--")) {
        k = parse_comment(i);
      } else if (starts(i, U"<?")) {
        k = find_after(U'>', i + 2);
      } else if (starts(i, U"<!")) {
        bool ok = true;
        k = parse_html_declaration(i, ok);
        if (!ok) return false;
      } else if (i + 1 < n_) {
        data(U"<");
        k = static_cast<long>(i + 1);
      } else {
        break;
      }
      if (k < 0) break;
      i = static_cast<size_t>(k);
    }
    return true;
  }

 private:
  bool space(size_t p) const { return p < n_ && shell::is_space(s_[p]); }
  bool starts(size_t p, std::u32string_view w) const { return s_.substr(p, w.size()) == w; }
  size_t skip_spaces(size_t p) const {
    while (space(p)) ++p;
    return p;
  }
  bool any_space_or_semicolon(size_t from) const {
    for (size_t p = from; p < n_; ++p)
      if (s_[p] == ';' || shell::is_space(s_[p])) return true;
    return false;
  }
  // The position after the next `c` at or after `from`, -1 without one.
  long find_after(char32_t c, size_t from) const {
    const size_t p = from <= n_ ? s_.find(c, from) : npos;
    return p == npos ? -1 : static_cast<long>(p + 1);
  }
  static size_t next_of(const std::vector<size_t>& at, size_t from) {
    auto it = std::lower_bound(at.begin(), at.end(), from);
    return it == at.end() ? npos : *it;
  }

  void data(std::u32string_view d) {
    size_t a = 0, b = d.size();
    while (a < b && shell::is_space(d[a])) ++a;
    while (b > a && shell::is_space(d[b - 1])) --b;
    if (a < b) parts_.push_back(to_utf8(d.substr(a, b - a)));
  }

  // "</" name ">" closing the script or style element, blanks allowed
  // around the name, any case.
  size_t cdata_end(size_t from) const {
    for (size_t p = s_.find(U"</", from); p != npos; p = s_.find(U"</", p + 1)) {
      size_t q = skip_spaces(p + 2);
      size_t t = 0;
      while (t < cdata_.size() && q < n_ && ci_letter(s_[q], cdata_[t])) ++t, ++q;
      if (t < cdata_.size()) continue;
      q = skip_spaces(q);
      if (q < n_ && s_[q] == '>') return p;
    }
    return npos;
  }

  // A tag name: a letter, then anything but blanks (tab, line feed, carriage
  // return, form feed, space), "/", ">" and NUL.
  size_t tag_name_end(size_t p) const {
    ++p;
    while (p < n_) {
      const char32_t c = s_[p];
      if (c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == ' ' || c == '/' || c == '>' || c == 0) break;
      ++p;
    }
    return p;
  }
  // Blanks, and "/" not followed by ">".
  size_t skip_separators(size_t p) const {
    while (p < n_ && (shell::is_space(s_[p]) || (s_[p] == '/' && !(p + 1 < n_ && s_[p + 1] == '>')))) ++p;
    return p;
  }
  // An attribute value after "=": quoted to the matching quote, or bare up
  // to a blank or ">"; npos when a quote is never closed.
  size_t value_end(size_t p) const {
    if (p < n_ && (s_[p] == '\'' || s_[p] == '"')) {
      const size_t close = next_of(s_[p] == '\'' ? single_ : double_, p + 1);
      return close == npos ? npos : close + 1;
    }
    while (p < n_ && s_[p] != '>' && !shell::is_space(s_[p])) ++p;
    return p;
  }
  // One attribute from `q`, with its value and the separators after it;
  // npos when none starts there.
  size_t attribute_end(size_t q) const {
    if (q == 0 || q >= n_) return npos;
    const char32_t prev = s_[q - 1];
    if (!(prev == '\'' || prev == '"' || prev == '/' || shell::is_space(prev))) return npos;
    const char32_t c = s_[q];
    if (shell::is_space(c) || c == '/' || c == '>') return npos;
    size_t r = q + 1;
    while (r < n_ && !(shell::is_space(s_[r]) || s_[r] == '/' || s_[r] == '=' || s_[r] == '>')) ++r;
    // Optional: blanks, "="s, blanks, a value. Where a quote never closes,
    // the value shrinks to nothing before it (the last blank, or the last "=").
    const size_t a = skip_spaces(r);
    if (a < n_ && s_[a] == '=') {
      size_t b = a;
      while (b < n_ && s_[b] == '=') ++b;
      const size_t c2 = skip_spaces(b);
      size_t e = value_end(c2);
      if (e == npos) {
        if (c2 > b) e = c2 - 1;
        else if (b - a > 1) e = value_end(b - 1);
      }
      if (e != npos) r = e;
    }
    return skip_separators(r);
  }

  // Where the start tag from `i` ends: its length when complete, -1 when the
  // text ends inside it.
  long whole_start_tag(size_t i) const {
    size_t q = tag_name_end(i + 1);
    while (q < n_ && (shell::is_space(s_[q]) || s_[q] == '/')) ++q;
    for (size_t r; (r = attribute_end(q)) != npos;) q = r;
    const size_t j = skip_spaces(q);
    if (j >= n_) return -1;
    const char32_t next = s_[j];
    if (next == '>') return static_cast<long>(j + 1);
    if (next == '/') return j + 1 < n_ && s_[j + 1] == '>' ? static_cast<long>(j + 2) : -1;
    if (is_alpha(next) || next == '=' || next == '/') return -1;
    return static_cast<long>(j);
  }

  long parse_starttag(size_t i) {
    const long endpos = whole_start_tag(i);
    if (endpos < 0) return endpos;
    const size_t end = static_cast<size_t>(endpos);
    const size_t name_end = tag_name_end(i + 1);
    const std::u32string_view tag = s_.substr(i + 1, name_end - i - 1);
    size_t k = skip_separators(name_end);
    while (k < end) {
      const size_t r = attribute_end(k);
      if (r == npos) break;
      k = r;
    }
    // What is left must be ">" or "/>" with blanks around it; else the
    // whole would-be tag is text.
    size_t a = std::min(k, end), b = end;
    while (a < b && shell::is_space(s_[a])) ++a;
    while (b > a && shell::is_space(s_[b - 1])) --b;
    const std::u32string_view rest = k < end ? s_.substr(a, b - a) : std::u32string_view();
    if (rest != U">" && rest != U"/>") {
      data(s_.substr(i, end - i));
      return endpos;
    }
    if (rest == U">") {
      if (ascii_ieq(tag, "script")) cdata_ = U"script";
      else if (ascii_ieq(tag, "style")) cdata_ = U"style";
    }
    return endpos;
  }

  long parse_endtag(size_t i) {
    const long gt = find_after(U'>', i + 1);
    if (gt < 0) return -1;
    // "</" blanks name blanks ">", the name of ASCII letters, digits and "-.:_".
    size_t p = skip_spaces(i + 2);
    bool plain = false;
    size_t name_from = p, name_to = p;
    if (p < n_ && is_alpha(s_[p])) {
      size_t q = p + 1;
      while (q < n_ && (is_alpha(s_[q]) || is_digit(s_[q]) || s_[q] == '-' || s_[q] == '.' || s_[q] == ':' ||
                        s_[q] == '_'))
        ++q;
      name_to = q;
      const size_t r = skip_spaces(q);
      plain = r < n_ && s_[r] == '>';
    }
    if (!plain) {
      if (!cdata_.empty()) {
        data(s_.substr(i, static_cast<size_t>(gt) - i));
        return gt;
      }
      if (i + 2 < n_ && is_alpha(s_[i + 2])) return find_after(U'>', tag_name_end(i + 2));
      if (starts(i, U"</>")) return static_cast<long>(i + 3);
      return find_after(U'>', i + 2);  // a bogus comment
    }
    const std::u32string_view name = s_.substr(name_from, name_to - name_from);
    if (!cdata_.empty()) {
      if (!ascii_ieq(name, to_utf8(cdata_))) {
        data(s_.substr(i, static_cast<size_t>(gt) - i));
        return gt;
      }
      cdata_.clear();
    }
    return gt;
  }

  // "<!--" to the first "--", blanks, ">".
  long parse_comment(size_t i) const {
    for (size_t p = s_.find(U"--", i + 4); p != npos; p = s_.find(U"--", p + 1)) {
      const size_t q = skip_spaces(p + 2);
      if (q < n_ && s_[q] == '>') return static_cast<long>(q + 1);
    }
    return -1;
  }

  // The end of the first "]" blanks [ "]" blanks ] ">" from `from`.
  long marked_section_end(size_t from, bool doubled) const {
    for (size_t p = s_.find(U']', from); p != npos; p = s_.find(U']', p + 1)) {
      size_t q = skip_spaces(p + 1);
      if (doubled) {
        if (q >= n_ || s_[q] != ']') continue;
        q = skip_spaces(q + 1);
      }
      if (q < n_ && s_[q] == '>') return static_cast<long>(q + 1);
    }
    return -1;
  }

  long parse_html_declaration(size_t i, bool& ok) const {
    if (starts(i, U"<![")) {
      // A marked section: its keyword decides how it ends.
      const size_t p = i + 3;
      if (p == n_) return -1;
      if (!is_alpha(s_[p])) {
        ok = false;
        return -1;
      }
      size_t q = p + 1;
      while (q < n_ && (is_alpha(s_[q]) || is_digit(s_[q]) || s_[q] == '-' || s_[q] == '_' || s_[q] == '.')) ++q;
      const std::u32string_view word = s_.substr(p, q - p);
      if (skip_spaces(q) == n_) return -1;
      static const char* kDoubled[] = {"temp", "cdata", "ignore", "include", "rcdata"};
      static const char* kSingle[] = {"if", "else", "endif"};
      for (const char* w : kDoubled)
        if (ascii_ieq(word, w)) return marked_section_end(i + 3, true);
      for (const char* w : kSingle)
        if (ascii_ieq(word, w)) return marked_section_end(i + 3, false);
      ok = false;
      return -1;
    }
    if (ascii_ieq(s_.substr(i, 9), "<!doctype")) return find_after(U'>', i + 9);
    return find_after(U'>', i + 2);  // a bogus comment
  }

  std::u32string_view s_;
  size_t n_;
  std::vector<std::string>& parts_;
  std::vector<size_t> single_, double_;  // where the quotes are, for values
  std::u32string cdata_;                  // "script" or "style" while inside one
};

}  // namespace

std::optional<std::vector<std::string>> html_parts(const std::string& text) {
  const std::u32string s = to_u32(text);
  std::vector<std::string> parts;
  Tokenizer t(s, parts);
  if (!t.run()) return std::nullopt;
  return parts;
}

}  // namespace matching
