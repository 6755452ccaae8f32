// The statistics report: its figures, and the PDF read back with poppler.
#include <gtest/gtest.h>

#include <QDate>
#include <QImage>

#include "designer/document/stats_report.h"
#include "doc_fixtures.h"
#include "qt_env.h"

using designer::GeneradorWindow;
using doctest::fs::path;
using doctest::qs;

namespace {

// A check inside a function that returns a value can't be fatal, so a failing tool is recorded
// with its error text and the caller goes on with whatever output came back.
std::string run_ok(const std::vector<std::string>& argv) {
  auto r = testsupport::run(argv);
  EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
  return r.out;
}

// The search restarts one character after each hit, not after the whole match, so overlapping hits
// count too: "aa" is found twice in "aaa".
size_t contar(const std::string& s, const std::string& que) {
  size_t n = 0;
  for (size_t p = s.find(que); p != std::string::npos; p = s.find(que, p + 1)) ++n;
  return n;
}

// The report of a window holding the given workbook, written to `pdf`.
void reporte(designertest::QtApp& app, const testsupport::TempDir& dir, const std::string& libro, const path& pdf) {
  GeneradorWindow w;
  doctest::equipar(w);
  // File answers are taken in the order they were queued: this one serves the load, the next one
  // the save. Queueing both in the wrong order would offer the PDF path as the workbook.
  app.dialogs->file_answers.push_back(qs(doctest::make_workbook(dir / "libro.xlsx", libro)));
  w.cargar_excel();
  app.dialogs->file_answers.push_back(qs(pdf));
  w.generar_reporte_estadistico();
}

}  // namespace

TEST(StatsReport, FiguresAndAxis) {
  // At most two decimals, trailing zeros dropped, but one decimal always kept: 9/3 gives "3.0" and
  // 19/2 gives "9.5". 1/8 is exactly 0.125 in binary, a true tie, and must go down to "0.12".
  struct Prom {
    long long total, hojas;
    const char* texto;
  } proms[] = {{9, 3, "3.0"}, {10, 3, "3.33"}, {2, 3, "0.67"}, {1, 8, "0.12"}, {19, 2, "9.5"}, {0, 1, "0.0"}};
  for (const auto& p : proms) EXPECT_EQ(designer::promedio_texto(p.total, p.hojas), p.texto) << p.total;
  // The pairs sit on both sides of each change of step: 10 and 11, 50 and 51, 120 and 121, 500 and
  // 501. The axis end fits the maximum plus the larger of 30 and 15 percent: 121 needs 30 and ends
  // at 151, 300 needs 45 and ends at 345, 501 gives 576.15 and is cut to 576.
  struct Eje {
    long long maximo;
    int paso;
    long long fin;
  } ejes[] = {{0, 1, 30},   {10, 1, 40},   {11, 5, 41},   {12, 5, 42},   {50, 5, 80},     {51, 10, 81},
              {120, 10, 150}, {121, 50, 151}, {300, 50, 345}, {500, 50, 575}, {501, 100, 576}};
  for (const auto& e : ejes) {
    EXPECT_EQ(designer::paso_eje(e.maximo), e.paso) << e.maximo;
    EXPECT_EQ(designer::fin_eje(e.maximo), e.fin) << e.maximo;
  }
}

