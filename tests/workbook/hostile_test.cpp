// Hostile workbooks made at test time: each is read in a child process
// capped at 512 MB of address space and must either read or be refused with
// a Spanish text of the reader's own, quickly (the child's alarm stands in
// for a hang: the pieces that used to be quadratic took minutes). The
// ordinary big workbook reads under the same cap.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#include "support/generated_fixtures.h"
#include "support/support.h"
#include "workbook/biff.h"
#include "workbook/workbook.h"

namespace fs = std::filesystem;
using namespace workbook;

namespace {

// Compared as a prefix in the cases below, so a change to the reader's wording must be repeated
// here. The 256 MB it names is the reader's own budget, half of the address space the child gets.
const char* kTooBig = "El archivo Excel es demasiado grande para leerlo: necesitaría más de 256 MB de memoria.";
const char* kNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr unsigned long long kCap = 512ull << 20;

// ---- a ZIP writer whose directory can be made to lie ----

struct Member {
  // The name is the path inside the package; the data is the plain content, which write_package
  // compresses itself.
  std::string name, data;
  // What the directory says instead of the real compressed size (0: the truth).
  std::uint32_t claimed_compressed = 0;
  // Entries more in the directory that point at this member's data.
  int aliases = 0;
};

// Little-endian, as ZIP wants its numbers; bits above the low 16 are dropped, which put32 relies
// on when it sends the low half first. 0x04034b50 comes out as the bytes 50 4B 03 04.
void put16(std::string& b, unsigned v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// Compresses in one call. Level 1 keeps the parts of tens or hundreds of MB quick to make, and the
// negative window bits leave out the zlib header and checksum, which a ZIP member must not carry.
std::string deflate_raw(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case, so that a single deflate with Z_FINISH can take the whole input.
  std::string out(deflateBound(&zs, in.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  // Cut back to the bytes really written: the size of this string becomes the member's compressed
  // size in the headers.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Builds the local headers with their data in `out` and the directory in `cd` in one pass, then
// appends the directory and the end record. The overrides in Member touch the directory alone; the
// local headers and the data stay true.
void write_package(const fs::path& file, const std::vector<Member>& members) {
  std::string out, cd;
  std::size_t entries = 0;
  for (const auto& m : members) {
    const std::string comp = deflate_raw(m.data);
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(m.data.data()),
                                                      static_cast<uInt>(m.data.size())));
    // Taken before the local header is appended: the directory entry, and every alias of it, must
    // point at where that header starts.
    const auto local = static_cast<std::uint32_t>(out.size());
    // The two kinds of header share their middle fields, so one lambda writes both; the order of
    // the calls is the layout on disk. The central form adds a field in front and, before the
    // name, the comment length, disk, attributes and the offset of the local header.
    auto header = [&](std::string& b, bool central, const std::string& name, std::uint32_t comp_size) {
      put32(b, central ? 0x02014b50 : 0x04034b50);
      if (central) put16(b, 20);
      put16(b, 20);
      put16(b, 0);
      // Method 8 is deflate, matching what deflate_raw produces.
      put16(b, 8);
      put32(b, 0);
      put32(b, crc);
      put32(b, comp_size);
      put32(b, static_cast<std::uint32_t>(m.data.size()));
      put16(b, static_cast<unsigned>(name.size()));
      put16(b, 0);
      if (central) {
        put16(b, 0);
        put16(b, 0);
        put16(b, 0);
        put32(b, 0);
        put32(b, local);
      }
      b += name;
    };
    header(out, false, m.name, static_cast<std::uint32_t>(comp.size()));
    out += comp;
    // Zero stands for "no override", so a member cannot claim a compressed size of zero.
    const std::uint32_t claimed = m.claimed_compressed ? m.claimed_compressed : static_cast<std::uint32_t>(comp.size());
    header(cd, true, m.name, claimed);
    ++entries;
    // An alias gets a directory entry but no local header or data of its own. The number goes
    // before the last dot: xl/worksheets/sheet1.xml with a = 1 becomes xl/worksheets/sheet1_1.xml.
    // A member with aliases therefore needs a dot in its name.
    for (int a = 1; a <= m.aliases; ++a) {
      std::string alias = m.name;
      alias.insert(alias.rfind('.'), "_" + std::to_string(a));
      header(cd, true, alias, claimed);
      ++entries;
    }
  }
  // The directory's offset has to be read before the directory itself is appended.
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += cd;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<unsigned>(std::min<std::size_t>(entries, 0xFFFF)));
  put16(out, static_cast<unsigned>(std::min<std::size_t>(entries, 0xFFFF)));
  put32(out, static_cast<std::uint32_t>(cd.size()));
  put32(out, cd_offset);
  put16(out, 0);
  testsupport::write_file(file, out);
}

// Declares the prefix r, which the sheet entries passed in need for their r:id attributes. The
// text goes in unescaped, so that a case can put broken or oversized markup there.
std::string sheets_xml(const std::string& sheets) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"") + kNs + "\" xmlns:r=\"" + kRelNs +
         "\"><sheets>" + sheets + "</sheets></workbook>";
}

