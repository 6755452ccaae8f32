// The workbook reader against files written by openpyxl and LibreOffice, with
// openpyxl's own reading of the same files as the oracle.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "support/support.h"
#include "workbook/fixtures.h"
#include "workbook/internal.h"
#include "workbook/workbook.h"

using namespace workbook;
using nlohmann::json;
using testsupport::workbook_fixture;

namespace {

// A cell in the oracle's notation.
json as_oracle(const Value& v) {
  switch (v.type()) {
    case Type::Empty:
      return nullptr;
    case Type::Text:
      return json::array({"s", v.text()});
    case Type::Integer:
      // Past int64 the oracle writes the int's digits.
      if (std::to_string(v.integer()) != v.integer_text()) return json::array({"I", v.integer_text()});
      return json::array({"i", v.integer()});
    case Type::Real:
      return json::array({"f", real_repr(v.real())});
    case Type::Boolean:
      return json::array({"b", v.boolean()});
    case Type::Error:
      return json::array({"e", v.error().code});
    case Type::Date:
      return json::array({"dt", format_date(v.date()) + " 00:00:00"});
    case Type::DateTime:
      return json::array({"dt", format_date(v.date_time().date) + " " + format_time(v.date_time().time)});
    case Type::Time:
      return json::array({"t", format_time(v.time())});
    case Type::Duration:
      return json::array({"td", format_duration(v.duration())});
  }
  return "?";
}

// Every sheet of every file in an oracle, cell by cell. `skip` leaves out
// cells the oracle reads differently on purpose.
void expect_matches_oracle(const std::string& oracle_file, std::size_t min_files,
                           const std::function<bool(const json&)>& skip = {}) {
  json oracle = json::parse(testsupport::read_file(workbook_fixture(oracle_file)));
  ASSERT_GE(oracle.size(), min_files);
  for (auto& [file, sheets] : oracle.items()) {
    SCOPED_TRACE(file);
    auto all = read_all_sheets(workbook_fixture(file));
    ASSERT_TRUE(all.ok()) << all.error();
    ASSERT_EQ(all->size(), sheets.size());
    for (std::size_t s = 0; s < sheets.size(); ++s) {
      const Sheet& ours = (*all)[s];
      const json& theirs = sheets[s];
      SCOPED_TRACE(ours.name);
      EXPECT_EQ(ours.name, theirs["name"].get<std::string>());
      ASSERT_EQ(ours.rows.size(), theirs["rows"].size());
      for (std::size_t r = 0; r < ours.rows.size(); ++r) {
        const json& row = theirs["rows"][r];
        ASSERT_EQ(ours.rows[r].size(), row.size()) << "row " << r + 1;
        for (std::size_t c = 0; c < row.size(); ++c) {
          if (skip && skip(row[c])) continue;
          EXPECT_EQ(as_oracle(ours.rows[r][c]), row[c]) << "row " << r + 1 << " col " << c + 1;
        }
      }
    }
  }
}

Sheet sheet_of(const std::string& file, const std::string& name) {
  auto s = read_sheet(workbook_fixture(file), name);
  EXPECT_TRUE(s.ok()) << s.error();
  return s.ok() ? *s : Sheet{};
}

}  // namespace

// Every cell of every .xlsx fixture reads as openpyxl reads it, apart from
// the "_xHHHH_" escapes, which openpyxl leaves undecoded.
TEST(WorkbookReader, CellsMatchOpenpyxl) {
  expect_matches_oracle("oracle.json", 10, [](const json& cell) {
    return cell.is_array() && cell[0] == "s" && cell[1].get<std::string>().find("_x") != std::string::npos;
  });
}

// Every cell of every .xls fixture (xlwt, LibreOffice) reads as xlrd reads it.
TEST(WorkbookReader, XlsCellsMatchXlrd) { expect_matches_oracle("oracle_xls.json", 4); }

