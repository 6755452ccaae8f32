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

// Largest ZIP member read into memory.
inline constexpr std::uint64_t kMaxMemberBytes = 256ull << 20;
// Largest number of cells kept for one sheet (stored cells, not the area).
inline constexpr std::size_t kMaxSheetCells = 20'000'000;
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

struct WorkbookSource {
  virtual ~WorkbookSource() = default;
  virtual Format format() const = 0;
  virtual const std::vector<std::string>& names() const = 0;
  virtual Sheet read(std::size_t index) = 0;  // throws Error
};

std::unique_ptr<WorkbookSource> open_xlsx(const std::filesystem::path& path);  // throws Error
std::unique_ptr<WorkbookSource> open_xls(const std::filesystem::path& path);   // throws Error

}  // namespace workbook
