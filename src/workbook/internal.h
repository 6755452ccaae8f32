#pragma once
// Pieces shared by the two readers; not part of the public interface (the
// tests include it for the number-format and serial-date rules).
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/workbook.h"

namespace workbook {

// A failure inside the library; what() is the Spanish text for the user.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Guards against crafted files, none of which a legal workbook reaches. They
// hold for one reading (one sheet, or every sheet of the workbook):
// cells that hold a value;
inline constexpr std::size_t kMaxSheetCells = 20'000'000;
// empty cells and rows kept in front of cells with values (a lone cell at
// column XFD costs 16,383 of them), allowed beyond this many per cell with a
// value;
inline constexpr std::size_t kPaddingFloor = 2'000'000;
inline constexpr std::size_t kPaddingPerValue = 16;
// inflated bytes of a ZIP member per compressed byte, once past the floor;
inline constexpr std::uint64_t kRatioFloorBytes = 32ull << 20;
inline constexpr std::uint64_t kMaxInflateRatio = 200;
// bytes of one text (Excel itself stops at 32,767 characters);
inline constexpr std::size_t kMaxTextBytes = 16u << 20;
// bytes of text the cells add up to, each reference to a shared string
// counted: every caller makes a text of each cell, so a short file whose one
// long string fills a million cells would otherwise take gigabytes there.
inline constexpr std::uint64_t kMaxTotalTextBytes = 512ull << 20;
// Excel's own bounds.
inline constexpr std::uint32_t kMaxRows = 1'048'576;
inline constexpr std::uint32_t kMaxCols = 16'384;

// What a number format makes of a number.
enum class FormatKind { Number, Date, Time, DateTime, Elapsed };
// A format code ("dd/mm/yyyy", "0.00", "[h]:mm") read like Excel does: only
// the first section counts; quoted and escaped text, padding and brackets
// other than elapsed-time ones are ignored.
FormatKind classify_format_code(std::string_view code);
// The kind of a built-in format id without a format code in the file.
FormatKind classify_builtin_format(int id);

// A serial number under a date or time format. 1900 epoch: Excel's serial
// 60 (the 1900-02-29 that never was) reads as 1900-02-28 and serials below
// it are shifted by one day, as openpyxl does; a value in [0, 1) is a time of
// day; fractions are rounded to the millisecond. Returns an empty value when
// the serial is out of range (negative, or past 9999-12-31), so the caller
// keeps the number.
Value serial_to_value(double serial, bool epoch1904, FormatKind kind);

// Days since 1970-01-01 to a civil date, and back.
Date civil_from_days(std::int64_t days);
std::int64_t days_from_civil(const Date& d);

// Builds a Sheet from rows that may end in cells without values: trims the
// rows and sets the width.
void finish_sheet(Sheet& sheet);

// What one reading has taken so far, against the guards above.
struct Budget {
  std::size_t values = 0, padding = 0, sheets = 0;
  std::uint64_t text_bytes = 0;
};

// Puts cells into a sheet's ragged rows under the guards above. Cells may
// come in any order; a later cell at the same place replaces the earlier.
class SheetBuilder {
 public:
  SheetBuilder(Sheet& sheet, Budget& budget) : sheet_(sheet), budget_(budget) { ++budget_.sheets; }
  // 0-based row and column, inside Excel's bounds; an empty value is skipped.
  void put(std::uint32_t row, std::uint32_t col, Value v);
  void finish() { finish_sheet(sheet_); }

 private:
  void count(const Value& v);
  Sheet& sheet_;
  Budget& budget_;
  std::size_t width_hint_ = 0;
};

// Text of UTF-16 code units (a lone surrogate becomes U+FFFD).
void append_utf8(std::string& out, char32_t c);

struct WorkbookSource {
  virtual ~WorkbookSource() = default;
  virtual Format format() const = 0;
  virtual const std::vector<std::string>& names() const = 0;
  virtual Sheet read(std::size_t index, Budget& budget) = 0;  // throws Error
};

// Shared by the two readers.
std::string too_big_sheet(const std::string& sheet);
// A shared string table with more entries than a reading may hold cells (an
// empty entry is a few bytes of the file and a string object in memory).
std::string too_many_shared_strings();
// Sheet parts or streams that two sheet entries share: each would be read
// (and held) once per entry.
std::string shared_sheet_data(const std::string& first, const std::string& second);

std::unique_ptr<WorkbookSource> open_xlsx(const std::filesystem::path& path);  // throws Error
std::unique_ptr<WorkbookSource> open_xls(const std::filesystem::path& path);   // throws Error

}  // namespace workbook
