// The BIFF8 records one by one, in a hand-made workbook: strings split over
// CONTINUE records (with the switch between 8-bit and 16-bit characters),
// rich and phonetic strings, every number and formula-result record, an
// embedded chart and a size record that lies; then the files the reader must
// refuse with their own text.
#include <gtest/gtest.h>

#include <cmath>

#include "support/support.h"
#include "workbook/biff.h"
#include "workbook/workbook.h"

using namespace workbook;
using testsupport::Biff;
using testsupport::Bytes;

namespace {

// Builds workbook streams record by record, wraps them in an OLE2 container and checks what the
// reader makes of them. book() writes the globals first, then one sheet whose offset is patched in
// once the globals are complete. Its Options turn the same stream into an encrypted or an old one,
// and the refusal test also cuts bytes off its end, so the sheet's EOF must stay the last record.
// The remaining test builds a smaller stream of its own for negative zero and shared offsets.
const char* kEncrypted = "El archivo Excel está protegido con contraseña y no se puede leer.";
const char* kTooOld =
    "El archivo Excel tiene un formato antiguo (Excel 5.0/95 o anterior) que no se puede leer. Ábrelo en tu "
    "programa de hojas de cálculo y guárdalo como .xlsx.";

// In the calls, braces list the bytes themselves and parentheses give a count and a value: {0} is
// one zero byte, Bytes(8, 1) is eight ones.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes u16le(unsigned v) {
  Bytes b;
  Biff::put16(b, v);
  return b;
}

// `version` reaches only the globals BOF; the sheet and chart BOFs keep the default.
struct Options {
  bool filepass = false;
  unsigned version = 0x0600;
};

// The long SST string: 3,000 8-bit characters, then 2,000 16-bit ones in
// the CONTINUE record.
std::u16string long_wide() {
  std::u16string s;
  // é (U+00E9) would fit in 8 bits but € (U+20AC) does not, so the run needs 16-bit characters. In
  // UTF-8 they take two and three bytes.
  for (int i = 0; i < 2000; ++i) s += (i % 2) ? u'€' : u'é';
  return s;
}

