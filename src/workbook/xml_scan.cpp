// The worksheet scanner: see xml_scan.h.
#include "workbook/xml_scan.h"

#include <algorithm>
#include <cstring>

#include "workbook/internal.h"

namespace workbook {
namespace {

// Turns the bytes of one XML part, fed in blocks of whatever size, into start, end and text calls
// on the handler h_. feed() gathers bytes in buf_ and settles the encoding once; scan() then
// consumes what is complete, and feed() erases that much so that an unfinished construct moves to
// the front of the buffer. Tags go through start_tag(), character data through text_run(), and
// both use decode() for references and line ends. Names of open elements sit on a stack that end
// tags are matched against. Malformed input ends in an exception from bad().
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes that may stand in a name: 1, or 2 for the start of a multi-byte
// character (checked as UTF-8 then).
struct NameTable {
  unsigned char t[256] = {};
  NameTable() {
    for (int c = 0; c < 256; ++c) t[c] = c >= 0x80 ? 2 : 1;
    // The length 12 takes in the literal's closing zero byte as well as its 11 characters.
    for (unsigned char c : std::string_view(" \t\n\r<>/=\"'&", 12)) t[c] = 0;
    t[0] = 0;
  }
};
const NameTable kName;

// Past the name that starts at p (p itself when there is none); `high` tells
// whether it holds bytes above ASCII.
const char* scan_name(const char* p, const char* e, bool& high) {
  // Collects the classes of all bytes passed, so one test of bit 2 at the end tells whether a
  // UTF-8 check is due. Plain ASCII names skip that check.
  unsigned char acc = 0;
  while (p < e) {
    const unsigned char k = kName.t[static_cast<unsigned char>(*p)];
    if (!k) break;
    acc |= k;
    ++p;
  }
  high = acc & 2;
  return p;
}

// What decode() must look at in a byte of character data or of an
// attribute value: nothing (0), a byte above ASCII, something to replace, or
// a control character XML refuses.
constexpr unsigned char kHigh = 1, kReplace = 2, kRefused = 3;
struct ValueBytes {
  unsigned char text[256] = {}, attribute[256] = {};
  ValueBytes() {
    for (int c = 0; c < 0x20; ++c) text[c] = attribute[c] = kRefused;
    for (int c = 0x80; c < 256; ++c) text[c] = attribute[c] = kHigh;
    // These entries override the loops above, so the order matters: tab and line feed pass
    // unchanged in text, while in an attribute they, like a carriage return, turn into spaces.
    text['\t'] = text['\n'] = 0;
    text['&'] = text['\r'] = kReplace;
    for (unsigned char c : {'&', '\r', '\t', '\n', '<'}) attribute[c] = kReplace;
  }
};
const ValueBytes kValueBytes;

// Compares without regard to ASCII case, but folds only the input, so word must be given in lower
// case. Input shorter than word does not match.
bool iequals_prefix(const char* p, const char* e, const char* word) {
  for (; *word; ++word, ++p) {
    if (p >= e) return false;
    char c = *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *word) return false;
  }
  return true;
}

// Jumps with memchr to each candidate first byte and compares the rest there. Returns null when no
// whole match fits before e; what must not be empty.
const char* find(const char* b, const char* e, const char* what) {
  const std::size_t n = std::strlen(what);
  for (const char* p = b; p + n <= e; ++p) {
    p = static_cast<const char*>(std::memchr(p, what[0], static_cast<std::size_t>(e - p)));
    if (!p || p + n > e) return nullptr;
    if (std::memcmp(p, what, n) == 0) return p;
  }
  return nullptr;
}

}  // namespace

// Always throws, and callers count on that: they go on to use a pointer or value just tested
// without an else branch.
void XmlScanner::bad() const { throw Error("El archivo Excel está dañado: la parte " + part_ + " no es XML válido."); }

