/*
 * Cleans and compares UTF-8 text, and builds the dates, file names and folders used for logs and
 * output. The text functions rest on for_each_char, directly or through map_valid, so malformed
 * bytes are carried along instead of stopping the work. Case changes use ICU's root locale, so
 * results do not vary with the user's language. norm_key and sanitize_filename chain the smaller
 * steps. The folder and log functions throw std::runtime_error when the system refuses.
 */
#include "shell/text.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace shell {

namespace {

// Calls fn(start, end, code point) for each character; a byte run that is not
// valid UTF-8 comes as one call with a negative code point, so callers can
// keep such bytes as they are instead of failing.
template <typename Fn>
void for_each_char(std::string_view s, Fn fn) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t len = static_cast<int32_t>(s.size());
  int32_t i = 0;
  // U8_NEXT moves i past at least one byte each time, so the loop also ends on malformed input.
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    fn(static_cast<size_t>(start), static_cast<size_t>(i), c);
  }
}

// Applies an ICU transformation to each valid UTF-8 stretch of s; bytes that
// are not valid UTF-8 pass through unchanged.
template <typename Fn>
std::string map_valid(std::string_view s, Fn transform) {
  std::string out;
  // run is where the stretch not yet transformed begins, pos the end of the last character seen.
  // For "Á", a byte 0xFF and "b", bytes 0-1 are transformed, byte 2 is copied and the last flush
  // handles byte 3. Whole stretches are passed because casing and normalization can depend on
  // neighbouring characters.
  size_t run = 0, pos = 0;
  auto flush = [&](size_t end) {
    if (end > run) {
      icu::UnicodeString u = icu::UnicodeString::fromUTF8(
          icu::StringPiece(s.data() + run, static_cast<int32_t>(end - run)));
      transform(u);
      u.toUTF8String(out);
    }
  };
  for_each_char(s, [&](size_t start, size_t end, UChar32 c) {
    if (c < 0) {
      flush(start);
      out.append(s.substr(start, end - start));
      run = end;
    }
    pos = end;
  });
  flush(pos);
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string r(s);
  for (auto& ch : r)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return r;
}

}  // namespace

// Unicode's White_Space characters plus the separators 0x1C to 0x1F. The zero width space U+200B
// is not among them, so trim keeps it.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// "  ab c " gives first 2 and last 6, so four bytes are kept and the inner blank stays. Malformed
// bytes count as text.
std::string trim(std::string_view s) {
  size_t first = std::string_view::npos, last = 0;
  for_each_char(s, [&](size_t start, size_t end, UChar32 c) {
    if (c >= 0 && is_space(static_cast<char32_t>(c))) return;
    if (first == std::string_view::npos) first = start;
    last = end;
  });
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, last - first));
}

// Runs at the ends shrink to one space but do not vanish, so callers that want none trim the
// result.
std::string collapse_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_run = false;
  for_each_char(s, [&](size_t start, size_t end, UChar32 c) {
    if (c >= 0 && is_space(static_cast<char32_t>(c))) {
      if (!in_run) out += ' ';
      in_run = true;
    } else {
      out.append(s.substr(start, end - start));
      in_run = false;
    }
  });
  return out;
}

// Decomposes to NFD and drops the non-spacing marks, so ñ becomes n. Letters without a
// decomposition, such as ø, stay. If ICU reports an error, the stretch is left unchanged.
std::string remove_accents(std::string_view s) {
  return map_valid(s, [](icu::UnicodeString& u) {
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
    if (U_FAILURE(err)) return;
    icu::UnicodeString decomposed = nfd->normalize(u, err);
    if (U_FAILURE(err)) return;
    icu::UnicodeString kept;
    for (int32_t i = 0; i < decomposed.length();) {
      UChar32 c = decomposed.char32At(i);
      if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
      // A character beyond U+FFFF takes two UTF-16 units.
      i += U16_LENGTH(c);
    }
    u = kept;
  });
}

// The result can have more letters than the input: ß becomes SS.
std::string to_upper(std::string_view s) {
  return map_valid(s, [](icu::UnicodeString& u) { u.toUpper(icu::Locale::getRoot()); });
}

std::string to_lower(std::string_view s) {
  return map_valid(s, [](icu::UnicodeString& u) { u.toLower(icu::Locale::getRoot()); });
}

std::string sanitize_filename(std::string_view name) {
  std::string s = remove_accents(trim(name));
  for (auto& ch : s)
    if (INVALID_CHARS.find(ch) != std::string_view::npos) ch = '_';
  s = trim(collapse_whitespace(s));
  // Blank names end here too, so callers do not get an empty file name.
  return s.empty() ? "SIN_NOMBRE" : s;
}

// Texts that differ only in case, accents or spacing get the same key: " Institución  X" gives
// "INSTITUCION X".
std::string norm_key(std::string_view s) { return trim(collapse_whitespace(to_upper(remove_accents(trim(s))))); }

