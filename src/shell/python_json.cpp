/*
 * Writes JSON trees as text in Python's layout and reads JSON text or files back under limits of
 * depth and memory. Writing is a recursive walk that appends to one string and throws on a value
 * it cannot express. Reading first rewrites, if asked, what strict JSON refuses, then lets the
 * parser feed BoundedBuilder event by event. The rewriting pass and the builder are tied by a list
 * of number positions, so both must count the numbers of a text in the same way. Read failures
 * come back as a status, which json_read_failure turns into a Spanish sentence.
 */
#include "shell/python_json.h"

#include <unicode/utf8.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "shell/python_float.h"

namespace shell {

namespace {

using Json = nlohmann::ordered_json;

// Throwing leaves the half-written output behind in python_json_dumps, so a caller never receives
// a truncated text.
[[noreturn]] void refuse(const JsonDumpsForm& form, const char* what) {
  throw JsonWriteError(std::string(form.subject) + " contiene " + what + ".");
}

void put_string(const std::string& s, std::string& out, const JsonDumpsForm& form) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  out += '"';
  char esc[16];
  for (int32_t i = 0; i < n;) {
    // U8_NEXT moves i past the whole character, so its first byte is remembered for the plain copy
    // below. A malformed sequence gives a negative c, which makes this loop the UTF-8 check as
    // well.
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) refuse(form, "un texto que no es UTF-8 válido");
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    // Under ensure_ascii DEL (0x7f) is escaped along with everything above it; without it just the
    // control characters below 0x20 are.
    if (c < 0x20 || (form.ensure_ascii && c >= 0x7f && c <= 0xffff)) {
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
      out += esc;
    } else if (form.ensure_ascii && c > 0xffff) {
      const unsigned v = static_cast<unsigned>(c) - 0x10000;
      std::snprintf(esc, sizeof esc, "\\u%04x\\u%04x", 0xd800 + (v >> 10), 0xdc00 + (v & 0x3ff));
      out += esc;
    } else {
      out.append(s, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
  }
  out += '"';
}

// depth is the level of the value itself: its children are indented one level more, and its
// closing bracket returns to depth. The recursion goes as deep as the value is nested.
void put_value(const Json& j, std::string& out, int depth, const JsonDumpsForm& form) {
  auto newline = [&](int d) {
    out += form.line_end;
    out.append(static_cast<size_t>(form.indent * d), ' ');
  };
  switch (j.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += j.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(j.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(j.get<std::uint64_t>()); break;
    case Json::value_t::number_float: {
      const double d = j.get<double>();
      // An empty result means an infinity or NaN. Depending on allow_nan, that ends the write or
      // gives the words Python uses for them.
      auto f = python_float(d);
      if (f) out += *f;
      else if (!form.allow_nan) refuse(form, "un número no finito");
      else out += std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity";
      break;
    }
    case Json::value_t::string: put_string(j.get_ref<const std::string&>(), out, form); break;
    case Json::value_t::array: {
      // Empty arrays and objects stay on one line, as Python writes them even when indenting.
      if (j.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& v : j) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        put_value(v, out, depth + 1, form);
      }
      newline(depth);
      out += ']';
      break;
    }
    case Json::value_t::object: {
      if (j.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (const auto& [k, v] : j.items()) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        put_string(k, out, form);
        out += ": ";
        put_value(v, out, depth + 1, form);
      }
      newline(depth);
      out += '}';
      break;
    }
    // Binary and discarded values end here, having no JSON form.
    default: refuse(form, "un valor que no se puede escribir como JSON");
  }
}

// The tree builder behind the parse. It counts the open arrays and objects
// (past the bound the parse stops, so nothing deeper is ever built: the
// parser keeps its states on the heap, only the values would recurse) and
// charges every value with what it costs in memory, so a file of small
// values cannot take many times its size. Members go into their object
// without the linear search of ordered_map (a hash over the keys once an
// object grows), so an object of a million members reads in linear time; a
// repeated key keeps its first place and takes the last value, as in Python.
class BoundedBuilder {
 public:
  // root must outlive the builder, which fills it in place. specials must be in ascending order of
  // position, because it is walked once from front to back.
  BoundedBuilder(Json& root, std::size_t max_depth, std::size_t max_cost,
                 std::vector<std::pair<std::size_t, double>> specials)
      : root_(root), max_(max_depth), budget_(max_cost), specials_(std::move(specials)) {}