void XmlScanner::check_utf8(const char* b, const char* e) const {
  const auto* p = reinterpret_cast<const unsigned char*>(b);
  const auto* end = reinterpret_cast<const unsigned char*>(e);
  while (p < end) {
    unsigned c = *p;
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') bad();
      ++p;
      continue;
    }
    int n = 0;
    unsigned cp = 0;
    // A lead byte gives the number of continuation bytes and the top bits of the code point. C0
    // and C1 are left out because they could only start overlong forms. E2 82 AC gives 2, then
    // 0x82, then 0x20AC.
    if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
    else bad();
    // The sequence needs n + 1 bytes, so one cut off by the end of the range is refused before
    // p[i] is read.
    if (end - p <= n) bad();
    for (int i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) bad();
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Refuses overlong three- and four-byte forms, values above 10FFFF, and surrogates.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      bad();
    p += n + 1;
  }
}

// Character data or an attribute value with references replaced and line
// ends normalised; false when nothing needed replacing (out is untouched).
bool XmlScanner::decode(const char* b, const char* e, std::pmr::string& out, bool attribute) const {
  bool plain = true, high = false;
  const unsigned char* kind = attribute ? kValueBytes.attribute : kValueBytes.text;
  for (const char* p = b; p < e; ++p) {
    const unsigned char k = kind[static_cast<unsigned char>(*p)];
    if (k == 0) continue;
    if (k == kHigh) {
      high = true;
    } else if (k == kReplace) {
      plain = false;
      break;
    } else {
      bad();
    }
  }
  if (plain) {
    if (high) check_utf8(b, e);
    return false;
  }
  check_utf8(b, e);
  out.clear();
  out.reserve(static_cast<std::size_t>(e - b));
  for (const char* p = b; p < e; ++p) {
    const char c = *p;
    if (c == '&') {
      // The window of 12 bytes fits the longest reference accepted, such as &#x0010FFFF; with
      // eight digits. A semicolon further away counts as missing.
      const char* semi = static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(std::min<std::ptrdiff_t>(e - p, 12))));
      if (!semi) bad();
      std::string_view ref(p + 1, static_cast<std::size_t>(semi - p - 1));
      if (ref == "lt") out += '<';
      else if (ref == "gt") out += '>';
      else if (ref == "amp") out += '&';
      else if (ref == "quot") out += '"';
      else if (ref == "apos") out += '\'';
      else if (ref.size() >= 2 && ref[0] == '#') {
        unsigned long cp = 0;
        const bool hex = ref[1] == 'x';
        std::string_view digits = ref.substr(hex ? 2 : 1);
        // At most eight digits keeps cp within 32 bits, so the sum below cannot overflow.
        if (digits.empty() || digits.size() > 8) bad();
        for (char d : digits) {
          int v;
          if (d >= '0' && d <= '9') v = d - '0';
          else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
          else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
          else bad();
          cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(v);
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF ||
            (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r'))
          bad();
        // The character is appended as it is, past the white space rules below: &#10; in an
        // attribute stays a line feed, while a raw line feed becomes a space.
        append_utf8(out, static_cast<char32_t>(cp));
      } else {
        bad();  // no DTD, so no other entity exists
      }
      p = semi;
    } else if (c == '\r') {
      // A CR-LF pair yields one character, not two.
      if (p + 1 < e && p[1] == '\n') ++p;
      out += attribute ? ' ' : '\n';
    } else if (attribute && (c == '\t' || c == '\n')) {
      out += ' ';
    } else if (attribute && c == '<') {
      // The search for the end of a tag in scan() ignores '<' inside quotes, so it is here that
      // such a value is refused.
      bad();
    } else {
      out += c;
    }
  }
  return true;
}

// Names lie back to back in open_names_, each with a zero byte, and open_starts_ holds offsets
// because growing the buffer may move it. Pushing "worksheet" onto an empty stack takes bytes 0 to
// 9, so the next name starts at 10.
void XmlScanner::open_push(const char* name, std::size_t len) {
  if (open_depth_ == open_starts_.size()) open_starts_.resize(std::max<std::size_t>(16, open_starts_.size() * 2));
  if (open_used_ + len + 1 > open_names_.size())
    open_names_.resize(std::max(open_names_.size() * 2, open_used_ + len + 1 + 256));
  open_starts_[open_depth_++] = open_used_;
  std::memcpy(open_names_.data() + open_used_, name, len);
  open_names_[open_used_ + len] = '\0';
  open_used_ += len + 1;
}

