#pragma once
// The one workbook reader of the program: .xlsx (libzip + expat, every part
// streamed) and legacy .xls (our own BIFF8 reader on libgsf's OLE2 container).
// Cells keep their stored types.
//
// Errors: nothing here throws. Every operation returns a Result whose failure
// carries a Spanish text fit to show the user (a damaged, foreign, encrypted
// or too old file, a missing sheet, a sheet over the size guards...). Inside
// the library failures travel as workbook::Error and are turned into a Result
// at this edge.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace workbook {

// ---- results ----

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  static Result failure(std::string message) {
    Result r;
    r.error_ = std::move(message);
    return r;
  }
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  // The Spanish description of the failure; empty on success.
  const std::string& error() const { return error_; }

 private:
  Result() = default;
  std::optional<T> value_;
  std::string error_;
};

// ---- cell values ----

struct Date {
  int year = 1900, month = 1, day = 1;
  auto operator<=>(const Date&) const = default;
};
struct Time {
  int hour = 0, minute = 0, second = 0, microsecond = 0;
  auto operator<=>(const Time&) const = default;
};
struct DateTime {
  Date date;
  Time time;
  auto operator<=>(const DateTime&) const = default;
};
// A number under an elapsed-time format ("[h]:mm:ss", "[mm]:ss"): a signed
// span of time, in whole milliseconds as openpyxl keeps it, of
// days × 86,400,000,000 + microseconds (the days carry the spans past
// int64 microseconds, up to timedelta's 999,999,999 days).
struct Duration {
  std::int64_t microseconds = 0;
  std::int64_t days = 0;
  std::strong_ordering operator<=>(const Duration& o) const;
  bool operator==(const Duration& o) const { return (*this <=> o) == 0; }
};
// A stored error result such as "#DIV/0!" or "#N/A".
struct ErrorValue {
  std::string code;
  auto operator<=>(const ErrorValue&) const = default;
};

enum class Type { Empty, Text, Integer, Real, Boolean, Error, Date, DateTime, Time, Duration };

// One cell. Whole and real numbers stay apart as the file stores them
// ("40" is Integer, "40.5" or "4E1" is Real); a number under a date or time
// format is a Date, DateTime or Time, under an elapsed-time format a Duration.
// A whole number past int64 stays an exact Integer (integer_text()). Cells
// that show one shared string of the file share its storage, which lives as
// long as any value refers to it.
class Value {
 public:
  // Text held in a table the value keeps alive (the aliasing form of
  // shared_ptr: one control block for the whole table).
  static Value shared_text(std::shared_ptr<const std::string> text);
  // A whole number written with more digits than int64 holds, as Python
  // prints the int ("-99999999999999999999").
  static Value big_integer(std::string digits);

  Value() = default;
  Value(std::string text) : v_(std::move(text)) {}
  Value(const char* text) : v_(std::string(text)) {}
  Value(std::int64_t i) : v_(i) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(bool b) : v_(b) {}
  Value(ErrorValue e) : v_(std::move(e)) {}
  Value(Date d) : v_(d) {}
  Value(DateTime d) : v_(d) {}
  Value(Time t) : v_(t) {}
  Value(workbook::Duration d) : v_(d) {}

  Type type() const {
    const std::size_t i = v_.index();
    if (i < kShared) return static_cast<Type>(i);
    return i == kShared ? Type::Text : Type::Integer;
  }
  bool is_empty() const { return type() == Type::Empty; }
  bool is_number() const { return type() == Type::Integer || type() == Type::Real; }
  // False for an empty cell and for empty text; true for anything else
  // (whitespace-only text and error values included).
  bool has_value() const;

  const std::string& text() const;
  // The whole number; one past int64 reads as INT64_MAX or INT64_MIN
  // (integer_text() has its exact digits).
  std::int64_t integer() const;
  // The whole number as Python prints the int: "-7", "99999999999999999999".
  std::string integer_text() const;
  // Whether the whole number fits int64 (integer() is then exact).
  bool integer_fits() const { return v_.index() != kBig; }
  double real() const { return std::get<double>(v_); }
  // Integer or Real as a double.
  double number() const;
  bool boolean() const { return std::get<bool>(v_); }
  const ErrorValue& error() const { return std::get<ErrorValue>(v_); }
  const workbook::Date& date() const { return std::get<workbook::Date>(v_); }
  const workbook::DateTime& date_time() const { return std::get<workbook::DateTime>(v_); }
  const workbook::Time& time() const { return std::get<workbook::Time>(v_); }
  const workbook::Duration& duration() const { return std::get<workbook::Duration>(v_); }

  // Equal type and value: shared and owned text of the same characters are equal.
  bool operator==(const Value& o) const;

