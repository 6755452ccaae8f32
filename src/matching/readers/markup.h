#pragma once
// Helpers the markup and office readers share.
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "matching/text_read.h"

namespace matching {

bool is_valid_utf8(std::string_view s);
// An XML document parsed in its own encoding, no DTD loaded, no entity of one
// expanded; nullopt when it is not well-formed.
std::optional<pugi::xml_document> parse_xml(std::string_view bytes);
// The trimmed non-blank pieces of character data of an HTML text; nullopt when
// the text cannot be tokenised.
std::optional<std::vector<std::string>> html_parts(const std::string& text);

}  // namespace matching
