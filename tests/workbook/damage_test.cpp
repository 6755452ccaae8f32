// Damaged workbooks: cut short, bytes overwritten, BIFF records and XML
// parts mutated. Each one either reads or fails with a Spanish text of the
// reader's own, never with a crash, a hang or a stray exception text. The
// same cases run in workbook_asan_tests under AddressSanitizer.
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <random>

#include "support/support.h"
#include "workbook/biff.h"
#include "workbook/fixtures.h"
#include "workbook/workbook.h"

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::workbook_fixture;

namespace {

const char* kTooBig = "El archivo Excel es demasiado grande para leerlo: necesitaría más de 256 MB de memoria.";

// VARLINDE_DAMAGE_SCALE multiplies the number of variants for a longer run.
int scaled(int n) {
  const char* s = std::getenv("VARLINDE_DAMAGE_SCALE");
  const int k = s ? std::atoi(s) : 1;
  return n * std::max(k, 1);
}

void expect_sound(const fs::path& file, const std::string& what) {
  auto check = [&](const std::string& e) {
    EXPECT_FALSE(e.empty()) << what;
    // The catch-all for exceptions the reader did not expect.
    EXPECT_EQ(e.find("No se pudo leer el archivo Excel: "), std::string::npos) << what << ": " << e;
  };
  auto wb = workbook::Workbook::open(file);
  if (!wb) return check(wb.error());
  auto all = wb->read_all();
  if (!all) check(all.error());
}

Bytes bytes_of(const fs::path& p) {
  std::string s = testsupport::read_file(p);
  return Bytes(s.begin(), s.end());
}

void save(const fs::path& p, const Bytes& b) { testsupport::write_file(p, std::string(b.begin(), b.end())); }

// Cuts and overwritten bytes, anywhere in the file.
void mutate_file(const fs::path& source, const fs::path& dir, std::mt19937& rng, int variants) {
  const Bytes good = bytes_of(source);
  const fs::path file = dir / ("variante" + source.extension().string());
  for (int i = 1; i <= 12; ++i) {
    Bytes cut(good.begin(), good.begin() + static_cast<long>(good.size() * i / 13));
    save(file, cut);
    expect_sound(file, source.filename().string() + " cut at " + std::to_string(cut.size()));
  }
  for (int v = 0; v < variants; ++v) {
    Bytes b = good;
    int n = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < n; ++k) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
    save(file, b);
    expect_sound(file, source.filename().string() + " variant " + std::to_string(v));
  }
}

Bytes workbook_stream(const fs::path& xls) {
  GError* err = nullptr;
  GsfInput* in = gsf_input_stdio_new(xls.c_str(), &err);
  GsfInfile* ole = gsf_infile_msole_new(in, &err);
  GsfInput* s = gsf_infile_child_by_name(ole, "Workbook");
  Bytes out(static_cast<std::size_t>(gsf_input_size(s)));
  gsf_input_read(s, out.size(), out.data());
  g_object_unref(s);
  g_object_unref(ole);
  g_object_unref(in);
  return out;
}

// Changes inside a sound container: record bodies, lengths and types.
void mutate_stream(const Bytes& good, const std::string& what, const fs::path& dir, std::mt19937& rng, int variants) {
  // Where each record starts.
  std::vector<std::size_t> starts;
  for (std::size_t p = 0; p + 4 <= good.size(); p += 4 + (good[p + 2] | (good[p + 3] << 8))) starts.push_back(p);
  const fs::path file = dir / "registro.xls";
  for (int v = 0; v < variants; ++v) {
    Bytes b = good;
    std::size_t at = starts[rng() % starts.size()];
    switch (rng() % 4) {
      case 0:  // a record length
        b[at + 2] = static_cast<std::uint8_t>(rng());
        if (rng() % 2) b[at + 3] = static_cast<std::uint8_t>(rng() % 0x24);
        break;
      case 1:  // a record type
        b[at] = static_cast<std::uint8_t>(rng());
        break;
      case 2:  // bytes of a body: counts, indexes, offsets, option flags
        for (int k = 0; k < 4; ++k) b[std::min(b.size() - 1, at + 4 + rng() % 24)] = static_cast<std::uint8_t>(rng());
        break;
      default:  // the stream cut inside a record
        b.resize(at + 1 + rng() % 12);
        break;
    }
    testsupport::write_ole(file, {{"Workbook", b}});
    expect_sound(file, what + " record variant " + std::to_string(v));
  }
}

std::vector<std::pair<std::string, std::string>> zip_members(const fs::path& p) {
  std::vector<std::pair<std::string, std::string>> out;
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &err);
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, i, 0);
    zip_fread(f, data.data(), data.size());
    zip_fclose(f);
    out.emplace_back(st.name, std::move(data));
  }
  zip_discard(z);
  return out;
}

void write_zip(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& members) {
  fs::remove(p);
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : members) {
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
  }
  zip_close(z);
}