Bytes book(const Options& o = {}) {
  Biff b;
  b.bof(0x0005, o.version);
  if (o.filepass) b.rec(0x002F, Bytes(54, 0));
  b.rec(0x0022, u16le(0));
  b.rec(0x041E, cat({u16le(164), Biff::xl_string("dd/mm/yyyy")}));
  b.xfs({164, 46, 14});  // XF 16: own date format, 17: [h]:mm:ss, 18: built-in date
  const std::size_t sheet_at = b.boundsheet("Hoja");
  b.boundsheet("Grafico", 2);  // a chart sheet: not a worksheet
  {
    // SST: "Ana"; 5,000 characters over two records; a rich string; a
    // string with phonetic data; an empty string; "Último" whose count is
    // cut by the record boundary.
    Bytes sst;
    Biff::put32(sst, 6);
    Biff::put32(sst, 6);
    // The count says 5000 but only 3000 characters follow; the reader has to fetch the other 2000
    // from the next record.
    sst = cat({sst, u16le(3), {0}, Biff::narrow("Ana"), u16le(5000), {0}, Bytes(3000, 'a')});
    b.rec(0x00FC, sst);
    // Continued characters start with a new option byte, here 0x01 for 16-bit. "Negrita" has flag
    // 0x08 and 2 formatting runs, so 2 x 4 bytes follow its text; "Kana" has flag 0x04 and 6 bytes
    // of phonetic data after it. The final {6} is the low byte of the next string's count.
    Bytes c1 = cat({{0x01}, Biff::wide(long_wide()), u16le(7), {0x08}, u16le(2), Biff::narrow("Negrita"),
                    Bytes(8, 1), u16le(4), {0x04}, {6, 0, 0, 0}, Biff::narrow("Kana"), Bytes(6, 2), u16le(0),
                    {0}, {6}});
    b.rec(0x003C, c1);
    // The first zero is the high byte of that count, giving 6; 0x01 is the string's ordinary
    // option byte. No extra option byte comes first, because the split is not inside characters.
    b.rec(0x003C, cat({{0}, {0x01}, Biff::wide(u"Último")}));
  }
  b.eof();
  // The sheet's BOF comes next, so the current size is its offset. This has to run after the
  // globals' EOF and before anything else is written.
  b.patch32(sheet_at, static_cast<std::uint32_t>(b.size()));

  b.bof(0x0010);
  {
    Bytes dims;
    Biff::put32(dims, 0);
    // The cells below reach row index 7 and column index 5, so a reader that believed this record
    // would lose most of them.
    Biff::put32(dims, 1);  // claims one row
    Biff::put16(dims, 0);
    Biff::put16(dims, 1);
    Biff::put16(dims, 0);
    b.rec(0x0200, dims);
  }
  auto sst_cell = [&](unsigned row, unsigned col, std::uint32_t i) {
    Bytes d = Biff::cell(row, col, 15);
    Biff::put32(d, i);
    b.rec(0x00FD, d);
  };
  sst_cell(0, 0, 0);
  sst_cell(0, 1, 1);
  sst_cell(0, 2, 2);
  sst_cell(0, 3, 3);
  // Strings 5 and 4 are swapped so that the empty one ends the row, where it counts as no value.
  sst_cell(0, 4, 5);
  sst_cell(0, 5, 4);
  b.rec(0x0204, cat({Biff::cell(1, 0, 15), Biff::xl_string("Etiqueta")}));
  // The two low bits of an RK value are flags: 2 marks an integer in the upper 30 bits, 1 divides
  // by 100. So (1234 << 2) | 3 reads as 12.34, and with neither flag the bits are the top half of
  // a double.
  auto rk = [&](unsigned row, unsigned col, std::uint32_t v) {
    Bytes d = Biff::cell(row, col, 15);
    Biff::put32(d, v);
    b.rec(0x027E, d);
  };
  rk(1, 1, (42u << 2) | 2);            // whole
  rk(1, 2, (1234u << 2) | 3);          // whole / 100
  rk(1, 3, 0x40040000u);               // the top of the double 2.5
  // The reader must shift with the sign: -28 | 2 is -26, and -26 >> 2 gives -7.
  rk(1, 4, static_cast<std::uint32_t>(-7 * 4) | 2);
  {
    // One record for several cells: row 2, first column 0, three pairs of XF and RK value, then
    // the last column, 2.
    Bytes d = cat({u16le(2), u16le(0)});
    for (std::uint32_t v : {1u, 2u, 3u}) {
      Biff::put16(d, 15);
      Biff::put32(d, (v << 2) | 2);
    }
    Biff::put16(d, 2);
    b.rec(0x00BD, d);
  }
  auto number = [&](unsigned row, unsigned col, unsigned xf, double v) {
    Bytes d = Biff::cell(row, col, xf);
    Biff::put_double(d, v);
    b.rec(0x0203, d);
  };
  // The XF decides the type: 45366 is 15 March 2024, 1.5 days become 36 hours, and the half in
  // 45366.5 is noon.
  number(3, 0, 16, 45366);
  number(3, 1, 17, 1.5);
  number(3, 2, 18, 45366.5);
  number(3, 3, 15, 1e10);
  number(3, 4, 15, 0.1);
  // The second byte tells an error code from a boolean: {1, 0} is true, {0x07, 1} is #DIV/0!.
  b.rec(0x0205, cat({Biff::cell(4, 0, 15), {1, 0}}));
  b.rec(0x0205, cat({Biff::cell(4, 1, 15), {0x07, 1}}));
  auto formula = [&](unsigned row, unsigned col, const Bytes& result) {
    b.rec(0x0006, cat({Biff::cell(row, col, 15), result, Bytes(8, 0)}));
  };
  {
    Bytes num;
    Biff::put_double(num, 7.25);
    formula(5, 0, num);
  }
  // 0xFFFF in the last two bytes marks a result that is not a number, and the first byte gives its
  // kind: 0 text in a later STRING record, 1 boolean, 2 error, 3 empty text. The boolean or error
  // code sits in the third byte.
  formula(5, 1, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF});
  b.rec(0x04BC, Bytes(10, 0));  // a shared formula between the cell and its text
  // The count of 9000 covers both records: 8000 characters here and 1000 after the option byte of
  // the CONTINUE.
  b.rec(0x0207, cat({u16le(9000), {0}, Bytes(8000, 'b')}));
  b.rec(0x003C, cat({{0}, Bytes(1000, 'c')}));
  formula(5, 2, {1, 0, 1, 0, 0, 0, 0xFF, 0xFF});
  formula(5, 3, {2, 0, 0x2A, 0, 0, 0, 0xFF, 0xFF});
  formula(5, 4, {3, 0, 0, 0, 0, 0, 0xFF, 0xFF});
  number(5, 5, 15, 1);
  // Row 6 has only blank cells, so it is expected as an empty row.
  b.rec(0x0201, Biff::cell(6, 0, 15));
  b.rec(0x00BE, cat({Biff::cell(6, 1, 15), u16le(15), u16le(15), u16le(3)}));
  b.bof(0x0020);  // an embedded chart's own records
  // Must not become a cell: it would add rows and widen the sheet to 10 columns. The chart's EOF
  // must not end the sheet either, which "fin" after it proves.
  number(9, 9, 15, 99);
  b.eof();
  b.rec(0x0204, cat({Biff::cell(7, 0, 15), Biff::xl_string("fin")}));
  b.eof();
  return b.out;
}

