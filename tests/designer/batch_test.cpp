// Batch certificate generation against real readers of its output: pdfinfo,
// pdftotext, pdftoppm and zbarimg.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QDate>
#include <QProgressBar>
#include <QTimer>

#include "designer/canvas/qr_item.h"
#include "designer/canvas/text_box_item.h"
#include "designer/document/certificate_pdf.h"
#include "doc_fixtures.h"
#include "platform/files.h"
#include "qt_env.h"

using designer::GeneradorWindow;
using doctest::fs::path;
using doctest::qs;

namespace {

// The day as it stands in the certificate ids: 15 March 2024 gives 20240315.
QString hoy() { return QDate::currentDate().toString("yyyyMMdd"); }

std::string page_text(const path& pdf) {
  // The final "-" sends the text to standard output, and "--" keeps a path from being read as an
  // option.
  auto r = testsupport::run({"pdftotext", "-layout", "--", pdf.string(), "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Draws the page to a PNG and lets zbarimg decode it, so the code is tested as a reader would meet
// it. At 100 dpi a code 200 pt wide is about 278 pixels across. Each call overwrites the same
// picture in `dir`.
std::string qr_text(const path& pdf, const path& dir) {
  const path png = dir / "pagina";
  auto r = testsupport::run({"pdftoppm", "-r", "100", "-png", "-singlefile", "--", pdf.string(), png.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // -Sbinary keeps the decoded bytes as they are, so accented letters come back unchanged.
  auto z = testsupport::run({"zbarimg", "--raw", "-q", "-Sbinary", "--", png.string() + ".png"});
  EXPECT_EQ(z.status, 0) << z.err;
  // zbarimg ends its output with a line break that is not part of the code; just one is removed,
  // so spaces in the data stay.
  if (!z.out.empty() && z.out.back() == '\n') z.out.pop_back();
  return z.out;
}

// A window with an A4 base page, a text box and a QR code over it.
struct Pagina {
  GeneradorWindow w;
  // The scene owns both items once they are added, so these pointers are valid only while the
  // window keeps them.
  designer::TextBoxItem* box = nullptr;
  designer::QRItem* qr = nullptr;

  Pagina(designertest::QtApp& app, const testsupport::TempDir& dir, const std::string& libro) {
    doctest::equipar(w);
    auto [ok, err] = w.cargar_pdf_base_directo(qs(doctest::make_a4_pdf(dir / "base.pdf")));
    EXPECT_TRUE(ok) << err.toStdString();
    box = new designer::TextBoxItem();
    w.scene->addItem(box);
    box->setPos(60, 80);
    box->rect.setWidth(400);
    box->resize_extra();
    // «COLUMN» takes a cell of the row, "|upper" turns it into capitals, and {id_certificado} is
    // the id of the certificate. The code below uses the name without "|upper", so the two outputs
    // can be told apart.
    box->template_html = "<p>«NOMBRE|upper» {id_certificado} «HORAS»</p>";
    qr = new designer::QRItem();
    w.scene->addItem(qr);
    qr->setPos(60, 400);
    qr->rect = QRectF(0, 0, 200, 200);
    qr->qr_template = "«NOMBRE» {id_certificado}";
    auto xlsx = doctest::make_workbook(dir / "libro.xlsx", libro);
    // The answer must be queued before cargar_excel() asks for the file. Loading leaves one
    // "information" box behind, which later counts include.
    app.dialogs->file_answers.push_back(qs(xlsx));
    w.cargar_excel();
  }
};

// Python lines that fill the workbook. The names cover accents, characters that the file name
// drops, and spaces at both ends.
const char* kTresFilas = R"(
ws = wb.active
ws.append(["NOMBRE", "HORAS", "FECHA"])
ws.append(["José Núñez", 40, datetime.date(2024, 3, 15)])
ws.append(["María/Ávila?", 12.5, datetime.date(2024, 3, 16)])
ws.append([" Íñigo ", 8, datetime.date(2024, 3, 17)])
)";

}  // namespace

TEST(Batch, WritesOneCertificatePerRowWithMergedTextAndCode) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  Pagina p(app, dir, kTresFilas);
  const path out = dir / "salida";
  doctest::fs::create_directory(out);
  std::vector<int> progreso;
  std::vector<QString> estados;
  // The label is read inside the signal, so the test also fixes the order: the text for a
  // certificate is set before the bar moves.
  QObject::connect(p.w.progress_generacion, &QProgressBar::valueChanged, [&](int v) {
    progreso.push_back(v);
    estados.push_back(p.w.label_estado_generacion->text());
  });
  p.box->setSelected(true);
  app.dialogs->file_answers.push_back(qs(out));
  p.w.generar_certificados_pdf();

  // Whole percentages rounded down: 100 / 3 gives 33, 200 / 3 gives 66, and the last row gives
  // 100.
  EXPECT_EQ(progreso, (std::vector<int>{33, 66, 100}));
  EXPECT_EQ(estados, (std::vector<QString>{"Generando 1 certificados de 3", "Generando 2 certificados de 3",
                                           "Generando 3 certificados de 3"}));
  EXPECT_EQ(p.w.label_estado_generacion->text(), "Proceso completado");
  EXPECT_EQ(app.dialogs->last("information")->title, "Proceso finalizado");
  EXPECT_EQ(app.dialogs->last("information")->text, "Se generaron 3 certificados PDF correctamente.");
  EXPECT_EQ(app.dialogs->last("existing_directory")->title, "Seleccionar carpeta de salida");
  EXPECT_TRUE(p.box->isSelected());  // the selection stays

  // Three forms of one name: cleaned for the file name, in capitals for the text, and exactly as
  // in the cell for the code. "María/Ávila?" loses its slash and question mark only in the file
  // name.
  struct Fila {
    const char* nombre;
    const char* mayus;
    const char* celda;
  } filas[] = {{"José Núñez", "JOSÉ NÚÑEZ", "José Núñez"},
               {"MaríaÁvila", "MARÍA/ÁVILA?", "María/Ávila?"},
               {"Íñigo", "ÍÑIGO", " Íñigo "}};
  for (int i = 0; i < 3; ++i) {
    const QString id = QString("XVKT-H01-%1-000%2").arg(hoy()).arg(i + 1);
    const path pdf = out / (std::string(filas[i].nombre) + "_" + id.toStdString() + ".pdf");
    ASSERT_TRUE(doctest::fs::exists(pdf)) << pdf;
    auto info = testsupport::run({"pdfinfo", "--", pdf.string()});
    EXPECT_NE(info.out.find("595 x 842 pts"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Pages:           1\n"), std::string::npos) << info.out;
    const std::string text = page_text(pdf);
    // For " Íñigo " one space is expected here between name and id, while the code keeps the
    // cell's trailing space as well as the template's, so it has two.
    EXPECT_NE(text.find(std::string(filas[i].mayus) + " " + id.toStdString()), std::string::npos) << text;
    // A mark left in the text would mean a column that was not merged.
    EXPECT_EQ(text.find("«"), std::string::npos) << text;
    EXPECT_EQ(qr_text(pdf, dir.path()), std::string(filas[i].celda) + " " + id.toStdString());
  }
  // Afterwards the page shows what the preview state asks for.
  EXPECT_EQ(p.box->text_item->toPlainText(), "«NOMBRE» {id_certificado} «HORAS»");
}

TEST(Batch, PauseThenStopWritesNoFurtherFile) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  Pagina p(app, dir, kTresFilas);
  const path out = dir / "salida";
  doctest::fs::create_directory(out);
  // The handler runs inside generar_certificados_pdf(), after the first of three certificates. It
  // pauses the batch, and the timer can fire only because the paused batch goes on handling
  // events; stopping then lets the outer call return.
  QObject::connect(p.w.progress_generacion, &QProgressBar::valueChanged, [&](int v) {
    if (v != 33) return;
    p.w.pausar_generacion();
    QTimer::singleShot(150, [&] {
      EXPECT_EQ(p.w.label_estado_generacion->text(), "Proceso pausado");
      p.w.detener_generacion();
    });
  });
  app.dialogs->file_answers.push_back(qs(out));
  p.w.generar_certificados_pdf();
  EXPECT_EQ(std::distance(doctest::fs::directory_iterator(out), doctest::fs::directory_iterator()), 1);
  EXPECT_EQ(p.w.label_estado_generacion->text(), "Proceso cancelado. Generados: 1");
  // The bar stays where the batch stopped and is neither filled nor cleared.
  EXPECT_EQ(p.w.progress_generacion->value(), 33);
  EXPECT_EQ(app.dialogs->count("information"), 1u);  // only the workbook's
  EXPECT_FALSE(p.w.generacion_en_curso);
}

// Ana's row succeeds, Beto's cannot be saved and Caro's code cannot be made, so the summary has to
// keep three counts apart.
TEST(Batch, RowsNotWrittenAreNotCounted) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  Pagina p(app, dir, R"(
ws = wb.active
ws.append(["NOMBRE", "LARGO"])
ws.append(["Ana", "a"])
ws.append(["Beto", "b"])
ws.append(["Caro", "x" * 3000])
)");
  // A QR code holds at most 2953 bytes, so the 3000 letters in Caro's row cannot be encoded.
  p.qr->qr_template = "«NOMBRE» «LARGO»";
  const path out = dir / "salida";
  doctest::fs::create_directory(out);
  // An older certificate that cannot be replaced.
  const path viejo = out / ("Beto_XVKT-H01-" + hoy().toStdString() + "-0002.pdf");
  // Written while the file still allows it; the name is the one Beto's certificate will get, as
  // his is the second row.
  testsupport::write_file(viejo, "viejo");
  ::chmod(viejo.c_str(), 0444);
  app.dialogs->file_answers.push_back(qs(out));
  p.w.generar_certificados_pdf();
  // Each failure says its own cause, and the batch does not read as completed.
  const QString texto = app.dialogs->last("warning")->text;
  EXPECT_TRUE(texto.startsWith("Se generaron 1 certificados PDF correctamente.\n\nNo se pudieron generar 1 "
                               "certificados: el texto de su código QR no se pudo codificar.\n\nNo se pudieron "
                               "guardar 1 certificados:\n"))
      << texto.toStdString();
  EXPECT_NE(texto.indexOf("es de solo lectura"), -1) << texto.toStdString();
  EXPECT_EQ(p.w.label_estado_generacion->text(), "Proceso terminado con errores");
  EXPECT_EQ(testsupport::read_file(viejo), "viejo");
  // A row whose code fails must leave no certificate at all, so the folder holds just Ana's new
  // file and Beto's old one.
  EXPECT_FALSE(doctest::fs::exists(out / ("Caro_XVKT-H01-" + hoy().toStdString() + "-0003.pdf")));
  EXPECT_EQ(std::distance(doctest::fs::directory_iterator(out), doctest::fs::directory_iterator()), 2);

  // No rows: only the warning.
  GeneradorWindow vacia;
  doctest::equipar(vacia);
  vacia.generar_certificados_pdf();
  EXPECT_EQ(app.dialogs->last("warning")->text, "Debe cargar un archivo Excel antes de generar certificados.");
  EXPECT_FALSE(vacia.progress_generacion->isTextVisible());
}

TEST(Batch, CertificatesCarryNoSelectionMarks) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  Pagina p(app, dir, kTresFilas);
  p.w.actualizar_visualizacion();
  const QRectF page = p.w.pixmap_item->sceneBoundingRect();
  // Compares drawn pixels and not PDF bytes, since a PDF can carry its creation time and differ
  // between two equal pages. At 72 dpi one pixel is one point.
  auto render = [&](const std::string& name) {
    const path pdf = dir / (name + ".pdf");
    EXPECT_EQ(designer::escribir_certificado(*p.w.scene, page, qs(pdf)), "");
    auto r = testsupport::run({"pdftoppm", "-r", "72", "-singlefile", "--", pdf.string(), (dir / name).string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return testsupport::read_file(dir / (name + ".ppm"));
  };
  const std::string limpio = render("limpio");
  p.box->setSelected(true);
  p.qr->setSelected(true);
  // Focus matters as well as selection, because a focused text item can draw a cursor and a frame.
  p.box->text_item->setFocus();
  const std::string marcado = render("marcado");
  // Leaving the marks out of the PDF must not cost the user the selection.
  EXPECT_TRUE(p.box->isSelected() && p.qr->isSelected());
  EXPECT_EQ(marcado, limpio);
}

TEST(Batch, ClosingOrRestartingDuringAPausedBatchIsSafe) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  Pagina p(app, dir, kTresFilas);
  const path out = dir / "salida";
  doctest::fs::create_directory(out);
  // Shown first, because the checks on isVisible() below would mean nothing for a window that was
  // never open.
  p.w.show();
  QObject::connect(p.w.progress_generacion, &QProgressBar::valueChanged, [&](int v) {
    if (v != 33) return;
    p.w.pausar_generacion();
    QTimer::singleShot(100, [&] {
      // A second batch does not start; the close stops the first one.
      app.dialogs->file_answers.push_back(qs(out));
      p.w.generar_certificados_pdf();
      // The queued answer is still there, so the second call returned before it opened a folder
      // dialog.
      EXPECT_EQ(app.dialogs->file_answers.size(), 1u);
      p.w.close();
      // The window must stay while generar_certificados_pdf() is still running further up the call
      // stack, as that function goes on using it.
      EXPECT_TRUE(p.w.isVisible());
    });
  });
  app.dialogs->file_answers.push_back(qs(out));
  p.w.generar_certificados_pdf();
  EXPECT_EQ(p.w.label_estado_generacion->text(), "Proceso cancelado. Generados: 1");
  // The close is finished from the event loop, so pending events have to run before the window is
  // checked.
  QApplication::processEvents();
  EXPECT_FALSE(p.w.isVisible());  // closed once the loop had stopped
}

TEST(Batch, AFullDiskLeavesTheOldCertificateAsItWas) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  Pagina p(app, dir, kTresFilas);
  const QRectF page = p.w.pixmap_item->sceneBoundingRect();
  const std::string viejo = "%PDF-1.4 certificado anterior\n%%EOF\n";
  // A real small disk that is full, and the file layer told to fail.
  {
    testsupport::SmallDisk disco(128 * 1024);
    testsupport::write_file(disco / "cert.pdf", viejo);
    // The old certificate is written first, as there is no room for it once the disk is full.
    disco.fill();
    const QString error = designer::escribir_certificado(*p.w.scene, page, qs(disco / "cert.pdf"));
    EXPECT_NE(error.indexOf("no queda espacio en el disco"), -1) << error.toStdString();
    EXPECT_EQ(testsupport::read_file(disco / "cert.pdf"), viejo);
    EXPECT_EQ(disco.names(), std::vector<std::string>{"cert.pdf"});  // no temporary file
  }
  testsupport::write_file(dir / "cert.pdf", viejo);
  // The hook returns an error number for the write step and 0, meaning no failure, for the others.
  platform::fault_injection::set_hook([](platform::fault_injection::Step s, const doctest::fs::path&) {
    return s == platform::fault_injection::Step::write ? EIO : 0;
  });
  const QString error = designer::escribir_certificado(*p.w.scene, page, qs(dir / "cert.pdf"));
  // Removed before anything is checked, because the hook applies to the whole process and would
  // make later writes fail too.
  platform::fault_injection::set_hook({});
  EXPECT_NE(error.indexOf("error de lectura o escritura en el disco"), -1) << error.toStdString();
  EXPECT_EQ(testsupport::read_file(dir / "cert.pdf"), viejo);
  for (auto& e : doctest::fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST(Batch, ADiskThatRefusesTheWritesSaysWhyAndIsNotCompleted) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  Pagina p(app, dir, kTresFilas);
  testsupport::SmallDisk disco(128 * 1024);
  testsupport::write_file(disco / "viejo.pdf", "viejo");
  disco.fill();
  app.dialogs->file_answers.push_back(qs(disco.path()));
  p.w.generar_certificados_pdf();
  EXPECT_EQ(p.w.label_estado_generacion->text(), "Proceso terminado con errores");
  // Fatal, because the next line follows the pointer.
  ASSERT_TRUE(app.dialogs->last("warning"));
  const QString texto = app.dialogs->last("warning")->text;
  // The three rows fail for the same reason and are reported as one group with its cause, not as
  // three messages.
  EXPECT_TRUE(texto.startsWith("Se generaron 0 certificados PDF correctamente.\n\nNo se pudieron guardar 3 "
                               "certificados:\n"))
      << texto.toStdString();
  EXPECT_NE(texto.indexOf("no queda espacio en el disco"), -1) << texto.toStdString();
  // A full disk is not the fault of the data, so the message must not speak of rows with errors.
  EXPECT_EQ(texto.indexOf("filas con errores"), -1);
  EXPECT_EQ(app.dialogs->count("information"), 1u);  // only the workbook's
  // Neither a partial certificate nor a temporary file may be left on the disk.
  EXPECT_EQ(disco.names(), std::vector<std::string>{"viejo.pdf"});
}
