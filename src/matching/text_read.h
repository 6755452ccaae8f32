#pragma once
// The text of every file the content mode can read: one entry that picks a
// reader by the file's extension, and the readers themselves. Every reader has
// the same shape: a path in, the file's text out, or a ReadError whose text is
// the Spanish description shown in the file's report row.
#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace matching {

namespace fs = std::filesystem;

struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The most a file of a kind may measure to be read (larger ones are refused
// before any reader opens them).
inline constexpr std::uintmax_t kMaxTextFileBytes = std::uintmax_t{256} << 20;
inline constexpr std::uintmax_t kMaxMarkupFileBytes = std::uintmax_t{128} << 20;
inline constexpr std::uintmax_t kMaxImageFileBytes = std::uintmax_t{768} << 20;
inline constexpr std::uintmax_t kMaxPdfFileBytes = std::uintmax_t{1} << 30;

// The text of a file, or why it could not be read.
struct ReadResult {
  bool ok = false;
  std::string text;
  std::string error;
};

// The 23 lower-case extensions that have a reader.
std::set<std::string> _smart_supported_extensions();
// The lower-case extension from the name's last full stop, "" when that full
// stop is the first or the last character.
std::string smart_extension(const fs::path& p);
// Whether the file is read by text recognition, by far the costliest reading.
bool read_by_ocr(const fs::path& p);
// Never throws: failures come back in the result.
ReadResult _smart_read_file_text(const fs::path& file_path);

// ---- the readers (each throws ReadError) ----
std::string _smart_read_pdf_text(const fs::path& pdf_path);
// UTF-8 (one BOM dropped), else Windows-1252, else ISO-8859-1; never fails.
std::string _smart_decode_bytes(std::string_view data);
// The element texts of the named XML members, one line per member.
std::string _smart_xml_text_from_zip(const fs::path& file_path, const std::vector<std::string>& names);
std::string _smart_read_image_text(const fs::path& image_path);

std::string read_csv_text(std::string_view bytes);
std::string read_html_text(std::string_view bytes);
std::string read_xml_text(std::string_view bytes);
std::string read_epub_text(const fs::path& file_path);
std::string read_docx_text(const fs::path& file_path);
std::string read_pptx_text(const fs::path& file_path);
std::string read_xlsx_text(const fs::path& file_path);
std::string read_xls_text(const fs::path& file_path);
std::string read_opendocument_text(const fs::path& file_path);
std::string read_doc_text(const fs::path& file_path);
std::string read_ppt_text(const fs::path& file_path);

// Every run "<[^>]+>" replaced by one blank: the fallback when HTML cannot be tokenised.
std::string strip_tags(std::string_view text);

}  // namespace matching