 private:
  friend std::size_t held_bytes(const Value& v);
  struct Shared {
    std::shared_ptr<const std::string> text;
    bool operator==(const Shared& o) const { return *text == *o.text; }
  };
  struct Big {
    std::string digits;
    bool operator==(const Big&) const = default;
  };
  // Order matches Type, then the other forms of Text and Integer.
  std::variant<std::monostate, std::string, std::int64_t, double, bool, ErrorValue, workbook::Date,
               workbook::DateTime, workbook::Time, workbook::Duration, Shared, Big>
      v_;
  static constexpr std::size_t kShared = 10, kBig = 11;
};

// ---- sheets ----

struct Sheet {
  std::string name;
  // rows[0] is the sheet's first row (the header row), rows[i] its row i + 1,
  // down to the last row that holds a value. Rows are ragged: each ends at its
  // last cell with a value; a missing cell is empty. A sheet without values
  // has no rows.
  std::vector<std::vector<Value>> rows;
  // Columns up to the last one that holds a value in any row.
  std::size_t width = 0;

  // The cell at 0-based row and column; an empty value outside the data.
  const Value& at(std::size_t row, std::size_t col) const;
  // The first row; empty when the sheet has none.
  std::span<const Value> header() const;
  // Rows below the header row.
  std::size_t data_row_count() const { return rows.empty() ? 0 : rows.size() - 1; }
};

enum class Format { Xlsx, Xls };

// An opened workbook. For .xlsx the object holds the open package (and the
// styles and shared strings once a sheet has been read) and each reading
// streams the sheet's part again; for .xls it holds the workbook stream.
class Workbook {
 public:
  // Opens a workbook, telling .xlsx from .xls by the file's content, not its
  // name. Fails for a missing, unreadable, damaged or foreign file.
  static Result<Workbook> open(const std::filesystem::path& path);

  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  Format format() const;
  // Worksheet names in workbook order, hidden ones included; chart sheets
  // and other non-worksheets are left out.
  const std::vector<std::string>& sheet_names() const;
  // By exact name (letter case counts). One memory budget holds for what
  // the opened workbook keeps and what one call reads with it (one sheet
  // here, the whole workbook in read_all): every cell, the empty cells in
  // front of it, the text it shows (a shared string counted for each cell
  // that shows it), the shared strings, formats and sheet entries, the
  // parsers' state. Past it the reading is refused.
  Result<Sheet> read_sheet(std::string_view name) const;
  Result<Sheet> read_sheet(std::size_t index) const;
  Result<std::vector<Sheet>> read_all() const;

  // What this workbook has held at most, in bytes, against the one budget
  // of everything an opened workbook and its readings keep.
  std::size_t memory_peak() const;

  class Impl;

 private:
  explicit Workbook(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One-call forms.
Result<std::vector<std::string>> sheet_names(const std::filesystem::path& path);
Result<Sheet> read_sheet(const std::filesystem::path& path, std::string_view name);
Result<std::vector<Sheet>> read_all_sheets(const std::filesystem::path& path);

// Data rows (rows below the header row) of the sheet at `index`, as
// Sheet::data_row_count counts them. A count that an earlier reading of the
// same, unchanged file learnt is given without reading the file again.
Result<std::size_t> data_row_count(const std::filesystem::path& path, std::size_t index);

// ---- typing and text helpers shared by the readers' users ----

// Numbers are typed per column the way the participants and merge readings
// need: true when every cell of the column below the header row that holds
// a value is a number and the column has at least one empty cell (an empty
// cell, empty text or an error value) or one number with a fraction. Such a
// column's numbers are all reals.
bool column_numbers_as_real(const Sheet& sheet, std::size_t col);

// Column names made distinct: the first of equal names keeps it, the later
// ones get " (2)", " (3)"... skipping any name that some column already has
// ("EMAIL", "EMAIL", "EMAIL (2)" give "EMAIL", "EMAIL (3)", "EMAIL (2)").
std::vector<std::string> tell_apart(std::vector<std::string> names);

// A real number as Python's repr writes it: the shortest text that reads back
// as the same double, "40.0", "0.1", "1e+16", "1e-05", "inf", "nan".
std::string real_repr(double d);
// A whole-valued double as its exact integer digits ("40", "-3",
// "100000000000000000000").
std::string whole_digits(double d);
// "%Y-%m-%d".
std::string format_date(const Date& d);
// "HH:MM:SS", with ".ffffff" when there are microseconds (Python's str of a time).
std::string format_time(const Time& t);
// Python's str of a timedelta: "2:05:00", "1 day, 0:00:00", "-1 day, 12:00:00",
// "3 days, 4:00:00.500000".
std::string format_duration(const Duration& d);

}  // namespace workbook