  // These handlers are called by the parser and answer whether it may go on. A false ends the
  // parse, and too_deep_, too_costly_ or error_at_ holds the reason.
  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  // special() has a side effect: it counts the number. All three number handlers must call it
  // exactly once, or the later replacements would land on the wrong numbers.
  bool number_integer(Json::number_integer_t v) { return special() ? put(special_value_) : put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return special() ? put(special_value_) : put(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return special() ? put(special_value_) : put(v); }
  // A text is charged for its characters here and for its node in put: 100 characters cost 264 +
  // 64 = 328. The charge comes first, so nothing is stored once the budget is spent.
  bool string(Json::string_t& v) { return charge(text_cost(v.size())) && put(std::move(v)); }
  bool binary(Json::binary_t& v) { return charge(text_cost(v.size())) && put(Json::binary(std::move(v))); }
  bool key(Json::string_t& v) {
    if (!charge(text_cost(v.size()))) return false;
    // The key waits in the frame of the open object until its value arrives and place() joins the
    // two.
    stack_.back().key = std::move(v);
    return true;
  }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception&) {
    error_at_ = position;
    return false;
  }

  bool too_deep() const { return too_deep_; }
  bool too_costly() const { return too_costly_; }
  std::size_t error_at() const { return error_at_; }

 private:
  using Members = Json::object_t::Container;

  // Member positions of a large object, hashed by their keys.
  struct KeyHash {
    // Points to the vector itself and not to its elements, so the index stays valid when the
    // vector grows and moves its storage.
    const Members* members;
    std::size_t operator()(std::size_t i) const { return std::hash<std::string_view>{}((*members)[i].first); }
  };
  struct KeyEq {
    const Members* members;
    bool operator()(std::size_t a, std::size_t b) const { return (*members)[a].first == (*members)[b].first; }
  };
  using Index = std::unordered_set<std::size_t, KeyHash, KeyEq>;
  // Below this many members a plain search is used and no index is built.
  static constexpr std::size_t kIndexFrom = 16;

  // An open container: where it sits in the tree, the key waiting for a value (objects only), and
  // the key index, null while the object is small.
  struct Frame {
    Json* value;
    std::string key;
    std::unique_ptr<Index> index;
  };

  // A value's node, its slot in a growing parent and the allocator's share;
  // text its characters twice over (the scanner's buffer grows by doubling).
  static constexpr std::size_t kValueCost = 64;
  static std::size_t text_cost(std::size_t n) { return kValueCost + 2 * n; }

  bool charge(std::size_t cost) {
    // Compared by subtraction because spent_ + cost could wrap around for a huge cost. spent_
    // never passes budget_, since it grows only after this test.
    if (cost <= budget_ - spent_ && spent_ <= budget_) {
      spent_ += cost;
      return true;
    }
    too_costly_ = true;
    return false;
  }

  bool special() {
    // Positions count from 0 over the whole text. For [1, NaN, 3] the list holds position 1, so
    // the second number is swapped for NaN and the other two are kept.
    const std::size_t n = numbers_++;
    if (next_special_ < specials_.size() && specials_[next_special_].first == n) {
      special_value_ = specials_[next_special_++].second;
      return true;
    }
    return false;
  }

