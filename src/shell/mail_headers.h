#pragma once
// The header lines of every e-mail the program writes (the mass mail, the
// single e-mail of the mail dialog, the recovery code and the support
// ticket) and the one reading of the recipient texts a user types.
//
// Recipient texts are read by the MIME library's address-list parser; the
// headers are written back from the mailboxes it found, in the standard
// form, so any reader finds in them exactly the addresses the envelope
// carries. Encoded words (RFC 2047) only where a word is not plain ASCII or
// would itself read as an encoded word; folding at 78 columns; no line ever
// over 998.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The MIME library's one-time set-up; safe from any thread.
void ensure_gmime();

struct Mailbox {
  std::string name;     // display name, "" for none
  std::string address;  // as typed: an internationalised domain stays in Unicode
  bool operator==(const Mailbox&) const = default;
};

// A piece of a recipients text (between separators) that gave no mailbox
// that can be sent, and why, in Spanish ("no es una dirección de correo").
struct UnreadPiece {
  std::string text;
  std::string why;
};

struct AddressReading {
  std::vector<Mailbox> mailboxes;    // in the order of the text
  std::vector<UnreadPiece> unread;   // pieces left out, in order
};

// Every mailbox of a recipients text. The text is cut at "," and ";" (and
// at line and paragraph separators) outside quotes, comments and angle
// brackets, a group staying whole; each piece is read by the parser. A
// piece is taken only when it is read whole (every address written in it
// gives a mailbox, and each mailbox has a local part and a domain);
// otherwise the whole piece is left out and named, so no mailbox is ever
// made up from part of what was typed. Empty pieces are skipped.
AddressReading read_address_list(std::string_view text);

// The sender address as the reader finds it in the sender text: "" stays ""
// (the null sender); one mailbox gives its address; anything else nullopt.
std::optional<std::string> read_sender(const std::string& text);

// Whether the local part of an address holds characters outside ASCII, so
// that it can travel only with SMTPUTF8.
bool needs_smtputf8(std::string_view address);

// The address with an internationalised domain in its ASCII (punycode) form.
std::string ascii_domain_address(const std::string& address);

// "Name: value" for unstructured text (Subject), CRLF-terminated, folded at
// 78 columns; words that are not ASCII (without `utf8`), look like encoded
// words or are too long for a line go out as encoded words. Line breaks in
// the value become blanks.
std::string text_header(std::string_view name, std::string_view value, bool utf8);

// "Name: mailbox, mailbox" in the standard form: each display name written
// as atoms, one quoted string or encoded words (line and paragraph
// separators and control characters in a name become blanks), each address
// bare or in angle brackets, never encoded; the domain in punycode unless
// `utf8` (a transaction under SMTPUTF8). No mailbox gives the empty group
// "undisclosed-recipients:;" (an empty From stays empty).
std::string mailbox_header(std::string_view name, const std::vector<Mailbox>& boxes, bool utf8);

// "<random@domain>" at the sender's domain (punycode); "localhost" when the
// sender has none.
std::string new_message_id(std::string_view sender);

}  // namespace shell