fs::path unique_path(const fs::path& target) {
  std::string error;
  auto free = platform::free_name(target, error);
  if (!free) throw std::runtime_error(error);
  return *free;
}

fs::path home_dir() {
  // An empty HOME counts as unset, and the user's password database entry decides. pw_dir points
  // into buf, so it is copied into a path before buf goes.
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  std::vector<char> buf(16384);
  struct passwd pw, *res = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir && *res->pw_dir)
    return fs::path(res->pw_dir);
  throw std::runtime_error("No se encontró la carpeta personal del usuario.");
}

std::string local_timestamp(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[128];
  // strftime returns 0 when the text does not fit and leaves buf undefined; building from n then
  // gives an empty string.
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// Creates the folder when it is missing, so even looking for the latest log makes it.
fs::path logs_dir(const std::string& app_name) {
  fs::path p = home_dir() / "Documents" / app_name / "logs";
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec)
    throw std::runtime_error("No se pudo crear la carpeta de logs \"" + p.string() + "\": " +
                             platform::system_cause(ec));
  return p;
}

fs::path new_log_path(const std::string& app_name) {
  return logs_dir(app_name) / ("rename_log_" + local_timestamp("%Y%m%d_%H%M%S") + ".json");
}

// Goes by modification time, not by the timestamp in the name; nullopt means no file matched.
std::optional<fs::path> latest_log_path(const std::string& app_name) {
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  const fs::path dir = logs_dir(app_name);
  auto fail = [&](const std::error_code& ec) {
    throw std::runtime_error("No se pudo leer la carpeta de logs \"" + dir.string() + "\": " +
                             platform::system_cause(ec));
  };
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) fail(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const auto& entry = *it;
    std::string name = ascii_lower(entry.path().filename().string());
    static constexpr std::string_view prefix = "rename_log_", suffix = ".json";
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
      continue;
    fs::file_time_type t = fs::last_write_time(entry.path(), ec);
    if (ec)
      throw std::runtime_error("No se pudo leer la fecha del log \"" + entry.path().string() + "\": " +
                               platform::system_cause(ec));
    // Strictly later only: on equal times the first listed stays.
    if (!best || t > best_time) {
      best = entry.path();
      best_time = t;
    }
  }
  // A failed increment turns it into the end iterator, so the loop stops as if finished; only ec
  // tells the two apart.
  if (ec) fail(ec);
  return best;
}

std::string excel_text(const std::optional<std::string>& v, std::string_view fallback) {
  if (!v) return std::string(fallback);
  std::string s = trim(*v);
  // The word nan in whatever case counts as an empty cell.
  if (s.empty() || to_lower(s) == "nan") return std::string(fallback);
  return s;
}

std::string excel_email(const std::optional<std::string>& v) { return excel_text(v, ""); }

std::string normalize_date_str(const std::chrono::year_month_day& date) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buf;
}

std::string normalize_date_str(const std::optional<std::string>& v) {
  if (!v) return "";
  std::string s = trim(*v);
  if (s.empty() || to_lower(s) == "nan") return "";
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
    bool ok = true;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) ok = ok && digit(s[i]);
    if (ok) return s;
  }
  // Day, month and year: runs of 1-2, 1-2 and 2-4 digits, each separator "/" or "-".
  int parts[3] = {0, 0, 0};
  size_t lens[3] = {0, 0, 0};
  size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (i >= s.size() || (s[i] != '/' && s[i] != '-')) return "";
      ++i;
    }
    // Five digits are enough to fail the length check below, and the cap keeps parts[k] from
    // overflowing.
    while (i < s.size() && digit(s[i]) && lens[k] < 5) {
      parts[k] = parts[k] * 10 + (s[i] - '0');
      ++lens[k];
      ++i;
    }
  }
  if (i != s.size() || lens[0] < 1 || lens[0] > 2 || lens[1] < 1 || lens[1] > 2 || lens[2] < 2 || lens[2] > 4)
    return "";
  // Two-digit years fall in the 2000s: "5/3/24" gives 5, 3 and 24, then 2024-03-05.
  int year = parts[2] < 100 ? parts[2] + 2000 : parts[2];
  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(parts[1])),
                                   std::chrono::day(static_cast<unsigned>(parts[0]))};
  // Refuses days the calendar lacks, such as 31/2/2024.
  if (!date.ok()) return "";
  return normalize_date_str(date);
}

// Both halves of each pair hold the same text, and the vector keeps the order of the list.
std::vector<std::pair<std::string, std::string>> template_headers_for_lang() {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const char* h : {"NOMBRE", "CORREO PARTICIPANTE", "CURSO", "INSTITUCIÓN", "HORAS", "INSTRUCTOR",
                        "AUTORIDAD 1", "AUTORIDAD 2", "DNI/PASAPORTE", "FECHA INICIO", "FECHA FIN", "CIUDAD",
                        "FECHA DE EXPEDICIÓN"})
    headers.emplace_back(h, h);
  return headers;
}

}  // namespace shell
