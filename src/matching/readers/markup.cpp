// HTML, XML and EPUB files.
#include "matching/readers/markup.h"

#include <expat.h>
#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "matching/readers/zip_archive.h"
#include "shell/text.h"
#include "workbook/expat_run.h"

namespace matching {

namespace {

// Extracts plain text from HTML, XML and EPUB content. XML runs through expat: parse_xml wraps the
// caller's sink in SinkEvents, and TextPieces collects the trimmed runs between tags. HTML is
// decoded first and split by html_parts, with strip_tags as the fallback when that gives up. EPUB
// sends each HTML member of the archive down that same route. XML that does not parse comes back
// as decoded source, tags included.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Encodings expat does not know itself: any single-byte one that ICU
// knows, byte by byte; a byte that is only part of a character is invalid.
int XMLCALL on_unknown_encoding(void*, const XML_Char* name, XML_Encoding* info) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(name, &err);
  if (U_FAILURE(err)) return XML_STATUS_ERROR;
  const std::unique_ptr<UConverter, void (*)(UConverter*)> own(conv, ucnv_close);
  // ICU substitutes U+FFFD for bad bytes by default; stopping turns them into an error, which
  // leaves the entry at -1.
  ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) return XML_STATUS_ERROR;
  for (int b = 0; b < 256; ++b) {
    // Each byte is judged alone: a lead byte or shift state left from the previous one would
    // change this result.
    ucnv_reset(conv);
    const char in = static_cast<char>(b);
    const char* src = &in;
    UChar out[4];
    UChar* target = out;
    UErrorCode e = U_ZERO_ERROR;
    ucnv_toUnicode(conv, &target, out + 4, &src, &in + 1, nullptr, true, &e);
    const int32_t len = static_cast<int32_t>(target - out);
    info->map[b] = -1;
    if (U_FAILURE(e) || len == 0) continue;
    int32_t i = 0;
    UChar32 c;
    U16_NEXT(out, i, len, c);
    // Exactly one code point must come out; a byte that expands to several stays invalid.
    if (i == len && c != 0xFFFD) info->map[b] = c;
  }
  info->data = nullptr;
  // Expat calls convert only for map entries below -1, and this table holds none.
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

// The sink behind the program's one expat wrapper.
struct SinkEvents : workbook::XmlHandler {
  explicit SinkEvents(XmlSink& s) : sink(s) {}
  void start(const char*, const char**) override { sink.start(); }
  void end(const char*) override { sink.end(); }
  void text(const char* s, int len) override { sink.text(std::string_view(s, static_cast<size_t>(len))); }
  XmlSink& sink;
};

// Every piece of character data: an element's text and the text after each
// end tag; comments leave the data on either side as one piece.
class TextPieces : public XmlSink {
 public:
  void start() override { flush(); }
  void end() override { flush(); }
  // Expat may deliver one run in several calls, so trimming waits for the next tag; trimming here
  // would lose inner spaces.
  void text(std::string_view s) override { pending_ += s; }
  std::vector<std::string> parts;

 private:
  void flush() {
    std::string t = shell::trim(pending_);
    if (!t.empty()) parts.push_back(std::move(t));
    pending_.clear();
  }
  std::string pending_;
};

}  // namespace

bool parse_xml(std::string_view bytes, XmlSink& sink) {
  SinkEvents events(sink);
  workbook::ExpatOptions options;
  // Namespace processing on, so that an undeclared prefix is a fault too.
  options.namespaces = true;
  options.guard_entities = true;
  options.unknown_encoding = &on_unknown_encoding;
  workbook::ExpatRun run(events, options);
  return run.feed(bytes.data(), bytes.size(), true);
}

std::string strip_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '<') {
      size_t close = text.find('>', i + 1);
      // An empty "<>" and a "<" that is never closed are kept as text: "a<b>c<>d" gives "a c<>d".
      if (close != std::string_view::npos && close > i + 1) {
        out += ' ';
        i = close + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::string read_html_text(std::string_view bytes) {
  const std::string text = _smart_decode_bytes(bytes);
  auto parts = html_parts(text);
  // Only nullopt falls back; an empty list is a valid result and gives an empty string.
  if (!parts) return strip_tags(text);
  return join(*parts, "\n");
}

std::string read_xml_text(std::string_view bytes) {
  TextPieces pieces;
  // Pieces gathered before the fault are dropped, so the result never mixes both forms.
  if (!parse_xml(bytes, pieces)) return _smart_decode_bytes(bytes);
  return join(pieces.parts, "\n");
}

std::string read_epub_text(const fs::path& file_path) {
  ZipArchive zip(file_path);
  std::vector<std::string> names;
  for (auto& n : zip.names()) {
    std::string low = shell::to_lower(n);
    // The size test comes first because the subtraction would wrap on a name shorter than the
    // suffix.
    auto ends = [&](std::string_view s) { return low.size() >= s.size() && low.compare(low.size() - s.size(), s.size(), s) == 0; };
    if (ends(".html") || ends(".htm") || ends(".xhtml")) names.push_back(n);
  }
  // Byte order of the names, not reading order: "ch10.html" comes before "ch2.html".
  std::sort(names.begin(), names.end());
  std::vector<std::string> pieces;
  for (const auto& n : names) {
    std::string text;
    try {
      text = _smart_decode_bytes(zip.read(n));
    } catch (const MemberTooLarge&) {
      // An oversized member ends the whole read, while the handler below skips just the one
      // member.
      throw;
    } catch (const ReadError&) {
      continue;
    }
    auto parts = html_parts(text);
    if (!parts)
      pieces.push_back(strip_tags(text));
    else if (!parts->empty())
      pieces.push_back(join(*parts, " "));
  }
  return join(pieces, "\n");
}

}  // namespace matching
