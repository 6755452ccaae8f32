#include "shell/mail_headers.h"

#include <gmime/gmime.h>

#include <cctype>
#include <cstdio>
#include <mutex>

#include "shell/plain_mail.h"
#include "shell/text.h"

namespace shell {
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

// U+2028, U+2029 and U+0085 end a line for many readers.
size_t line_separator_at(std::string_view s, size_t i) {
  if (s.compare(i, 3, "\xE2\x80\xA8") == 0 || s.compare(i, 3, "\xE2\x80\xA9") == 0) return 3;
  if (s.compare(i, 2, "\xC2\x85") == 0) return 2;
  return 0;
}

// White space outside ASCII (no-break space, the typographic spaces, the
// ideographic space), which readers drop from an address.
bool unicode_blank_at(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == 0xC2) return s.compare(i, 2, "\xC2\xA0") == 0;
  if (c == 0xE1) return s.compare(i, 3, "\xE1\x9A\x80") == 0;
  if (c == 0xE3) return s.compare(i, 3, "\xE3\x80\x80") == 0;
  if (c != 0xE2 || i + 2 >= s.size()) return false;
  const unsigned char c1 = static_cast<unsigned char>(s[i + 1]), c2 = static_cast<unsigned char>(s[i + 2]);
  return (c1 == 0x80 && (c2 <= 0x8A || c2 == 0xAF)) || (c1 == 0x81 && c2 == 0x9F);
}

// Control characters and line separators as blanks: nothing in a header
// value may end its line or split it for a reader.
std::string one_line(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (const size_t sep = line_separator_at(s, i)) {
      out += ' ';
      i += sep - 1;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    out += (c < 0x20 || c == 0x7f) ? ' ' : s[i];
  }
  return out;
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

// One word of a header value and the white space before it (empty: it
// sticks to the one before and no fold may come between).
struct Token {
  std::string ws;
  std::string text;
};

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

// (white space before, word) for each blank-separated word.
std::vector<std::pair<std::string, std::string>> words_of(std::string_view v) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < v.size()) {
    size_t ws_end = i;
    while (ws_end < v.size() && is_blank(v[ws_end])) ++ws_end;
    if (ws_end == v.size()) break;
    size_t end = ws_end;
    while (end < v.size() && !is_blank(v[end])) ++end;
    out.emplace_back(std::string(v.substr(i, ws_end - i)), std::string(v.substr(ws_end, end - ws_end)));
    i = end;
  }
  return out;
}

bool must_encode(std::string_view t, bool utf8) {
  return looks_encoded(t) || (!utf8 && !ascii_only(t)) || t.size() > kMaxPlainWord;
}

bool special(char c) { return std::string_view("()<>[]:;@\\,.\"").find(c) != std::string_view::npos; }

// A display name as phrase tokens: atoms as typed, one quoted string when
// it holds specials, or encoded words for the whole name.
void phrase_tokens(const std::string& name, bool utf8, std::vector<Token>& out) {
  const std::string n = trim(one_line(name));
  if (n.empty()) return;
  const auto words = words_of(n);
  bool encode = false, quote = false;
  for (const auto& [ws, w] : words) encode = encode || must_encode(w, utf8);
  for (char c : n) quote = quote || special(c);
  std::string quoted;
  if (!encode && quote) {
    quoted = "\"";
    for (char c : n) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
    encode = quoted.size() > kMaxPlainWord;
  }
  if (encode) {
    // Word by word: runs of words that need it (or hold specials) become
    // encoded words, the others stay atoms, so readers keep the blanks.
    auto needs = [&](const std::string& w) {
      if (must_encode(w, utf8)) return true;
      for (char c : w)
        if (special(c)) return true;
      return false;
    };
    for (size_t i = 0; i < words.size();) {
      if (!needs(words[i].second)) {
        out.push_back({" ", words[i++].second});
        continue;
      }
      std::string run = words[i].second;
      for (++i; i < words.size() && needs(words[i].second); ++i) run += words[i].first + words[i].second;
      for (auto& w : encoded_words(run)) out.push_back({" ", std::move(w)});
    }
  } else if (quote) {
    out.push_back({" ", quoted});
  } else {
    for (const auto& [ws, w] : words) out.push_back({" ", w});
  }
}