TEST(StatsReport, TwoSheetsReadBack) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  GeneradorWindow vacia;
  // Without a workbook the command must stop at the warning, before it asks for a file name.
  vacia.generar_reporte_estadistico();
  EXPECT_EQ(app.dialogs->last("warning")->text, "No hay datos de Excel cargados.");
  EXPECT_EQ(app.dialogs->count("save_file"), 0u);

  // The header row is not a participant, so the sheets count 12 and 7, 19 in all. The chosen name
  // ends in upper-case ".PDF", which does not count as the extension, so ".pdf" is added to it.
  reporte(app, dir, R"(
a = wb.active
a.title = "Mañana"
a.append(["NOMBRE"])
for i in range(12): a.append(["M%d" % i])
b = wb.create_sheet("Tarde")
b.append(["NOMBRE"])
for i in range(7): b.append(["T%d" % i])
)", dir / "informe.PDF");
  const path pdf = dir / "informe.PDF.pdf";
  ASSERT_TRUE(doctest::fs::exists(pdf));
  // The copy outlasts the test's own directory for a look by eye. Overwriting is needed because
  // copy_file fails on an existing target, as on a second run.
  doctest::fs::copy_file(pdf, testsupport::artifacts_dir() / "reporte_estadistico.pdf",
                         doctest::fs::copy_options::overwrite_existing);
  EXPECT_EQ(app.dialogs->last("save_file")->title, "Guardar reporte estadístico");
  EXPECT_EQ(app.dialogs->last("information")->title, "Reporte generado");
  EXPECT_EQ(app.dialogs->last("information")->text, "El reporte estadístico se generó correctamente.");

  // The certificate numbers hold the sheet, the day and a four-digit counter that starts again on
  // each sheet, so both sheets have a 0001 and end at 0012 and 0007.
  const std::string hoy = QDate::currentDate().toString("yyyyMMdd").toStdString();
  // The layout mode keeps the cells of a table row on one text line, which the row patterns below
  // depend on.
  const std::string t = run_ok({"pdftotext", "-layout", "--", pdf.string(), "-"});
  for (const std::string& s : {std::string("Reporte Estadístico de Certificados"), std::string("Fecha de generación: "),
                               std::string("Archivo Excel: libro.xlsx"), std::string("Total de hojas"),
                               std::string("Total de certificados"), std::string("Promedio por hoja"),
                               std::string("Resumen por hoja"), std::string("Gráfica resumida por hoja"),
                               "XVKT-H01-" + hoy + "-0001", "XVKT-H01-" + hoy + "-0012", "XVKT-H02-" + hoy + "-0001",
                               "XVKT-H02-" + hoy + "-0007", std::string("Último ID")})
    EXPECT_NE(t.find(s), std::string::npos) << s << "\n" << t;
  EXPECT_EQ(t.find("Proyecto:"), std::string::npos);
  // Each label must stand on the same line as its figure, with only spaces between. The word
  // boundary keeps the 2 from matching the start of a longer number. The average is 19 / 2 = 9.5.
  for (const char* fila : {"Total de hojas +2\\b", "Total de certificados +19\\b", "Promedio por hoja +9\\.5\\b",
                           "Mañana +12 +XVKT", "Tarde +7 +XVKT"}) {
    // The script gets the pattern as its argument and the text on standard input, and tells the
    // result by its exit status.
    auto r = testsupport::python("import re,sys\nsys.exit(0 if re.search(sys.argv[1], sys.stdin.read()) else 1)",
                                 {fila}, t);
    EXPECT_EQ(r.status, 0) << fila << "\n" << t;
  }
  const std::string info = run_ok({"pdfinfo", "--", pdf.string()});
  // Letter paper in points, 8.5 by 11 inches at 72 points each.
  EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;
  const std::string fonts = run_ok({"pdffonts", "--", pdf.string()});
  std::istringstream lines(fonts);
  std::string line;
  // The first two lines are the column titles and the dashes below them. After that each line
  // starts with a font name, which ends at the first space.
  std::getline(lines, line);
  std::getline(lines, line);
  std::set<std::string> nombres;
  while (std::getline(lines, line)) nombres.insert(line.substr(0, line.find(' ')));
  EXPECT_EQ(nombres, (std::set<std::string>{"Helvetica", "Helvetica-Bold", "Times-Roman"})) << fonts;
  // The pattern spans the encoding column and the "emb" column after it, so it depends on the
  // tool's exact column spacing.
  EXPECT_EQ(contar(fonts, "WinAnsi          no "), 3u) << fonts;  // none embedded
}

TEST(StatsReport, ManySheetsBreakTheTableAndKeepTheChartWhole) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  // Sheet Hn holds n names, except H1, which has only its header and counts 0. The largest count
  // is therefore 40, which gives a step of 5 and an axis end of 70.
  reporte(app, dir, R"(
wb.active.title = "H1"
wb.active.append(["NOMBRE"])
for n in range(2, 41):
    s = wb.create_sheet("H%d" % n)
    s.append(["NOMBRE"])
    for i in range(n): s.append(["x"])
)", dir / "muchas.pdf");
  const path pdf = dir / "muchas.pdf";
  ASSERT_TRUE(doctest::fs::exists(pdf));
  std::vector<std::string> paginas;
  // The page count is not known beforehand: pages are asked for one by one until the tool fails on
  // a page past the end. That failure is expected, so the plain runner is used here and not
  // run_ok.
  for (int n = 1;; ++n) {
    auto r = testsupport::run({"pdftotext", "-layout", "-f", std::to_string(n), "-l", std::to_string(n), "--",
                               pdf.string(), "-"});
    if (r.status != 0) break;
    paginas.push_back(r.out);
  }
  ASSERT_GE(paginas.size(), 2u);
  std::string todo;
  for (const auto& p : paginas) todo += p;
  EXPECT_EQ(contar(todo, "Participantes"), 1u);  // no repeated header
  // The space after the name keeps H1 from matching H10 to H19. H40 missing from the first page
  // shows that the table went on to another one.
  EXPECT_NE(paginas[0].find("H1 "), std::string::npos);
  EXPECT_EQ(paginas[0].find("H40 "), std::string::npos);
  // The chart whole on one page, after its heading: the axis end (40 + 30 = 70) and
  // the lowest tick and bar labels with it.
  size_t titulo = paginas.size(), grafica = paginas.size();
  // Both indexes start at the page count, meaning "not found". If the heading were missing, titulo
  // would stay there and neither comparison below could hold, as grafica is already known to be
  // smaller.
  for (size_t i = 0; i < paginas.size(); ++i) {
    if (paginas[i].find("Gráfica resumida por hoja") != std::string::npos) titulo = i;
    if (paginas[i].find("70") != std::string::npos) grafica = i;
  }
  ASSERT_LT(grafica, paginas.size());
  EXPECT_TRUE(grafica == titulo || grafica == titulo + 1);
  // A single "70" in the whole text shows that the page picked by that number is the chart's and
  // not one where it turned up by chance.
  EXPECT_EQ(contar(todo, "70"), 1u);
  for (const char* marca : {"65", "35"}) EXPECT_NE(paginas[grafica].find(marca), std::string::npos) << marca;
}