  // Places v in the open container (or as the root); its address while it is
  // open, since nothing is added to its parent meanwhile.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = stack_.back();
    if (f.value->is_array()) {
      auto& a = f.value->get_ref<Json::array_t&>();
      a.push_back(std::move(v));
      return &a.back();
    }
    Members& m = f.value->get_ref<Json::object_t&>();
    if (!f.index) {
      // A repeated key overwrites the value where it stands: {"a":1,"b":2,"a":3} gives a = 3, then
      // b = 2. The waiting key is not moved from in that case, and the next key() replaces it.
      for (auto& member : m)
        if (member.first == f.key) {
          member.second = std::move(v);
          return &member.second;
        }
      m.emplace_back(std::move(f.key), std::move(v));
      if (m.size() >= kIndexFrom) {
        // The index is charged for all members present, 16 * 64 = 1024 at the first build. If that
        // fails, the member just added does no harm: the parse stops and parse_json does not hand
        // out the tree.
        if (!charge(m.size() * kValueCost)) return nullptr;
        f.index = std::make_unique<Index>(0, KeyHash{&m}, KeyEq{&m});
        for (std::size_t i = 0; i < m.size(); ++i) f.index->insert(i);
      }
      return &m.back().second;
    }
    if (!charge(kValueCost)) return nullptr;
    // The index reads keys through their position in the vector, so the member must be appended,
    // with a null value for now, before its position can be looked up.
    m.emplace_back(std::move(f.key), nullptr);
    auto [at, added] = f.index->insert(m.size() - 1);
    if (!added) {
      // The key was there already: insert kept the older position and did not store the new one,
      // so the appended member can be removed without leaving a stale position in the index.
      m.pop_back();
      m[*at].second = std::move(v);
      return &m[*at].second;
    }
    m.back().second = std::move(v);
    return &m.back().second;
  }

  bool put(Json&& v) { return charge(kValueCost) && place(std::move(v)) != nullptr; }

  bool open(Json&& container) {
    // The outermost container counts as one level: with a bound of 2, [[1]] is read and the third
    // bracket of [[[1]]] stops the parse.
    if (stack_.size() >= max_) {
      too_deep_ = true;
      return false;
    }
    if (!charge(kValueCost)) return false;
    // place() takes the top of the stack as the parent, so the new container must be placed before
    // its own frame is pushed.
    Json* at = place(std::move(container));
    if (!at) return false;
    stack_.push_back({at, {}, nullptr});
    return true;
  }

  bool close() {
    // The parser reports an end only for a container it has reported as opened, so the stack is
    // not empty here. The value stays in the tree; just its frame and index go.
    stack_.pop_back();
    return true;
  }