// The handler may get one stretch of text in several calls, since scan() passes on what it has at
// the end of a block. The pointer comes with a length and need not end in a zero byte.
void XmlScanner::text_run(const char* b, const char* e, bool) {
  if (b == e) return;
  if (open_empty()) {
    for (const char* p = b; p < e; ++p)
      if (!is_ws(*p)) bad();  // text outside the root element
    return;
  }
  if (decode(b, e, scratch_, false)) h_.text(scratch_.data(), static_cast<int>(scratch_.size()));
  else h_.text(b, static_cast<int>(e - b));
}

// A start tag from '<' to its '>'; returns past the '>'.
const char* XmlScanner::start_tag(const char* p, const char* gt) {
  bool high = false;
  const char* n0 = p + 1;
  const char* q = scan_name(n0, gt, high);
  if (q == n0) bad();
  if (high) check_utf8(n0, q);
  if (root_done_ && open_empty()) bad();  // a second root element
  const char* const q_name_end = q;
  // Name and attributes go into one buffer, each ended by a zero byte;
  // offsets become pointers once the buffer is filled. Decoding never
  // lengthens a value, and each zero byte stands in for a quote or '=', so
  // the tag's own length (plus the name's zero byte) bounds what is written.
  const std::size_t room = static_cast<std::size_t>(gt - p) + 2;
  // The buffer must have its full size before buf is taken, since a later resize could move it.
  // For <c r="A1"> room is 11, and 7 bytes are written.
  if (name_.size() < room) name_.resize(room);
  char* const buf = name_.data();
  char* w = buf;
  auto put = [&](const char* b, const char* e) {
    std::memcpy(w, b, static_cast<std::size_t>(e - b));
    w += e - b;
    *w++ = '\0';
  };
  put(n0, q);
  std::size_t offsets[64];
  std::size_t used = 0;
  bool empty = false;
  for (;;) {
    const char* before = q;
    while (q < gt && is_ws(*q)) ++q;
    if (q == gt) break;
    if (*q == '/') {
      // The slash must stand directly before the '>'.
      if (q + 1 != gt) bad();
      empty = true;
      break;
    }
    if (q == before) bad();  // attributes are separated by white space
    const char* a0 = q;
    q = scan_name(q, gt, high);
    if (q == a0) bad();
    if (high) check_utf8(a0, q);
    const char* a1 = q;
    while (q < gt && is_ws(*q)) ++q;
    if (q == gt || *q != '=') bad();
    ++q;
    while (q < gt && is_ws(*q)) ++q;
    if (q == gt || (*q != '"' && *q != '\'')) bad();
    const char quote = *q++;
    const char* v0 = q;
    const char* v1 = static_cast<const char*>(std::memchr(q, quote, static_cast<std::size_t>(gt - q)));
    if (!v1) bad();
    q = v1 + 1;
    // Each attribute takes two slots, name and value, so 32 fit and the 33rd is refused before it
    // could write past the array.
    if (used + 2 > 64) bad();  // no part of a workbook has so many attributes
    const std::size_t an = static_cast<std::size_t>(a1 - a0);
    for (std::size_t i = 0; i < used; i += 2)
      if (std::strlen(buf + offsets[i]) == an && std::memcmp(buf + offsets[i], a0, an) == 0)
        bad();  // the same attribute twice
    offsets[used++] = static_cast<std::size_t>(w - buf);
    put(a0, a1);
    offsets[used++] = static_cast<std::size_t>(w - buf);
    if (decode(v0, v1, scratch_, true)) put(scratch_.data(), scratch_.data() + scratch_.size());
    else put(v0, v1);
  }
  atts_.clear();
  // The handler gets names and values in turn, closed by a null pointer: for <c r="A1"> the list
  // is r, A1, null. The strings live in name_, which the next start tag overwrites.
  for (std::size_t i = 0; i < used; ++i) atts_.push_back(buf + offsets[i]);
  atts_.push_back(nullptr);
  h_.start(buf, atts_.data());
  const std::size_t name_len = static_cast<std::size_t>(q_name_end - n0);
  if (empty) {
    // An empty element reports its end at once and is never pushed, so a root written this way has
    // to set root_done_ here.
    h_.end(buf);
    if (open_empty()) root_done_ = true;
  } else {
    open_push(buf, name_len);
  }
  return gt + 1;
}