// Kinds the oracle cannot tell apart (openpyxl gives a datetime for a date)
// and the shape of the data.
TEST(WorkbookReader, KeepsStoredTypes) {
  Sheet s = sheet_of("types.xlsx", "Tipos");
  std::map<std::string, Value> by_label;
  for (std::size_t r = 1; r < s.rows.size(); ++r)
    if (s.at(r, 0).type() == Type::Text) by_label[s.at(r, 0).text()] = s.at(r, 1);
  struct Case {
    const char* label;
    Value expected;
  } cases[] = {
      {"entero", Value(42)},
      {"real", Value(2.5)},
      {"grande", Value(1e16)},
      {"verdadero", Value(true)},
      {"error", Value(ErrorValue{"#N/A"})},
      {"fecha", Value(Date{2024, 3, 15})},
      {"fecha_hora", Value(DateTime{{2024, 3, 15}, {10, 30, 15, 0}})},
      {"hora", Value(Time{10, 30, 0, 0})},
      {"hora_ms", Value(Time{10, 30, 0, 500000})},
      {"fmt_propio", Value(Date{2024, 3, 15})},
      {"fmt_14", Value(Date{2024, 3, 15})},
      {"fmt_22", Value(DateTime{{2024, 3, 15}, {12, 0, 0, 0}})},
      {"fmt_hora", Value(Time{18, 0, 0, 0})},
      {"fmt_dias", Value(12)},
      {"fmt_rojo", Value(3.5)},
      {"fmt_escape", Value(5)},
      {"serie_1", Value(Date{1900, 1, 1})},
      {"serie_59", Value(Date{1900, 2, 28})},
      {"serie_60", Value(Date{1900, 2, 28})},
      {"serie_61", Value(Date{1900, 3, 1})},
      {"serie_medio", Value(Time{12, 0, 0, 0})},
      {"fecha_fraccion", Value(DateTime{{2024, 3, 15}, {6, 0, 0, 0}})},
      {"formula_sin_valor", Value()},
      {"lapso_h", Value(Duration{36ll * 3600 * 1'000'000})},
      {"lapso_neg", Value(Duration{-12ll * 3600 * 1'000'000})},
      {"no_lapso", Value(1.5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(by_label.count(c.label));
    EXPECT_EQ(by_label[c.label], c.expected);
  }
  // A blank row inside the data stays; a styled cell without a value further
  // down and to the right adds neither rows nor columns.
  EXPECT_EQ(s.width, 2u);
  EXPECT_EQ(s.rows.size(), 39u);
  EXPECT_TRUE(s.rows[36].empty());
  EXPECT_EQ(s.at(37, 1), Value("sí"));
  // "_x0000_" is the escape of a zero character, which arrives as such.
  EXPECT_EQ(s.at(38, 1), Value(std::string("\0Ana", 4)));
  EXPECT_EQ(s.header()[0], Value("Caso"));
  EXPECT_EQ(s.data_row_count(), 38u);
}

TEST(WorkbookReader, DateSystemsAndIsoCells) {
  Sheet mac = sheet_of("epoch1904.xlsx", "Mac");
  EXPECT_EQ(mac.at(0, 1), Value(Date{2024, 3, 15}));
  EXPECT_EQ(mac.at(1, 1), Value(DateTime{{1904, 1, 2}, {6, 0, 0, 0}}));
  EXPECT_EQ(mac.at(2, 1), Value(Time{}));
  EXPECT_EQ(mac.at(3, 1), Value(Date{1904, 1, 2}));
  Sheet iso = sheet_of("iso.xlsx", "ISO");
  EXPECT_EQ(iso.at(0, 1), Value(Date{2023, 12, 31}));
  EXPECT_EQ(iso.at(1, 1), Value(DateTime{{2023, 12, 31}, {23, 59, 58, 0}}));
  EXPECT_EQ(iso.at(2, 1), Value(Time{7, 5, 3, 0}));
}

TEST(WorkbookReader, SheetOrderSkipsChartsKeepsHidden) {
  auto names = sheet_names(workbook_fixture("sheets.xlsx"));
  ASSERT_TRUE(names.ok()) << names.error();
  EXPECT_EQ(*names, (std::vector<std::string>{"Vacía", "Datos", "Oculta", "Muy oculta"}));
  auto all = read_all_sheets(workbook_fixture("sheets.xlsx"));
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE((*all)[0].rows.empty());
  EXPECT_EQ((*all)[0].width, 0u);
  EXPECT_EQ((*all)[2].at(0, 0), Value("secreto"));
  auto xls = sheet_names(workbook_fixture("lo.xls"));
  ASSERT_TRUE(xls.ok()) << xls.error();
  EXPECT_EQ(*xls, (std::vector<std::string>{"Vacía", "Datos", "Oculta"}));
}

// LibreOffice's workbook: cached formula results (number, text, error), a
// shared string made of rich runs, booleans.
TEST(WorkbookReader, LibreOfficeFormulasRichTextAndBooleans) {
  Sheet s = sheet_of("lo.xlsx", "Datos");
  EXPECT_EQ(s.at(1, 0), Value("Ana María"));
  EXPECT_EQ(s.at(1, 3), Value(80));
  EXPECT_EQ(s.at(2, 3), Value(5));
  EXPECT_EQ(s.at(1, 8), Value("Luis!"));
  EXPECT_EQ(s.at(1, 9), Value(ErrorValue{"#DIV/0!"}));
  EXPECT_EQ(s.at(1, 7), Value(true));
  EXPECT_EQ(s.at(2, 7), Value(false));
  EXPECT_EQ(s.at(1, 5), Value(DateTime{{2024, 3, 15}, {10, 30, 0, 0}}));
  EXPECT_EQ(s.at(1, 6), Value(Time{10, 30, 0, 0}));
}

// What LibreOffice writes to .xls reads as its .xlsx of the same book, and
// a size record that lies changes nothing.
TEST(WorkbookReader, XlsMatchesXlsxAndIgnoresItsSizeRecord) {
  auto xlsx = read_all_sheets(workbook_fixture("lo.xlsx"));
  auto xls = read_all_sheets(workbook_fixture("lo.xls"));
  ASSERT_TRUE(xlsx.ok()) << xlsx.error();
  ASSERT_TRUE(xls.ok()) << xls.error();
  ASSERT_EQ(xls->size(), xlsx->size());
  for (std::size_t i = 0; i < xls->size(); ++i) {
    const Sheet& a = (*xlsx)[i];
    const Sheet& b = (*xls)[i];
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.rows.size(), b.rows.size());
    for (std::size_t r = 0; r < a.rows.size(); ++r)
      for (std::size_t c = 0; c < a.width; ++c) {
        // LibreOffice stores 0 as the result of a text formula in .xls.
        if (a.name == "Datos" && c == 8 && r == 1) {
          EXPECT_EQ(b.at(r, c), Value(0));
          continue;
        }
        EXPECT_EQ(b.at(r, c), a.at(r, c)) << a.name << " " << r << "," << c;
      }
  }
  auto full = read_all_sheets(workbook_fixture("xlwt.xls"));
  auto short_dims = read_all_sheets(workbook_fixture("dimension_corta.xls"));
  ASSERT_TRUE(full.ok()) << full.error();
  ASSERT_TRUE(short_dims.ok()) << short_dims.error();
  EXPECT_EQ(full->front().rows, short_dims->front().rows);
  EXPECT_EQ(full->front().rows.size(), 37u);
  // The 20,000-character text, split over CONTINUE records by xlwt.
  const Value& long_text = full->front().at(4, 1);
  ASSERT_EQ(long_text.type(), Type::Text);
  EXPECT_EQ(long_text.text(), std::string(19990, 'y') + "ñ€ fin ok");
  // Told apart by content: an .xlsx named .xls is read as .xlsx.
  auto renamed = Workbook::open(workbook_fixture("xlsx_con_nombre.xls"));
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  EXPECT_EQ(renamed->format(), Format::Xlsx);
}

// Rich runs and a phonetic run in an inline string, "_xHHHH_" escapes, and
// cells written without references.
TEST(WorkbookReader, InlineRichTextEscapesAndImplicitReferences) {
  Sheet s = sheet_of("rich_inline.xlsx", "Rico");
  EXPECT_EQ(s.at(0, 0), Value("Ana María"));
  EXPECT_EQ(s.at(0, 1), Value("Hola\r"));
  EXPECT_EQ(s.at(1, 0), Value("SINREF1"));
  EXPECT_EQ(s.at(1, 2), Value("SINREF3"));
}

TEST(WorkbookReader, DamagedAndForeignFilesFailWithSpanishText) {
  struct Case {
    std::string file;
    std::string error;
  } cases[] = {
      {"truncado.xlsx", "El archivo Excel está dañado o incompleto."},
      {"texto.xlsx", "El archivo no es un libro de Excel válido (.xlsx o .xls)."},
      {"texto.xls", "El archivo no es un libro de Excel válido (.xlsx o .xls)."},
      {"zip_ajeno.xlsx", "El archivo no es un libro de Excel válido (.xlsx o .xls)."},
      {"documento.xlsx", "El archivo no es un libro de Excel válido (.xlsx o .xls)."},
      {"truncado.xls", "El archivo Excel está dañado o incompleto."},
      // The directory's size says "see ZIP64" and so does the local header: no size to trust.
      {"tamano_mentiroso_roto.xlsx", "El archivo Excel está dañado o incompleto."},
      // 20,000 sheet entries, one part: each would be read and held again.
      {"muchas_hojas.xlsx", "El archivo Excel está dañado: las hojas «H1» y «H2» remiten a los mismos datos."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto wb = Workbook::open(workbook_fixture(c.file));
    ASSERT_FALSE(wb.ok());
    EXPECT_EQ(wb.error(), c.error);
  }
  // Damage inside a part shows when the sheet is read.
  auto broken = Workbook::open(workbook_fixture("xml_roto.xlsx"));
  ASSERT_TRUE(broken.ok()) << broken.error();
  auto s = broken->read_sheet("Tipos");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "El archivo Excel está dañado: la parte xl/worksheets/sheet1.xml no es XML válido.");
  // A part that inflates out of all proportion is refused, not read.
  auto bomb = read_sheet(workbook_fixture("bomba.xlsx"), "Tipos");
  ASSERT_FALSE(bomb.ok());
  EXPECT_EQ(bomb.error(),
            "El archivo Excel no se puede leer: la parte xl/worksheets/sheet1.xml se descomprime a un tamaño "
            "desproporcionado (posible archivo malicioso).");
  auto missing = Workbook::open(workbook_fixture("no_existe.xlsx"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No se encontró el archivo Excel: " + workbook_fixture("no_existe.xlsx").string());
  auto folder = Workbook::open(testsupport::workbook_fixtures());
  EXPECT_FALSE(folder.ok());
  auto no_sheet = read_sheet(workbook_fixture("types.xlsx"), "tipos");
  ASSERT_FALSE(no_sheet.ok());
  EXPECT_EQ(no_sheet.error(), "El libro no tiene la hoja «tipos».");
}

// Python's repr of a float, the text form of reals everywhere.
TEST(WorkbookText, RealReprMatchesPython) {
  std::vector<double> values = {0.0,    -0.0,   1.0,    40.0,   2.5,    0.1,     1.0 / 3,  1e16,   1e15,
                                1.5e16, 123456789012345.6, 1234567890123456.0, 1e-4, 1e-5, 0.00012345,
                                -7.25,  1e300,  5e-324, 1.7976931348623157e308, 0.30000000000000004, 100.0};
  std::string input;
  for (double d : values) input += real_repr(d) + "\n";
  // The oracle reads our text back and prints its repr: equal texts mean
  // both the value and the notation agree.
  auto r = testsupport::python("import sys\nfor l in sys.stdin.read().split():\n    print(repr(float(l)))\n", {},
                               input);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, input);
  EXPECT_EQ(real_repr(std::nan("")), "nan");
  EXPECT_EQ(whole_digits(40.0), "40");
  EXPECT_EQ(whole_digits(-0.0), "0");
  EXPECT_EQ(whole_digits(1e23), "99999999999999991611392");
}

// Serial numbers against openpyxl's from_excel, including the rounding to
// milliseconds and the carry into the next day.
TEST(WorkbookText, SerialDatesMatchOpenpyxl) {
  std::vector<double> serials = {1, 59, 59.5, 60, 60.5, 61, 45366, 45366.4375, 45366.999999999, 0.999999999,
                                 0.5, 0.0000001, 2958465.5, 36526.000011574};
  std::string input;
  for (double d : serials) input += real_repr(d) + "\n";
  auto r = testsupport::python(
      "import sys, datetime\nfrom openpyxl.utils.datetime import from_excel\n"
      "for l in sys.stdin.read().split():\n"
      "    v = from_excel(float(l))\n"
      "    print(v.isoformat(sep=' ') if isinstance(v, datetime.datetime) else 'T' + v.isoformat())\n",
      {}, input);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string ours;
  for (double d : serials) {
    Value v = serial_to_value(d, false, FormatKind::DateTime);
    if (v.type() == Type::Time)
      ours += "T" + format_time(v.time()) + "\n";
    else
      ours += format_date(v.date_time().date) + " " + format_time(v.date_time().time) + "\n";
  }
  EXPECT_EQ(ours, r.out);
  EXPECT_TRUE(serial_to_value(-1, false, FormatKind::Date).is_empty());
  EXPECT_TRUE(serial_to_value(3e6, false, FormatKind::Date).is_empty());
  EXPECT_EQ(serial_to_value(45366, false, FormatKind::Date), Value(Date{2024, 3, 15}));
}

// Elapsed times against openpyxl's timedelta reading and Python's str of it.
TEST(WorkbookText, ElapsedTimesMatchOpenpyxl) {
  // Past int64 microseconds (106,751,992 days) up to timedelta's own bounds,
  // and beyond them, where the number stays.
  std::vector<double> serials = {1.5, 0.25, 0, -0.5, 2.0000115740740742, 0.0104166666666667, 45366.75,
                                 -3.25, 0.5000005787037037, 1e-9, 106751991.99999, 106751992, 500000000,
                                 999999998, 999999999.5, 999999999.9999999, -999999999, -106751992.75,
                                 123456789.123456, 987654321.0004999, -500000000.0625, 1e9, -999999999.5,
                                 -1e9, 1e300, -2.5e15};
  std::string input;
  for (double d : serials) input += real_repr(d) + "\n";
  auto r = testsupport::python(
      "import sys\nfrom openpyxl.utils.datetime import from_excel\n"
      "for l in sys.stdin.read().split():\n"
      "    try:\n        print(str(from_excel(float(l), timedelta=True)))\n"
      "    except OverflowError:\n        print('número')\n",
      {}, input);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string ours;
  for (double d : serials) {
    Value v = serial_to_value(d, false, FormatKind::Elapsed);
    ours += (v.is_empty() ? std::string("número") : format_duration(v.duration())) + "\n";
  }
  EXPECT_EQ(ours, r.out);
  // One span, however it is split between days and microseconds.
  EXPECT_EQ(Duration{86'400'000'000}, (Duration{0, 1}));
  EXPECT_LT((Duration{-1, 0}), (Duration{0, 0}));
}

TEST(WorkbookText, FormatCodes) {
  struct Case {
    const char* code;
    FormatKind kind;
  } cases[] = {
      {"General", FormatKind::Number},
      {"0.00", FormatKind::Number},
      {"#,##0.00 \"días\"", FormatKind::Number},
      {"[Red]0.00", FormatKind::Number},
      {"0\\d", FormatKind::Number},
      {"_-* #,##0 _€_-;-* #,##0 _€_-", FormatKind::Number},
      {"0.00E+00", FormatKind::Number},
      {"@", FormatKind::Number},
      {"dd/mm/yyyy", FormatKind::Date},
      {"[$-C0A]d \"de\" mmmm \"de\" yyyy", FormatKind::Date},
      {"mmm-yy", FormatKind::Date},
      {"mmmm", FormatKind::Date},
      {"h:mm", FormatKind::Time},
      {"h:mm AM/PM", FormatKind::Time},
      {"mm:ss", FormatKind::Time},
      {"yyyy-mm-dd hh:mm:ss", FormatKind::DateTime},
      {"[h]:mm:ss", FormatKind::Elapsed},
      {"[mm]:ss", FormatKind::Elapsed},
      {"[HH]:MM", FormatKind::Elapsed},
      {"[s]", FormatKind::Elapsed},
      {"[hhh]:mm", FormatKind::Date},
      {"[hhh]0.0", FormatKind::Number},
      {"0;[Red]dd/mm/yyyy", FormatKind::Number},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_format_code(c.code), c.kind) << c.code;
  EXPECT_EQ(classify_builtin_format(14), FormatKind::Date);
  EXPECT_EQ(classify_builtin_format(22), FormatKind::DateTime);
  EXPECT_EQ(classify_builtin_format(21), FormatKind::Time);
  EXPECT_EQ(classify_builtin_format(2), FormatKind::Number);
}

// The column typing that makes whole numbers read as reals.
TEST(WorkbookText, ColumnNumbersAsReal) {
  Sheet s;
  s.rows = {{"h", "h", "h", "h", "h", "h"},
            {1, 1, 1, 1.5, 1, true},
            {2, Value(), 2.0, 2, "x", 2},
            {3, 3, ErrorValue{"#N/A"}, 3, 3, 3}};
  finish_sheet(s);
  EXPECT_FALSE(column_numbers_as_real(s, 0));  // whole numbers only
  EXPECT_TRUE(column_numbers_as_real(s, 1));   // an empty cell
  EXPECT_TRUE(column_numbers_as_real(s, 2));   // an error counts as empty
  EXPECT_TRUE(column_numbers_as_real(s, 3));   // a fraction
  EXPECT_FALSE(column_numbers_as_real(s, 4));  // text among the numbers
  EXPECT_FALSE(column_numbers_as_real(s, 5));  // a boolean is no number
  EXPECT_FALSE(column_numbers_as_real(s, 9));  // no column at all
}

// The row count a reading leaves behind is that of the file as it is: a
// file replaced since is read again.
TEST(WorkbookReader, DataRowCountFollowsTheFile) {
  testsupport::TempDir dir;
  const auto file = dir / "libro.xlsx";
  std::filesystem::copy_file(workbook_fixture("types.xlsx"), file);
  auto s = read_sheet(file, "Tipos");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(data_row_count(file, 0).value(), 38u);
  std::filesystem::remove(file);
  std::filesystem::copy_file(workbook_fixture("participantes.xlsx"), file);
  EXPECT_EQ(data_row_count(file, 0).value(), 5u);
  EXPECT_EQ(data_row_count(file, 1).value(), 1u);
  EXPECT_FALSE(data_row_count(dir / "no_existe.xlsx", 0).ok());
}

namespace {

// Reads `file` in a child process and returns its exit status (0: `check`
// held) and peak RSS in MB.
std::pair<int, long> in_child(const std::function<bool()>& check) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(check() ? 0 : 1);
  int status = 0;
  rusage use{};
  ::wait4(pid, &status, 0, &use);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, use.ru_maxrss / 1024};
}

}  // namespace

// One 32,767-character shared string in every cell. The cells share the
// string, so 5,000 references (164 MB if each held a copy) read within a
// few MB; at 100,000 references (3.3 GB of cell text for the callers to
// make) the workbook is refused before anything is filled.
TEST(WorkbookReader, SharedStringsAreSharedAndTheirTotalIsBounded) {
  for (const char* ext : {".xlsx", ".xls"}) {
    SCOPED_TRACE(ext);
    const auto mild = workbook_fixture(std::string("amplificado_leve") + ext);
    const auto [status, peak_mb] = in_child([&] {
      auto s = read_sheet(mild, "Hoja");
      if (!s.ok() || s->rows.size() != 500 || s->width != 10) return false;
      const Value& first = s->at(0, 0);
      for (const auto& row : s->rows)
        for (const Value& v : row)
          if (v != Value(std::string(32767, 'x')) || &v.text() != &first.text()) return false;
      return true;
    });
    EXPECT_EQ(status, 0);
    EXPECT_LT(peak_mb, 150);

    const auto big = workbook_fixture(std::string("amplificado") + ext);
    const auto [refused, refused_peak_mb] = in_child([&] {
      auto s = read_sheet(big, "Hoja");
      return !s.ok() && s.error() == "El archivo Excel es demasiado grande para leerlo: necesitaría más de 256 MB de memoria.";
    });
    EXPECT_EQ(refused, 0);
    EXPECT_LT(refused_peak_mb, 150);
  }
  // Shared and owned text of the same characters are the same value.
  EXPECT_EQ(Value::shared_text(std::make_shared<const std::string>("Ana")), Value("Ana"));
  EXPECT_NE(Value::shared_text(std::make_shared<const std::string>("Ana")), Value("Ana "));
}

// Whole numbers past int64 keep their digits; numbers() still gives the
// double the callers type columns with.
TEST(WorkbookReader, WholeNumbersPastInt64StayExact) {
  Sheet s = sheet_of("bordes.xlsx", "Bordes");
  EXPECT_EQ(s.at(1, 0).type(), Type::Integer);
  EXPECT_EQ(s.at(1, 0).integer_text(), "99999999999999999999");
  EXPECT_EQ(s.at(1, 0).number(), 1e20);
  EXPECT_EQ(s.at(1, 1).integer(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(s.at(1, 2), Value(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(Value::big_integer("-" + std::string(400, '9')).number(), -HUGE_VAL);
}