// The target is relative to the folder of the part that owns the relationships: "xl/workbook.xml"
// from the package root, but "worksheets/sheet1.xml" from xl.
std::string relationship(const std::string& id, const std::string& type, const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + kRelNs + "/" + type + "\" Target=\"" + target + "\"/>";
}

std::string rels(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
         inner + "</Relationships>";
}

std::string worksheet(const std::string& inside_sheet_data, const std::string& after = "") {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") + kNs + "\"><sheetData>" +
         inside_sheet_data + "</sheetData>" + after + "</worksheet>";
}

// A package of one sheet "Hoja"; parts given by name replace or add to the
// plain ones (the sheet part comes last, so a lie about its size has only
// the directory behind it).
std::vector<Member> book(std::vector<Member> parts) {
  // The relationships name sharedStrings.xml and styles.xml although neither part is among the
  // plain ones; they exist when a case supplies them. A case expected to read without them relies
  // on the reader accepting their absence.
  std::vector<Member> out = {
      {"_rels/.rels", rels(relationship("rId1", "officeDocument", "xl/workbook.xml"))},
      {"xl/workbook.xml", sheets_xml("<sheet name=\"Hoja\" sheetId=\"1\" r:id=\"rId1\"/>")},
      {"xl/_rels/workbook.xml.rels",
       rels(relationship("rId1", "worksheet", "worksheets/sheet1.xml") +
            relationship("rId2", "sharedStrings", "sharedStrings.xml") + relationship("rId3", "styles", "styles.xml"))},
      {"xl/worksheets/sheet1.xml", worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")},
  };
  for (auto& p : parts) {
    bool replaced = false;
    for (auto& o : out)
      if (o.name == p.name) {
        // Replaces the whole member, so a false size or aliases set by the case come along with
        // the data.
        o = p;
        replaced = true;
      }
    // Inserted before the last element, which is the worksheet, so the sheet stays last however
    // many parts are added.
    if (!replaced) out.insert(out.end() - 1, p);
  }
  return out;
}

std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// n letters a and b as a coin falls.
std::string coin_letters(std::size_t n) {
  std::string out(n, 'a');
  // A fixed seed makes the same letters on each run. It must not be zero, since the shifts and
  // xors below would then yield zero for ever.
  std::uint64_t x = 88172645463325252ull;
  for (std::size_t i = 0; i < n; i += 64) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Each 64-bit state decides 64 letters, one bit apiece. A letter takes eight bits and holds
    // one bit of chance, hence the ratio of about eight. The second condition stops a last block
    // shorter than 64.
    for (std::size_t k = 0; k < 64 && i + k < n; ++k)
      if ((x >> k) & 1) out[i + k] = 'b';
  }
  return out;
}

// n rows of `per_row` copies of `cell` (cells without references).
std::string rows_of(const std::string& cell, std::size_t n, std::size_t per_row) {
  // The row is built once and then copied. With n = 480 and per_row = 14,000 this gives 6,720,000
  // cells, and the row still fits in the 16,384 columns of an .xlsx sheet.
  const std::string row = "<row>" + repeat(cell, per_row) + "</row>";
  return repeat(row, n);
}

// ---- the .xls side ----

testsupport::Bytes bof_chain(int sheets) {
  // All the sheets' BOF records stand in a row, followed by one run of a thousand cells and then
  // as many EOF records. Reading from any sheet's offset thus runs through the later BOFs into the
  // same cells, so a reader taking each sheet at its word would read them once per sheet.
  testsupport::Biff b;
  b.bof(0x0005);
  b.xfs({});
  std::vector<std::size_t> at;
  for (int i = 0; i < sheets; ++i) at.push_back(b.boundsheet("H" + std::to_string(i + 1)));
  b.eof();
  for (int i = 0; i < sheets; ++i) {
    // The sheet entries were written before the offsets were known; each is filled in now with the
    // position of the BOF about to be written.
    b.patch32(at[i], static_cast<std::uint32_t>(b.size()));
    b.bof(0x0010);
  }
  for (unsigned r = 0; r < 1000; ++r) {
    testsupport::Bytes d = testsupport::Biff::cell(r, 0, 15);
    testsupport::Biff::put_double(d, r);
    b.rec(0x0203, d);
  }
  for (int i = 0; i < sheets; ++i) b.eof();
  return b.out;
}

