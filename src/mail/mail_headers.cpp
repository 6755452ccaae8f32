#include "mail/mail_headers.h"

#include <gmime/gmime.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>

#include "shell/text.h"

namespace mail {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool ascii_only(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}
// A word a reader would decode although it was typed as it is.
bool looks_encoded(std::string_view s) { return s.find("=?") != std::string_view::npos; }

size_t utf8_length(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

// Q encoded words of `text`, safe inside a phrase, each at most 75
// characters, never splitting a character.
std::vector<std::string> encoded_words(std::string_view text) {
  static const std::string head = "=?utf-8?q?", tail = "?=";
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8_length(text, i);
    std::string enc;
    for (size_t k = 0; k < n; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' || c == '*' ||
          c == '+' || c == '-' || c == '/') {
        enc += static_cast<char>(c);
      } else if (c == ' ') {
        enc += '_';
      } else {
        char buf[4];
        std::snprintf(buf, sizeof buf, "=%02X", c);
        enc += buf;
      }
    }
    if (!cur.empty() && head.size() + cur.size() + enc.size() + tail.size() > 75) {
      out.push_back(head + cur + tail);
      cur.clear();
    }
    cur += enc;
    i += n;
  }
  if (!cur.empty() || out.empty()) out.push_back(head + cur + tail);
  return out;
}

// One piece of a header value: the white space before it (empty: the piece
// sticks to the one before and no fold may come between), its text, and
// whether it must go out as encoded words.
struct Piece {
  std::string ws;
  std::string text;
  bool encode = false;
};

// Pieces to encode that follow each other become one run, so the blanks
// between them survive (a reader drops blanks between encoded words).
struct Token {
  std::string ws;
  std::string text;
};
std::vector<Token> tokens_of(const std::vector<Piece>& pieces) {
  std::vector<Token> out;
  for (size_t i = 0; i < pieces.size();) {
    if (!pieces[i].encode) {
      out.push_back({pieces[i].ws, pieces[i].text});
      ++i;
      continue;
    }
    std::string run = pieces[i].text;
    const std::string ws = pieces[i].ws;
    size_t j = i + 1;
    while (j < pieces.size() && pieces[j].encode) {
      run += pieces[j].ws + pieces[j].text;
      ++j;
    }
    bool first = true;
    for (auto& w : encoded_words(run)) {
      out.push_back({first ? ws : std::string(" "), std::move(w)});
      first = false;
    }
    i = j;
  }
  return out;
}

std::string fold(std::string_view name, const std::vector<Token>& tokens) {
  std::string out(name);
  out += ':';
  size_t line = out.size();
  bool first = true;
  for (const auto& t : tokens) {
    const std::string ws = first ? std::string(" ") : t.ws;
    if (!first && !ws.empty() && line + ws.size() + t.text.size() > 78) {
      out += "\r\n";
      line = 0;
    }
    out += ws + t.text;
    line += ws.size() + t.text.size();
    first = false;
  }
  if (first) out += ' ';
  out += "\r\n";
  return out;
}

// (white space before, word) for each blank-separated word. With `quotes`,
// a quoted string is part of one word, blanks and all.
std::vector<std::pair<std::string, std::string>> words_of(std::string_view v, bool quotes = false) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < v.size()) {
    size_t ws_end = i;
    while (ws_end < v.size() && is_blank(v[ws_end])) ++ws_end;
    if (ws_end == v.size()) break;
    size_t end = ws_end;
    bool quoted = false;
    while (end < v.size() && (quoted || !is_blank(v[end]))) {
      if (quotes && v[end] == '\\' && quoted && end + 1 < v.size())
        ++end;
      else if (quotes && v[end] == '"')
        quoted = !quoted;
      ++end;
    }
    out.emplace_back(std::string(v.substr(i, ws_end - i)), std::string(v.substr(ws_end, end - ws_end)));
    i = end;
  }
  return out;
}

bool special(char c) { return std::string_view("()<>[]:;@\\,.\"").find(c) != std::string_view::npos; }