TEST(StatsReport, EighthBarIsRed) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  // Every sheet gets ten names, so the two runs differ only in the number of bars. The result is
  // the number of pure red pixels on the first two pages.
  auto rojo = [&](int hojas) {
    const path pdf = dir / ("barras" + std::to_string(hojas) + ".pdf");
    reporte(app, dir,
            "wb.remove(wb.active)\nfor n in range(" + std::to_string(hojas) +
                "):\n    s = wb.create_sheet('S%d' % n)\n    s.append(['NOMBRE'])\n    for i in range(10): s.append(['x'])\n",
            pdf);
    const path raiz = dir / ("barras" + std::to_string(hojas));
    run_ok({"pdftoppm", "-r", "50", "-png", "--", pdf.string(), raiz.string()});
    int n = 0;
    for (int pagina = 1; pagina <= 2; ++pagina) {
      // The tool names its images root-1.png, root-2.png. When there is no second page the image
      // is null with height 0, so the loops add nothing.
      QImage img(qs(raiz) + "-" + QString::number(pagina) + ".png");
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
          if (img.pixelColor(x, y) == QColor(255, 0, 0)) ++n;
    }
    return n;
  };
  // Seven bars must leave no pure red at all, so the red found with eight comes from the added
  // bar. The threshold of 20 asks for an area, not a stray pixel.
  EXPECT_EQ(rojo(7), 0);
  EXPECT_GT(rojo(8), 20);
}

TEST(StatsReport, NoPageIsEmpty) {
  // Two sheets fill the first page almost to its end; the closing space
  // must not open a second one. Many sheets break across pages.
  testsupport::TempDir dir;
  auto hojas = [](int n) {
    std::vector<designer::HojaReporte> out;
    for (int i = 0; i < n; ++i) out.push_back({QString("Hoja %1").arg(i + 1), 3, "XVKT-A", "XVKT-B"});
    return out;
  };
  // A project name adds a line to the heading, so the second case is the tighter fit for a single
  // page.
  struct Caso {
    QString proyecto;
    int hojas, paginas;
  } casos[] = {{"", 2, 1}, {"curso.zr", 2, 1}, {"curso.zr", 40, 3}};
  for (const Caso& c : casos) {
    designer::DatosReporte d{"01/02/2026 10:00:00", c.proyecto, "libro.xlsx", hojas(c.hojas)};
    const path pdf = dir / "r.pdf";
    // The writer returns an error text, empty on success. All cases use the same path, so each
    // also replaces the report before it.
    ASSERT_EQ(designer::escribir_reporte_estadistico(d, qs(pdf)), "");
    const std::string info = run_ok({"pdfinfo", "--", pdf.string()});
    const size_t en = info.find("Pages:");
    ASSERT_NE(en, std::string::npos) << info;
    // Six characters skip "Pages:"; the conversion then passes over the padding and stops at the
    // line end.
    EXPECT_EQ(std::stoi(info.substr(en + 6)), c.paginas) << c.hojas << "\n" << info;
    for (int i = 1; i <= c.paginas; ++i) {
      const std::string t = run_ok({"pdftotext", "-f", std::to_string(i), "-l", std::to_string(i), "--", pdf.string(), "-"});
      // The text of a page ends in a form feed even when the page is blank, so that has to be
      // ignored along with spaces and line breaks.
      EXPECT_NE(t.find_first_not_of(" \n\f"), std::string::npos) << "página " << i;
    }
  }
}