// Returns how many bytes from the front of buf_ are finished with. The caller must erase exactly
// those, because resume_ is counted from the start of the unfinished construct, which has to be at
// base on the next call.
std::size_t XmlScanner::scan(bool last) {
  const char* base = buf_.data();
  const char* p = base;
  const char* end = base + buf_.size();
  // A construct left incomplete by the last call starts at base; its scan
  // goes on from where it stopped.
  std::size_t resume = resume_;
  char resume_quote = resume_quote_;
  resume_ = 0;
  resume_quote_ = 0;
  // Only a construct at base can use the saved offset, and only once. The result is never before
  // fallback, so the opening mark is not searched.
  auto from = [&](const char* start, const char* fallback) {
    const char* f = (start == base && resume) ? base + resume : fallback;
    resume = 0;
    return f < fallback ? fallback : f;
  };
  // Incomplete at `at`; its scan may go on from `go_on` (past `at`).
  auto incomplete = [&](const char* at, const char* go_on) -> std::size_t {
    if (last) bad();
    resume_ = go_on > at ? static_cast<std::size_t>(go_on - at) : 0;
    return static_cast<std::size_t>(at - base);
  };
  // The first byte of a needle of n bytes that a later scan must look at again.
  auto back = [&](const char* b, std::size_t n) { return end - b >= static_cast<std::ptrdiff_t>(n) ? end - (n - 1) : b; };
  while (p < end) {
    if (*p != '<') {
      const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
      if (lt) {
        text_run(p, lt, true);
        p = lt;
        continue;
      }
      if (last) {
        text_run(p, end, true);
        return buf_.size();
      }
      // Hand on what is safe: not a reference or a CR-LF cut in two.
      const char* safe = end;
      // Looks back over the last 12 bytes for an '&' with no ';' after it. In "a &am" the text up
      // to '&' goes out and "&am" waits for the next block. An unclosed '&' further back stays in
      // the run, and decode() refuses it.
      for (const char* a = end; a > p && end - a < 12;) {
        --a;
        if (*a == ';') break;
        if (*a == '&') {
          safe = a;
          break;
        }
      }
      // A line feed may open the next block; decoding the two apart would give two line ends.
      if (safe > p && safe[-1] == '\r') --safe;
      // Nor a character cut in two.
      for (const char* a = safe; a > p && safe - a < 4;) {
        // Steps back over continuation bytes to the lead byte and holds the character if bytes are
        // missing: E2 82 has two of three, so both wait.
        const unsigned char c = static_cast<unsigned char>(*--a);
        if (c < 0x80) break;
        if (c >= 0xC0) {
          const int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
          if (safe - a < len) safe = a;
          break;
        }
      }
      text_run(p, safe, false);
      return static_cast<std::size_t>(safe - base);
    }
    if (end - p < 2) return incomplete(p, p);
    const char c = p[1];
    if (c == '/') {
      const char* s0 = from(p, p);
      const char* gt = static_cast<const char*>(std::memchr(s0, '>', static_cast<std::size_t>(end - s0)));
      if (!gt) return incomplete(p, end);
      const char* n1 = gt;
      while (n1 > p + 2 && is_ws(n1[-1])) --n1;
      if (open_empty()) bad();
      const char* top = open_names_.data() + open_starts_[open_depth_ - 1];
      // The stored length without its zero byte: the end of the used space less the start of the
      // top name less one.
      const std::size_t top_len = open_used_ - open_starts_[open_depth_ - 1] - 1;
      if (top_len != static_cast<std::size_t>(n1 - p - 2) || std::memcmp(top, p + 2, top_len) != 0) bad();
      // The name passed lies in the stack itself, so the element is popped only after the call.
      h_.end(top);
      open_pop();
      if (open_empty()) root_done_ = true;
      p = gt + 1;
    } else if (c == '?') {
      const char* s0 = from(p, p + 2);
      const char* q = find(s0, end, "?>");
      if (!q) return incomplete(p, back(s0, 2));
      p = q + 2;
    } else if (c == '!') {
      // Nine bytes tell CDATA and DOCTYPE apart from the rest. In the last block fewer may be all
      // there is, as with the seven bytes of an empty comment.
      if (end - p < 9 && !last) return incomplete(p, p);
      if (std::memcmp(p, "<!--", std::min<std::ptrdiff_t>(4, end - p)) == 0 && end - p >= 4) {
        const char* s0 = from(p, p + 4);
        const char* q = find(s0, end, "-->");
        if (!q) return incomplete(p, back(s0, 3));
        p = q + 3;
      } else if (end - p >= 9 && std::memcmp(p, "<![CDATA[", 9) == 0) {
        if (open_empty()) bad();
        const char* s0 = from(p, p + 9);
        const char* q = find(s0, end, "]]>");
        if (!q) return incomplete(p, back(s0, 3));
        // CDATA is taken literally apart from line ends, so '&' is not decoded here. Unlike plain
        // text, a section is held until its end has arrived and goes out in one call.
        check_utf8(p + 9, q);
        scratch_.clear();
        scratch_.reserve(static_cast<std::size_t>(q - p));
        for (const char* r = p + 9; r < q; ++r) {
          if (*r == '\r') {
            if (r + 1 < q && r[1] == '\n') ++r;
            scratch_ += '\n';
          } else {
            scratch_ += *r;
          }
        }
        if (!scratch_.empty()) h_.text(scratch_.data(), static_cast<int>(scratch_.size()));
        p = q + 3;
      } else if (end - p >= 9 && std::memcmp(p, "<!DOCTYPE", 9) == 0) {
        throw Error("El archivo Excel está dañado: la parte " + part_ + " declara un DTD.");
      } else {
        bad();
      }
    } else {
      // The '>' that ends the tag, outside quoted values.
      const bool resumed = p == base && resume;
      const char* q = from(p, p + 1);
      char quote = resumed ? resume_quote : 0;
      for (; q < end; ++q) {
        if (quote) {
          if (*q == quote) quote = 0;
        } else if (*q == '"' || *q == '\'') {
          quote = *q;
        } else if (*q == '>') {
          break;
        } else if (*q == '<') {
          bad();
        }
      }
      if (q == end) {
        const std::size_t at = incomplete(p, end);
        // Without the saved quote, a '>' inside a value split between blocks would be taken for
        // the end of the tag. It is set after incomplete() has ruled out the last block.
        resume_quote_ = quote;
        return at;
      }
      p = start_tag(p, q);
    }
  }
  return buf_.size();
}