  Json& root_;
  std::size_t max_, budget_, spent_ = 0, error_at_ = 0;
  std::vector<Frame> stack_;
  bool too_deep_ = false, too_costly_ = false;
  // Numbers read in place of the text's own (Python's constants, overflows),
  // by their position among all numbers of the text.
  std::vector<std::pair<std::size_t, double>> specials_;
  std::size_t numbers_ = 0, next_special_ = 0;
  double special_value_ = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether text[i, j) is a JSON number; j is set to its end.
bool json_number_at(std::string_view text, std::size_t i, std::size_t& j) {
  j = i;
  auto digits = [&] {
    const std::size_t from = j;
    while (j < text.size() && is_digit(text[j])) ++j;
    return j > from;
  };
  if (j < text.size() && text[j] == '-') ++j;
  // After a leading 0 no further digit belongs to the number: "012" ends after the 0, and the
  // parser then refuses the text.
  if (j < text.size() && text[j] == '0') ++j;
  else if (!digits()) return false;
  if (j < text.size() && text[j] == '.') {
    ++j;
    if (!digits()) return false;
  }
  if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
    ++j;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (!digits()) return false;
  }
  return true;
}

// The cast is needed because std::isalnum is undefined for negative values, which bytes of UTF-8
// text can be where char is signed.
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The code unit of the four hex digits at text[at], if they are four.
std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  // A text that ends inside the escape gives no value, which the caller treats like any other
  // escape that is not a code unit.
  if (at + 4 > text.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const char c = text[k];
    const int d = is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

// Python's int() refuses longer digit strings (its default conversion limit).
constexpr std::size_t kPythonMaxIntDigits = 4300;

// What Python's reader takes beyond strict JSON: the words NaN, Infinity and
// -Infinity, and numbers past the range of a double (1e999, or an integer of
// hundreds of digits, read as an infinity); with texts, lone surrogate
// escapes. Each is replaced in a copy of the text by something of the same
// length (a plain number, whose value is kept by its position among the
// numbers; "\ufffd").
std::optional<std::string> python_numbers(std::string_view text,
                                          std::vector<std::pair<std::size_t, double>>& specials, bool numbers_too,
                                          bool texts) {
  // Stays empty until the first replacement, so ordinary text is never copied. Replacements keep
  // the length, so offsets found in text also hold in the copy.
  std::optional<std::string> copy;
  std::size_t numbers = 0;
  auto replace = [&](std::size_t at, std::size_t len, double value) {
    if (!numbers_too) return;
    if (!copy) copy.emplace(text);
    // Keeps the token a valid number of the same length: "NaN" becomes "0.0" and "1e999" becomes
    // "0.000". No token passed here is shorter than three characters, so len - 2 cannot wrap.
    copy->replace(at, len, "0." + std::string(len - 2, '0'));
    // Records the count before this number is added, so callers must raise numbers after calling
    // replace, not before.
    specials.emplace_back(numbers, value);
  };
  auto lone_surrogate = [&](std::size_t at) {
    if (!texts) return;
    if (!copy) copy.emplace(text);
    copy->replace(at, 6, "\\ufffd");
  };
  auto high = [](std::optional<unsigned> u) { return u && *u >= 0xD800 && *u <= 0xDBFF; };
  auto low = [](std::optional<unsigned> u) { return u && *u >= 0xDC00 && *u <= 0xDFFF; };
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      // Strings are walked apart from the rest so that a NaN or a digit inside a text is never
      // taken for a number.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] != '\\') continue;
        const auto unit = i + 1 < text.size() && text[i + 1] == 'u' ? hex4(text, i + 2) : std::nullopt;
        if (!unit) {
          // Steps over the escaped character, so the quote in \" does not end the string.
          ++i;
          continue;
        }
        // A high surrogate directly followed by a low one is a whole character and is kept. The
        // pair has twelve characters: eleven are skipped here and the loop steps over the last.
        if (high(unit) && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' && low(hex4(text, i + 8))) {
          i += 11;  // a pair
          continue;
        }
        if (high(unit) || low(unit)) lone_surrogate(i);
        i += 5;
      }
      ++i;
      continue;
    }
    // Matches whole words only, so the first three letters of "NaNs" are not taken for a number.
    auto word = [&](std::string_view w) {
      return text.substr(i, w.size()) == w && (i + w.size() == text.size() || !word_char(text[i + w.size()])) &&
             (i == 0 || !word_char(text[i - 1]));
    };
    if (word("NaN")) {
      replace(i, 3, std::numeric_limits<double>::quiet_NaN());
      ++numbers;
      i += 3;
    } else if (word("Infinity")) {
      replace(i, 8, inf);
      ++numbers;
      i += 8;
    } else if (c == '-' && text.substr(i + 1, 8) == "Infinity" &&
               (i + 9 == text.size() || !word_char(text[i + 9]))) {
      // Handled before the general minus sign, which would find no digits after it and end the
      // scan.
      replace(i, 9, -inf);
      ++numbers;
      i += 9;
    } else if (c == '-' || is_digit(c)) {
      std::size_t j;
      if (!json_number_at(text, i, j)) return copy;  // the parse stops here anyway
      const std::string_view token = text.substr(i, j - i);
      const bool fraction = token.find_first_of(".eE") != std::string_view::npos;
      // The minus sign is not counted as a digit. An integer of 400 digits overflows and becomes
      // an infinity; one of more than 4300 is left as it is, so the parse fails on it as Python's
      // would. The limit does not apply to numbers with a fraction or an exponent.
      if (fraction || token.size() - (token[0] == '-') <= kPythonMaxIntDigits) {
        // std::strtod needs a terminated string, which a view into the text is not.
        const std::string t(token);
        errno = 0;
        const double d = std::strtod(t.c_str(), nullptr);
        if (std::isinf(d)) replace(i, j - i, d);
      }
      // Numbers that were not replaced are counted too, because the builder counts them all.
      ++numbers;
      i = j;
    } else {
      ++i;
    }
  }
  return copy;
}

}  // namespace

std::string python_json_dumps(const Json& value, const JsonDumpsForm& form) {
  // The text ends with the last character of the value; no final line break is added.
  std::string out;
  put_value(value, out, 0, form);
  return out;
}

