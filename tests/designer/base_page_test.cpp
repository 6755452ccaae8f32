// Base page: PDF pages made by Ghostscript, placed one scene unit per point.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <functional>
#include <QGraphicsPixmapItem>

#include "designer/document/pdf_page.h"
#include "designer/window/generador_window.h"
#include "qt_env.h"
#include "support/support.h"

using designer::GeneradorWindow;
namespace fs = std::filesystem;

namespace {

// A PDF written by Ghostscript from a few PostScript operators.
fs::path make_pdf(const testsupport::TempDir& dir, const std::string& name, const std::vector<std::string>& options,
                  const std::string& postscript) {
  fs::path out = dir / name;
  std::vector<std::string> argv{"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
                                "-sOutputFile=" + out.string()};
  // The options must come before -c, because Ghostscript takes what follows -c as PostScript.
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-c", postscript});
  auto r = testsupport::run(argv);
  // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value; the path comes back even when Ghostscript failed.
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

// A red square 100 pt from the top-left corner, 100 pt wide.
const char* kRedSquare = "1 0 0 setrgbcolor 100 %Y 100 100 rectfill showpage";

std::string red_square(double page_height) {
  std::string ps = kRedSquare;
  // PostScript measures y from the bottom edge, so the square's lower side is 200 pt below the
  // top. For A4 that is 842 - 200 = 642, and the square spans 642 to 742, leaving 100 pt above it.
  ps.replace(ps.find("%Y"), 2, std::to_string(static_cast<int>(page_height - 200)));
  return ps;
}

struct Fixtures {
  // Must stay the first member: members are initialised in the order they are declared, and the
  // PDFs below are written into this folder.
  testsupport::TempDir dir;
  fs::path a4 = make_pdf(dir, "a4.pdf", {"-sPAPERSIZE=a4", "-dFIXEDMEDIA"}, red_square(842));
  fs::path letter = make_pdf(dir, "carta.pdf", {"-sPAPERSIZE=letter", "-dFIXEDMEDIA"}, red_square(792));
  // Letter first, then an A4 page: only the first counts.
  fs::path two_pages = make_pdf(dir, "dos.pdf", {},
                                "<< /PageSize [612 792] >> setpagedevice showpage "
                                "<< /PageSize [595 842] >> setpagedevice showpage");
};

}  // namespace

// Checks the size in points and the size in pixels separately, then samples the picture to show
// that the drawing is neither shifted nor flipped.
TEST(BasePage, RendersTheFirstPageAtTwoAndAHalfTimes) {
  Fixtures f;
  struct Case {
    fs::path path;
    double w, h;
  } cases[] = {{f.a4, 595, 842}, {f.letter, 612, 792}, {f.two_pages, 612, 792}};
  for (const auto& c : cases) {
    auto r = designer::renderizar_primera_pagina(QString::fromStdString(c.path.string()));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_NEAR(r.tamano.width(), c.w, 0.5);
    EXPECT_NEAR(r.tamano.height(), c.h, 0.5);
    // At 2.5 pixels per point an A4 page is 1487.5 pixels wide, so the tolerance of one pixel
    // accepts rounding either way.
    EXPECT_NEAR(r.imagen.width(), c.w * 2.5, 1.0);
    EXPECT_NEAR(r.imagen.height(), c.h * 2.5, 1.0);
    EXPECT_EQ(r.imagen.format(), QImage::Format_RGB888);
  }
  // The drawing lands where it was put: red from 100 to 200 pt, white around.
  auto r = designer::renderizar_primera_pagina(QString::fromStdString(f.a4.string()));
  // Pixel 375 is 375 / 2.5 = 150 pt, the middle of the square. The next two samples are at 80 pt,
  // before the square starts, and at 220 pt across, past its right side.
  EXPECT_EQ(r.imagen.pixelColor(375, 375), QColor(255, 0, 0));
  EXPECT_EQ(r.imagen.pixelColor(200, 200), QColor(255, 255, 255));
  EXPECT_EQ(r.imagen.pixelColor(550, 375), QColor(255, 255, 255));
}

TEST(BasePage, LoadPlacesThePageOneUnitPerPoint) {
  Fixtures f;
  // Declared before the window so that it outlives it; the file dialogs take their answers from
  // its `dialogs`.
  designertest::QtApp app;
  GeneradorWindow w;
  auto& dialogs = *app.dialogs;
  struct Case {
    fs::path path;
    QString label;
    double w, h;
  } cases[] = {{f.a4, "a4.pdf", 595, 842}, {f.letter, "carta.pdf", 612, 792}};
  w.columnas_excel() = {designer::Valor("NOMBRE")};  // a loaded workbook survives a new page
  for (const auto& c : cases) {
    // Gives the load something to clear in each round: an object, an undo step and a zoom other
    // than 100. The scene owns the object, so the pointer must not be used after the load has
    // emptied the scene.
    auto* obj = new designertest::TestItem();
    w.scene->addItem(obj);
    w.undo_stack->push(new QUndoCommand("x"));
    w.slider_zoom->setValue(150);
    dialogs.file_answers.push_back(QString::fromStdString(c.path.string()));
    w.cargar_pdf_base();
    ASSERT_NE(w.pixmap_item, nullptr);
    const QRectF r = w.pixmap_item->sceneBoundingRect();
    EXPECT_EQ(r.topLeft(), QPointF(0, 0));
    EXPECT_NEAR(r.width(), c.w, 0.5);
    EXPECT_NEAR(r.height(), c.h, 0.5);
    // A pixmap's ratio divides the size it is drawn at, so any value but 1.0 would be a second
    // scaling beside the item's own.
    EXPECT_EQ(w.pixmap_item->pixmap().devicePixelRatio(), 1.0);
    EXPECT_EQ(w.pixmap_item->transformationMode(), Qt::SmoothTransformation);
    EXPECT_FALSE(w.pixmap_item->flags() & (QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable));
    EXPECT_EQ(w.scene->items().size(), 1);  // hint, old page and objects gone
    EXPECT_EQ(w.undo_stack->count(), 0);
    EXPECT_TRUE(w.pdf_cargado);
    EXPECT_EQ(*w.ruta_pdf_base, QString::fromStdString(c.path.string()));
    EXPECT_EQ(w.label_proyecto->text(), c.label);
    EXPECT_EQ(w.slider_zoom->value(), 100);
    // The slider, the view's scale and the label are checked one by one, because resetting one of
    // them does not prove that the others followed.
    EXPECT_DOUBLE_EQ(w.view->transform().m11(), 1.0);
    EXPECT_EQ(w.label_zoom->text(), "Zoom: 100%");
    EXPECT_EQ(w.tabs->currentIndex(), 0);
  }
  EXPECT_EQ(w.columnas_excel(), std::vector<designer::Valor>{designer::Valor("NOMBRE")});
  const auto* asked = dialogs.last("open_file");
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->title, "Seleccionar PDF Base");
  EXPECT_EQ(asked->text, "PDF (*.pdf)");