struct Case {
  std::string what;
  std::function<void(const fs::path&)> make;  // writes the file
  // Empty: must read; otherwise the refusal expected (a prefix of it).
  std::string refusal;
};

}  // namespace

TEST(HostileWorkbooks, ReadOrRefusedUnderTheBudgetAndQuickly) {
  testsupport::TempDir dir;
  // Bytes that deflate only some eight times, so that no bomb guard stands
  // in for the scan that is being tested.
  const std::string comment_body = coin_letters(64u << 20);
  // The files are made later, one at a time in the loop, by the test process itself and so outside
  // the child's cap. The lambdas that capture by reference use comment_body, which must outlive
  // this table.
  const std::vector<Case> cases = {
      {"ten million shared strings, none shown",
       [](const fs::path& f) {
         // Some 50 MB of XML in which no cell refers to a string: the entries alone must exhaust
         // the budget.
         write_package(f, book({{"xl/sharedStrings.xml", std::string("<sst xmlns=\"") + kNs + "\">" +
                                                             repeat("<si/>", 10'000'000) + "</sst>"}}));
       },
       kTooBig},
      {"6.7 million error cells",
       [](const fs::path& f) {
         write_package(f, book({{"xl/worksheets/sheet1.xml",
                                 worksheet(rows_of("<c t=\"e\"><v>#N/A</v></c>", 480, 14'000))}}));
       },
       kTooBig},
      {"4.2 million integers past int64",
       [](const fs::path& f) {
         // 280 rows of 15,000 cells. The 24 digits do not fit in an int64, whose largest value has
         // 19, so the number cannot be held as a plain integer.
         write_package(f, book({{"xl/worksheets/sheet1.xml",
                                 worksheet(rows_of("<c><v>123456789012345678901234</v></c>", 280, 15'000))}}));
       },
       kTooBig},
      {"two million unused number formats",
       [](const fs::path& f) {
         // The ids run from 164 to 60163 and then start again, so each is defined some 33 times.
         // The one cell style uses format 0, and the workbook must still read.
         std::string fmts;
         for (int i = 0; i < 2'000'000; ++i)
           fmts += "<numFmt numFmtId=\"" + std::to_string(164 + i % 60000) + "\" formatCode=\"0.00\"/>";
         write_package(f, book({{"xl/styles.xml", std::string("<styleSheet xmlns=\"") + kNs + "\"><numFmts>" + fmts +
                                                      "</numFmts><cellXfs><xf numFmtId=\"0\"/></cellXfs></styleSheet>"}}));
       },
       ""},
      {"three million sheet entries, chart sheets",
       [](const fs::path& f) {
         // One real worksheet, then three million entries sharing the chart relationship. Chart
         // sheets are not offered to callers, yet going through their entries must count against
         // the budget too.
         std::string sheets = "<sheet name=\"Hoja\" sheetId=\"1\" r:id=\"rId1\"/>";
         sheets += repeat("<sheet name=\"Grafico de ventas mensuales\" sheetId=\"2\" r:id=\"rId9\"/>", 3'000'000);
         write_package(f, book({{"xl/workbook.xml", sheets_xml(sheets)},
                                {"xl/_rels/workbook.xml.rels",
                                 rels(relationship("rId1", "worksheet", "worksheets/sheet1.xml") +
                                      relationship("rId9", "chartsheet", "chartsheets/sheet1.xml"))}}));
       },
       kTooBig},
      {"ten million levels in a worksheet",
       [](const fs::path& f) {
         // The elements are never closed, so the part is not valid XML either. The expected prefix
         // is short because more than one refusal is acceptable here.
         write_package(f, book({{"xl/worksheets/sheet1.xml", worksheet(repeat("<a>", 10'000'000))}}));
       },
       "El archivo Excel"},
      {"ten million levels in workbook.xml",
       [](const fs::path& f) {
         write_package(f, book({{"xl/workbook.xml", sheets_xml("<sheet name=\"Hoja\" sheetId=\"1\" r:id=\"rId1\"/>" +
                                                               repeat("<a>", 10'000'000))}}));
       },
       "El archivo Excel"},
      {"a bomb whose directory claims 2 GB of compressed data",
       [](const fs::path& f) {
         // 600 MB of spaces deflate to a tiny fraction of that, but the claim of 2,147,483,632
         // compressed bytes makes the ratio look below one. The refusal must therefore not rest on
         // the directory's figure.
         Member m{"xl/worksheets/sheet1.xml", worksheet(std::string(600u << 20, ' ')), 0x7FFFFFF0u};
         write_package(f, book({m}));
       },
       "El archivo Excel no se puede leer: la parte xl/worksheets/sheet1.xml se descomprime a un tamaño "
       "desproporcionado"},
      {"a thousand directory entries on one sheet's data",
       [](const fs::path& f) {
         std::string sheets, inner;
         // The targets have to match the alias names made by write_package: i = 1 is sheet1.xml, i
         // = 2 is sheet1_1.xml and i = 1000 is sheet1_999.xml. One real entry and 999 aliases
         // cover them all.
         for (int i = 1; i <= 1000; ++i) {
           const std::string n = std::to_string(i);
           sheets += "<sheet name=\"H" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
           inner += relationship("rId" + n, "worksheet", i == 1 ? "worksheets/sheet1.xml" : "worksheets/sheet1_" +
                                                                                              std::to_string(i - 1) + ".xml");
         }
         Member sheet{"xl/worksheets/sheet1.xml", worksheet(rows_of("<c><v>7</v></c>", 1000, 100))};
         sheet.aliases = 999;
         write_package(f, book({{"xl/workbook.xml", sheets_xml(sheets)}, {"xl/_rels/workbook.xml.rels", rels(inner)},
                                sheet}));
       },
       "El archivo Excel está dañado: dos partes del paquete comparten los mismos datos comprimidos."},
      {"a chain of a thousand BOF records",
       [](const fs::path& f) { testsupport::write_ole(f, {{"Workbook", bof_chain(1000)}}); },
       "El archivo Excel está dañado: las hojas «H1» y «H2» remiten a los mismos datos."},
      {"an unfinished comment of 64 MB, then closed",
       [&](const fs::path& f) {
         // The letters a and b cannot form the closing mark, so it is found only after 64 MB. A
         // scan that began again from the opening with each new piece of input would take
         // quadratic time. The next three cases put the same question to other constructs.
         write_package(f, book({{"xl/worksheets/sheet1.xml",
                                 worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><!--" + comment_body + "-->")}}));
       },
       ""},
      {"a CDATA section of 64 MB",
       [&](const fs::path& f) {
         write_package(f, book({{"xl/worksheets/sheet1.xml",
                                 worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><![CDATA[" + comment_body + "]]>")}}));
       },
       ""},
      {"a processing instruction of 64 MB",
       [&](const fs::path& f) {
         write_package(f, book({{"xl/worksheets/sheet1.xml",
                                 worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><?pi " + comment_body + "?>")}}));
       },
       ""},
      {"a start tag of 64 MB",
       [&](const fs::path& f) {
         write_package(f, book({{"xl/worksheets/sheet1.xml",
                                 worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><x y=\"" + comment_body + "\"/>")}}));
       },
       ""},
      {"one attribute of 40 MB in workbook.xml",
       [](const fs::path& f) {
         write_package(f, book({{"xl/workbook.xml",
                                 sheets_xml("<sheet name=\"Hoja\" sheetId=\"1\" r:id=\"rId1\" x=\"" +
                                            coin_letters(40u << 20) + "\"/>")}}));
       },
       ""},
      {"a comment of 64 MB in workbook.xml",
       [&](const fs::path& f) {
         // The sheet entry comes after the comment, so the workbook has a sheet to read only if
         // the scan gets past it.
         write_package(f, book({{"xl/workbook.xml",
                                 sheets_xml("<!--" + comment_body + "--><sheet name=\"Hoja\" sheetId=\"1\" r:id=\"rId1\"/>")}}));
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The extension hangs on the word BOF in the description, so rewording that case would change
    // the name of its file. Cases reuse the same names and overwrite one another's files.
    const fs::path file = dir / (c.what.find("BOF") != std::string::npos ? "libro.xls" : "libro.xlsx");
    c.make(file);
    const fs::path out = dir / "resultado.txt";
    const auto t0 = std::chrono::steady_clock::now();
    // The child's memory is its own, so its text comes back through a file. Opening and reading
    // both run inside, since a refusal may come from either. The limits are 20 seconds and kCap.
    const auto r = testsupport::in_child(
        [&] {
          std::string text;
          auto wb = Workbook::open(file);
          if (!wb) {
            text = wb.error();
          } else {
            auto all = wb->read_all();
            text = all ? "leído" : all.error();
          }
          testsupport::write_file(out, text);
          return 0;
        },
        20, kCap);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The child returns 0 for a refusal as well: this says only that it finished. It must precede
    // the reading of the file, which could otherwise still hold the previous case's text.
    ASSERT_EQ(r.status, 0);
    const std::string text = testsupport::read_file(out);
    // Time and peak memory are printed for whoever reads the log; neither is asserted beyond the
    // child's limits.
    std::printf("%-56s %.2f s, %ld MB: %s\n", c.what.c_str(), seconds, r.peak_kb / 1024, text.c_str());
    if (c.refusal.empty()) EXPECT_EQ(text, "leído");
    else EXPECT_EQ(text.substr(0, c.refusal.size()), c.refusal) << text;
  }
}

// The big ordinary workbook (200,000 rows x 10 columns written by openpyxl)
// reads under the same cap.
TEST(HostileWorkbooks, OrdinaryBigWorkbookReads) {
  const fs::path big = testsupport::generated_fixtures(
                           "workbooks-big", fs::path(VARLINDE_SOURCE_DIR) / "tests/workbook/make_big.py") /
                       "libro200000.xlsx";
  const auto r = testsupport::in_child(
      [&] {
        // The exit status is all the child reports: 1 for a book that does not open, 2 for a wrong
        // shape, 3 for wrong content.
        auto wb = Workbook::open(big);
        if (!wb) return 1;
        auto s = wb->read_sheet(std::size_t{0});
        // One header row and 200,000 of data. The participants are numbered from 0, so the last
        // row, index 200,000, holds number 199999.
        if (!s || s->rows.size() != 200'001 || s->width != 10) return 2;
        if (s->at(200'000, 0) != Value("Participante 199999")) return 3;
        return 0;
      },
      60, kCap);
  EXPECT_EQ(r.status, 0);
}

// Cells of type "d" against openpyxl's own reading of each text: what it
// reads is read the same; what it refuses (a day the month lacks, year 0)
// is refused.
TEST(HostileWorkbooks, IsoDatesAsOpenpyxlReadsThem) {
  const std::vector<std::string> texts = {
      "2024-02-29", "2024-02-30", "2023-02-29", "2000-02-29", "1900-02-29", "0000-01-01", "0001-01-01",
      "9999-12-31", "2024-13-01", "2024-04-31", "2024-04-30", "2024-03-05T10:20:30+02:00",
      "2024-03-05T10:20:30-05:30", "2024-03-05T10:20:30Z", "2024-03-05T10:20:30.123456", "2024-03-05T10:20:30.5",
      "2024-03-05T10:20", "2024-03-05T24:00:00", "10:20:30", "10:20:30.007+01:00", "2024-03-05T10:2"};
  testsupport::TempDir dir;
  // Prints one JSON entry per text, in order: null where openpyxl raises ValueError, a leading T
  // for a bare time. The datetime test comes before the date test because Python's datetime is a
  // subclass of date.
  std::string code = "import json, sys\nfrom openpyxl.utils.datetime import from_ISO8601\nimport datetime as dt\nout = []\n"
                     "for s in json.loads(sys.argv[1]):\n"
                     "    try:\n"
                     "        v = from_ISO8601(s)\n"
                     "    except ValueError:\n"
                     "        out.append(None); continue\n"
                     "    if isinstance(v, dt.datetime): out.append(v.isoformat(sep=' '))\n"
                     "    elif isinstance(v, dt.date): out.append(v.isoformat())\n"
                     "    else: out.append('T' + v.isoformat())\n"
                     "print(json.dumps(out))\n";
  const auto oracle = testsupport::python(code, {nlohmann::json(texts).dump()});
  ASSERT_EQ(oracle.status, 0) << oracle.err;
  const auto expected = nlohmann::json::parse(oracle.out);
  // The loop pairs texts and answers by index, so the counts must agree first.
  ASSERT_EQ(expected.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const fs::path file = dir / "fechas.xlsx";
    write_package(file, book({{"xl/worksheets/sheet1.xml",
                               worksheet("<row r=\"1\"><c r=\"A1\" t=\"d\"><v>" + texts[i] + "</v></c></row>")}}));
    auto s = read_sheet(file, "Hoja");
    // A refusal by openpyxl must be one here too, and with the message that names the cell.
    if (expected[i].is_null()) {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), "El archivo Excel está dañado: fecha no válida en la celda A1.");
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.error();
    const Value& v = s->at(0, 0);
    // Written in the script's notation, so "10:20:30" should give "T10:20:30". A value of some
    // other type leaves this empty, and the comparison fails.
    std::string got;
    if (v.type() == Type::DateTime) got = format_date(v.date_time().date) + " " + format_time(v.date_time().time);
    else if (v.type() == Type::Date) got = format_date(v.date());
    else if (v.type() == Type::Time) got = "T" + format_time(v.time());
    EXPECT_EQ(got, expected[i].get<std::string>());
  }
}