// Handles code units one at a time, so the input must have no surrogate pairs. € (0x20AC) becomes
// E2 82 AC.
std::string utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

TEST(BiffRecords, EveryRecordKind) {
  testsupport::TempDir dir;
  const auto file = dir / "hecho.xls";
  testsupport::write_ole(file, {{"Workbook", book()}});
  auto wb = Workbook::open(file);
  ASSERT_TRUE(wb.ok()) << wb.error();
  EXPECT_EQ(wb->format(), Format::Xls);
  EXPECT_EQ(wb->sheet_names(), std::vector<std::string>{"Hoja"});
  auto s = wb->read_sheet(std::size_t{0});
  ASSERT_TRUE(s.ok()) << s.error();
  using Row = std::vector<Value>;
  const std::string long_text = std::string(3000, 'a') + utf8(long_wide());
  std::vector<Row> expected = {
      {"Ana", long_text, "Negrita", "Kana", "Último"},  // the empty text at the end is no value
      {"Etiqueta", 42, 12.34, 2.5, -7},
      {1, 2, 3},
      {Date{2024, 3, 15}, Duration{36ll * 3600 * 1'000'000}, DateTime{{2024, 3, 15}, {12, 0, 0, 0}},
       std::int64_t{10000000000}, 0.1},
      {true, ErrorValue{"#DIV/0!"}},
      {7.25, std::string(8000, 'b') + std::string(1000, 'c'), true, ErrorValue{"#N/A"}, "", 1},
      {},
      {"fin"},
  };
  // Stops here on a mismatch, since the loop indexes both lists by the same row.
  ASSERT_EQ(s->rows.size(), expected.size());
  for (std::size_t r = 0; r < expected.size(); ++r) EXPECT_EQ(s->rows[r], expected[r]) << "row " << r;
  // Row 5 sets the width: its empty text in the middle counts as a value because a 1 follows.
  EXPECT_EQ(s->width, 6u);
}