  // Now the page clamps objects.
  auto* obj = new designertest::TestItem();
  w.scene->addItem(obj);
  obj->setPos(1000, 1000);
  // The last page loaded is the letter one, so the item stops at 612 - 140 = 472 across. The lower
  // limit uses the measured page bottom, as the page height is only known to within half a point.
  EXPECT_EQ(obj->pos(), QPointF(612 - 140, w.pixmap_item->sceneBoundingRect().bottom() - 90));

  // The direct load also fixes the scene rectangle, and leaves the label to its caller.
  auto [ok, error] = w.cargar_pdf_base_directo(QString::fromStdString(f.a4.string()));
  // The A4 file is now the page while the label still names the letter one, which shows that this
  // call left the label alone.
  ASSERT_TRUE(ok) << error.toStdString();
  EXPECT_EQ(w.scene->sceneRect(), w.pixmap_item->sceneBoundingRect());
  EXPECT_EQ(w.label_proyecto->text(), "carta.pdf");
}

// Sets up a page, a moved object and a zoom of 150, then checks after each failed load that all of
// them are still there.
TEST(BasePage, DamagedOrCancelledLeavesEverythingAsItWas) {
  Fixtures f;
  testsupport::write_file(f.dir / "roto.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R");
  testsupport::write_file(f.dir / "ruido.pdf", std::string(3000, '\x07'));
  testsupport::write_file(f.dir / "vacio.pdf", "");
  designertest::QtApp app;
  GeneradorWindow w;
  auto& dialogs = *app.dialogs;
  dialogs.file_answers.push_back(QString::fromStdString(f.a4.string()));
  w.cargar_pdf_base();
  auto* obj = new designertest::TestItem();
  w.scene->addItem(obj);
  obj->setPos(30, 40);
  w.slider_zoom->setValue(150);
  // Kept to compare by identity: an equal page loaded again would be a different item and would
  // fail the test.
  QGraphicsPixmapItem* page = w.pixmap_item;

  for (const char* bad : {"roto.pdf", "ruido.pdf", "vacio.pdf", "no_existe.pdf", ""}) {
    const size_t boxes = dialogs.count("critical");
    // A null name is what a cancelled file dialog returns. Cancelling must show no error box,
    // while each bad file adds exactly one.
    dialogs.file_answers.push_back(*bad ? QString::fromStdString((f.dir / bad).string()) : QString());
    w.cargar_pdf_base();
    EXPECT_EQ(dialogs.count("critical"), boxes + (*bad ? 1 : 0)) << bad;
    EXPECT_EQ(w.pixmap_item, page) << bad;
    // The two items are the page and the test object.
    EXPECT_EQ(w.scene->items().size(), 2) << bad;
    EXPECT_EQ(obj->scene(), w.scene) << bad;
    EXPECT_EQ(obj->pos(), QPointF(30, 40));
    EXPECT_EQ(w.label_proyecto->text(), "a4.pdf") << bad;
    EXPECT_EQ(*w.ruta_pdf_base, QString::fromStdString(f.a4.string()));
    EXPECT_EQ(w.slider_zoom->value(), 150) << bad;
    EXPECT_DOUBLE_EQ(w.view->transform().m11(), 1.5) << bad;
  }
  const auto* box = dialogs.last("critical");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->title, "Error");
  EXPECT_TRUE(box->text.startsWith("No se pudo cargar el PDF base:\n")) << box->text.toStdString();

  // Called directly, the load reports the failure in its returned pair, and the page must survive
  // here too.
  auto [ok, error] = w.cargar_pdf_base_directo(QString::fromStdString((f.dir / "roto.pdf").string()));
  EXPECT_FALSE(ok);
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(w.pixmap_item, page);
}

