// The mail report PDF read back by poppler (pdfinfo, pdffonts, pdftotext),
// and the names proposed for its copies.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>

#include "mail/report_pdf.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

// Deals the statuses out in turn by i % 3, so the totals follow from n: 51 rows give 17 of each,
// 52 give 18 sent, 17 errors and 17 cancelled, 53 give 18, 18 and 17. The summary lines expected
// below rest on this order.
std::vector<mail::MailReportRow> rows_of(int n) {
  std::vector<mail::MailReportRow> rows;
  for (int i = 0; i < n; ++i) {
    mail::MailReportRow r;
    r.index = i;
    r.nombre = "Persona " + std::to_string(i + 1);
    r.email = "p" + std::to_string(i + 1) + "@x.co";
    r.status = i % 3 == 0 ? "mail_status_sent" : i % 3 == 1 ? "mail_status_error" : "mail_status_cancelled";
    rows.push_back(r);
  }
  return rows;
}

std::string run_out(const std::vector<std::string>& argv) {
  auto r = testsupport::run(argv);
  EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
  return r.out;
}

// Matches the key with its colon at the very start of a line. A key that is not there gives an
// empty string, which then fails the caller's comparison.
std::string info_field(const fs::path& pdf, const std::string& field) {
  std::istringstream in(run_out({"pdfinfo", pdf.string()}));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) {
      auto v = line.substr(field.size() + 1);
      return v.substr(v.find_first_not_of(' '));
    }
  return {};
}

// One text line of a page as pdftotext -bbox sees it: words joined by one
// blank, with the baseline (PDF coordinates, y upwards) and the x of its start.
struct Line {
  int page;
  double x;
  double baseline;
  std::string text;
};

// Words of the same page and baseline that lie within one column are joined;
// a line is cut where a gap wider than 12 points opens (the next column).
std::vector<Line> lines_of(const fs::path& pdf) {
  const std::string html = run_out({"pdftotext", "-bbox", pdf.string(), "-"});
  static const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  std::vector<Line> out;
  int page = 0;
  double last_xmax = 0;
  // Takes whichever tag comes first from pos. A page tag raises the page number, and p + 1 steps
  // past it so that it is not found again; a page without words still counts when a later word
  // follows.
  for (size_t pos = 0; pos < html.size();) {
    size_t p = html.find("<page ", pos), w = html.find("<word ", pos);
    if (w == std::string::npos) break;
    if (p != std::string::npos && p < w) {
      ++page;
      pos = p + 1;
      continue;
    }
    std::smatch m;
    // The 7 is the length of the closing word tag, so rest spans one whole element, as regex_match
    // requires.
    std::string rest = html.substr(w, html.find("</word>", w) + 7 - w);
    if (!std::regex_match(rest, m, word)) {
      ADD_FAILURE() << rest;
      break;
    }
    double x0 = std::stod(m[1]), y0 = std::stod(m[2]), x1 = std::stod(m[3]), y1 = std::stod(m[4]);
    // Helvetica's ascent and descent are 0.718 and 0.207 of the size.
    double size = (y1 - y0) / 0.925;
    // Turns the lower edge of the box, measured from the top, into a baseline measured from the
    // bottom of a 792 point page. A box from 104.82 to 114.07 has size 10, and 792 - 114.07 + 2.07
    // is 680. The rounding lets the tests compare baselines with whole numbers exactly.
    double baseline = std::round((792 - y1 + 0.207 * size) * 100) / 100;
    // The gap is measured from the end of the previous word, so a long line stays in one piece
    // however far it runs from its start.
    if (!out.empty() && out.back().page == page && std::abs(out.back().baseline - baseline) < 0.01 &&
        x0 > last_xmax && x0 - last_xmax < 12)
      out.back().text += " " + m[5].str();
    else
      out.push_back({page, x0, baseline, m[5].str()});
    last_xmax = x1;
    pos = w + rest.size();
  }
  return out;
}

// Wants the whole text of a line and returns the first match on the page. The pointer leads into
// the caller's vector and holds only while that vector lives unchanged.
const Line* find_line(const std::vector<Line>& lines, const std::string& text, int page = 1) {
  for (const auto& l : lines)
    if (l.page == page && l.text == text) return &l;
  return nullptr;
}

