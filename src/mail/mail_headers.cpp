#include "mail/mail_headers.h"

#include <gmime/gmime.h>

#include <cstdio>
#include <mutex>
#include <optional>

#include "shell/plain_mail.h"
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

// The longest word written as it is: one that fits a folded line. Longer
// ones go out as encoded words, which can be folded between them.
constexpr size_t kMaxPlainWord = 77;
// "Subject: " and an encoded word of this length fit in 78 columns.
constexpr size_t kMaxEncodedWord = 69;

// Q encoded words of `text`, safe inside a phrase, each at most
// kMaxEncodedWord characters (RFC 2047 allows 75), never splitting a character.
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
    if (!cur.empty() && head.size() + cur.size() + enc.size() + tail.size() > kMaxEncodedWord) {
      // After a blank where there is one: some readers show a blank between
      // encoded words of a name, which then falls beside the typed one.
      const size_t blank = cur.rfind('_');
      const size_t cut = blank == std::string::npos ? cur.size() : blank + 1;
      out.push_back(head + cur.substr(0, cut) + tail);
      cur.erase(0, cut);
      if (!cur.empty() && head.size() + cur.size() + enc.size() + tail.size() > kMaxEncodedWord) {
        out.push_back(head + cur + tail);
        cur.clear();
      }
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

bool must_encode(std::string_view t, bool utf8) {
  return looks_encoded(t) || (!utf8 && !ascii_only(t)) || t.size() > kMaxPlainWord;
}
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

// Folds before white space; in an address list also right after a comma,
// where the blank the fold adds means nothing to a reader.
std::string fold(std::string_view name, const std::vector<Token>& tokens, bool after_commas) {
  std::string out(name);
  out += ':';
  size_t line = out.size();
  bool first = true;
  bool after_comma = false;
  for (const auto& t : tokens) {
    std::string ws = first ? std::string(" ") : t.ws;
    const bool breakable = !first && (!ws.empty() || after_comma);
    if (breakable && line + ws.size() + t.text.size() > 78) {
      out += "\r\n";
      if (ws.empty()) ws = " ";
      line = 0;
    }
    out += ws + t.text;
    line += ws.size() + t.text.size();
    first = false;
    after_comma = after_commas && t.text == ",";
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

// U+2028, U+2029 and U+0085 end a line for many readers: in a recipients
// text they part addresses like a comma.
size_t line_separator_at(std::string_view s, size_t i) {
  if (s.compare(i, 3, "\xE2\x80\xA8") == 0 || s.compare(i, 3, "\xE2\x80\xA9") == 0) return 3;
  if (s.compare(i, 2, "\xC2\x85") == 0) return 2;
  return 0;
}

bool address_char_ok(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u > 0x20 && u != 0x7f && std::string_view("<>()[],;:\\\"").find(c) == std::string_view::npos;
}

std::optional<std::string> as_address(std::string_view s) {
  std::string a = shell::trim(s);
  const size_t at = a.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == a.size()) return std::nullopt;
  for (size_t i = 0; i < a.size(); ++i)
    if (!address_char_ok(a[i]) || line_separator_at(a, i)) return std::nullopt;
  return a;
}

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
      if (must_encode(content, utf8))
        add(content, true);  // a quoted name becomes one encoded phrase
      else
        add(raw, false);
      i = end;
    } else if (c == '<') {
      size_t j = word.find('>', i);
      const size_t end = j == std::string::npos ? word.size() : j + 1;
      const std::string inner = word.substr(i + 1, (j == std::string::npos ? word.size() : j) - i - 1);
      const std::string addr = utf8 ? inner : ascii_domain_address(inner);
      // An address is never encoded (readers would find none); a non-ASCII
      // local part goes as UTF-8 even where the envelope cannot carry it.
      if (!as_address(addr) && must_encode(inner, utf8)) {
        add(word.substr(i, end - i), true);  // no address: shown as text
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
      const size_t j = atom_end(i);
      // A dot beside an encoded word would stand apart from it in a reader
      // ("Dña ." for "Dña."): a dotted run that needs encoding goes out whole.
      size_t run_end = j;
      while (run_end < word.size() && word[run_end] == '.') run_end = atom_end(run_end + 1);
      const std::string run = word.substr(i, run_end - i);
      if (run_end != j && must_encode(run, utf8)) {
        add(run, true);
        i = run_end;
      } else {
        add(word.substr(i, j - i), must_encode(word.substr(i, j - i), utf8));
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
  if (!as_address(addr)) return std::nullopt;
  const std::string ascii = utf8 ? addr : ascii_domain_address(addr);
  return word.substr(0, start) + ascii + word.substr(end);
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

// The parts of a recipients text: separated by "," or ";" (and line
// separators) outside quotes, angle brackets and comments.
std::vector<std::string> address_parts(std::string_view text) {
  std::vector<std::string> out;
  std::string part;
  bool quoted = false, angle = false;
  int comment = 0;
  auto flush = [&] {
    out.push_back(std::move(part));
    part.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (const size_t sep = line_separator_at(text, i)) {
      // Never inside a name or an address: a quoted name keeps a blank.
      if (quoted) {
        part += ' ';
      } else {
        angle = false;
        comment = 0;
        flush();
      }
      i += sep - 1;
      continue;
    }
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

// (display name, address) when a part is a mailbox alone: a bare address,
// or a name (atoms or one quoted string) and an address in angle brackets.
std::optional<std::pair<std::string, std::string>> mailbox_of(std::string_view part_in) {
  const std::string part = shell::trim(part_in);
  if (part.empty()) return std::nullopt;
  if (part.back() != '>') {
    auto a = as_address(part);
    if (!a || a->find_first_of(" \t") != std::string::npos) return std::nullopt;
    return std::pair<std::string, std::string>{"", *a};
  }
  const size_t lt = part.rfind('<');
  if (lt == std::string::npos) return std::nullopt;
  auto a = as_address(std::string_view(part).substr(lt + 1, part.size() - lt - 2));
  if (!a) return std::nullopt;
  std::string name = shell::trim(std::string_view(part).substr(0, lt));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    std::string plain;
    for (size_t i = 1; i + 1 < name.size(); ++i) {
      if (name[i] == '\\' && i + 2 < name.size()) ++i;
      else if (name[i] == '"') return std::nullopt;  // more than one quoted string
      plain += name[i];
    }
    name = plain;
  } else if (name.find_first_of("\"<>()[]:;@\\,") != std::string::npos) {
    return std::nullopt;
  }
  return std::pair<std::string, std::string>{name, *a};
}

}  // namespace

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::vector<std::string> parse_address_list(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& part : address_parts(text))
    if (auto a = part_address(part)) out.push_back(std::move(*a));
  return out;
}

std::optional<std::string> address_list_text(std::string_view text) {
  std::string out;
  for (const auto& part : address_parts(text)) {
    if (shell::trim(part).empty()) continue;
    auto box = mailbox_of(part);
    if (!box) return std::nullopt;
    out += (out.empty() ? "" : ", ") + mailbox_text(box->first, box->second);
  }
  if (out.empty()) return std::nullopt;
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

std::string header_line(std::string_view name, std::string_view value_in, HeaderKind kind, bool utf8) {
  // In a list of addresses a line separator parts them, for the reader too
  // (some drop it and join the pieces).
  std::string value;
  for (size_t i = 0; i < value_in.size(); ++i) {
    const size_t sep = kind == HeaderKind::addresses ? line_separator_at(value_in, i) : 0;
    if (sep) {
      value += ", ";
      i += sep - 1;
    } else {
      value += value_in[i];
    }
  }
  std::vector<Piece> pieces;
  for (auto& [ws, word] : words_of(value, kind == HeaderKind::addresses)) {
    if (kind == HeaderKind::text) {
      pieces.push_back({ws, word, must_encode(word, utf8)});
    } else if (auto addr = bare_address_word(word, utf8)) {
      pieces.push_back({ws, *addr, false});
    } else {
      address_pieces(ws, word, utf8, pieces);
    }
  }
  return fold(name, tokens_of(pieces), kind == HeaderKind::addresses);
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

std::string new_message_id(std::string_view sender) {
  std::string domain;
  if (const size_t at = sender.rfind('@'); at != std::string_view::npos) {
    const std::string ascii = ascii_domain_address(std::string(sender));
    domain = ascii.substr(ascii.rfind('@') + 1);
  }
  return shell::message_id_at(domain);
}

}  // namespace mail