namespace {

// Opens the file dialogs with `ruta` and runs `accion`; the text of the
// message it shows.
QString mensaje_de(designertest::QtApp& app, const std::function<void()>& accion, const fs::path& ruta,
                   const char* tipo) {
  // The count taken beforehand tells a new message from an old one: if `accion` shows nothing, the
  // result is an empty string and not the text of an earlier box. The answer is queued before
  // `accion` runs, because the dialog opens inside it.
  const size_t antes = app.dialogs->count(tipo);
  app.dialogs->file_answers.push_back(QString::fromStdString(ruta.string()));
  accion();
  EXPECT_EQ(app.dialogs->count(tipo), antes + 1) << ruta;
  return app.dialogs->count(tipo) > antes ? app.dialogs->last(tipo)->text : QString();
}

}  // namespace

TEST(BasePage, RefusedBasesSayWhyAtOnce) {
  Fixtures f;
  // The user password is the one needed to open the file, so the reader cannot get as far as the
  // first page without it.
  const fs::path clave = make_pdf(f.dir, "clave.pdf",
                                  {"-sOwnerPassword=dueno", "-sUserPassword=clave", "-dEncryptionR=3", "-dKeyLength=128"},
                                  red_square(792));
  // At 2.5 pixels per point this page would be 36000 x 36000 pixels, about 3.9 GB at three bytes
  // each, so it has to be refused before an image is made.
  const fs::path enorme = make_pdf(f.dir, "enorme.pdf",
                                   {"-dDEVICEWIDTHPOINTS=14400", "-dDEVICEHEIGHTPOINTS=14400", "-dFIXEDMEDIA"}, "showpage");
  // Sparse: 2 GB on paper, nothing on the disk.
  const fs::path grande = f.dir / "grande.pdf";
  testsupport::write_file(grande, "%PDF-1.4\n");
  // 2ull << 30 is 2,147,483,648 bytes, four times the 512 MB limit; the suffix is needed because
  // the value does not fit in a 32-bit int.
  fs::resize_file(grande, 2ull << 30);
  const fs::path tubo = f.dir / "tubo.pdf";
  // Opening a FIFO for reading blocks until somebody opens it for writing, and nobody does here,
  // so the kind of file must be checked before it is opened.
  ASSERT_EQ(mkfifo(tubo.c_str(), 0600), 0);
  struct Caso {
    fs::path ruta;
    const char* causa;
  } casos[] = {
      {clave, "está protegido con contraseña"},
      {enorme, "La primera página es demasiado grande para dibujarla (14400 × 14400 puntos)."},
      {grande, "el archivo es demasiado grande: pasa de 512 MB"},
      {tubo, "no es un archivo normal: es una carpeta, un dispositivo o una tubería"},
  };
  for (const Caso& c : casos) {
    // In a child with a deadline: a file that makes the reader wait fails
    // the case instead of hanging the suite.
    const auto r = testsupport::in_child(
        [&] {
          // The exit status tells which check failed: 2 when the page was drawn, 3 when the cause
          // is missing, 4 when there is more than one opening bracket. The message for the huge
          // page has one bracket of its own, so it must not be wrapped in another.
          auto p = designer::renderizar_primera_pagina(QString::fromStdString(c.ruta.string()));
          if (p.ok) return 2;
          if (!p.error.contains(QString::fromUtf8(c.causa))) return 3;
          return p.error.count('(') > 1 ? 4 : 0;  // no cause inside a cause
        },
        10);
    EXPECT_EQ(r.status, 0) << c.ruta;
  }
  // Through the window: the message and nothing changed.
  designertest::QtApp app;
  // Built after the loop above, so no window exists while the children run.
  GeneradorWindow w;
  app.dialogs->file_answers.push_back(QString::fromStdString(f.a4.string()));
  w.cargar_pdf_base();
  for (const Caso& c : casos) {
    const QString texto = mensaje_de(app, [&] { w.cargar_pdf_base(); }, c.ruta, "critical");
    EXPECT_NE(texto.indexOf(QString::fromUtf8(c.causa)), -1) << texto.toStdString();
    EXPECT_EQ(*w.ruta_pdf_base, QString::fromStdString(f.a4.string()));
  }
}