TEST(BiffRecords, RefusedFilesSayWhy) {
  testsupport::TempDir dir;
  Bytes cut = book();
  // The closing EOF is a bare 4-byte header, so this leaves one byte of it, while `no_eof` loses
  // it whole.
  cut.resize(cut.size() - 3);  // the last record cut short
  Bytes no_eof = book();
  no_eof.resize(no_eof.size() - 4);
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, Bytes>> streams;
    std::string error;
    // False for damage that lies in the sheet: opening succeeds and read_sheet gives the error.
    bool at_open = true;
  } cases[] = {
      {"cifrado", {{"Workbook", book({.filepass = true})}}, kEncrypted},
      {"biff5", {{"Workbook", book({.version = 0x0500})}}, kTooOld},
      {"book", {{"Book", Bytes(64, 0)}}, kTooOld},
      {"xlsx_cifrado", {{"EncryptionInfo", Bytes(64, 1)}, {"EncryptedPackage", Bytes(64, 2)}}, kEncrypted},
      {"documento", {{"WordDocument", Bytes(64, 0)}}, "El archivo no es un libro de Excel válido (.xlsx o .xls)."},
      {"vacio", {{"Workbook", {}}}, "El archivo Excel está dañado o incompleto."},
      {"cortado", {{"Workbook", cut}}, "El archivo Excel está dañado o incompleto.", false},
      {"sin_fin", {{"Workbook", no_eof}}, "El archivo Excel está dañado: la hoja «Hoja» está incompleta.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / (c.name + ".xls");
    testsupport::write_ole(file, c.streams);
    auto wb = Workbook::open(file);
    if (c.at_open) {
      ASSERT_FALSE(wb.ok());
      EXPECT_EQ(wb.error(), c.error);
    } else {
      ASSERT_TRUE(wb.ok()) << wb.error();
      auto s = wb->read_sheet(std::size_t{0});
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), c.error);
    }
  }
  // Excel 2.x to 4.0 files are bare BIFF records, no OLE2 container.
  const auto biff4 = dir / "biff4.xls";
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  testsupport::write_file(biff4, std::string("\x09\x04\x06\x00\x00\x00\x10\x00\x00\x00", 10) + "datos");
  auto old = Workbook::open(biff4);
  ASSERT_FALSE(old.ok());
  EXPECT_EQ(old.error(), kTooOld);
}

// -0.0 in a NUMBER record stays the real -0.0, as xlrd reads it; two sheet
// entries that point at one sheet stream are refused.
TEST(BiffRecords, NegativeZeroAndSharedSheetStreams) {
  testsupport::TempDir dir;
  auto make = [](int entries) {
    Biff b;
    b.bof(0x0005);
    b.xfs({});
    std::vector<std::size_t> at;
    for (int i = 0; i < entries; ++i) at.push_back(b.boundsheet("Hoja" + std::to_string(i + 1)));
    b.eof();
    // Every entry gets the same offset, so make(2) yields two sheets sharing one stream.
    for (std::size_t a : at) b.patch32(a, static_cast<std::uint32_t>(b.size()));
    b.bof(0x0010);
    Bytes d = Biff::cell(0, 0, 15);
    Biff::put_double(d, -0.0);
    b.rec(0x0203, d);
    d = Biff::cell(0, 1, 15);
    Biff::put_double(d, 0.0);
    b.rec(0x0203, d);
    b.eof();
    return b.out;
  };
  const auto file = dir / "cero.xls";
  testsupport::write_ole(file, {{"Workbook", make(1)}});
  auto s = read_sheet(file, "Hoja1");
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_EQ(s->at(0, 0).type(), Type::Real);
  // -0.0 compares equal to 0.0, so only the sign bit can tell them apart.
  EXPECT_TRUE(std::signbit(s->at(0, 0).real()));
  EXPECT_EQ(s->at(0, 1), Value(0));
  auto xlrd = testsupport::python("import sys, xlrd\nr = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0).row_values(0)\n"
                                  "print(repr(r[0]), repr(r[1]))\n",
                                  {file.string()});
  ASSERT_EQ(xlrd.status, 0) << xlrd.err;
  EXPECT_EQ(xlrd.out, "-0.0 0.0\n");

  testsupport::write_ole(file, {{"Workbook", make(2)}});
  auto twice = Workbook::open(file);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "El archivo Excel está dañado: las hojas «Hoja1» y «Hoja2» remiten a los mismos datos.");
}