// A word of an address header split into quoted strings, angle addresses,
// single specials and atoms.
void address_pieces(const std::string& ws, const std::string& word, bool utf8, std::vector<Piece>& out) {
  std::string lead = ws;
  auto add = [&](std::string text, bool encode) {
    out.push_back({lead, std::move(text), encode});
    lead.clear();
  };
  size_t i = 0;
  while (i < word.size()) {
    const char c = word[i];
    if (c == '"') {
      size_t j = i + 1;
      std::string content;
      while (j < word.size() && word[j] != '"') {
        if (word[j] == '\\' && j + 1 < word.size()) ++j;
        content += word[j++];
      }
      const size_t end = j < word.size() ? j + 1 : j;
      const std::string raw = word.substr(i, end - i);
      if (looks_encoded(content) || (!utf8 && !ascii_only(content)))
        add(content, true);  // a quoted name becomes one encoded phrase
      else
        add(raw, false);
      i = end;
    } else if (c == '<') {
      size_t j = word.find('>', i);
      const size_t end = j == std::string::npos ? word.size() : j + 1;
      const std::string inner = word.substr(i + 1, (j == std::string::npos ? word.size() : j) - i - 1);
      const std::string addr = utf8 ? inner : ascii_domain_address(inner);
      if (!utf8 && !ascii_only(addr)) {
        add(word.substr(i, end - i), true);  // cannot travel as an address: shown as text
      } else {
        add("<" + addr + (j == std::string::npos ? "" : ">"), false);
      }
      i = end;
    } else if (special(c)) {
      add(std::string(1, c), false);
      ++i;
    } else {
      auto atom_end = [&](size_t k) {
        while (k < word.size() && !special(word[k])) ++k;
        return k;
      };
      auto must_encode = [&](std::string_view t) { return looks_encoded(t) || (!utf8 && !ascii_only(t)); };
      const size_t j = atom_end(i);
      // A dot beside an encoded word would stand apart from it in a reader
      // ("Dña ." for "Dña."): a dotted run that needs encoding goes out whole.
      size_t run_end = j;
      while (run_end < word.size() && word[run_end] == '.') run_end = atom_end(run_end + 1);
      const std::string run = word.substr(i, run_end - i);
      if (run_end != j && must_encode(run)) {
        add(run, true);
        i = run_end;
      } else {
        add(word.substr(i, j - i), must_encode(word.substr(i, j - i)));
        i = j;
      }
    }
  }
}

// A bare address word (no brackets, no quotes): its domain in punycode.
std::optional<std::string> bare_address_word(const std::string& word, bool utf8) {
  if (word.find('@') == std::string::npos || word.find_first_of("<>\"()") != std::string::npos) return std::nullopt;
  // Trailing separators stay outside the address.
  size_t end = word.size();
  while (end > 0 && (word[end - 1] == ',' || word[end - 1] == ';')) --end;
  size_t start = 0;
  while (start < end && (word[start] == ',' || word[start] == ';')) ++start;
  const std::string addr = word.substr(start, end - start);
  if (addr.find_first_of(",;") != std::string::npos) return std::nullopt;
  const std::string ascii = utf8 ? addr : ascii_domain_address(addr);
  if (!utf8 && !ascii_only(ascii)) return std::nullopt;
  return word.substr(0, start) + ascii + word.substr(end);
}

bool address_char_ok(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u > 0x20 && u != 0x7f && std::string_view("<>()[],;:\\\"").find(c) == std::string_view::npos;
}

std::optional<std::string> as_address(std::string_view s) {
  std::string a = shell::trim(s);
  const size_t at = a.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == a.size()) return std::nullopt;
  for (char c : a)
    if (!address_char_ok(c)) return std::nullopt;
  return a;
}