// Changes inside the XML parts of a sound package.
void mutate_parts(const fs::path& source, const fs::path& dir, std::mt19937& rng, int variants) {
  const auto good = zip_members(source);
  std::vector<std::size_t> xml;
  for (std::size_t i = 0; i < good.size(); ++i)
    if (good[i].first.ends_with(".xml") || good[i].first.ends_with(".rels")) xml.push_back(i);
  const fs::path file = dir / "parte.xlsx";
  static const char kChars[] = "<>\"'&=/ 0123456789-xAZ:;#";
  for (int v = 0; v < variants; ++v) {
    auto members = good;
    std::string& text = members[xml[rng() % xml.size()]].second;
    if (text.empty()) continue;
    switch (rng() % 3) {
      case 0:
        text.resize(rng() % text.size());
        break;
      case 1:
        for (int k = 0; k < 6; ++k) text[rng() % text.size()] = kChars[rng() % (sizeof kChars - 1)];
        break;
      default: {
        std::size_t a = rng() % text.size(), n = rng() % 200;
        text.insert(rng() % text.size(), text.substr(a, n));
        break;
      }
    }
    write_zip(file, members);
    expect_sound(file, source.filename().string() + " part variant " + std::to_string(v));
  }
}

}  // namespace

TEST(DamagedWorkbooks, XlsFilesAndRecords) {
  testsupport::TempDir dir;
  std::mt19937 rng(14);
  for (const char* name : {"xlwt.xls", "lo_formulas.xls"}) {
    mutate_file(workbook_fixture(name), dir.path(), rng, scaled(40));
    mutate_stream(workbook_stream(workbook_fixture(name)), name, dir.path(), rng, scaled(120));
  }
}

TEST(DamagedWorkbooks, XlsxFilesAndParts) {
  testsupport::TempDir dir;
  std::mt19937 rng(14);
  for (const char* name : {"types.xlsx", "lo_formulas.xlsx"}) {
    mutate_file(workbook_fixture(name), dir.path(), rng, scaled(40));
    mutate_parts(workbook_fixture(name), dir.path(), rng, scaled(120));
  }
  // The package whose directory sizes are mended in memory: its central
  // directory and end record (the last bytes of the file) overwritten.
  const Bytes lying = bytes_of(workbook_fixture("tamano_mentiroso.xlsx"));
  const fs::path file = dir / "directorio.xlsx";
  for (int v = 0; v < scaled(300); ++v) {
    Bytes b = lying;
    for (int k = 1 + static_cast<int>(rng() % 6); k > 0; --k)
      b[b.size() - 1 - rng() % std::min<std::size_t>(b.size(), 900)] = static_cast<std::uint8_t>(rng());
    save(file, b);
    expect_sound(file, "mended directory variant " + std::to_string(v));
  }
}

// A crafted sheet that would cost far more memory than its size is refused
// by the reading's budget, and so is a part with a DTD (which
// the format never has: it is where entity expansion tricks live).
TEST(DamagedWorkbooks, Guards) {
  testsupport::TempDir dir;
  std::string rows;
  for (int r = 1; r <= 2000; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) + "\"><v>1</v></c></row>";
  auto members = zip_members(workbook_fixture("types.xlsx"));
  for (auto& [name, data] : members)
    if (name == "xl/worksheets/sheet1.xml")
      data = "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
             "<sheetData>" + rows + "</sheetData></worksheet>";
  const auto file = dir / "relleno.xlsx";
  write_zip(file, members);
  auto s = workbook::read_sheet(file, "Tipos");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), kTooBig);
  for (auto& [name, data] : members)
    if (name == "xl/worksheets/sheet1.xml")
      data = "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
             "<worksheet><sheetData><row r=\"1\"><c t=\"inlineStr\"><is><t>&b;</t></is></c></row></sheetData>"
             "</worksheet>";
  write_zip(file, members);
  s = workbook::read_sheet(file, "Tipos");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "El archivo Excel está dañado: la parte xl/worksheets/sheet1.xml declara un DTD.");
}

// The budget holds for the whole workbook when every sheet is read: 300
// sheets, each two rows of a lone cell at column XFD (16,383 empty cells in
// front of each), read one by one, but not all at once.
TEST(DamagedWorkbooks, GuardsHoldForTheWholeWorkbook) {
  testsupport::TempDir dir;
  auto members = zip_members(workbook_fixture("types.xlsx"));
  std::string sheets, rels;
  for (int i = 1; i <= 300; ++i) {
    const std::string n = std::to_string(i);
    sheets += "<sheet name=\"H" + n + "\" sheetId=\"" + n + "\" r:id=\"rIdH" + n + "\"/>";
    rels += "<Relationship Id=\"rIdH" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/h" + n + ".xml\"/>";
    members.emplace_back("xl/worksheets/h" + n + ".xml",
                         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                         "<row r=\"1\"><c r=\"XFD1\"><v>1</v></c></row><row r=\"2\"><c r=\"XFD2\"><v>1</v></c></row>"
                         "</sheetData></worksheet>");
  }
  for (auto& [name, data] : members) {
    if (name == "xl/workbook.xml") {
      const auto from = data.find("<sheets>"), to = data.find("</sheets>");
      ASSERT_NE(to, std::string::npos);
      data = data.substr(0, from) + "<sheets>" + sheets + data.substr(to);
    } else if (name == "xl/_rels/workbook.xml.rels") {
      data.insert(data.find("</Relationships>"), rels);
    }
  }
  const auto file = dir / "hojas.xlsx";
  write_zip(file, members);
  auto wb = workbook::Workbook::open(file);
  ASSERT_TRUE(wb.ok()) << wb.error();
  ASSERT_EQ(wb->sheet_names().size(), 300u);
  for (std::size_t i : {0u, 150u, 299u}) {
    auto one = wb->read_sheet(i);
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_EQ(one->width, 16384u);
  }
  auto all = wb->read_all();
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error(), kTooBig);
}
