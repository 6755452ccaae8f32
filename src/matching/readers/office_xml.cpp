// Office Open XML, OpenDocument and workbook files.
#include <algorithm>

#include "matching/readers/markup.h"
#include "matching/readers/zip_archive.h"
#include "shell/text.h"
#include "workbook/workbook.h"

namespace matching {

namespace {

// Each element's own text (the character data before its first child
// element, or its end tag), trimmed, joined by blanks in the order of the
// start tags; the text after an end tag is not read.
class OwnTexts : public XmlSink {
 public:
  // A child's start tag ends its parent's own text, so that text is saved before the new element
  // opens. With x in a, then y in its child b, then z after b ends, the line becomes "x y": the
  // end of b leaves nothing open, so z is ignored and the end of a adds nothing.
  void start() override {
    take();
    open_ = true;
  }
  void end() override { take(); }
  void text(std::string_view s) override {
    if (open_) pending_ += s;
  }
  std::string line;

 private:
  // Saves the collected text at most once per start tag; a call with no element open does nothing.
  // Clearing before the empty test keeps the blanks of one element from reaching the next.
  void take() {
    if (!open_) return;
    open_ = false;
    std::string t = shell::trim(pending_);
    pending_.clear();
    if (t.empty()) return;
    if (!line.empty()) line += ' ';
    line += t;
  }
  bool open_ = false;
  std::string pending_;
};

std::string join_lines(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\n';
    out += parts[i];
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The length test must come first, because the subtraction would wrap for an s shorter than p.
// starts_with needs no such test, since substr cuts its count to what is there.
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// A cell's text form: whole numbers without a decimal part, date-times as
// "YYYY-MM-DD HH:MM:SS", texts unchanged.
std::string cell_text(const workbook::Value& v) {
  using workbook::Type;
  switch (v.type()) {
    case Type::Empty:
      return {};
    case Type::Text:
      return v.text();
    case Type::Integer:
      return v.integer_text();
    case Type::Real:
      return workbook::real_repr(v.real());
    case Type::Boolean:
      return v.boolean() ? "True" : "False";
    case Type::Error:
      return v.error().code;
    case Type::Date:
      // A plain date gets a midnight time, so it reads in the same form as a date-time cell.
      return workbook::format_date(v.date()) + " 00:00:00";
    case Type::DateTime:
      return workbook::format_date(v.date_time().date) + " " + workbook::format_time(v.date_time().time);
    case Type::Time:
      return workbook::format_time(v.time());
    case Type::Duration:
      return workbook::format_duration(v.duration());
  }
  return {};
}

// Every sheet, hidden ones too: a line per row that holds a value, the
// trimmed values joined by " | ".
workbook::Result<std::string> workbook_text(const fs::path& path) {
  auto sheets = workbook::read_all_sheets(path);
  // The library's error is handed on unchanged; each caller words its own ReadError from it.
  if (!sheets) return workbook::Result<std::string>::failure(sheets.error());
  std::vector<std::string> lines;
  for (const auto& sheet : *sheets)
    for (const auto& row : sheet.rows) {
      std::string line;
      bool any = false;
      for (const auto& v : row) {
        std::string t = shell::trim(cell_text(v));
        // Blank values are dropped before a separator is added, so A, blank, B gives "A | B" and
        // column positions are not kept.
        if (t.empty()) continue;
        if (any) line += " | ";
        line += t;
        any = true;
      }
      if (any) lines.push_back(std::move(line));
    }
  return join_lines(lines);
}

}  // namespace

// Gives one line per named member, in the order of names. Names the archive lacks, members that
// cannot be read or parsed and members without text add no line, so the result may be empty. All
// reads go through one ZipArchive and therefore share its limit on inflated bytes.
std::string _smart_xml_text_from_zip(const fs::path& file_path, const std::vector<std::string>& names) {
  ZipArchive zip(file_path);
  auto listed = zip.names();
  std::vector<std::string> existing(listed.begin(), listed.end());
  // Sorted only for the binary search below; the output order comes from names.
  std::sort(existing.begin(), existing.end());
  std::vector<std::string> parts;
  for (const auto& name : names) {
    if (!std::binary_search(existing.begin(), existing.end(), name)) continue;
    std::string bytes;
    try {
      bytes = zip.read(name);
    } catch (const MemberTooLarge&) {
      // MemberTooLarge derives from ReadError, so this handler must stand first. Otherwise the
      // next one would skip the member and a partial text would pass for the whole file.
      throw;
    } catch (const ReadError&) {
      continue;
    }
    OwnTexts texts;
    // A failed parse also drops the text already collected from this member.
    if (!parse_xml(bytes, texts)) continue;
    if (!texts.line.empty()) parts.push_back(std::move(texts.line));
  }
  return join_lines(parts);
}

std::string read_docx_text(const fs::path& file_path) { return _smart_xml_text_from_zip(file_path, {"word/document.xml"}); }

std::string read_pptx_text(const fs::path& file_path) {
  std::vector<std::string> slides;
  {
    ZipArchive zip(file_path);
    // Prefix and suffix together leave out the layouts under ppt/slideLayouts/ and the .rels files
    // under ppt/slides/_rels/.
    for (auto& n : zip.names())
      if (starts_with(n, "ppt/slides/slide") && ends_with(n, ".xml")) slides.push_back(n);
  }
  std::sort(slides.begin(), slides.end());
  return _smart_xml_text_from_zip(file_path, slides);
}

std::string read_opendocument_text(const fs::path& file_path) {
  std::vector<std::string> names;
  {
    ZipArchive zip(file_path);
    for (auto& n : zip.names())
      if (ends_with(n, ".xml") && (n == "content.xml" || starts_with(n, "content/"))) names.push_back(n);
  }
  if (std::find(names.begin(), names.end(), "content.xml") == names.end()) names.insert(names.begin(), "content.xml");
  return _smart_xml_text_from_zip(file_path, names);
}

std::string read_xlsx_text(const fs::path& file_path) {
  auto r = workbook_text(file_path);
  if (!r) throw ReadError("No se pudo leer el XLSX: " + r.error());
  return *r;
}

// The legacy reader the workbook library uses for .xls files.
constexpr const char* kLegacyXlsReader = "BIFF8 sobre libgsf";

std::string read_xls_text(const fs::path& file_path) {
  auto r = workbook_text(file_path);
  // The library's error is not shown here, unlike in read_xlsx_text: every failure gives the same
  // message.
  if (!r)
    throw ReadError(std::string("No se pudo leer el archivo XLS. Para este formato antiguo se requiere el lector XLS (") +
                    kLegacyXlsReader + ").");
  return *r;
}

}  // namespace matching
