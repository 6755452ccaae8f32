#pragma once
// Helpers the markup and office readers share.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "matching/text_read.h"

namespace matching {

bool is_valid_utf8(std::string_view s);

// What a streamed XML document reports, in document order. Character data
// comes with references, CDATA sections and internal entities resolved;
// comments and processing instructions are not reported.
class XmlSink {
 public:
  virtual ~XmlSink() = default;
  virtual void start() = 0;
  virtual void end() = 0;
  virtual void text(std::string_view utf8) = 0;
};

// Streams an XML document through a strict parser in the document's own
// encoding: false when it is not well-formed (what the sink was told before
// the fault is then to be thrown away). Nothing outside the bytes is loaded:
// no external DTD, no external entity; expanding entities is bounded.
bool parse_xml(std::string_view bytes, XmlSink& sink);

// The trimmed non-blank pieces of character data of an HTML text in token
// order; nullopt when the text cannot be tokenised.
std::optional<std::vector<std::string>> html_parts(const std::string& text);

}  // namespace matching
