#pragma once
// Pieces shared by the two readers; not part of the public interface (the
// tests include it for the number-format and serial-date rules).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory_resource>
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

// What one opened workbook holds, and any reading of it, is charged to one
// budget (see Budget below); above this many bytes the workbook is refused.
// An ordinary big participants list (200,000 rows x 10 columns, written by
// openpyxl) takes 97 MB of it.
inline constexpr std::size_t kMaxReadingBytes = 256u << 20;
// Inflated bytes of a ZIP member per compressed byte actually read from the
// file, once past the floor.
inline constexpr std::uint64_t kRatioFloorBytes = 32ull << 20;
inline constexpr std::uint64_t kMaxInflateRatio = 200;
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

// The one budget of an opened workbook: a memory resource that counts what
// it hands out and refuses past its cap. Every container the readers fill
// (package directory, relationships, sheet entries, number formats, scanner
// and parser state, the .xls stream) takes its memory here; what leaves the
// reader in the public types (cells, sheet names, the shared-string table
// the cells alias) is charged by its real size as it is made. Refusal throws
// Error with too_big_to_read().
class Budget final : public std::pmr::memory_resource {
 public:
  explicit Budget(std::size_t cap = kMaxReadingBytes) : cap_(cap) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  void charge(std::size_t n) {
    if (!try_charge(n)) refuse();
  }
  // As charge, but says no instead of throwing (for C libraries' allocators).
  bool try_charge(std::size_t n) noexcept {
    if (n > cap_ - used_) return false;
    used_ += n;
    if (used_ > peak_) peak_ = used_;
    return true;
  }
  void release(std::size_t n) noexcept { used_ -= std::min(n, used_); }
  std::size_t used() const { return used_; }
  std::size_t peak() const { return peak_; }

 private:
  void* do_allocate(std::size_t bytes, std::size_t align) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t align) override;
  bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override { return this == &o; }
  [[noreturn]] static void refuse();

  std::size_t cap_, used_ = 0, peak_ = 0;
};

std::string too_big_to_read();

// Heap bytes of a std::string (none while it fits its own small buffer).
inline std::size_t heap_bytes(const std::string& s) {
  return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0;
}

// One reading (one sheet, or every sheet): what it keeps for the caller is
// charged while it is made and given back when the reading is over (the
// caller owns it then).
class Reading {
 public:
  explicit Reading(Budget& budget) : budget_(budget) {}
  ~Reading() { budget_.release(kept_); }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  void keep(std::size_t n) {
    budget_.charge(n);
    kept_ += n;
  }
  void give_back(std::size_t n) {
    n = std::min(n, kept_);
    budget_.release(n);
    kept_ -= n;
  }
  Budget& budget() { return budget_; }

 private:
  Budget& budget_;
  std::size_t kept_ = 0;
};

// Puts cells into a sheet's ragged rows, charging the reading for every
// slot of every row (empty ones in front of a cell included) and for what
// each value holds. Cells may come in any order; a later cell at the same
// place replaces the earlier.
class SheetBuilder {
 public:
  SheetBuilder(Sheet& sheet, Reading& reading);
  // 0-based row and column, inside Excel's bounds; an empty value is skipped.
  void put(std::uint32_t row, std::uint32_t col, Value v);
  void finish() { finish_sheet(sheet_); }

 private:
  Sheet& sheet_;
  Reading& reading_;
  std::size_t width_hint_ = 0;
};

// A vector of the public types grown under the budget: the new block is
// charged before it is taken and the old one given back after.
template <class Vec>
void reserve_charged(Vec& v, std::size_t want, Reading& reading) {
  if (want <= v.capacity()) return;
  const std::size_t cap = std::max(want, v.capacity() * 2);
  const std::size_t old = v.capacity();
  reading.keep(cap * sizeof(typename Vec::value_type));
  v.reserve(cap);
  reading.give_back(old * sizeof(typename Vec::value_type));
}
template <class Vec>
void reserve_charged(Vec& v, std::size_t want, Budget& budget) {
  if (want <= v.capacity()) return;
  const std::size_t cap = std::max(want, v.capacity() * 2);
  const std::size_t old = v.capacity();
  budget.charge(cap * sizeof(typename Vec::value_type));
  v.reserve(cap);
  budget.release(old * sizeof(typename Vec::value_type));
}

// Bytes a value holds besides its own object. A shared string counts in
// full for every cell that shows it: each caller makes a text of each cell,
// so a short file whose one long string fills a million cells would
// otherwise take gigabytes there.
std::size_t held_bytes(const Value& v);

// Text of UTF-16 code units (a lone surrogate becomes U+FFFD).
template <class Str>
void append_utf8(Str& out, char32_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

struct WorkbookSource {
  virtual ~WorkbookSource() = default;
  virtual Format format() const = 0;
  virtual const std::vector<std::string>& names() const = 0;
  virtual Sheet read(std::size_t index, Reading& reading) = 0;  // throws Error
};

// Shared by the two readers.
// Sheet parts or streams that two sheet entries share: each would be read
// (and held) once per entry.
std::string shared_sheet_data(const std::string& first, const std::string& second);

// The source takes its memory from `budget`, which outlives it.
std::unique_ptr<WorkbookSource> open_xlsx(const std::filesystem::path& path, Budget& budget);  // throws Error
std::unique_ptr<WorkbookSource> open_xls(const std::filesystem::path& path, Budget& budget);   // throws Error

}  // namespace workbook