void XmlScanner::feed(const char* data, std::size_t n, bool last) {
  buf_.append(data, n);
  if (!started_) {
    const auto* u = reinterpret_cast<const unsigned char*>(buf_.data());
    if (buf_.size() < 6 && !last) return;
    // Recognises UTF-16 by its byte order mark or by a zero byte next to the first '<'. No error
    // is thrown: foreign_ is set, started_ stays false and nothing reaches the handler.
    if (buf_.size() >= 2 && ((u[0] == 0xFF && u[1] == 0xFE) || (u[0] == 0xFE && u[1] == 0xFF) ||
                             (u[0] == 0 && u[1] == '<') || (u[0] == '<' && u[1] == 0))) {
      foreign_ = true;
      return;
    }
    if (buf_.size() >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) buf_.erase(0, 3);
    if (buf_.compare(0, 5, "<?xml") == 0) {
      const std::size_t close = buf_.find("?>");
      if (close == std::string::npos) {
        // Waits for the rest of the declaration, but gives up once 4096 bytes have come without
        // its end.
        if (!last && buf_.size() < 4096) return;
        bad();
      }
      const char* b = buf_.data();
      const char* e = b + close;
      // Steps over the 8 letters of the word, then '=', white space and the opening quote. Without
      // an encoding the part is read as UTF-8; a name such as ISO-8859-1 sets foreign_ instead.
      if (const char* enc = find(b, e, "encoding")) {
        const char* q = enc + 8;
        while (q < e && (is_ws(*q) || *q == '=')) ++q;
        if (q < e && (*q == '"' || *q == '\'')) ++q;
        if (!iequals_prefix(q, e, "utf-8") && !iequals_prefix(q, e, "utf8")) {
          foreign_ = true;
          return;
        }
      }
    }
    started_ = true;
  }
  const std::size_t done = scan(last);
  // Moves an unfinished construct to the front of the buffer, where the next scan() expects it.
  buf_.erase(0, done);
  // Input that ends with no root element, or with elements still open, is refused only here, since
  // earlier blocks may rightly stop anywhere.
  if (last && (!root_done_ || !open_empty())) bad();
}

}  // namespace workbook
