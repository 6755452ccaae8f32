// Cell values, sheets, serial dates, number formats and the text forms.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <variant>

#include "workbook/internal.h"

namespace workbook {

Value Value::shared_text(std::shared_ptr<const std::string> text) {
  Value v;
  v.v_ = Shared{std::move(text)};
  return v;
}

Value Value::big_integer(std::string digits) {
  Value v;
  v.v_ = Big{std::move(digits)};
  return v;
}

const std::string& Value::text() const {
  if (v_.index() == kShared) return *std::get<Shared>(v_).text;
  return std::get<std::string>(v_);
}

std::int64_t Value::integer() const {
  if (v_.index() == kBig)
    return std::get<Big>(v_).digits.starts_with('-') ? std::numeric_limits<std::int64_t>::min()
                                                      : std::numeric_limits<std::int64_t>::max();
  return std::get<std::int64_t>(v_);
}

std::string Value::integer_text() const {
  if (v_.index() == kBig) return std::get<Big>(v_).digits;
  return std::to_string(std::get<std::int64_t>(v_));
}

bool Value::operator==(const Value& o) const {
  if (type() != o.type()) return false;
  if (type() == Type::Text) return text() == o.text();
  if (v_.index() == kBig || o.v_.index() == kBig) return integer_text() == o.integer_text();
  return v_ == o.v_;
}

std::strong_ordering Duration::operator<=>(const Duration& o) const {
  const auto total = [](const Duration& d) {
    return static_cast<__int128>(d.days) * 86'400'000'000 + d.microseconds;
  };
  const __int128 a = total(*this), b = total(o);
  return a < b ? std::strong_ordering::less : a > b ? std::strong_ordering::greater : std::strong_ordering::equal;
}

bool Value::has_value() const {
  switch (type()) {
    case Type::Empty:
      return false;
    case Type::Text:
      return !text().empty();
    default:
      return true;
  }
}

double Value::number() const {
  if (v_.index() == kBig) {
    const std::string& s = std::get<Big>(v_).digits;
    double d = 0;
    if (std::from_chars(s.data(), s.data() + s.size(), d).ec == std::errc::result_out_of_range)
      d = s.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
    return d;
  }
  if (type() == Type::Integer) return static_cast<double>(integer());
  return real();
}

const Value& Sheet::at(std::size_t row, std::size_t col) const {
  static const Value empty;
  if (row >= rows.size() || col >= rows[row].size()) return empty;
  return rows[row][col];
}

std::span<const Value> Sheet::header() const {
  if (rows.empty()) return {};
  return rows.front();
}

void finish_sheet(Sheet& sheet) {
  std::size_t width = 0;
  for (auto& row : sheet.rows) {
    while (!row.empty() && !row.back().has_value()) row.pop_back();
    width = std::max(width, row.size());
  }
  while (!sheet.rows.empty() && sheet.rows.back().empty()) sheet.rows.pop_back();
  sheet.width = width;
}

std::string shared_sheet_data(const std::string& first, const std::string& second) {
  return "El archivo Excel está dañado: las hojas «" + first + "» y «" + second + "» remiten a los mismos datos.";
}

// ---- the budget ----

std::string too_big_to_read() {
  return "El archivo Excel es demasiado grande para leerlo: necesitaría más de " +
         std::to_string(kMaxReadingBytes >> 20) + " MB de memoria.";
}

void Budget::refuse() { throw Error(too_big_to_read()); }

void* Budget::do_allocate(std::size_t bytes, std::size_t align) {
  charge(bytes);
  try {
    return std::pmr::new_delete_resource()->allocate(bytes, align);
  } catch (...) {
    release(bytes);
    throw;
  }
}

void Budget::do_deallocate(void* p, std::size_t bytes, std::size_t align) {
  std::pmr::new_delete_resource()->deallocate(p, bytes, align);
  release(bytes);
}

namespace {
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

// Every alternative is named: a new kind of value does not compile until it
// says what it holds.
std::size_t held_bytes(const Value& v) {
  return std::visit(Overloaded{
                        [](const std::monostate&) -> std::size_t { return 0; },
                        [](const std::string& s) { return heap_bytes(s); },
                        [](const std::int64_t&) -> std::size_t { return 0; },
                        [](const double&) -> std::size_t { return 0; },
                        [](const bool&) -> std::size_t { return 0; },
                        [](const ErrorValue& e) { return heap_bytes(e.code); },
                        [](const Date&) -> std::size_t { return 0; },
                        [](const DateTime&) -> std::size_t { return 0; },
                        [](const Time&) -> std::size_t { return 0; },
                        [](const Duration&) -> std::size_t { return 0; },
                        [](const Value::Shared& s) { return s.text->size(); },
                        [](const Value::Big& b) { return heap_bytes(b.digits); },
                    },
                    v.v_);
}

SheetBuilder::SheetBuilder(Sheet& sheet, Reading& reading) : sheet_(sheet), reading_(reading) {
  reading_.keep(sizeof(Sheet) + heap_bytes(sheet.name));
}

void SheetBuilder::put(std::uint32_t row, std::uint32_t col, Value v) {
  if (v.is_empty()) return;
  if (sheet_.rows.size() <= row) {
    // Rows left empty in between cost their vector each.
    reserve_charged(sheet_.rows, static_cast<std::size_t>(row) + 1, reading_);
    sheet_.rows.resize(static_cast<std::size_t>(row) + 1);
  }
  auto& cells = sheet_.rows[row];
  const std::size_t held = held_bytes(v);
  if (cells.size() <= col) {
    // Rows of one sheet tend to be alike: the last row's width is a good
    // first guess; past it the row grows by doubling.
    const std::size_t want = static_cast<std::size_t>(col) + 1;
    if (want > cells.capacity())
      reserve_charged(cells, cells.capacity() == 0 ? std::max(width_hint_, want) : want, reading_);
    if (held) reading_.keep(held);
    // Cells mostly come in order: append rather than make an empty one and replace it.
    cells.resize(col);
    cells.push_back(std::move(v));
    width_hint_ = cells.size();
    return;
  }
  reading_.keep(held);
  reading_.give_back(held_bytes(cells[col]));
  cells[col] = std::move(v);
}

bool column_numbers_as_real(const Sheet& sheet, std::size_t col) {
  bool any_number = false, any_empty = false, any_fraction = false;
  for (std::size_t r = 1; r < sheet.rows.size(); ++r) {
    const Value& v = sheet.at(r, col);
    switch (v.type()) {
      case Type::Empty:
      case Type::Error:
        any_empty = true;
        break;
      case Type::Text:
        if (!v.text().empty()) return false;
        any_empty = true;
        break;
      case Type::Integer:
        any_number = true;
        break;
      case Type::Real:
        any_number = true;
        if (!std::isfinite(v.real()) || v.real() != std::floor(v.real())) any_fraction = true;
        break;
      default:
        return false;
    }
  }
  return any_number && (any_empty || any_fraction);
}

std::vector<std::string> tell_apart(std::vector<std::string> names) {
  // Every name as written is taken, so a counter never gives a name that a
  // later column holds itself.
  std::set<std::string> taken(names.begin(), names.end());
  std::set<std::string> seen;
  for (auto& n : names) {
    if (seen.insert(n).second) continue;
    for (int k = 2;; ++k) {
      std::string candidate = n + " (" + std::to_string(k) + ")";
      if (!taken.count(candidate)) {
        n = std::move(candidate);
        break;
      }
    }
    taken.insert(n);
    seen.insert(n);
  }
  return names;
}

// ---- text forms ----

std::string real_repr(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::array<char, 64> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::scientific);
  std::string s(buf.data(), res.ptr);
  std::string out;
  std::size_t i = 0;
  if (s[i] == '-') {
    out += '-';
    ++i;
  }
  std::size_t e = s.find('e');
  std::string digits;
  for (std::size_t k = i; k < e; ++k)
    if (s[k] != '.') digits += s[k];
  int exp = std::stoi(s.substr(e + 1));
  // Python switches to exponent notation below 1e-4 and from 1e16 on.
  if (exp < -4 || exp >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    out += eb;
    return out;
  }
  if (exp >= 0) {
    std::size_t int_len = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, int_len);
      out += '.';
      out += digits.substr(int_len);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
  return out;
}

std::string whole_digits(double d) {
  if (d == 0 || !std::isfinite(d)) return "0";
  std::array<char, 400> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::fixed, 0);
  return std::string(buf.data(), res.ptr);
}

