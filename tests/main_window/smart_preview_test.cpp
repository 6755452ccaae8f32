// The content plan, its report and the whole road through the real window,
// on PDFs written by reportlab and a .docx written by pandoc.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "main_window/window_fixture.h"
#include "matching/smart_plan.h"
#include "matching/smart_report.h"

namespace fs = std::filesystem;
using matching::SmartMatchResult;

namespace {

// name -> the text of its one page; written oldest first in this order.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"acta.PDF", "Certificado otorgado a Ana María López por su asistencia."},
    {"dos.pdf", "Luis Mora y ANA MARIA LOPEZ asistieron."},
    {"cerca.pdf", "Constancia para Carmen Ruis Diaz del curso."},
    {"Pedro Soto.pdf", "Diploma de Pedro Soto."},
    {"x1.pdf", "Rosa Vera"},
    {"x2.pdf", "Entregado a Rosa   Vera."},
};

// One Python run writes the PDFs, the .docx files, the archive and the workbook; the modification
// times are then set from here. The script takes the folder, the name and text pairs as JSON, and
// the workbook path. The return type is void because ASSERT needs it.
void make_folder(const fs::path& dir, const fs::path& book) {
  // The vector of pairs turns into a JSON array of two-element arrays, which the Python loop
  // unpacks as name and text.
  nlohmann::json files = kFiles;
  auto r = testsupport::python(
      "import json, os, subprocess, sys, openpyxl\n"
      "from reportlab.pdfgen import canvas\n"
      "d = sys.argv[1]\n"
      "for name, text in json.loads(sys.argv[2]):\n"
      "    c = canvas.Canvas(os.path.join(d, name)); c.drawString(72, 700, text); c.showPage(); c.save()\n"
      "open(os.path.join(d, 'src.md'), 'w').write('Informe de JOSÉ PÉREZ\\n')\n"
      "subprocess.run(['pandoc', os.path.join(d, 'src.md'), '-o', os.path.join(d, 'informe.docx')], check=True)\n"
      "os.remove(os.path.join(d, 'src.md'))\n"
      "open(os.path.join(d, 'roto.docx'), 'wb').write(b'no es un zip')\n"
      "open(os.path.join(d, 'notas.zip'), 'wb').write(b'PK')\n"
      "wb = openpyxl.Workbook(); ws = wb.active\n"
      "ws.append(['NOMBRE', 'CORREO'])\n"
      "for n in ['ANA MARIA LOPEZ', 'Luis Mora', 'Carmen Ruiz Díaz', 'Pedro Soto', 'Rosa Vera', 'José Pérez',\n"
      "          'JOSE PEREZ', '']:\n"
      "    ws.append([n, 'x@example.com'])\n"
      "wb.save(sys.argv[3])\n",
      {dir.string(), files.dump(), book.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Listing order is modification time, oldest first.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // One counter runs through the three groups, so the times stay strictly increasing: acta.PDF
  // gets base + 0 s, x2.pdf + 5 s, informe.docx + 6 s and notas.zip + 8 s. Files written in quick
  // succession could otherwise share a time and leave the order open.
  int i = 0;
  for (const auto& [name, text] : kFiles) fs::last_write_time(dir / name, base + std::chrono::seconds(i++));
  fs::last_write_time(dir / "informe.docx", base + std::chrono::seconds(i++));
  fs::last_write_time(dir / "roto.docx", base + std::chrono::seconds(i++));
  fs::last_write_time(dir / "notas.zip", base + std::chrono::seconds(i++));
}

// Sorted because directory_iterator gives no fixed order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

// The observation expected on rows that match, whether or not accents, case or spacing differ.
const char* kExact =
    "Coincidencia exacta; la comparación ignora tildes, mayúsculas/minúsculas y espacios, pero conserva la "
    "escritura original del archivo en el reporte.";

}  // namespace

TEST(SmartPreview, NeedsAColumnAndCompatibleFiles) {
  MainWindowFixture f;
  auto& w = *f.w;
  w._renaming_mode = "smart";
  // Blanks alone count as no column chosen.
  f.in.set_var(w.smart_column_var, "   ");
  w.preview();
  ASSERT_NE(f.prompts->last("warning"), nullptr);
  EXPECT_EQ(f.prompts->last("warning")->message,
            "Selecciona la columna de Excel que se utilizará para renombrar los archivos.");
  testsupport::TempDir d;
  // A .zip is not a type the smart mode reads, so the selection is not empty but holds nothing
  // usable.
  testsupport::write_file(d / "a.zip", "PK");
  w.folder = d.path();
  w.selected_smart_files = {d / "a.zip"};
  f.in.set_var(w.smart_column_var, "NOMBRE");
  w.preview();
  ASSERT_NE(f.prompts->last("error"), nullptr);
  EXPECT_EQ(f.prompts->last("error")->message,
            "No se seleccionaron archivos compatibles con el procesamiento inteligente del Vavar 1.");
  EXPECT_EQ(w._chip_style, "danger");
  EXPECT_TRUE(w.preview_rows.empty());
}

TEST(SmartPreview, PreviewRenameAndReportThroughTheWindow) {
  MainWindowFixture f;
  auto& in = f.in;
  auto& w = *f.w;
  testsupport::TempDir docs;
  // The workbook lies outside the folder being renamed, so it does not enter the file counts
  // below.
  const fs::path book = f.home.path() / "participantes.xlsx";
  make_folder(docs.path(), book);
  w.folder = docs.path();
  w.excel = book;
  w._renaming_mode = "smart";
  in.set_var(w.smart_mode_var, "1");
  // The heading in the workbook is "NOMBRE" without spaces, so the preview must trim the chosen
  // name to find it.
  in.set_var(w.smart_column_var, " NOMBRE ");

  w.preview();
  ASSERT_EQ(f.prompts->count("error"), 0u) << f.prompts->last("error")->message;
  const auto* box = f.prompts->last("info");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->title, "Reporte de procesamiento inteligente");
  // The 8 covers six PDFs and two .docx files, without the archive. Correct are acta, Pedro Soto,
  // x1, x2 and informe; for review are dos (two names), cerca (a near miss) and roto (unreadable).
  EXPECT_EQ(box->message,
            "PDFs: 8\nCoincidencias correctas: 5\nErrores para revisión: 3\n\nNo se renombrarán los archivos con "
            "error.\nRevise la vista previa antes de ejecutar el renombramiento.");
  // rfind with position 0 tests for a prefix only; what follows the last separator is left open.
  EXPECT_EQ(in.get_var(w._status_var).rfind("Vista previa · Listos: 5 · Sin nombre: 3 · Extra: 0 · ", 0), 0u)
      << in.get_var(w._status_var);
  EXPECT_EQ(w._chip_style, "warning");

  std::vector<std::string> table;
  for (const auto& item : in.split_list(in.call({w.tree, "children", ""})))
    table.push_back(in.call({w.tree, "item", item, "-values"}));
  // The braces are Tcl's quoting of list elements that are empty or hold spaces. "acta.PDF" shows
  // the extension put in lower case. "Pedro Soto.pdf" gets "(1)" because its target name already
  // exists in the folder, as the file itself. x1 and x2 are both promised "Rosa Vera.pdf": the
  // preview does not reserve a name for an earlier row, so the clash shows only on renaming.
  EXPECT_EQ(table, (std::vector<std::string>{
                       "acta.PDF {ANA MARIA LOPEZ.pdf} {}", "dos.pdf {(no se renombra)} {}",
                       "cerca.pdf {(no se renombra)} {}", "{Pedro Soto.pdf} {Pedro Soto (1).pdf} {}",
                       "x1.pdf {Rosa Vera.pdf} {}", "x2.pdf {Rosa Vera.pdf} {}",
                       "informe.docx {José Pérez.docx} {}", "roto.docx {(no se renombra)} {}"}));

  const auto& rep = w.smart_report_rows;
  ASSERT_EQ(rep.size(), 8u);
  // Builds an expected row with the headings in report order, so that comparing it checks
  // headings, order and values together.
  auto row = [](std::string a, std::string b, std::string c, std::string d, std::string e, std::string g) {
    return SmartMatchResult{{"Archivo original", a}, {"Valor encontrado en el archivo", b}, {"Valor en Excel", c},
                            {"Nuevo nombre", d},      {"Estado", e},                        {"Observación", g}};
  };
  // The second column keeps the spelling found in the file, the third the one in Excel, and the
  // new name follows Excel.
  EXPECT_EQ(rep[0], row("acta.PDF", "Ana María López", "ANA MARIA LOPEZ", "ANA MARIA LOPEZ.pdf", "CORRECTO", kExact));
  // The matches are listed in workbook order, not in the order of the text, where Luis Mora comes
  // first.
  EXPECT_EQ(rep[1], row("dos.pdf", "ANA MARIA LOPEZ | Luis Mora", "ANA MARIA LOPEZ | Luis Mora", "", "ERROR",
                        "Se encontraron varias coincidencias; no se renombra para evitar un resultado incorrecto."));
  // "Ruis" against "Ruiz" is one letter off: close enough to be suggested, not enough to rename.
  EXPECT_EQ(rep[2], row("cerca.pdf", "Carmen Ruis Diaz", "Carmen Ruiz Díaz", "", "ERROR",
                        "El valor del archivo no coincide exactamente con la columna seleccionada. Se detectó una "
                        "posible diferencia con el valor de Excel: Carmen Ruiz Díaz."));
  EXPECT_EQ(rep[4][1].second, "Rosa Vera");
  EXPECT_EQ(rep[5], row("x2.pdf", "Rosa   Vera", "Rosa Vera", "Rosa Vera.pdf", "CORRECTO", kExact));
  // The workbook holds this name twice, as "José Pérez" and "JOSE PEREZ". They count as one value,
  // not as several matches, and the first spelling gives the file name.
  EXPECT_EQ(rep[6], row("informe.docx", "JOSÉ PÉREZ", "José Pérez", "José Pérez.docx", "CORRECTO", kExact));
  EXPECT_EQ(rep[7][4].second, "ERROR");
  // Only the start is compared, since the rest is the reader's own error text.
  EXPECT_TRUE(rep[7][5].second.starts_with("No se pudo leer el archivo: ")) << rep[7][5].second;
  EXPECT_EQ(rep[7][1].second, "");

  // "Renombrar": x2 finds its target taken by x1 and is left as it is.
  f.prompts->yes_no_answers = {true};
  w.rename(true);
  // The nine files made by make_folder plus the saved report; a lost or overwritten file would
  // make it fewer.
  EXPECT_EQ(names_in(docs.path()).size(), 10u);
  for (const char* n : {"ANA MARIA LOPEZ.pdf", "Pedro Soto (1).pdf", "Rosa Vera.pdf", "x2.pdf", "José Pérez.docx",
                        "dos.pdf", "cerca.pdf", "roto.docx", "notas.zip"})
    EXPECT_TRUE(fs::exists(docs / n)) << n;
  EXPECT_EQ(testsupport::read_file(docs / "Rosa Vera.pdf").find("Entregado"), std::string::npos);
  ASSERT_TRUE(w.smart_report_file);
  const fs::path report = *w.smart_report_file;
  EXPECT_EQ(report.parent_path(), docs.path());
  EXPECT_TRUE(report.filename().string().starts_with("Reporte_Renombramiento_Inteligente_"));
  EXPECT_EQ(report.filename().string().size(), std::string("Reporte_Renombramiento_Inteligente_").size() + 15 + 5);
  bool saved_box = false;
  // The whole list of boxes is searched, so the check does not depend on which one came last.
  for (const auto& p : f.prompts->shown)
    saved_box = saved_box || (p.title == "Reporte de procesamiento inteligente" &&
                              p.message == "Reporte guardado en:\n" + report.string());
  EXPECT_TRUE(saved_box);

  // The report is read back with openpyxl as an independent reader. Empty cells come back as None
  // and are turned into '' to compare with empty text.
  auto r = testsupport::python(
      "import json, sys, openpyxl\n"
      "wb = openpyxl.load_workbook(sys.argv[1]); ws = wb.active\n"
      "h = ws['A1']\n"
      "print(json.dumps({'sheets': wb.sheetnames, 'rows': [[c if c is not None else '' for c in r] for r in "
      "ws.iter_rows(values_only=True)], 'bold': h.font.b, 'border': h.border.left.style, 'h': "
      "h.alignment.horizontal, 'v': h.alignment.vertical, 'b2': ws['A2'].font.b}))\n",
      {report.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto got = nlohmann::json::parse(r.out);
  EXPECT_EQ(got["sheets"], nlohmann::json::array({"Sheet1"}));
  EXPECT_EQ(got["rows"][0], nlohmann::json::array({"Archivo original", "Valor encontrado en el archivo",
                                                   "Valor en Excel", "Nuevo nombre", "Estado", "Observación"}));
  // One heading row and eight files, so the file at rep[i] stands at rows[i + 1]; x2.pdf, rep[5]
  // in the preview, is rows[6] here.
  EXPECT_EQ(got["rows"].size(), 9u);
  EXPECT_EQ(got["bold"], true);
  EXPECT_EQ(got["border"], "thin");
  EXPECT_EQ(got["h"], "center");
  EXPECT_EQ(got["v"], "top");
  EXPECT_EQ(got["b2"], false);
  EXPECT_EQ(got["rows"][1][0], "acta.PDF");
  EXPECT_EQ(got["rows"][1][4], "CORRECTO");
  // The file whose target was taken is marked in the report.
  EXPECT_EQ(got["rows"][6][0], "x2.pdf");
  // The preview had this row as CORRECTO with "Rosa Vera.pdf"; the failed rename cleared the new
  // name and changed the state before the report was written.
  EXPECT_EQ(got["rows"][6][3], "");
  EXPECT_EQ(got["rows"][6][4], "ERROR");
  EXPECT_TRUE(got["rows"][6][5].get<std::string>().starts_with("No se pudo renombrar el archivo: "));

  // The folder listing of a later preview skips the report.
  w.clear_table();
  auto files = w.list_smart_files();
  for (const auto& p : files) EXPECT_FALSE(p.filename().string().starts_with("Reporte_")) << p;
}

TEST(SmartReport, NothingToWriteAndFailures) {
  MainWindowFixture f;
  auto& w = *f.w;
  // With no report rows there is nothing to save, and the result is empty.
  EXPECT_FALSE(w._smart_save_report());
  testsupport::TempDir d;
  // One row gets past the empty check, so the next save fails on the folder that does not exist.
  w.smart_report_rows = {{{"Archivo original", "a.pdf"}}};
  w.folder = d / "no-existe";
  // The failure is printed to standard output, so capturing has to start before the call.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(w._smart_save_report());
  EXPECT_TRUE(testing::internal::GetCapturedStdout().starts_with("ERROR GUARDANDO REPORTE INTELIGENTE: "));
  EXPECT_FALSE(w.smart_report_file);
  // A second save within the same second replaces the first.
  w.folder = d.path();
  auto first = w._smart_save_report();
  auto second = w._smart_save_report();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(fs::exists(*second));
}