TEST(BasePage, AFifoChosenAsWorkbookOrPictureIsRefusedAtOnce) {
  Fixtures f;
  const fs::path tubo = f.dir / "tubo.xlsx";
  ASSERT_EQ(mkfifo(tubo.c_str(), 0600), 0);
  designertest::QtApp app;
  GeneradorWindow w;
  ASSERT_TRUE(w.cargar_pdf_base_directo(QString::fromStdString(f.a4.string())).first);
  alarm(60);  // a hang ends the test instead of blocking the suite
  const QString libro = mensaje_de(app, [&] { w.cargar_excel(); }, tubo, "critical");
  EXPECT_TRUE(libro.startsWith("No se pudo cargar el archivo Excel:\n")) << libro.toStdString();
  EXPECT_NE(libro.indexOf("no es un archivo normal"), -1) << libro.toStdString();
  EXPECT_FALSE(w.ruta_excel);
  // The FIFO would block on opening and /dev/zero never reaches an end, so reading either as a
  // picture would not finish.
  for (const fs::path& ruta : {tubo, fs::path("/dev/zero")}) {
    const QString imagen = mensaje_de(app, [&] { w.accion_imagen(); }, ruta, "warning");
    EXPECT_TRUE(imagen.startsWith("No se pudo cargar la imagen seleccionada.\nNo es un archivo normal")) << imagen.toStdString();
  }
  // Cancels the alarm, which would otherwise end the process during a later test.
  alarm(0);
  EXPECT_EQ(w.scene->items().size(), 1);  // only the page
}
