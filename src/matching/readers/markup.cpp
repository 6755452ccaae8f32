// HTML, XML and EPUB files.
#include <gumbo.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <optional>
#include <pugixml.hpp>
#include <regex>

#include "matching/readers/markup.h"
#include "matching/readers/zip_archive.h"
#include "shell/text.h"

namespace matching {

namespace {

// Character data as the tokenizer reports it: text between tags (references
// decoded) and the content of script and style elements, in document order.
void collect_text(const GumboNode* node, std::vector<std::string>& parts) {
  switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_WHITESPACE: {
      std::string t = shell::trim(node->v.text.text);
      if (!t.empty()) parts.push_back(std::move(t));
      return;
    }
    case GUMBO_NODE_DOCUMENT:
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
      const GumboVector& kids =
          node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
      for (unsigned i = 0; i < kids.length; ++i) collect_text(static_cast<const GumboNode*>(kids.data[i]), parts);
      return;
    }
    case GUMBO_NODE_COMMENT:
      return;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The encoding an XML declaration names, lower-cased; "" without one.
std::string declared_encoding(std::string_view bytes) {
  if (bytes.substr(0, 5) != "<?xml") return {};
  size_t end = bytes.find("?>");
  std::string decl(bytes.substr(0, end == std::string_view::npos ? std::min<size_t>(bytes.size(), 200) : end));
  static const std::regex re(R"(encoding\s*=\s*["']([A-Za-z0-9._:-]+)["'])");
  std::smatch m;
  if (!std::regex_search(decl, m, re)) return {};
  std::string e = m[1];
  for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// The document's bytes as UTF-8 by its own encoding (byte-order mark, then
// declaration, UTF-8 by default); nullopt when they do not decode.
std::optional<std::string> xml_as_utf8(std::string_view bytes) {
  std::string enc;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bytes.remove_prefix(3);
    enc = "utf-8";
  } else if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") {
    enc = "utf-16";
  } else if (bytes.substr(0, 4) == std::string_view("<\0?\0", 4)) {
    enc = "utf-16le";
  } else if (bytes.substr(0, 4) == std::string_view("\0<\0?", 4)) {
    enc = "utf-16be";
  } else {
    enc = declared_encoding(bytes);
    if (enc.empty()) enc = "utf-8";
  }
  if (enc == "utf-8" || enc == "utf8") {
    if (!is_valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  UErrorCode err = U_ZERO_ERROR;
  UConverter* from = ucnv_open(enc.c_str(), &err);
  if (U_FAILURE(err)) return std::nullopt;
  ucnv_setToUCallBack(from, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  UConverter* to = ucnv_open("utf-8", &err);
  std::string out(bytes.size() * 3 + 16, '\0');
  char* target = out.data();
  const char* source = bytes.data();
  char16_t pivot[1024];
  UChar* ps = pivot;
  UChar* pt = pivot;
  if (U_SUCCESS(err))
    ucnv_convertEx(to, from, &target, out.data() + out.size(), &source, bytes.data() + bytes.size(), pivot, &ps,
                   &pt, pivot + 1024, true, true, &err);
  ucnv_close(from);
  if (to) ucnv_close(to);
  if (U_FAILURE(err)) return std::nullopt;
  out.resize(static_cast<size_t>(target - out.data()));
  // The declaration still names the old encoding; the parser is told UTF-8.
  if (out.substr(0, 3) == "\xEF\xBB\xBF") out.erase(0, 3);
  return out;
}

// Character data between markup, comments and processing instructions left
// out and the data on either side of them taken as one piece.
void xml_pieces(const pugi::xml_node& node, std::string& pending, std::vector<std::string>& parts) {
  for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
      pending += n.value();
    } else if (n.type() == pugi::node_element) {
      std::string t = shell::trim(pending);
      if (!t.empty()) parts.push_back(std::move(t));
      pending.clear();
      xml_pieces(n, pending, parts);
      t = shell::trim(pending);
      if (!t.empty()) parts.push_back(std::move(t));
      pending.clear();
    }
  }
}

}  // namespace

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

std::optional<std::vector<std::string>> html_parts(const std::string& text) {
  GumboOutput* g = gumbo_parse_with_options(&kGumboDefaultOptions, text.data(), text.size());
  if (!g) return std::nullopt;
  std::vector<std::string> parts;
  collect_text(g->document, parts);
  gumbo_destroy_output(&kGumboDefaultOptions, g);
  return parts;
}

std::string read_html_text(std::string_view bytes) {
  const std::string text = _smart_decode_bytes(bytes);
  auto parts = html_parts(text);
  if (!parts) return strip_tags(text);
  return join(*parts, "\n");
}

std::optional<pugi::xml_document> parse_xml(std::string_view bytes) {
  auto utf8 = xml_as_utf8(bytes);
  if (!utf8) return std::nullopt;
  pugi::xml_document doc;
  // No DTD is loaded and no entity of one is expanded: only the five
  // predefined entities and character references are resolved.
  const unsigned opts = pugi::parse_default;
  pugi::xml_parse_result r = doc.load_buffer(utf8->data(), utf8->size(), opts, pugi::encoding_utf8);
  if (!r || !doc.document_element()) return std::nullopt;
  return doc;
}

std::string read_xml_text(std::string_view bytes) {
  auto doc = parse_xml(bytes);
  if (!doc) return _smart_decode_bytes(bytes);
  std::vector<std::string> parts;
  std::string pending;
  xml_pieces(*doc, pending, parts);
  return join(parts, "\n");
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
