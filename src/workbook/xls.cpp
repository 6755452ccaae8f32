// Legacy .xls reading through FreeXL. FreeXL reports dates, date-times and
// times as text; they are turned back into typed values here.
#include <freexl.h>

#include <charconv>

#include "workbook/internal.h"

namespace workbook {
namespace {

// The container also holds password-protected .xlsx files, which FreeXL
// cannot tell from damage.
const char* kBadXls = "El archivo Excel está dañado, protegido con contraseña o no es un libro de Excel válido.";

bool fixed(const char* s, std::size_t pos, std::size_t len, int& v) {
  auto r = std::from_chars(s + pos, s + pos + len, v);
  return r.ec == std::errc() && r.ptr == s + pos + len;
}

bool parse_date(const char* s, Date& d) {
  return s && std::char_traits<char>::length(s) >= 10 && s[4] == '-' && s[7] == '-' && fixed(s, 0, 4, d.year) &&
         fixed(s, 5, 2, d.month) && fixed(s, 8, 2, d.day);
}

bool parse_time(const char* s, Time& t) {
  return s && std::char_traits<char>::length(s) >= 8 && s[2] == ':' && s[5] == ':' && fixed(s, 0, 2, t.hour) &&
         fixed(s, 3, 2, t.minute) && fixed(s, 6, 2, t.second);
}

// FreeXL wants its handle closed also when opening failed.
struct Handle {
  const void* h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) freexl_close(h);
  }
};

class XlsSource final : public WorkbookSource {
 public:
  explicit XlsSource(const std::filesystem::path& path) {
    int rc = freexl_open(path.c_str(), &handle_.h);
    h_ = handle_.h;
    if (rc != FREEXL_OK) {
      if (rc == FREEXL_FILE_NOT_FOUND) throw Error("No se encontró el archivo Excel: " + path.string());
      if (rc == FREEXL_INSUFFICIENT_MEMORY) throw Error("No hay memoria suficiente para abrir el archivo Excel.");
      throw Error(kBadXls);
    }
    unsigned info = 0;
    if (freexl_get_info(h_, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
      throw Error("El archivo Excel está protegido con contraseña y no se puede leer.");
    unsigned count = 0;
    if (freexl_get_info(h_, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) throw Error(kBadXls);
    for (unsigned i = 0; i < count; ++i) {
      const char* name = nullptr;
      if (freexl_get_worksheet_name(h_, static_cast<unsigned short>(i), &name) != FREEXL_OK || !name)
        throw Error(kBadXls);
      names_.emplace_back(name);
    }
  }

  Format format() const override { return Format::Xls; }
  const std::vector<std::string>& names() const override { return names_; }

  Sheet read(std::size_t index) override {
    Sheet sheet;
    sheet.name = names_.at(index);
    if (freexl_select_active_worksheet(h_, static_cast<unsigned short>(index)) != FREEXL_OK) throw Error(kBadXls);
    unsigned rows = 0;
    unsigned short cols = 0;
    if (freexl_worksheet_dimensions(h_, &rows, &cols) != FREEXL_OK) throw Error(kBadXls);
    if (static_cast<std::size_t>(rows) * cols > kMaxSheetCells)
      throw Error("La hoja «" + sheet.name + "» es demasiado grande para leerla.");
    sheet.rows.resize(rows);
    for (unsigned r = 0; r < rows; ++r) {
      auto& row = sheet.rows[r];
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue cell;
        if (freexl_get_cell_value(h_, r, c, &cell) != FREEXL_OK) throw Error(kBadXls);
        Value v;
        switch (cell.type) {
          case FREEXL_CELL_INT:
            v = Value(static_cast<std::int64_t>(cell.value.int_value));
            break;
          case FREEXL_CELL_DOUBLE:
            v = Value(cell.value.double_value);
            break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
            v = Value(std::string(cell.value.text_value ? cell.value.text_value : ""));
            break;
          case FREEXL_CELL_DATE: {
            Date d;
            if (!parse_date(cell.value.text_value, d)) throw Error(kBadXls);
            v = d;
            break;
          }
          case FREEXL_CELL_DATETIME: {
            DateTime dt;
            const char* tv = cell.value.text_value;
            if (!tv || std::char_traits<char>::length(tv) < 19 || !parse_date(tv, dt.date) || !parse_time(tv + 11, dt.time))
              throw Error(kBadXls);
            v = dt;
            break;
          }
          case FREEXL_CELL_TIME: {
            Time t;
            if (!parse_time(cell.value.text_value, t)) throw Error(kBadXls);
            v = t;
            break;
          }
          default:
            continue;
        }
        if (row.size() <= c) row.resize(c + 1u);
        row[c] = std::move(v);
      }
    }
    finish_sheet(sheet);
    return sheet;
  }

 private:
  Handle handle_;
  const void* h_ = nullptr;
  std::vector<std::string> names_;
};

}  // namespace

std::unique_ptr<WorkbookSource> open_xls(const std::filesystem::path& path) {
  return std::make_unique<XlsSource>(path);
}

}  // namespace workbook
