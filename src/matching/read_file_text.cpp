// The one entry of the text readers: the reader is chosen by the extension.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>

#include "matching/readers/ppt_records.h"
#include "matching/text_read.h"
#include "platform/files.h"
#include "platform/legacy_office.h"
#include "renamer/rename_plan.h"
#include "shell/text.h"

namespace matching {

namespace {

std::string megabytes(std::uintmax_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

ReadError too_big(std::uintmax_t max_bytes) {
  return ReadError("El archivo mide más de " + megabytes(max_bytes) + ", más de lo que se lee de un archivo de este tipo.");
}

// The whole file, never waiting on a FIFO or a device in its place.
std::string read_bytes(const fs::path& p, std::uintmax_t max_bytes) {
  std::string cause;
  platform::ReadRefusal why = platform::ReadRefusal::none;
  auto data = platform::read_regular_file(p, cause, max_bytes, &why);
  if (data) return std::move(*data);
  if (why == platform::ReadRefusal::too_large) throw too_big(max_bytes);
  throw ReadError("No se pudo abrir el archivo " + p.filename().string() + ": " + cause + ".");
}

const std::vector<std::string> kImageExtensions = {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".webp"};

bool is_image_extension(const std::string& ext) {
  return std::find(kImageExtensions.begin(), kImageExtensions.end(), ext) != kImageExtensions.end();
}

// What a file of each kind may measure before a reader opens it. Text and
// markup are read whole (markup costs about six times its size while it is
// parsed); WebP, BMP and GIF files are read whole by their decoders; a PDF
// is scanned from end to end when its tables are damaged.
std::uintmax_t max_file_bytes(const std::string& ext) {
  if (ext == ".txt" || ext == ".csv") return kMaxTextFileBytes;
  if (ext == ".html" || ext == ".htm" || ext == ".xml") return kMaxMarkupFileBytes;
  if (ext == ".pdf") return kMaxPdfFileBytes;
  if (is_image_extension(ext)) return kMaxImageFileBytes;
  return UINTMAX_MAX;
}

// Every reader opens its file by name: the name must be a regular file within
// its kind's bound first, so no reader or helper waits on a FIFO, reads a
// device or scans a sparse file of many gigabytes.
void check_file(const fs::path& p, const std::string& ext) {
  std::string cause;
  const int fd = platform::open_regular_file(p, cause);
  if (fd < 0) throw ReadError("No se pudo abrir el archivo " + p.filename().string() + ": " + cause + ".");
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0;
  ::close(fd);
  const std::uintmax_t max_bytes = max_file_bytes(ext);
  if (sized && static_cast<std::uintmax_t>(st.st_size) > max_bytes) throw too_big(max_bytes);
}

using Reader = std::function<std::string(const fs::path&, const std::string& ext)>;

std::string text_file(const fs::path& p, const std::string& ext) {
  const std::string bytes = read_bytes(p, max_file_bytes(ext));
  if (ext == ".csv") return read_csv_text(bytes);
  if (ext == ".html" || ext == ".htm") return read_html_text(bytes);
  if (ext == ".xml") return read_xml_text(bytes);
  return _smart_decode_bytes(bytes);
}

// In the order the extensions are tested.
const std::vector<std::pair<std::vector<std::string>, Reader>>& readers() {
  static const std::vector<std::pair<std::vector<std::string>, Reader>> table = {
      {{".pdf"}, [](const fs::path& p, const std::string&) { return _smart_read_pdf_text(p); }},
      {kImageExtensions,
       [](const fs::path& p, const std::string&) { return _smart_read_image_text(p); }},
      {{".txt", ".csv", ".html", ".htm", ".xml"}, text_file},
      {{".docx"}, [](const fs::path& p, const std::string&) { return read_docx_text(p); }},
      {{".pptx"}, [](const fs::path& p, const std::string&) { return read_pptx_text(p); }},
      {{".xlsx"}, [](const fs::path& p, const std::string&) { return read_xlsx_text(p); }},
      {{".xls"}, [](const fs::path& p, const std::string&) { return read_xls_text(p); }},
      {{".odt", ".ods", ".odp"}, [](const fs::path& p, const std::string&) { return read_opendocument_text(p); }},
      {{".epub"}, [](const fs::path& p, const std::string&) { return read_epub_text(p); }},
      {{".doc"}, [](const fs::path& p, const std::string&) { return read_doc_text(p); }},
      {{".ppt"}, [](const fs::path& p, const std::string&) { return read_ppt_text(p); }},
  };
  return table;
}

}  // namespace

std::set<std::string> _smart_supported_extensions() {
  std::set<std::string> out;
  for (const auto& [exts, reader] : readers()) out.insert(exts.begin(), exts.end());
  return out;
}

std::string smart_extension(const fs::path& p) { return shell::to_lower(renamer::file_suffix(p)); }

bool read_by_ocr(const fs::path& p) {
  return is_image_extension(smart_extension(p));
}

// Both old formats are OLE2 containers; anything else is refused before a
// program sees it (catdoc would print a plain file as it is).
bool is_ole2(const fs::path& p) {
  std::string cause;
  const int fd = platform::open_regular_file(p, cause);
  if (fd < 0) return false;
  char magic[8] = {};
  const ssize_t n = ::read(fd, magic, 8);
  ::close(fd);
  return n == 8 && std::string_view(magic, 8) == "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
}

std::string read_doc_text(const fs::path& file_path) {
  auto t = is_ole2(file_path) ? platform::legacy_doc_text(file_path) : std::nullopt;
  if (!t)
    throw ReadError(
        "No se pudo leer el DOC antiguo. Se requiere Microsoft Word o un lector compatible para este formato.");
  return *t;
}

std::string read_ppt_text(const fs::path& file_path) {
  std::optional<std::string> t;
  if (is_ole2(file_path)) {
    t = platform::legacy_ppt_text(file_path);
    // catppt prints nothing for files written by LibreOffice.
    if (t && shell::trim(*t).empty()) {
      if (auto own = ppt_slide_texts(file_path); own && !shell::trim(*own).empty()) t = own;
    }
  }
  if (!t)
    throw ReadError(
        "No se pudo leer el PPT antiguo. Se requiere Microsoft PowerPoint o un lector compatible para este formato.");
  return *t;
}

ReadResult _smart_read_file_text(const fs::path& file_path) {
  ReadResult r;
  const std::string ext = smart_extension(file_path);
  try {
    for (const auto& [exts, reader] : readers())
      for (const auto& e : exts)
        if (e == ext) {
          check_file(file_path, ext);
          r.text = reader(file_path, ext);
          r.ok = true;
          return r;
        }
    r.error = "Formato no compatible para procesamiento inteligente: " + ext;
  } catch (const std::bad_alloc&) {
    r.error = "No hay memoria suficiente para leer el archivo.";
  } catch (const ReadError& e) {
    r.error = e.what();
  } catch (const std::exception&) {
    // A library's own text is English and names nothing the user can act on.
    r.error = "No se pudo leer el archivo por un error inesperado del lector.";
  }
  return r;
}

}  // namespace matching