JsonRead parse_json(std::string_view text, const JsonReadOptions& options) {
  JsonRead r;
  // The parser skips a byte order mark by itself, so it has to be refused before the parse when it
  // is not allowed.
  if (!options.allow_bom && text.starts_with("\xEF\xBB\xBF")) {
    r.status = JsonRead::Status::not_json;
    return r;
  }
  std::vector<std::pair<std::size_t, double>> specials;
  std::optional<std::string> rewritten;
  if (options.python_numbers || options.python_texts)
    rewritten = python_numbers(text, specials, options.python_numbers, options.python_texts);
  // A view into rewritten when there is one, so that string must live until the parse is over.
  const std::string_view parsed = rewritten ? std::string_view(*rewritten) : text;
  Json root;
  BoundedBuilder builder(root, options.max_depth, options.max_cost, std::move(specials));
  // The last argument makes the parse strict: anything but blanks after the value is an error.
  const bool ok =
      Json::sax_parse(parsed.begin(), parsed.end(), &builder, nlohmann::json::input_format_t::json, true);
  // Stopping at a limit also makes ok false, so the limits are asked first; otherwise they would
  // be reported as invalid JSON.
  if (builder.too_deep()) {
    r.status = JsonRead::Status::too_deep;
  } else if (builder.too_costly()) {
    r.status = JsonRead::Status::too_costly;
    r.cost_limit = options.max_cost;
  } else if (!ok) {
    r.status = JsonRead::Status::not_json;
    // The position also holds for the caller's own text, since rewriting never changes its length.
    r.byte = builder.error_at();
  } else {
    // The tree is handed over only on success, so a partly built one never reaches the caller.
    r.value = std::move(root);
  }
  return r;
}

JsonRead parse_json(std::string_view text, bool allow_bom, std::size_t max_depth) {
  return parse_json(text, JsonReadOptions{.allow_bom = allow_bom, .max_depth = max_depth});
}

JsonRead read_json_file(const std::filesystem::path& path, std::size_t max_bytes, const JsonReadOptions& options) {
  std::string cause;
  platform::ReadRefusal why = platform::ReadRefusal::none;
  std::optional<std::string> bytes = platform::read_regular_file(path, cause, max_bytes, &why);
  // Two limits work together: max_bytes bounds the file as read, options.max_cost the tree built
  // from it.
  if (bytes) return parse_json(*bytes, options);
  JsonRead r;
  r.cause = std::move(cause);
  switch (why) {
    case platform::ReadRefusal::missing: r.status = JsonRead::Status::missing; break;
    case platform::ReadRefusal::not_regular: r.status = JsonRead::Status::not_a_file; break;
    case platform::ReadRefusal::too_large: r.status = JsonRead::Status::too_large; break;
    // Any other refusal is reported as unreadable, with the cause from the file layer kept for the
    // message.
    default: r.status = JsonRead::Status::unreadable; break;
  }
  return r;
}

JsonRead read_json_file(const std::filesystem::path& path, std::size_t max_bytes, bool allow_bom) {
  return read_json_file(path, max_bytes, JsonReadOptions{.allow_bom = allow_bom});
}

std::string json_read_failure(const JsonRead& r) {
  using S = JsonRead::Status;
  switch (r.status) {
    case S::ok: return {};
    case S::missing:
    // Both share one sentence, because the cause says what went wrong.
    case S::unreadable: return "No se pudo leer el archivo: " + r.cause + ".";
    case S::not_a_file: return "No es un archivo normal.";
    case S::too_large: return "El archivo es demasiado grande.";
    case S::too_costly:
      // The shift turns bytes into units of 1024 * 1024: 268435456 is shown as 256.
      return "El archivo es demasiado grande para leerlo: su contenido ocuparía más de " +
             std::to_string(r.cost_limit >> 20) + " MB de memoria.";
    case S::too_deep:
      return "El contenido anida listas u objetos a más de " + std::to_string(JSON_MAX_DEPTH) + " niveles.";
    case S::not_json: break;
  }
  // Without a position the sentence leaves it out instead of pointing at byte 0.
  if (r.byte == 0) return "El contenido no es JSON válido.";
  return "El contenido no es JSON válido o no es texto UTF-8 (error cerca del byte " + std::to_string(r.byte) + ").";
}

}  // namespace shell