// Keeps name, encoding and embedded flag of each font. The type column reads as two words, Type
// and 1, so two strings take it up before the encoding.
std::string fonts(const fs::path& pdf) {
  std::istringstream in(run_out({"pdffonts", pdf.string()}));
  std::string out, line;
  std::getline(in, line);
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string name, type1, type2, enc, emb;
    f >> name >> type1 >> type2 >> enc >> emb;
    out += name + " " + enc + " emb=" + emb + "\n";
  }
  return out;
}

}  // namespace

TEST(MailReportPdf, LetterPagesStandardFontsAndPageBreaks) {
  testsupport::TempDir dir;
  // The cases sit on both sides of the page limit. Rows start at 680 and are 12 points apart, so
  // row 52 lands at 68 and row 53 opens a new page. With the sheet line they start at 664: row 51
  // lands at 64 and row 52 is the one that moves.
  struct Case {
    int rows;
    const char* sheet;
    int pages;
  } cases[] = {{0, "", 1}, {52, "", 1}, {53, "", 2}, {51, "Hoja 1", 1}, {52, "Hoja 1", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, sheet '" + c.sheet + "'");
    fs::path out = dir / ("r" + std::to_string(c.rows) + c.sheet + ".pdf");
    mail::write_mail_report_pdf(out, rows_of(c.rows), "2024-05-01 12:30:45", c.sheet);
    EXPECT_EQ(info_field(out, "Pages"), std::to_string(c.pages));
    EXPECT_EQ(info_field(out, "Page size").rfind("612 x 792 pts", 0), 0u) << info_field(out, "Page size");
    std::string f = fonts(out);
    EXPECT_TRUE(f == "Helvetica-Bold WinAnsi emb=no\nHelvetica WinAnsi emb=no\n" ||
                f == "Helvetica WinAnsi emb=no\nHelvetica-Bold WinAnsi emb=no\n")
        << f;
    if (c.pages == 2) {
      // The second page repeats the whole head with the totals of the whole
      // report and carries the remaining row at the first line's baseline.
      auto lines = lines_of(out);
      const int has_sheet = *c.sheet ? 1 : 0;
      const double first_row = has_sheet ? 664 : 680;
      ASSERT_TRUE(find_line(lines, "Reporte de envío de correos", 2));
      ASSERT_TRUE(find_line(lines, "2024-05-01 12:30:45", 2));
      EXPECT_EQ(has_sheet != 0, find_line(lines, "Nombre de hoja: Hoja 1", 2) != nullptr);
      // pdftotext gives the words of a line joined by single blanks.
      EXPECT_TRUE(find_line(lines,
                            c.rows == 53 ? "ENVIADO: 18 ERROR: 18 CANCELADO: 17" : "ENVIADO: 18 ERROR: 17 CANCELADO: 17",
                            2));
      // The printed number is the index plus one, so the last row shows the row count itself. It
      // stands in a column of its own, which lines_of cuts off from the name.
      const std::string last = std::to_string(c.rows);
      const Line* row = find_line(lines, last, 2);
      ASSERT_TRUE(row);
      EXPECT_DOUBLE_EQ(row->baseline, first_row);
    }
  }
}

TEST(MailReportPdf, HeadBaselinesAndColumns) {
  testsupport::TempDir dir;
  for (bool sheet : {false, true}) {
    SCOPED_TRACE(sheet ? "with sheet line" : "without sheet line");
    fs::path out = dir / (sheet ? "s.pdf" : "n.pdf");
    auto rows = rows_of(sheet ? 51 : 52);
    mail::write_mail_report_pdf(out, rows, "2024-05-01 12:30:45", sheet ? "Hoja 1" : "");
    auto lines = lines_of(out);
    // A missing text yields (-1, -1), which no expected position equals: the failure names the
    // text and the test runs on instead of reading through a null pointer.
    auto at = [&](const std::string& text) {
      const Line* l = find_line(lines, text);
      EXPECT_TRUE(l) << text;
      return l ? std::make_pair(l->x, l->baseline) : std::make_pair(-1.0, -1.0);
    };
    // What stands below the sheet line moves down by 16 points, the first row from 680 to 664.
    const double d = sheet ? 16 : 0;
    using P = std::pair<double, double>;
    EXPECT_EQ(at("Reporte de envío de correos"), P(40, 742));
    EXPECT_EQ(at("2024-05-01 12:30:45"), P(40, 724));
    if (sheet) {
      EXPECT_EQ(at("Nombre de hoja: Hoja 1"), P(40, 710));
    }
    EXPECT_EQ(at(sheet ? "ENVIADO: 17 ERROR: 17 CANCELADO: 17" : "ENVIADO: 18 ERROR: 17 CANCELADO: 17"), P(40, 710 - d));
    EXPECT_EQ(at("No."), P(40, 692 - d));
    EXPECT_EQ(at("Nombre"), P(75, 692 - d));
    EXPECT_EQ(at("Correo"), P(250, 692 - d));
    EXPECT_EQ(at("Estado"), P(420, 692 - d));
    EXPECT_EQ(at("1"), P(40, 680 - d));
    EXPECT_EQ(at("Persona 1"), P(75, 680 - d));
    EXPECT_EQ(at("p1@x.co"), P(250, 680 - d));
    EXPECT_EQ(at("ENVIADO"), P(420, 680 - d));
    // The lowest line of a full page.
    const std::string n = std::to_string(rows.size());
    // At 12 points a row, 680 - 51 * 12 is 68 and 664 - 50 * 12 is 64.
    EXPECT_EQ(at("Persona " + n), P(75, sheet ? 64 : 68));
  }
}

TEST(MailReportPdf, TextsCutsStatusesAndNumbers) {
  testsupport::TempDir dir;
  auto row = [](int idx, std::string name, std::string email, std::string status) {
    mail::MailReportRow r;
    r.index = idx;
    r.nombre = std::move(name);
    r.email = std::move(email);
    r.status = std::move(status);
    return r;
  };
  const std::string name28 = "Íñigo Peña Muñoz Güell Ábaco";  // 28 characters
  // Six of the letters take two bytes in UTF-8. A limit that counted bytes would cut this name,
  // which has to appear whole.
  ASSERT_EQ(name28.size(), 34u);
  // One character over the limit: 27 are kept and the ellipsis makes the 28th. The address in the
  // first row is also 29 long, whatever its text says, and is cut the same way.
  const std::string name29 = "ÁÉÍÓÚáéíóúñÑüÜ¿¡abcdefghijklm";  // 29
  const std::string sheet71(71, 's');
  std::vector<mail::MailReportRow> rows{
      row(0, name28, "correo.de.exactamente.28@x.co", "mail_status_sent"),
      row(41, name29, "ana@x.co", "mail_status_pending"),
      row(2, "Łukasz", "b@x.co", ""),
      row(3, "Zoë", "c@x.co", "otra_cosa"),
  };
  fs::path out = dir / "t.pdf";
  mail::write_mail_report_pdf(out, rows, "", sheet71);
  auto lines = lines_of(out);
  auto has = [&](const std::string& text) { return find_line(lines, text) != nullptr; };
  EXPECT_TRUE(has(name28));
  EXPECT_TRUE(has("correo.de.exactamente.28@x.…"));
  EXPECT_TRUE(has("ÁÉÍÓÚáéíóúñÑüÜ¿¡abcdefghijk…"));
  EXPECT_TRUE(has("Nombre de hoja: " + std::string(69, 's') + "…"));
  EXPECT_TRUE(has("42"));      // idx + 1
  EXPECT_TRUE(has("?ukasz"));  // outside WinAnsi
  EXPECT_TRUE(has("Zoë"));
  // Only the sent row counts; pending and an unknown key print ERROR, an
  // empty key prints nothing.
  EXPECT_TRUE(has("ENVIADO: 1 ERROR: 0 CANCELADO: 0"));
  int errors = 0;
  for (const auto& l : lines) errors += l.text == "ERROR" && l.x == 420;
  EXPECT_EQ(errors, 2);
  // An empty created_at prints the time of writing.
  bool dated = false;
  // The time is not known beforehand, so the form of the text at the date's baseline is checked,
  // not its value.
  for (const auto& l : lines)
    dated |= l.baseline == 724 && std::regex_match(l.text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"));
  EXPECT_TRUE(dated);
}

TEST(MailReportPdf, WrittenWholeOrNotAtAll) {
  testsupport::TempDir dir;
  // Missing folders are created.
  fs::path nested = dir / "a" / "b" / "r.pdf";
  mail::write_mail_report_pdf(nested, rows_of(2), "x", "");
  EXPECT_EQ(info_field(nested, "Pages"), "1");
  // An existing file is replaced by the new document.
  testsupport::write_file(dir / "old.pdf", "not a pdf");
  // 60 rows need two pages, so the page count tells the new document from a leftover.
  mail::write_mail_report_pdf(dir / "old.pdf", rows_of(60), "x", "");
  EXPECT_EQ(info_field(dir / "old.pdf", "Pages"), "2");
  // A target that cannot be replaced: a Spanish message, nothing left beside it.
  fs::create_directories(dir / "taken.pdf" / "inside");
  try {
    mail::write_mail_report_pdf(dir / "taken.pdf", rows_of(1), "x", "");
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("No se pudo guardar el archivo", 0), 0u) << e.what();
  }
  // A folder that cannot be created.
  testsupport::write_file(dir / "file", "x");
  try {
    mail::write_mail_report_pdf(dir / "file" / "r.pdf", rows_of(1), "x", "");
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("No se pudo crear la carpeta", 0), 0u) << e.what();
  }
  // The full listing shows that neither failure left a temporary file behind. It is sorted because
  // directory_iterator gives no fixed order.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "file", "old.pdf", "taken.pdf"}));
}

