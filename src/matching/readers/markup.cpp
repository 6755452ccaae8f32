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

namespace matching {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Far more general entities than real documents declare; a chain of
// thousands of entities each naming the next only serves to exhaust the
// parser's stack while it expands them.
constexpr int kMaxEntityDeclarations = 1000;

class ExpatRun {
 public:
  explicit ExpatRun(XmlSink& sink) : sink_(sink) {
    // Namespace processing on, so that an undeclared prefix is a fault too.
    p_ = XML_ParserCreateNS(nullptr, '}');
    if (!p_) throw std::bad_alloc();
    XML_SetUserData(p_, this);
    XML_SetElementHandler(p_, &ExpatRun::on_start, &ExpatRun::on_end);
    XML_SetCharacterDataHandler(p_, &ExpatRun::on_text);
    XML_SetUnknownEncodingHandler(p_, &ExpatRun::on_unknown_encoding, nullptr);
    XML_SetParamEntityParsing(p_, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetExternalEntityRefHandler(p_, &ExpatRun::on_external_entity);
    XML_SetSkippedEntityHandler(p_, &ExpatRun::on_skipped_entity);
    XML_SetEntityDeclHandler(p_, &ExpatRun::on_entity_decl);
  }
  ~ExpatRun() { XML_ParserFree(p_); }
  ExpatRun(const ExpatRun&) = delete;
  ExpatRun& operator=(const ExpatRun&) = delete;

  bool parse(std::string_view bytes) {
    constexpr size_t kChunk = 1 << 20;
    size_t at = 0;
    do {
      const size_t n = std::min(kChunk, bytes.size() - at);
      const bool last = at + n == bytes.size();
      const XML_Status st = XML_Parse(p_, bytes.data() + at, static_cast<int>(n), last ? XML_TRUE : XML_FALSE);
      if (failure_) std::rethrow_exception(failure_);
      if (st != XML_STATUS_OK || refused_) return false;
      at += n;
    } while (at < bytes.size());
    return true;
  }

 private:
  template <class F>
  static void guarded(void* self, F&& f) {
    auto* run = static_cast<ExpatRun*>(self);
    if (run->failure_ || run->refused_) return;
    try {
      f(run);
    } catch (...) {
      // Exceptions must not cross expat's C frames.
      run->failure_ = std::current_exception();
      XML_StopParser(run->p_, XML_FALSE);
    }
  }
  void refuse() {
    refused_ = true;
    XML_StopParser(p_, XML_FALSE);
  }
  static void XMLCALL on_start(void* self, const XML_Char*, const XML_Char**) {
    guarded(self, [](ExpatRun* r) { r->sink_.start(); });
  }
  static void XMLCALL on_end(void* self, const XML_Char*) {
    guarded(self, [](ExpatRun* r) { r->sink_.end(); });
  }
  static void XMLCALL on_text(void* self, const XML_Char* s, int len) {
    guarded(self, [&](ExpatRun* r) { r->sink_.text(std::string_view(s, static_cast<size_t>(len))); });
  }
  // An external entity is never fetched: its reference makes the document
  // unreadable, as an entity without a definition does.
  static int XMLCALL on_external_entity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                        const XML_Char*) {
    return XML_STATUS_ERROR;
  }
  static void XMLCALL on_skipped_entity(void* self, const XML_Char*, int is_parameter_entity) {
    if (!is_parameter_entity) static_cast<ExpatRun*>(self)->refuse();
  }
  static void XMLCALL on_entity_decl(void* self, const XML_Char*, int is_parameter_entity, const XML_Char*, int,
                                     const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* run = static_cast<ExpatRun*>(self);
    if (!is_parameter_entity && ++run->entities_ > kMaxEntityDeclarations) run->refuse();
  }
  // Encodings expat does not know itself: any single-byte one that ICU
  // knows, byte by byte; a byte that is only part of a character is invalid.
  static int XMLCALL on_unknown_encoding(void*, const XML_Char* name, XML_Encoding* info) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(name, &err);
    if (U_FAILURE(err)) return XML_STATUS_ERROR;
    const std::unique_ptr<UConverter, void (*)(UConverter*)> own(conv, ucnv_close);
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) return XML_STATUS_ERROR;
    for (int b = 0; b < 256; ++b) {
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
      if (i == len && c != 0xFFFD) info->map[b] = c;
    }
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
  }

  XML_Parser p_ = nullptr;
  XmlSink& sink_;
  std::exception_ptr failure_;
  bool refused_ = false;
  int entities_ = 0;
};

// Every piece of character data: an element's text and the text after each
// end tag; comments leave the data on either side as one piece.
class TextPieces : public XmlSink {
 public:
  void start() override { flush(); }
  void end() override { flush(); }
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
  ExpatRun run(sink);
  return run.parse(bytes);
}

std::string strip_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '<') {
      size_t close = text.find('>', i + 1);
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
  if (!parts) return strip_tags(text);
  return join(*parts, "\n");
}

std::string read_xml_text(std::string_view bytes) {
  TextPieces pieces;
  if (!parse_xml(bytes, pieces)) return _smart_decode_bytes(bytes);
  return join(pieces.parts, "\n");
}

std::string read_epub_text(const fs::path& file_path) {
  ZipArchive zip(file_path);
  std::vector<std::string> names;
  for (auto& n : zip.names()) {
    std::string low = shell::to_lower(n);
    auto ends = [&](std::string_view s) { return low.size() >= s.size() && low.compare(low.size() - s.size(), s.size(), s) == 0; };
    if (ends(".html") || ends(".htm") || ends(".xhtml")) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> pieces;
  for (const auto& n : names) {
    std::string text;
    try {
      text = _smart_decode_bytes(zip.read(n));
    } catch (const MemberTooLarge&) {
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