std::string format_date(const Date& d) {
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.year, d.month, d.day);
  return b;
}

std::string format_duration(const Duration& d) {
  constexpr std::int64_t kDay = 86'400'000'000;
  __int128 total = static_cast<__int128>(d.days) * kDay + d.microseconds;
  __int128 days = total / kDay, rest = total % kDay;
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  const std::int64_t secs = static_cast<std::int64_t>(rest) / 1'000'000, micro = static_cast<std::int64_t>(rest) % 1'000'000;
  std::string out;
  // Within timedelta's days, which int64 holds.
  const auto whole_days = static_cast<std::int64_t>(days);
  if (whole_days) out = std::to_string(whole_days) + (whole_days == 1 || whole_days == -1 ? " day, " : " days, ");
  char b[48];
  std::snprintf(b, sizeof b, "%d:%02d:%02d", static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60));
  out += b;
  if (micro) {
    std::snprintf(b, sizeof b, ".%06d", static_cast<int>(micro));
    out += b;
  }
  return out;
}

std::string format_time(const Time& t) {
  char b[32];
  if (t.microsecond)
    std::snprintf(b, sizeof b, "%02d:%02d:%02d.%06d", t.hour, t.minute, t.second, t.microsecond);
  else
    std::snprintf(b, sizeof b, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return b;
}

// ---- calendar ----

// Howard Hinnant's civil-date algorithms (proleptic Gregorian).
Date civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  return Date{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

std::int64_t days_from_civil(const Date& date) {
  std::int64_t y = date.year;
  const std::int64_t m = date.month, d = date.day;
  if (m <= 2) --y;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

namespace {

constexpr std::int64_t kUsPerDay = 86'400'000'000;
constexpr __int128 kMaxDays = 999'999'999;  // timedelta's bound either way

// floor(x / m) and the remainder in [0, m).
std::pair<__int128, __int128> floor_div(__int128 x, __int128 m) {
  __int128 q = x / m, r = x % m;
  if (r < 0) {
    r += m;
    --q;
  }
  return {q, r};
}

bool past_timedelta(__int128 us) {
  const __int128 days = floor_div(us, kUsPerDay).first;
  return days < -kMaxDays || days > kMaxDays;
}

// floor(float(n / 10**6)): the whole seconds of timedelta.total_seconds(),
// which is n / 10**6 rounded to the nearest double (ties to even) and so
// reaches the next whole second when the fraction lies within half a unit of
// the last place of it.
__int128 floor_total_seconds(__int128 us) {
  auto [q, r] = floor_div(us, 1'000'000);
  if (r == 0) return q;
  // The magnitude of the quotient sets the spacing of doubles around it.
  const unsigned __int128 mag = static_cast<unsigned __int128>(q < 0 ? -(q + 1) : q);
  int e = 0;  // floor(log2(mag)), 0 for mag 0 or 1
  for (unsigned __int128 m = mag; m > 1; m >>= 1) ++e;
  if (e < 53) {
    // Up to q + 1 when 1 - r / 10**6 <= 2**(e - 53).
    const __int128 gap = 1'000'000 - r;
    if (e < 20 || (gap << (53 - e)) > 1'000'000) return q;
  }
  return q + 1;
}

// What openpyxl makes of a number under an elapsed-time format:
// timedelta(days=serial) as CPython builds it (whole days, then the whole
// microseconds of the fraction, then the rest rounded half to even), the
// fraction of a second then rounded to the millisecond. Outside timedelta's
// range the caller keeps the number.
Value serial_to_duration(double serial) {
  if (!(std::fabs(serial) <= 2e9)) return {};
  double whole = 0;
  const double fraction = std::modf(serial, &whole);
  double us_whole = 0;
  const double leftover = std::modf(fraction * static_cast<double>(kUsPerDay), &us_whole);
  __int128 us = static_cast<__int128>(whole) * kUsPerDay + static_cast<__int128>(us_whole);
  // The leftover is rounded so that the sum is even on a tie.
  double add = std::round(leftover);
  if (std::fabs(add - leftover) == 0.5) {
    const double odd = (us % 2) != 0 ? 1.0 : 0.0;
    add = 2.0 * std::round((leftover + odd) * 0.5) - odd;
  }
  us += static_cast<__int128>(add);
  if (past_timedelta(us)) return {};
  const __int128 micro = floor_div(us, 1'000'000).second;
  if (micro) {
    // timedelta(seconds=td.total_seconds() // 1, microseconds=round(micro, -3))
    __int128 ms = micro / 1000;
    const __int128 rest = micro % 1000;
    if (rest > 500 || (rest == 500 && (ms % 2) == 1)) ++ms;
    us = floor_total_seconds(us) * 1'000'000 + ms * 1000;
    if (past_timedelta(us)) return {};
  }
  auto [days, rest] = floor_div(us, kUsPerDay);
  // Spans that fit stay in microseconds alone, as they always were.
  if (days > -100'000'000 && days < 100'000'000) return Duration{static_cast<std::int64_t>(us)};
  return Duration{static_cast<std::int64_t>(rest), static_cast<std::int64_t>(days)};
}

}  // namespace

Value serial_to_value(double serial, bool epoch1904, FormatKind kind) {
  if (kind == FormatKind::Number || !std::isfinite(serial)) return {};
  if (kind == FormatKind::Elapsed) return serial_to_duration(serial);
  if (serial < 0 || serial > 2958466.0) return {};
  const double fraction = std::fmod(serial, 1.0);
  std::int64_t day = static_cast<std::int64_t>(serial - fraction);
  // Same rounding as openpyxl: the seconds of the fraction, in milliseconds,
  // rounded half to even.
  std::int64_t ms = static_cast<std::int64_t>(std::nearbyint(fraction * 86400.0 * 1000.0));
  std::int64_t carry = 0;
  if (ms >= 86'400'000) {
    carry = 1;
    ms -= 86'400'000;
  }
  Time t{static_cast<int>(ms / 3'600'000), static_cast<int>(ms / 60'000 % 60), static_cast<int>(ms / 1000 % 60),
         static_cast<int>(ms % 1000) * 1000};
  if (serial < 1 && carry == 0) return t;
  day += carry;
  // The 1900 system counts a 1900-02-29; serials before it are one day off.
  if (!epoch1904 && serial > 0 && serial < 60) day += 1;
  static const std::int64_t base1900 = days_from_civil(Date{1899, 12, 30});
  static const std::int64_t base1904 = days_from_civil(Date{1904, 1, 1});
  Date d = civil_from_days((epoch1904 ? base1904 : base1900) + day);
  if (d.year > 9999) return {};
  if (kind == FormatKind::Date && ms == 0) return d;
  return DateTime{d, t};
}

// ---- number formats ----

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "[h]", "[hh]", "[m]", "[mm]", "[s]", "[ss]" in any case: the brackets
// openpyxl takes for elapsed time ("[hhh]" is not one of them).
bool elapsed_bracket(std::string_view inner) {
  if (inner.empty() || inner.size() > 2) return false;
  char c = lower(inner[0]);
  if (c != 'h' && c != 'm' && c != 's') return false;
  return inner.size() == 1 || lower(inner[1]) == c;
}

bool starts_with_ci(std::string_view s, std::size_t pos, std::string_view word) {
  if (pos + word.size() > s.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(s[pos + i]) != lower(word[i])) return false;
  return true;
}

}  // namespace

FormatKind classify_format_code(std::string_view code) {
  bool date = false, time = false, month_or_minute = false, elapsed = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == ';') break;  // only the first section decides
    if (c == '"') {
      std::size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) break;
      i = end;
      continue;
    }
    if (c == '\\' || c == '_' || c == '*') {
      ++i;  // escaped character, or the padding character that follows
      continue;
    }
    if (c == '[') {
      std::size_t end = code.find(']', i + 1);
      if (end == std::string_view::npos) break;
      if (elapsed_bracket(code.substr(i + 1, end - i - 1))) elapsed = true;
      i = end;
      continue;
    }
    if (starts_with_ci(code, i, "am/pm")) {
      time = true;
      i += 4;
      continue;
    }
    if (starts_with_ci(code, i, "a/p")) {
      time = true;
      i += 2;
      continue;
    }
    switch (lower(c)) {
      case 'y':
      case 'd':
        date = true;
        break;
      case 'h':
      case 's':
        time = true;
        break;
      case 'm':
        month_or_minute = true;
        break;
      default:
        break;
    }
  }
  if (elapsed) return FormatKind::Elapsed;
  if (date && time) return FormatKind::DateTime;
  if (date) return FormatKind::Date;
  if (time) return FormatKind::Time;
  if (month_or_minute) return FormatKind::Date;
  return FormatKind::Number;
}

FormatKind classify_builtin_format(int id) {
  switch (id) {
    case 14: case 15: case 16: case 17:
    case 27: case 28: case 29: case 30: case 31: case 36:
    case 50: case 51: case 54: case 57: case 58:
      return FormatKind::Date;
    case 18: case 19: case 20: case 21: case 45: case 47:
    case 32: case 33: case 34: case 35: case 52: case 53: case 55: case 56:
      return FormatKind::Time;
    case 22:
      return FormatKind::DateTime;
    case 46:
      return FormatKind::Elapsed;
    default:
      return FormatKind::Number;
  }
}

}  // namespace workbook