// The pieces of a recipients text: cut at "," and ";" (and line
// separators) outside quotes, comments and angle brackets; a group
// ("Nombre: a@x, b@x;") stays one piece. A line separator inside a quoted
// name becomes a blank.
std::vector<std::string> address_pieces(std::string_view text) {
  std::vector<std::string> out;
  std::string part;
  bool quoted = false, angle = false, group = false;
  int comment = 0;
  auto flush = [&] {
    out.push_back(std::move(part));
    part.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (const size_t sep = line_separator_at(text, i)) {
      if (quoted) {
        part += ' ';
      } else {
        angle = group = false;
        comment = 0;
        flush();
      }
      i += sep - 1;
      continue;
    }
    const char c = text[i];
    if (quoted || comment) {
      part += c;
      if (c == '\\' && i + 1 < text.size() && !line_separator_at(text, i + 1)) {
        part += text[++i];
      } else if (quoted && c == '"') {
        quoted = false;
      } else if (comment && c == '(') {
        ++comment;
      } else if (comment && c == ')') {
        --comment;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      comment = 1;
    } else if (angle) {
      if (c == '>') angle = false;
    } else if (c == '<') {
      angle = true;
    } else if (c == ':' && !group) {
      group = true;
    } else if (c == ',' && !group) {
      flush();
      continue;
    } else if (c == ';') {
      if (group) {
        part += c;
        group = false;
      }
      flush();
      continue;
    }
    part += c;
  }
  flush();
  return out;
}

// How many addresses the piece names: its "@" outside quotes and comments;
// none when a quote or a comment is left open, since what it swallows was
// typed as addresses too.
std::optional<size_t> at_signs(std::string_view piece) {
  size_t n = 0;
  bool quoted = false;
  int comment = 0;
  for (size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if ((quoted || comment) && c == '\\') {
      ++i;
    } else if (quoted) {
      quoted = c != '"';
    } else if (comment) {
      comment += c == '(' ? 1 : c == ')' ? -1 : 0;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      comment = 1;
    } else if (c == '@') {
      ++n;
    }
  }
  if (quoted || comment) return std::nullopt;
  return n;
}

bool atext(unsigned char c) {
  return std::isalnum(c) || c >= 0x80 || std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
                                            std::string_view::npos;
}

bool dot_atom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.' || s.find("..") != std::string_view::npos) return false;
  for (unsigned char c : s)
    if (c != '.' && !atext(c)) return false;
  return true;
}

// A local part and a domain name, nothing that would end or change an SMTP
// command, blanks only inside a quoted local part, at most 254 characters.
bool sendable_form(const std::string& a) {
  const size_t at = a.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == a.size() || a.size() > 254) return false;
  // An address literal ("a@[127.0.0.1]") is not found by common readers.
  if (a[at + 1] == '[') return false;
  // Readers decode what looks like an encoded word even in an address, and
  // would find another mailbox than the one the envelope names.
  if (a.find("=?") != std::string::npos) return false;
  if (a.compare(0, at, "\"\"") == 0) return false;
  // The domain travels in its ASCII form: one the IDN rules refuse (or
  // that maps to an empty label) has none.
  const std::string ascii = ascii_domain_address(a);
  const std::string_view domain = std::string_view(ascii).substr(ascii.rfind('@') + 1);
  if (domain.empty() || domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos)
    return false;
  for (unsigned char c : domain)
    if (c >= 0x80 || (c != '.' && !atext(c))) return false;
  bool quoted = false;
  for (size_t i = 0; i < a.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(a[i]);
    if (c < 0x20 || c == 0x7f || c == '<' || c == '>') return false;
    if (line_separator_at(a, i) || unicode_blank_at(a, i)) return false;
    if (i >= at) continue;
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      return false;
    }
  }
  // The "@" that parts the domain is outside quotes.
  return !quoted;
}