TEST(StatsReport, AFullDiskLeavesTheOldReportAsItWas) {
  designer::DatosReporte d{"01/02/2026 10:00:00", "", "", {{"A", 2, "x", "y"}, {"B", 1, "x", "y"}}};
  const std::string viejo = "%PDF-1.4 informe anterior\n%%EOF\n";
  testsupport::SmallDisk disco(128 * 1024);
  // The old report has to be written before the disk is filled, while there is still room for it.
  testsupport::write_file(disco / "r.pdf", viejo);
  disco.fill();
  const QString error = designer::escribir_reporte_estadistico(d, qs(disco / "r.pdf"));
  EXPECT_NE(error.indexOf("no queda espacio en el disco"), -1) << error.toStdString();
  EXPECT_EQ(testsupport::read_file(disco / "r.pdf"), viejo);
  // No partly written file may stay beside the report after the failure.
  EXPECT_EQ(disco.names(), std::vector<std::string>{"r.pdf"});
}

TEST(StatsReport, LongNamesWrapAndTheChartKeepsItsHeading) {
  testsupport::TempDir dir;
  designer::DatosReporte d;
  d.fecha = "27/12/2026 10:00:00";
  QStringList palabras;
  // Each word has 16 characters, so with the spaces 17 words make 288 and 18 make 305: the loop
  // stops after numbers 000 to 017. The numbers make each word findable on its own.
  for (int i = 0; palabras.join(' ').size() < 300; ++i) palabras << QString("Certificación%1").arg(i, 3, 10, QChar('0'));
  d.proyecto = palabras.join(' ') + ".zr";
  d.excel = "libro_" + QString(280, 'x') + ".xlsx";  // one word wider than the column
  d.hojas.push_back({"Hoja", 3, "XVKT-H01-20261227-0001", "XVKT-H01-20261227-0003"});
  const path pdf = dir / "largo.pdf";
  ASSERT_EQ(designer::escribir_reporte_estadistico(d, qs(pdf)), "");
  const std::string texto = run_ok({"pdftotext", "--", pdf.string(), "-"});
  for (const QString& p : palabras) EXPECT_NE(texto.find(p.toStdString()), std::string::npos) << p.toStdString();
  // The workbook name has no space to break at, so it is split inside the word. It can only be
  // found again once the line breaks are taken out.
  std::string sin_saltos;
  for (char c : texto)
    if (c != '\n') sin_saltos += c;
  EXPECT_NE(sin_saltos.find(d.excel.toStdString()), std::string::npos);
  // Nothing runs past the right margin (612 - 72).
  const std::string cajas = run_ok({"pdftotext", "-bbox", "--", pdf.string(), "-"});
  // Each box is judged by the text up to its closing tag: a name found before that tag belongs to
  // this word. A failed search gives the largest value, so it never compares as smaller. Half a
  // point of slack is allowed on 540.
  for (size_t p = cajas.find("xMax=\""); p != std::string::npos; p = cajas.find("xMax=\"", p + 1)) {
    const double x = std::stod(cajas.substr(p + 6));
    if (cajas.find("Certificaci", p) < cajas.find("</word>", p) || cajas.find("libro_", p) < cajas.find("</word>", p)) {
      EXPECT_LE(x, 540.5) << cajas.substr(p, 80);
    }
  }

  // However many sheets push the chart to the next page, its heading goes with it.
  for (int n = 1; n <= 26; ++n) {
    designer::DatosReporte m;
    m.fecha = d.fecha;
    for (int i = 0; i < n; ++i) m.hojas.push_back({QString("H%1").arg(i), 1, "-", "-"});
    ASSERT_EQ(designer::escribir_reporte_estadistico(m, qs(pdf)), "");
    const std::string b = run_ok({"pdftotext", "-bbox", "--", pdf.string(), "-"});
    const size_t titulo = b.find(">Gráfica<");
    ASSERT_NE(titulo, std::string::npos) << n;
    // The position attributes come before the word's text, so the last yMax before it is the
    // heading's own. It grows downwards from the top of the page: the heading must end at 415 or
    // higher up, as 415 + 6 + 300 = 721.
    const size_t y = b.rfind("yMax=\"", titulo);
    // Room below the heading for the 6 points after it and the 300-point chart.
    EXPECT_LE(std::stod(b.substr(y + 6)) + 6 + 300, 792 - 72 + 1) << n << " hojas";
  }
}