TEST(MailReportPdf, AFullDiskIsAnErrorAndTheOldFileStays) {
  testsupport::SmallDisk disk(256 * 1024);
  const fs::path target = disk.path() / "Reporte.pdf";
  mail::write_mail_report_pdf(target, rows_of(3), "x", "");
  const std::string before = testsupport::read_file(target);
  disk.fill();
  // One report as small as the saved one and one far larger. The date is now y instead of x, so a
  // document that got through would not match the old bytes.
  for (int rows : {3, 200}) {
    SCOPED_TRACE(rows);
    try {
      mail::write_mail_report_pdf(target, rows_of(rows), "y", "");
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "No se pudo guardar el archivo \"" + target.string() + "\": no queda espacio en el disco");
    }
    EXPECT_EQ(testsupport::read_file(target), before);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(disk.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".relleno", "Reporte.pdf"}));
  }
}

TEST(MailReportPdf, ShortenCountsCodePoints) {
  // The limit includes the ellipsis: four characters with a limit of 3 become two plus the
  // ellipsis. Three ñ are six bytes but pass unchanged, and an emoji counts as one.
  struct Case {
    const char* in;
    size_t max;
    const char* out;
  } cases[] = {{"", 28, ""},          {"abc", 3, "abc"},     {"abcd", 3, "ab…"},
               {"ñññ", 3, "ñññ"},     {"ññññ", 3, "ññ…"},   {"a😀b😀", 3, "a😀…"}};
  for (const auto& c : cases) EXPECT_EQ(mail::shorten(c.in, c.max), c.out) << c.in;
}