// A local part with quotes written as readers write it: "ana"@x and
// "a".b@x as ana@x and a.b@x, "a b".c@x as "a b.c"@x, so the envelope and
// the header name one mailbox alike (and SMTP takes it: it has no mixed form).
std::string plain_local_part(std::string a) {
  const size_t at = a.rfind('@');
  if (at == std::string::npos || a.find('"') >= at) return a;
  std::string content;
  size_t words = 0;
  for (size_t i = 0; i < at;) {
    if (words++) {
      if (a[i] != '.') return a;
      content += '.';
      ++i;
    }
    if (i < at && a[i] == '"') {
      for (++i; i < at && a[i] != '"'; ++i) {
        if (a[i] == '\\' && i + 1 < at) ++i;
        content += a[i];
      }
      if (i >= at) return a;
      ++i;
    } else {
      const size_t start = i;
      while (i < at && a[i] != '.' && a[i] != '"') ++i;
      if (i == start) return a;
      content.append(a, start, i - start);
    }
  }
  if (dot_atom(content)) return content + a.substr(at);
  std::string quoted = "\"";
  for (char c : content) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"" + a.substr(at);
}

void collect(InternetAddressList* list, std::vector<Mailbox>& out, bool& bad) {
  const int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out, bad);
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(a)) {
      bad = true;
      continue;
    }
    const char* name = internet_address_get_name(a);
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
    Mailbox box{name ? name : "", plain_local_part(addr ? addr : "")};
    if (!sendable_form(box.address)) bad = true;
    out.push_back(std::move(box));
  }
}

}  // namespace

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

AddressReading read_address_list(std::string_view text) {
  ensure_gmime();
  AddressReading out;
  for (const std::string& raw : address_pieces(text)) {
    const std::string piece = trim(raw);
    if (piece.empty()) continue;
    std::vector<Mailbox> found;
    bool bad = false;
    if (InternetAddressList* list = internet_address_list_parse(nullptr, piece.c_str())) {
      collect(list, found, bad);
      g_object_unref(list);
    }
    // Every address written in the piece must be one of what was found,
    // else the parser skipped or joined something the user typed.
    if (bad || found.empty() || at_signs(piece) != std::optional<size_t>(found.size())) {
      out.unread.push_back({piece, "no es una dirección de correo válida"});
      continue;
    }
    for (auto& b : found) out.mailboxes.push_back(std::move(b));
  }
  return out;
}

std::optional<std::string> read_sender(const std::string& text) {
  if (trim(text).empty()) return std::string();
  const AddressReading r = read_address_list(text);
  if (r.mailboxes.size() != 1 || !r.unread.empty()) return std::nullopt;
  return r.mailboxes[0].address;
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

std::string text_header(std::string_view name, std::string_view value, bool utf8) {
  const std::string v = one_line(value);
  // Words to encode that follow each other become one run, so the blanks
  // between them survive (a reader drops blanks between encoded words).
  std::vector<Token> tokens;
  const auto words = words_of(v);
  for (size_t i = 0; i < words.size();) {
    if (!must_encode(words[i].second, utf8)) {
      tokens.push_back({words[i].first, words[i].second});
      ++i;
      continue;
    }
    std::string run = words[i].second;
    const std::string ws = words[i].first;
    size_t j = i + 1;
    while (j < words.size() && must_encode(words[j].second, utf8)) {
      run += words[j].first + words[j].second;
      ++j;
    }
    bool first = true;
    for (auto& w : encoded_words(run)) {
      tokens.push_back({first ? ws : std::string(" "), std::move(w)});
      first = false;
    }
    i = j;
  }
  return fold(name, tokens, false);
}

std::string mailbox_header(std::string_view name, const std::vector<Mailbox>& boxes, bool utf8) {
  std::vector<Token> tokens;
  // A list without a mailbox is the standard empty group: valid, and no
  // reader finds an address in it.
  if (boxes.empty() && name != "From") return std::string(name) + ": undisclosed-recipients:;\r\n";
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (i) tokens.push_back({"", ","});
    const size_t before = tokens.size();
    phrase_tokens(boxes[i].name, utf8, tokens);
    const std::string addr = utf8 ? boxes[i].address : ascii_domain_address(boxes[i].address);
    const bool named = tokens.size() > before;
    if (addr.empty() && !named) continue;
    tokens.push_back({" ", named ? "<" + addr + ">" : addr});
  }
  return fold(name, tokens, true);
}

std::string new_message_id(std::string_view sender) {
  std::string domain;
  if (const size_t at = sender.rfind('@'); at != std::string_view::npos) {
    const std::string ascii = ascii_domain_address(std::string(sender));
    domain = ascii.substr(ascii.rfind('@') + 1);
  }
  return message_id_at(domain);
}

}  // namespace shell
