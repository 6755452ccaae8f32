#pragma once
// Header lines of outgoing mail written by hand, so the texts of the
// workbook and the dialog reach readers as they were typed: encoded words
// only where a word is not plain ASCII (or would itself read as an encoded
// word), folding at 78 columns, and the tolerant reading of recipient texts
// into envelope addresses.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

// The MIME library's one-time set-up; safe from any thread.
void ensure_gmime();

// Every address in a recipients text, in order. Parts are separated by ","
// or ";" (or a line or paragraph separator) outside quotes, angle brackets
// and comments; "Name <addr>" gives addr; a part without an address (a bare
// name, a blank) gives nothing.
std::vector<std::string> parse_address_list(std::string_view text);

// When every part of a recipients text is a mailbox alone (an address, or a
// name and an address in angle brackets), the standard list: mailboxes
// written by mailbox_text and joined with ", ". nullopt otherwise, so a text
// such as "Jefe Área" keeps its own form.
std::optional<std::string> address_list_text(std::string_view text);

// Whether the local part of an address holds characters outside ASCII, so
// that it can travel only with SMTPUTF8.
bool needs_smtputf8(std::string_view address);

// The address with an internationalised domain in its ASCII (punycode) form.
std::string ascii_domain_address(const std::string& address);

enum class HeaderKind {
  text,       // unstructured (Subject): any word may become an encoded word
  addresses,  // To, Cc, From: names and quoted names are encoded, addresses never
};

// "Name: value" with CRLF, folded at 78 columns; a word too long for a line
// goes out as several encoded words, so no line is ever over 998. Addresses
// are never encoded. With `utf8` (a transaction
// under SMTPUTF8) non-ASCII text goes out as UTF-8 and only words that look
// like encoded words are encoded.
std::string header_line(std::string_view name, std::string_view value, HeaderKind kind, bool utf8);

// The value of a From header: the bare address, or the name (quoted when it
// needs it) and the address in angle brackets.
std::string mailbox_text(std::string_view name, std::string_view address);

// "<random@domain>" at the sender's domain (punycode); "localhost" when the
// sender has none.
std::string new_message_id(std::string_view sender);

}  // namespace mail