TEST(MailReportPdf, CopyFileNames) {
  // A blank sheet name becomes Excel. Each forbidden character turns into an underscore, so seven
  // of them plus the separator give eight. Blanks and dots are stripped from both ends; three dots
  // leave nothing, yet do not fall back to Excel.
  struct Case {
    const char* sheet;
    const char* created_at;
    const char* name;
  } cases[] = {
      {"Hoja 1", "2024-05-01 12:30:45", "Hoja 1_Reporte_Envio_20240501123045.pdf"},
      {"", "2024-05-01 12:30:45", "Excel_Reporte_Envio_20240501123045.pdf"},
      {"  \t ", "2024-05-01 12:30:45", "Excel_Reporte_Envio_20240501123045.pdf"},
      {"A/B:C", "2024-05-01 12:30:45", "A_B_C_Reporte_Envio_20240501123045.pdf"},
      {"  ..x..  ", "2024-05-01 12:30:45", "x_Reporte_Envio_20240501123045.pdf"},
      {"...", "2024-05-01 12:30:45", "_Reporte_Envio_20240501123045.pdf"},
      {"<>\"\\|?*", "20240501_123045", "________Reporte_Envio_20240501_123045.pdf"},
      {"Año", "mayo ٣ 2024", "Año_Reporte_Envio_2024.pdf"},
  };
  // The stamp keeps the ASCII digits and underscores of the date. Letters go, and so does the
  // Arabic digit in the last case, which leaves 2024.
  for (const auto& c : cases)
    EXPECT_EQ(mail::report_pdf_file_name(c.sheet, mail::report_pdf_stamp(c.created_at)), c.name) << c.sheet;
}