// The address of one part of a recipients text.
std::optional<std::string> part_address(std::string_view part) {
  bool quoted = false;
  int comment = 0;
  std::string outside;  // the part without quoted strings and comments
  for (size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
      outside += ' ';
      continue;
    }
    if (comment) {
      if (c == '(') ++comment;
      else if (c == ')') --comment;
      outside += ' ';
      continue;
    }
    if (c == '"') {
      quoted = true;
      outside += ' ';
    } else if (c == '(') {
      comment = 1;
      outside += ' ';
    } else {
      outside += c;
    }
  }
  if (size_t lt = outside.find('<'); lt != std::string::npos) {
    const size_t gt = outside.find('>', lt + 1);
    return as_address(std::string_view(part).substr(lt + 1, (gt == std::string::npos ? part.size() : gt) - lt - 1));
  }
  for (const auto& [ws, word] : words_of(outside)) {
    std::string w = word;
    while (!w.empty() && w.back() == ':') w.pop_back();
    if (const size_t colon = w.rfind(':'); colon != std::string::npos) w = w.substr(colon + 1);  // "Grupo:ana@x"
    if (auto a = as_address(w)) return a;
  }
  return std::nullopt;
}

}  // namespace

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::vector<std::string> parse_address_list(std::string_view text) {
  std::vector<std::string> out;
  std::string part;
  bool quoted = false, angle = false;
  int comment = 0;
  auto flush = [&] {
    if (auto a = part_address(part)) out.push_back(std::move(*a));
    part.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      part += c;
      if (c == '\\' && i + 1 < text.size())
        part += text[++i];
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (comment) {
      part += c;
      if (c == '(') ++comment;
      else if (c == ')') --comment;
      continue;
    }
    if (angle) {
      part += c;
      if (c == '>') angle = false;
      continue;
    }
    if (c == ',' || c == ';') {
      flush();
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '(') comment = 1;
    else if (c == '<') angle = true;
    part += c;
  }
  flush();
  return out;
}

bool needs_smtputf8(std::string_view address) {
  const size_t at = address.rfind('@');
  return !ascii_only(address.substr(0, at == std::string_view::npos ? address.size() : at));
}

std::string ascii_domain_address(const std::string& address) {
  const size_t at = address.rfind('@');
  if (at == std::string::npos || ascii_only(std::string_view(address).substr(at + 1))) return address;
  ensure_gmime();
  InternetAddress* box = internet_address_mailbox_new(nullptr, address.c_str());
  const char* idn = internet_address_mailbox_get_idn_addr(INTERNET_ADDRESS_MAILBOX(box));
  std::string domain = idn ? std::string(idn) : address;
  g_object_unref(box);
  // Only the domain changes; the local part stays as written.
  const size_t idn_at = domain.rfind('@');
  if (idn_at == std::string::npos) return address;
  return address.substr(0, at) + domain.substr(idn_at);
}

std::string header_line(std::string_view name, std::string_view value, HeaderKind kind, bool utf8) {
  std::vector<Piece> pieces;
  for (auto& [ws, word] : words_of(value, kind == HeaderKind::addresses)) {
    if (kind == HeaderKind::text) {
      pieces.push_back({ws, word, looks_encoded(word) || (!utf8 && !ascii_only(word))});
    } else if (auto addr = bare_address_word(word, utf8)) {
      pieces.push_back({ws, *addr, false});
    } else {
      address_pieces(ws, word, utf8, pieces);
    }
  }
  return fold(name, tokens_of(pieces));
}

std::string mailbox_text(std::string_view name, std::string_view address) {
  if (name.empty()) return std::string(address);
  bool plain = true;
  for (char c : name)
    if (special(c)) plain = false;
  std::string shown;
  if (plain) {
    shown = name;
  } else {
    shown = "\"";
    for (char c : name) {
      if (c == '"' || c == '\\') shown += '\\';
      shown += c;
    }
    shown += '"';
  }
  return shown + " <" + std::string(address) + ">";
}

std::string mail_date(std::chrono::system_clock::time_point t) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  const long off = tm.tm_gmtoff / 60;
  const long a = off < 0 ? -off : off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday % 7], tm.tm_mday,
                months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, off < 0 ? '-' : '+',
                a / 60, a % 60);
  return buf;
}

std::string new_message_id(std::string_view sender) {
  std::string domain;
  if (const size_t at = sender.rfind('@'); at != std::string_view::npos) {
    const std::string ascii = ascii_domain_address(std::string(sender));
    domain = ascii.substr(ascii.rfind('@') + 1);
  }
  bool ok = !domain.empty();
  for (char c : domain)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
  if (!ok) domain = "localhost";
  static std::mutex m;
  static std::random_device rd;
  std::string id;
  {
    std::lock_guard<std::mutex> l(m);
    for (int i = 0; i < 4; ++i) {
      char buf[9];
      std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(rd()));
      id += buf;
    }
  }
  return "<" + id + "@" + domain + ">";
}

}  // namespace mail
