// Plain text and CSV files, and the byte decoding every text reader uses.
#include <unicode/utf8.h>

#include <array>

#include "matching/readers/markup.h"

namespace matching {

namespace {

// Windows-1252 in 0x80..0x9F; 0 marks the five bytes the code page leaves unassigned.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void append_utf8(std::string& out, UChar32 c) {
  char buf[4];
  int32_t len = 0;
  UBool bad = false;
  U8_APPEND(buf, len, 4, c, bad);
  (void)bad;
  out.append(buf, static_cast<size_t>(len));
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);  // surrogates and overlong forms count as ill-formed
    if (c < 0) return false;
  }
  return true;
}

std::string _smart_decode_bytes(std::string_view data) {
  std::string_view body = data;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  if (is_valid_utf8(body)) return std::string(body);
  bool cp1252 = true;
  for (unsigned char b : data)
    if (b >= 0x80 && b <= 0x9F && kCp1252High[b - 0x80] == 0) {
      cp1252 = false;
      break;
    }
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char b : data) {
    if (b < 0x80)
      out += static_cast<char>(b);
    else if (cp1252 && b <= 0x9F)
      append_utf8(out, kCp1252High[b - 0x80]);
    else
      append_utf8(out, b);
  }
  return out;
}

// The CSV reader's usual rules (comma, double quotes, doubled quotes, line
// breaks inside quoted fields), fed line by line as a text stream opened for
// CSV gives them: a line ends at LF, CR or CR LF, the ends kept. The field
// limit counts characters. Rows become their fields joined by " | ".
std::string read_csv_text(std::string_view bytes) {
  const std::string text = _smart_decode_bytes(bytes);
  constexpr size_t kFieldLimit = 131072;
  enum State { StartRecord, StartField, InField, InQuoted, QuoteInQuoted, EatCrNl };
  // Fields go straight into the text: a row of millions of empty fields
  // costs their separators, not a string object each.
  std::string out, field;
  size_t row_fields = 0;
  bool row_open = false;
  size_t field_chars = 0;
  bool first_row = true;
  bool failed = false;
  State st = StartRecord;
  auto begin_row = [&] {
    if (row_open) return;
    if (!first_row) out += '\n';
    first_row = false;
    row_open = true;
  };
  auto save_field = [&] {
    begin_row();
    if (row_fields++) out += " | ";
    out += field;
    field.clear();
    field_chars = 0;
  };
  auto emit_row = [&] {
    begin_row();
    row_open = false;
    row_fields = 0;
  };
  auto add = [&](char c) {
    // A character starts at any byte but a UTF-8 continuation byte.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      if (field_chars >= kFieldLimit) failed = true;
      ++field_chars;
    }
    field += c;
  };
  size_t pos = 0;
  while (pos < text.size() && !failed) {
    size_t nl = text.find_first_of("\r\n", pos);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    if (nl != std::string::npos && text[nl] == '\r' && end < text.size() && text[end] == '\n') ++end;
    for (size_t i = pos; i < end && !failed; ++i) {
      const char c = text[i];
      switch (st) {
        case StartRecord:
          if (c == '\n' || c == '\r') {
            st = EatCrNl;
            break;
          }
          st = StartField;
          [[fallthrough]];
        case StartField:
          if (c == '\n' || c == '\r') {
            save_field();
            st = EatCrNl;
          } else if (c == '"') {
            st = InQuoted;
          } else if (c == ',') {
            save_field();
          } else {
            add(c);
            st = InField;
          }
          break;
        case InField:
          if (c == '\n' || c == '\r') {
            save_field();
            st = EatCrNl;
          } else if (c == ',') {
            save_field();
            st = StartField;
          } else {
            add(c);
          }
          break;
        case InQuoted:
          if (c == '"')
            st = QuoteInQuoted;
          else
            add(c);
          break;
        case QuoteInQuoted:
          if (c == '"') {
            add(c);
            st = InQuoted;
          } else if (c == ',') {
            save_field();
            st = StartField;
          } else if (c == '\n' || c == '\r') {
            save_field();
            st = EatCrNl;
          } else {
            add(c);
            st = InField;
          }
          break;
        case EatCrNl:
          if (c != '\n' && c != '\r') failed = true;  // a line break in an unquoted field
          break;
      }
    }
    // End of one line: a row is complete unless a quoted field goes on.
    if (!failed && st != InQuoted) {
      if (st == StartField || st == InField || st == QuoteInQuoted) save_field();
      if (st != StartRecord || row_fields != 0 || end > pos) emit_row();
      st = StartRecord;
    }
    pos = end;
  }
  if (failed) return text;
  if (st == InQuoted) {  // unexpected end inside quotes: the field as read
    save_field();
    emit_row();
  }
  return out;
}

}  // namespace matching
