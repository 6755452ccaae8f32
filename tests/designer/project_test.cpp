// Saving and opening projects in the window: round trip, defaults of the
// reader on real objects, failures, and the stand-alone start with a project.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <nlohmann/json.hpp>

#include "designer/canvas/image_item.h"
#include "designer/canvas/qr_item.h"
#include "designer/canvas/shape_item.h"
#include "designer/canvas/text_box_item.h"
#include "designer/document/splash.h"
#include "designer/document/temp_copies.h"
#include "designer/launch.h"
#include "doc_fixtures.h"
#include "platform/files.h"
#include "qt_env.h"

using designer::GeneradorWindow;
using doctest::fs::path;
using doctest::qs;

namespace {

// Two sheets, so a test can tell a kept sheet from the default first one. "Año" takes the name
// outside ASCII, has a number as a header and leaves a gap in that column; "Tarde" has a single
// row.
const char* kLibro = R"(
ws = wb.active
ws.title = "Año"
ws.append(["NOMBRE", 100, "CURSO"])
ws.append(["Ana", 1.5, "Taller"])
ws.append(["Luis", None, "Curso"])
h = wb.create_sheet("Tarde")
h.append(["NOMBRE"])
h.append(["Eva"])
)";

// A page with one object of each kind and a loaded workbook.
void documento(designertest::QtApp& app, GeneradorWindow& w, const testsupport::TempDir& dir) {
  doctest::equipar(w);
  // ASSERT leaves this helper alone, not the test that called it, and it compiles here because the
  // helper returns void.
  ASSERT_TRUE(w.cargar_pdf_base_directo(qs(doctest::make_a4_pdf(dir / "base.pdf"))).first);
  app.dialogs->file_answers.push_back(qs(doctest::make_workbook(dir / "libro.xlsx", kLibro)));
  w.cargar_excel();
  auto* rect = new designer::ShapeItem("rect");
  rect->setPos(40, 50);
  rect->brush.setColor(QColor("#ff0000"));
  w.scene->addItem(rect);
  auto* line = new designer::ShapeItem("line");
  line->p2 = QPointF(200, 30);
  line->setPos(10, 700);
  w.scene->addItem(line);
  auto* qr = new designer::QRItem();
  qr->setPos(300, 300);
  qr->qr_template = "«NOMBRE» {id_certificado}";
  w.scene->addItem(qr);
  // The picture is made in memory and no file stands behind it, so a saved project has to carry
  // its pixels.
  QPixmap pic(30, 20);
  pic.fill(QColor(10, 200, 30));
  auto* im = new designer::ImageItem(pic, std::nullopt);
  im->setPos(100, 400);
  im->image_tint = QColor(0, 0, 255);
  im->image_intensity = 80;
  // The tint and the intensity were set as plain members, so the shown picture is worked out again
  // here.
  im->aplicar_ajustes();
  w.scene->addItem(im);
  auto* box = new designer::TextBoxItem();
  box->setPos(60, 120);
  box->setZValue(3);
  w.scene->addItem(box);
  box->text_item->setPlainText("Hola «NOMBRE»");
  // The template is set to what the box shows, so both agree before the document is saved.
  box->template_html = box->text_item->toHtml();
  box->aplicar_estilo_cuadro("transparent");
  // A zoom other than the default 100, so the round trip can show that it was stored.
  w.slider_zoom->setValue(130);
}

// Keeps the members in file order, so a comparison also notices a changed order.
nlohmann::ordered_json leer_json(const path& p) { return nlohmann::ordered_json::parse(testsupport::read_file(p)); }

}  // namespace

TEST(Project, SaveOpenSaveKeepsTheDocument) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  GeneradorWindow w;
  documento(app, w, dir);
  // Without a page: a warning and nothing written.
  {
    GeneradorWindow vacio;
    vacio.guardar_proyecto();
    EXPECT_EQ(app.dialogs->last("warning")->text, "Debe cargar un PDF base.");
  }
  // The extension is looked for in lower case: a name ending in ".ZR" gets ".zr" added, and the
  // file is called certificados.ZR.zr.
  app.dialogs->file_answers.push_back(qs(dir / "certificados.ZR"));
  w.guardar_proyecto();
  const path a = dir / "certificados.ZR.zr";
  ASSERT_TRUE(doctest::fs::exists(a));
  EXPECT_EQ(w.label_proyecto->text(), "certificados.ZR.zr");
  EXPECT_EQ(app.dialogs->last("save_file")->text, "Proyecto (*.zr)");
  // Read now, because w2 saves over this file further down and the first version is still needed
  // for the comparison.
  const std::string texto_a = testsupport::read_file(a);
  // The first line feed must stand right after a carriage return. If the text had no line break,
  // both searches would give npos, npos + 1 is 0, and the check would fail as it should.
  EXPECT_EQ(texto_a.find('\n', 0), texto_a.find("\r\n") + 1);
  EXPECT_NE(texto_a.back(), '\n');

  GeneradorWindow w2;
  doctest::equipar(w2);
  w2.abrir_proyecto(qs(a));
  ASSERT_EQ(app.dialogs->count("critical"), 0u) << app.dialogs->last("critical")->text.toStdString();
  EXPECT_EQ(w2.tabs->currentIndex(), 1);
  EXPECT_EQ(w2.label_proyecto->text(), "certificados.ZR.zr");
  EXPECT_EQ(*w2.ruta_proyecto, qs(a));
  // The page and the workbook come from the data inside the project, written to copies that keep
  // their extensions. The original PDF still exists, yet the paths differ: embedded data goes
  // before the stored path.
  EXPECT_TRUE(w2.ruta_pdf_base->endsWith(".pdf"));
  EXPECT_TRUE(w2.ruta_excel->endsWith(".xlsx"));
  EXPECT_NE(*w2.ruta_pdf_base, *w.ruta_pdf_base);
  EXPECT_EQ(w2.slider_zoom->value(), 130);
  // Opening turns the preview on, although the window that saved never did.
  EXPECT_TRUE(w2.visualizando_datos);
  EXPECT_EQ(w2.combo_hojas_excel->currentText(), QString::fromUtf8("Año"));
  EXPECT_EQ(w2.input_fila->text(), "1");
  // The count includes child items such as the text inside a box, so it also shows that no object
  // was added twice.
  EXPECT_EQ(w2.scene->items().size(), w.scene->items().size());
  // Saved again (Guardar writes to the opened path): the same apart from the copies' paths.
  w2.guardar_proyecto();
  // This is the file after w2 saved over it, not the first version, which is in texto_a.
  auto j1 = leer_json(a);
  w2._guardar_json(qs(dir / "b.zr"));
  auto j2 = leer_json(dir / "b.zr");
  // Both paths name files that differ between the windows, the originals or the copies, so they
  // are blanked before comparing.
  for (auto* j : {&j1, &j2}) {
    (*j)["pdf_base"] = nullptr;
    (*j)["excel_path"] = nullptr;
  }
  auto j0 = nlohmann::ordered_json::parse(texto_a);
  j0["pdf_base"] = nullptr;
  j0["excel_path"] = nullptr;
  // Every list comes back in the order it was saved in.
  EXPECT_EQ(j0.dump(1), j2.dump(1));
  EXPECT_EQ(j1, j2);
}

TEST(Project, ObjectsComeBackWhereTheyWere) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  // The angle 0 checks the shift alone. At 30 degrees the turning point matters too, because a
  // wrong centre moves all corners.
  for (double giro : {0.0, 30.0}) {
    GeneradorWindow w;
    doctest::equipar(w);
    ASSERT_TRUE(w.cargar_pdf_base_directo(qs(doctest::make_a4_pdf(dir / "base.pdf"))).first);
    auto* s = new designer::ShapeItem("rect");
    w.scene->addItem(s);
    s->setPos(200, 300);
    // As after a drag of the top-left handle.
    s->rect.setTopLeft(QPointF(-30, -20));
    // The handle changed the rectangle, so its centre moved. The turning point has to follow
    // before the rotation is set, or the item would turn about the old one.
    s->setTransformOriginPoint(s->rect.center());
    s->setRotation(giro);
    auto* t = new designer::TextBoxItem();
    w.scene->addItem(t);
    t->setPos(100, 100);
    // Moves the corner inwards, so the box becomes smaller, while the shape above became larger.
    t->rect.setTopLeft(QPointF(15, 25));
    t->setTransformOriginPoint(t->rect.center());
    t->resize_extra();
    t->setRotation(giro);
    // Corners are taken in scene coordinates, where a different split between position and
    // rectangle makes no difference. Unturned, the shape's first corner is 200 - 30 and 300 - 20,
    // so (170, 280).
    const QPolygonF antes_s = s->mapToScene(s->rect);
    const QPolygonF antes_t = t->mapToScene(t->rect);
    ASSERT_TRUE(w._guardar_json(qs(dir / "p.zr")).first);

    GeneradorWindow w2;
    w2.abrir_proyecto(qs(dir / "p.zr"));
    designer::ShapeItem* s2 = nullptr;
    designer::TextBoxItem* t2 = nullptr;
    for (QGraphicsItem* it : w2.scene->items()) {
      if (!s2) s2 = dynamic_cast<designer::ShapeItem*>(it);
      if (!t2) t2 = dynamic_cast<designer::TextBoxItem*>(it);
    }
    ASSERT_TRUE(s2 && t2);
    // The rectangle starts at (0, 0) again, so the offset of (-30, -20) has to be found in the
    // position instead. The corners below prove that it is.
    EXPECT_EQ(s2->rect.topLeft(), QPointF(0, 0));
    const QPolygonF despues_s = s2->mapToScene(s2->rect);
    for (int i = 0; i < 4; ++i) {
      // The tolerance leaves room for rounding in the rotation and in working the position back.
      EXPECT_NEAR(despues_s[i].x(), antes_s[i].x(), 1e-6) << giro;
      EXPECT_NEAR(despues_s[i].y(), antes_s[i].y(), 1e-6) << giro;
    }
    // The box keeps the height it was saved with, so all its corners stay.
    const QPolygonF despues_t = t2->mapToScene(t2->rect);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(despues_t[i].x(), antes_t[i].x(), 1e-6) << giro;
      EXPECT_NEAR(despues_t[i].y(), antes_t[i].y(), 1e-6) << giro;
    }
  }
}

TEST(Project, OpeningFillsDefaultsOnTheObjects) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  const path pdf = doctest::make_a4_pdf(dir / "base.pdf");
  // Records with as few members as the reader accepts, plus some values it cannot use. The
  // picture's path names no file and its data gives no picture, so it ends as the placeholder. The
  // second and third boxes are there to show how a style is worked out when it is missing or
  // unknown.
  nlohmann::ordered_json p = {
      {"pdf_base", pdf.string()},
      {"excel_sheets", {{"H", {{"columnas", {"NOMBRE"}}, {"datos", {{{"NOMBRE", "Ana"}}}}}}}},
      {"excel_sheet_active", "H"},
      {"ids_hojas", {{"H", "H01"}}},
      {"shapes", {{{"type", "line"}, {"x", 1}, {"y", 2}, {"rotation", 0}, {"border", "#112233"}, {"width", 200}}}},
      {"images",
       {{{"tipo", "qr"}, {"x", 1}, {"y", 2}, {"width", 120}, {"height", 120}, {"rotation", 0}, {"qr_template", "«NOMBRE»"}},
        {{"x", 1}, {"y", 2}, {"width", 50}, {"height", 60}, {"rotation", 0}, {"image_data", "bm8gZXMgdW5hIGltYWdlbg=="},
         {"path", (dir / "no_existe.png").string()}, {"image_tint", "verde?"}}}},
      {"textboxes",
       {{{"x", 1}, {"y", 2}, {"width", 220}, {"height", 300}, {"rotation", 0}, {"text", "<p>Hola</p>"}},
        {{"x", 1}, {"y", 2}, {"width", 220}, {"height", 300}, {"rotation", 0}, {"text", "<p>B</p>"}, {"z", 5},
         {"fill", "#00ffffff"}, {"border", "#ff000000"}},
        {{"x", 1}, {"y", 2}, {"width", 220}, {"height", 300}, {"rotation", 0}, {"text", "<p>C</p>"},
         {"fill", "no es color"}, {"textbox_style", "otro"}}}}};
  testsupport::write_file(dir / "d.zr", p.dump());
  GeneradorWindow w;
  doctest::equipar(w);
  w.abrir_proyecto(qs(dir / "d.zr"));
  ASSERT_EQ(app.dialogs->count("critical"), 0u) << app.dialogs->last("critical")->text.toStdString();
  EXPECT_EQ(*w.ruta_pdf_base, qs(pdf));  // loaded from its path
  std::vector<designer::TextBoxItem*> cajas;
  designer::QRItem* qr = nullptr;
  designer::ImageItem* im = nullptr;
  designer::ShapeItem* line = nullptr;
  for (QGraphicsItem* it : w.scene->items()) {  // topmost first
    if (auto* t = dynamic_cast<designer::TextBoxItem*>(it)) cajas.push_back(t);
    // There is one QR code, one picture and one line, so a plain assignment finds each of them;
    // the three boxes are collected in a list.
    if (auto* q = dynamic_cast<designer::QRItem*>(it)) qr = q;
    if (auto* i = dynamic_cast<designer::ImageItem*>(it)) im = i;
    if (auto* s = dynamic_cast<designer::ShapeItem*>(it)) line = s;
  }
  ASSERT_EQ(cajas.size(), 3u);
  ASSERT_TRUE(qr && im && line);
  // A stored width of 200 becomes a line from the origin to (200, 0).
  EXPECT_EQ(line->p2, QPointF(200, 0));
  // The QR code is already merged with the first row of the stored sheet, with nobody asking for
  // it.
  EXPECT_EQ(qr->imagen(), designer::imagen_qr("Ana").convertToFormat(qr->imagen().format()));
  EXPECT_EQ(im->image_background_style, "transparent");
  // A tint that names no colour means no tint.
  EXPECT_FALSE(im->image_tint);
  EXPECT_EQ(im->image_base_pixmap.size(), QSize(200, 150));
  EXPECT_EQ(im->image_base_pixmap.toImage().pixelColor(5, 5), QColor(Qt::lightGray));
  // The placeholder has its own size of 200 by 150, but the frame it is drawn in stays as saved.
  EXPECT_EQ(im->rect.size(), QSizeF(50, 60));
  // z 5 on top; the others as the file lists them, topmost first.
  EXPECT_EQ(cajas[0]->text_item->toPlainText(), "B");
  // No style was stored: a fully transparent fill with a visible border gives "border".
  EXPECT_EQ(cajas[0]->textbox_style, "border");
  EXPECT_EQ(cajas[2]->text_item->toPlainText(), "C");
  // "no es color" falls back to #80FFFFFF, whose alpha 0x80 is 128. "otro" is no known style, so
  // it is worked out from the colours like a missing one.
  EXPECT_EQ(cajas[2]->brush.color(), QColor(255, 255, 255, 128));  // default fill, style from the colours
  EXPECT_EQ(cajas[2]->textbox_style, "original");
  EXPECT_EQ(cajas[1]->brush.color(), QColor(255, 255, 255, 128));
  EXPECT_EQ(cajas[1]->pen.color(), QColor(0x44, 0x44, 0x44, 255));
  EXPECT_EQ(cajas[1]->textbox_style, "original");
  EXPECT_EQ(cajas[1]->rect.height(), 300);  // as saved, not refitted to its text
  EXPECT_EQ(cajas[1]->template_html, "<p>Hola</p>");
  EXPECT_EQ(cajas[1]->text_item->font().family(), "Segoe UI");
  EXPECT_EQ(cajas[1]->text_item->font().pointSize(), 12);
}

TEST(Project, FailuresLeaveDocumentsAndFilesAlone) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  GeneradorWindow w;
  documento(app, w, dir);
  // The number of items stands for the open document: after a failed opening it has to be the
  // same.
  const size_t objetos = w.scene->items().size();
  w.abrir_proyecto(qs(dir / "no_hay.zr"));
  // A missing file gives a warning with its own title; a file that is there but cannot be read
  // gives a critical box, as further down.
  EXPECT_EQ(app.dialogs->last("warning")->title, "Proyecto no encontrado");
  EXPECT_EQ(app.dialogs->last("warning")->text, "No se encontró el archivo de proyecto:\n" + qs(dir / "no_hay.zr"));

  ASSERT_TRUE(w._guardar_json(qs(dir / "bueno.zr")).first);
  const std::string bueno = testsupport::read_file(dir / "bueno.zr");
  // Cut in the middle, the text is no longer valid JSON.
  testsupport::write_file(dir / "cortado.zr", bueno.substr(0, bueno.size() / 2));
  nlohmann::ordered_json enorme = nlohmann::ordered_json::parse(bueno);
  // 40 << 20 characters make 40 MiB of text in a single member. The base picture is emptied in the
  // next line so that it cannot take its place.
  enorme["images"][0]["image_data"] = std::string(40 << 20, 'A');
  enorme["images"][0]["image_base_data"] = "";
  testsupport::write_file(dir / "enorme.zr", enorme.dump());
  for (const char* f : {"cortado.zr"}) {
    const size_t antes = app.dialogs->count("critical");
    w.abrir_proyecto(qs(dir / f));
    EXPECT_EQ(app.dialogs->count("critical"), antes + 1) << f;
    EXPECT_TRUE(app.dialogs->last("critical")->text.startsWith("No se pudo abrir el proyecto:\n"));
    EXPECT_EQ(w.scene->items().size(), objetos);  // the open document stays
  }
  // A huge embedded picture that is no picture: the placeholder, no crash.
  w.abrir_proyecto(qs(dir / "enorme.zr"));
  EXPECT_EQ(w.scene->items().size(), objetos);

  // A write that fails half-way (file size limit) leaves the old file.
  testsupport::write_file(dir / "viejo.zr", "{\"viejo\": true}");
  // By default this signal ends the process when a file grows past the limit. Ignored, the write
  // itself returns an error that the program can handle.
  signal(SIGXFSZ, SIG_IGN);
  rlimit antes{};
  getrlimit(RLIMIT_FSIZE, &antes);
  rlimit limite = antes;
  // The soft limit alone is lowered to 4096 bytes, less than this project needs. The hard limit
  // stays, as a process without privileges could not raise it again afterwards.
  limite.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &limite);
  auto [ok, por_que] = w._guardar_json(qs(dir / "viejo.zr"));
  // Lifted before any check, so the limit does not hit files that the checks or the test framework
  // write.
  setrlimit(RLIMIT_FSIZE, &antes);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(app.dialogs->last("critical")->text.startsWith("No se pudo guardar el proyecto:\n"));
  // The old content is intact because it is replaced after a complete write and not written over;
  // the loop below makes sure that the unfinished temporary file is gone too.
  EXPECT_EQ(testsupport::read_file(dir / "viejo.zr"), "{\"viejo\": true}");
  int sobrantes = 0;
  for (auto& e : doctest::fs::directory_iterator(dir.path()))
    if (e.path().filename().string().find(".tmp") != std::string::npos) ++sobrantes;
  EXPECT_EQ(sobrantes, 0);

  // "Guardar como" into a folder that does not exist: the error, and "Guardar"
  // still writes to the project that was open, whose name the caption shows.
  ASSERT_TRUE(w._guardar_json(qs(dir / "abierto.zr")).first);
  w.ruta_proyecto = qs(dir / "abierto.zr");
  // The missing part is the folder, so the write fails before there is any file.
  app.dialogs->file_answers.push_back(qs(dir / "no_existe" / "otro.zr"));
  const size_t errores = app.dialogs->count("critical");
  w.guardar_como();
  EXPECT_EQ(app.dialogs->count("critical"), errores + 1);
  EXPECT_EQ(*w.ruta_proyecto, qs(dir / "abierto.zr"));
  EXPECT_EQ(w.label_proyecto->text(), "abierto.zr");
  // Different content, so that a save to this path can be seen; without it the last check could
  // pass with nothing written.
  testsupport::write_file(dir / "abierto.zr", "{}");
  w.guardar_proyecto();
  EXPECT_EQ(app.dialogs->count("critical"), errores + 1);
  EXPECT_NE(testsupport::read_file(dir / "abierto.zr"), "{}");
}

TEST(Project, StandAloneStartOpensTheProject) {
  testsupport::TempDir dir;
  path zr;
  {
    // Qt allows one application object at a time, and the start tested below makes its own. This
    // one therefore has to end with the block, once the project file is written.
    designertest::QtApp app;
    GeneradorWindow w;
    documento(app, w, dir);
    zr = dir / "curso.zr";
    ASSERT_TRUE(w._guardar_json(qs(zr)).first);
  }
  testsupport::Xvfb x(1280, 900);
  // Lets Qt choose its platform itself, so the start runs on the virtual screen with real windows.
  unsetenv("QT_QPA_PLATFORM");
  // The pointer is kept here as well, so the boxes can still be counted after the program has
  // given its own up.
  auto dialogs = std::make_shared<designer::ScriptedDialogs>();
  designer::set_dialogs(dialogs);
  bool visto = false;
  int objetos = 0;
  // The start blocks until the window closes, so the test's code has to run from inside its event
  // loop. That is also why the hook may hold references to the local variables.
  designer::set_startup_hook([&] {
    auto* poll = new QTimer(qApp);
    // Looks every 20 ms and waits until the window is visible, the splash is gone and a project
    // path is set. Before that the scene could still be half filled.
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
      GeneradorWindow* w = nullptr;
      bool splash = false;
      for (QWidget* t : QApplication::topLevelWidgets()) {
        if (auto* g = qobject_cast<GeneradorWindow*>(t); g && g->isVisible()) w = g;
        if (qobject_cast<designer::ZRSplashCarga*>(t) && t->isVisible()) splash = true;
      }
      if (!w || splash || !w->ruta_proyecto) return;
      // Stopped first, so that the checks run once and not again during the 300 ms before the
      // window closes.
      poll->stop();
      visto = w->tabs->currentIndex() == 1;
      objetos = static_cast<int>(w->scene->items().size());
      // The wait gives the window time to paint before the screenshot. The timer is tied to w, so
      // it does not fire if the window is gone. Closing the window ends the event loop and lets
      // the start return.
      QTimer::singleShot(300, w, [w] {
        testsupport::screenshot("proyecto_autonomo.png");
        w->close();
      });
    });
    poll->start(20);
  });
  EXPECT_TRUE(designer::abrir_zr_por_asociacion(zr.string()));
  // The hook refers to variables of this test, so it must not be left behind for a later start.
  designer::set_startup_hook(nullptr);
  designer::set_dialogs(nullptr);
  EXPECT_TRUE(visto);
  EXPECT_GE(objetos, 6);  // page, five objects and the text inside the box
  // The whole start has to pass without a box, as there is nobody to answer one.
  EXPECT_EQ(dialogs->shown.size(), 0u);
}

TEST(Project, PageLoadsSetTheSceneRectangleAndNewResetsIt) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  // Ghostscript makes a page of 300 by 200 points, a size and orientation other than A4, so the
  // second load has to change the rectangle.
  auto r = testsupport::run({"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-dDEVICEWIDTHPOINTS=300",
                             "-dDEVICEHEIGHTPOINTS=200", "-dFIXEDMEDIA", "-sOutputFile=" + (dir / "chica.pdf").string(),
                             "-c", "showpage"});
  ASSERT_EQ(r.status, 0) << r.err;
  GeneradorWindow w;
  ASSERT_TRUE(w.cargar_pdf_base_directo(qs(dir / "chica.pdf")).first);
  // One scene unit is one PDF point. The half point of tolerance allows for page sizes that are
  // not whole, such as A4 with about 595.3 by 841.9.
  EXPECT_NEAR(w.scene->sceneRect().width(), 300, 0.5);
  app.dialogs->file_answers.push_back(qs(doctest::make_a4_pdf(dir / "a4.pdf")));
  w.cargar_pdf_base();
  EXPECT_NEAR(w.scene->sceneRect().width(), 595, 0.5);
  EXPECT_NEAR(w.scene->sceneRect().height(), 842, 0.5);
  w.nuevo_proyecto();
  EXPECT_EQ(w.scene->sceneRect(), w.scene->itemsBoundingRect());  // follows the items again
}

TEST(Project, OpensOnTheStoredSheet) {
  // Filling the sheet selector makes the first sheet active on the way; the
  // stored active sheet must win afterwards, QR codes merged with its row 1.
  designertest::QtApp app;
  testsupport::TempDir dir;
  const path pdf = doctest::make_a4_pdf(dir / "base.pdf");
  // A sheet with one row. The three sheets hold different names, so the text in the QR code tells
  // which sheet was merged.
  auto hoja = [](const char* nombre) {
    return nlohmann::ordered_json{{"columnas", {"NOMBRE"}}, {"datos", {{{"NOMBRE", nombre}}}}};
  };
  // "Tarde" is in the middle, so neither the first nor the last sheet filled in can pass for it by
  // chance. The loose headers and rows repeat its data.
  nlohmann::ordered_json p = {
      {"pdf_base", pdf.string()},
      {"excel_headers", {"NOMBRE"}},
      {"excel_data", {{{"NOMBRE", "Luis"}}}},
      {"excel_sheets", {{"Mañana", hoja("Ana")}, {"Tarde", hoja("Luis")}, {"Noche", hoja("Eva")}}},
      {"excel_sheet_active", "Tarde"},
      {"ids_hojas", {{"Mañana", "H01"}, {"Tarde", "H02"}, {"Noche", "H03"}}},
      {"images",
       {{{"tipo", "qr"}, {"x", 1}, {"y", 2}, {"width", 120}, {"height", 120}, {"rotation", 0},
         {"qr_template", "«NOMBRE» {id_certificado}"}}}}};
  testsupport::write_file(dir / "d.zr", p.dump());
  GeneradorWindow w;
  doctest::equipar(w);
  w.abrir_proyecto(qs(dir / "d.zr"));
  ASSERT_EQ(app.dialogs->count("critical"), 0u) << app.dialogs->last("critical")->text.toStdString();
  ASSERT_TRUE(w.hoja_excel_actual);
  EXPECT_EQ(*w.hoja_excel_actual, "Tarde");
  EXPECT_EQ(w.combo_hojas_excel->currentText(), "Tarde");
  EXPECT_EQ(w.input_fila->text(), "1");
  designer::QRItem* qr = nullptr;
  for (QGraphicsItem* it : w.scene->items())
    if (auto* q = dynamic_cast<designer::QRItem*>(it)) qr = q;
  ASSERT_TRUE(qr);
  // The sheet is passed by name, so the expected text does not depend on the sheet the window
  // believes is active.
  const QString id = w.generar_id_certificado(0, QString("Tarde"));
  EXPECT_TRUE(id.startsWith("XVKT-H02-")) << id.toStdString();
  // "Luis" with H02 can come from Tarde alone: the first sheet would give "Ana" with H01.
  EXPECT_EQ(qr->imagen(),
            designer::imagen_qr("Luis " + id).convertToFormat(qr->imagen().format()));
}

namespace {

// The page as a certificate shows it: nothing selected, no caret.
QImage pagina(GeneradorWindow& w) {
  w.scene->clearSelection();
  w.scene->setFocusItem(nullptr);
  // The page's own rectangle is the area rendered, so objects or parts of them outside it do not
  // count.
  const QRectF r = w.pixmap_item->sceneBoundingRect();
  QImage img(r.size().toSize(), QImage::Format_ARGB32);
  // A new QImage has undefined pixels; without the fill two equal pages could differ.
  img.fill(Qt::white);
  QPainter p(&img);
  w.scene->render(&p, QRectF(0, 0, img.width(), img.height()), r);
  // The painter has to finish before the image is returned.
  p.end();
  return img;
}

// Opens the saved project `zr` in a new window `vueltas` times, each time
// saving it again: every reopening must show the page `antes` showed. On a
// difference both pages go to the artifacts as NAME_guardado/_reabierto_N.
void reabre_igual(designertest::QtApp& app, const path& dir, path zr, const QImage& antes, const std::string& nombre,
                  int vueltas) {
  for (int vuelta = 1; vuelta <= vueltas; ++vuelta) {
    GeneradorWindow w2;
    doctest::equipar(w2);
    // A new window each round, so nothing can be left over from the one that saved.
    w2.abrir_proyecto(qs(zr));
    ASSERT_EQ(app.dialogs->count("critical"), 0u) << app.dialogs->last("critical")->text.toStdString();
    const QImage despues = pagina(w2);
    // Compared once more for the artifacts, so both pages can be looked at side by side when the
    // check below fails.
    if (despues != antes) {
      antes.save(qs(testsupport::artifacts_dir() / (nombre + "_guardado.png")));
      despues.save(qs(testsupport::artifacts_dir() / (nombre + "_reabierto_" + std::to_string(vuelta) + ".png")));
    }
    EXPECT_TRUE(despues == antes) << nombre << ", vuelta " << vuelta;
    // The next round opens what this one saved. A small shift on each save would add up instead of
    // being hidden by the first file. The name of the case becomes part of the file name, so it
    // must hold no slash.
    zr = dir / (nombre + "_" + std::to_string(vuelta) + ".zr");
    ASSERT_TRUE(w2._guardar_json(qs(zr)).first);
  }
}

// This process's copies (other suites running at the same time make theirs).
std::set<std::string> copias_en_temporal() {
  std::string err;
  std::set<std::string> out;
  // The copies carry the process number in their names, which tells them from those of other
  // processes in the same folder.
  const std::string mias = "varlinde_" + std::to_string(getpid()) + "_";
  for (auto& e : doctest::fs::directory_iterator(platform::private_temp_dir(err)))
    if (e.path().filename().string().rfind(mias, 0) == 0) out.insert(e.path().filename().string());
  return out;
}

// False both for a missing path and for a path that names nothing, so it can be used before and
// after a copy is removed.
bool existe(const std::optional<QString>& ruta) { return ruta && doctest::fs::exists(ruta->toStdString()); }

}  // namespace

TEST(Project, SavedAndReopenedLooksTheSame) {
  // Overlapping objects of every kind at one stacking value, a filled box
  // over a box of merge text, and a new box nobody styled.
  designertest::QtApp app;
  testsupport::TempDir dir;
  GeneradorWindow w;
  doctest::equipar(w);
  ASSERT_TRUE(w.cargar_pdf_base_directo(qs(doctest::make_a4_pdf(dir / "base.pdf"))).first);
  // 40 units apart, so the two rectangles overlap and a change in their order shows in the pixels.
  // The pictures, codes and boxes below overlap in the same way.
  for (auto [color, x] : {std::pair{"#cc0000", 100.0}, {"#0000cc", 140.0}}) {
    auto* s = new designer::ShapeItem("rect");
    s->setPos(x, 60);
    s->brush.setColor(QColor(color));
    w.scene->addItem(s);
  }
  for (auto [color, x] : {std::pair{Qt::green, 100.0}, {Qt::yellow, 130.0}}) {
    QPixmap pic(80, 60);
    pic.fill(color);
    auto* im = new designer::ImageItem(pic, std::nullopt);
    im->setPos(x, 250);
    w.scene->addItem(im);
  }
  for (auto [texto, x] : {std::pair{"uno", 320.0}, {"otro distinto", 360.0}}) {
    auto* q = new designer::QRItem();
    q->setPos(x, 250);
    q->qr_template = texto;
    // Setting the template does not by itself bring the code up to date, so it is drawn here for
    // the page taken below. The texts have no markers, so no workbook is needed.
    q->actualizar_qr(texto);
    w.scene->addItem(q);
  }
  auto* combinado = new designer::TextBoxItem();
  combinado->setPos(80, 450);
  w.scene->addItem(combinado);
  combinado->text_item->setPlainText("Se certifica que «NOMBRE» asistió al curso «CURSO»");
  // This box has markers while no workbook is loaded, so its text has to be shown again just as it
  // stands.
  combinado->aplicar_estilo_cuadro("border");
  auto* tapa = new designer::TextBoxItem();
  tapa->setPos(150, 460);
  w.scene->addItem(tapa);
  tapa->text_item->setPlainText("Encima");
  tapa->aplicar_estilo_cuadro("fill");
  auto* nuevo = new designer::TextBoxItem();
  nuevo->setPos(300, 600);
  w.scene->addItem(nuevo);
  // Taken before the save, so it is the state that both reopenings are measured against.
  const QImage antes = pagina(w);

  // Twice: each save and reopen must give the same page again.
  const path zr = dir / "p0.zr";
  ASSERT_TRUE(w._guardar_json(qs(zr)).first);
  // The boxes are stored topmost first, so the newest one is at index 0. It never had a style set
  // and is stored with the one that matches how it looks.
  EXPECT_EQ(leer_json(zr)["textboxes"][0]["textbox_style"], "border");  // the new box, as it shows
  reabre_igual(app, dir.path(), zr, antes, "p", 2);
}

TEST(Project, AFileThatCannotBeOpenedChangesNothing) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  GeneradorWindow w;
  documento(app, w, dir);
  // Not the first sheet, so a window that was reset or partly reloaded would show "Año" and fail
  // the checks.
  w.combo_hojas_excel->setCurrentText("Tarde");
  ASSERT_TRUE(w._guardar_json(qs(dir / "bueno.zr")).first);
  w.ruta_proyecto = qs(dir / "bueno.zr");
  w.label_proyecto->setText("bueno.zr");
  const auto bueno = leer_json(dir / "bueno.zr");
  // Opening a FIFO for reading blocks until somebody writes to it, so the program has to see what
  // kind of file it is before it opens it.
  ASSERT_EQ(mkfifo((dir / "tubo").c_str(), 0600), 0);
  testsupport::write_file(dir / "vacio.pdf", "");
  // One MiB of the same byte, large enough not to pass for an empty file and without a PDF header.
  const std::string basura(1 << 20, '\x5a');

  // A case gives the page as a path or as embedded data, and the part of the message that names
  // the cause. The device and the FIFO share one cause: neither is a regular file.
  struct Caso {
    const char* nombre;
    std::string pdf_base, pdf_base_data, causa;
  } casos[] = {
      {"sin_pdf", (dir / "no_existe.pdf").string(), "", "no existe el archivo o la carpeta"},
      {"vacio", (dir / "vacio.pdf").string(), "", "el archivo está vacío"},
      {"no_es_pdf", "", QByteArray::fromStdString(basura).toBase64().toStdString(),
       "el archivo está dañado o no es un PDF"},
      {"dev_zero", "/dev/zero", "", "no es un archivo normal"},
      {"fifo", (dir / "tubo").string(), "", "no es un archivo normal"},
  };
  // Taken after the document is built, so what is compared later is what the failed openings add.
  const auto temporales = copias_en_temporal();
  const size_t objetos = w.scene->items().size();
  const auto pdf = w.ruta_pdf_base, excel = w.ruta_excel, hoja = w.hoja_excel_actual;
  alarm(120);  // a hang ends the test instead of blocking the suite
  for (const Caso& c : casos) {
    // Starts from the good project and changes the page alone, so the sheets, objects and workbook
    // in it are valid. None of them may reach the window when the page fails.
    auto j = bueno;
    j["pdf_base"] = c.pdf_base;
    j["pdf_base_data"] = c.pdf_base_data;
    const path f = dir / (std::string(c.nombre) + ".zr");
    testsupport::write_file(f, j.dump());
    const size_t antes = app.dialogs->count("critical");
    w.abrir_proyecto(qs(f));
    ASSERT_EQ(app.dialogs->count("critical"), antes + 1) << c.nombre;
    const std::string texto = app.dialogs->last("critical")->text.toStdString();
    EXPECT_NE(texto.find("No se pudo cargar el PDF base"), std::string::npos) << texto;
    EXPECT_NE(texto.find(c.causa), std::string::npos) << texto;
    // Pieces of the messages that the system and the PDF tools give in English; the user should
    // get the Spanish cause instead.
    for (const char* ingles : {"cannot", "No such", "objects"})
      EXPECT_EQ(texto.find(ingles), std::string::npos) << texto;
    EXPECT_EQ(w.scene->items().size(), objetos) << c.nombre;
    EXPECT_EQ(w.label_proyecto->text(), "bueno.zr");
    EXPECT_EQ(*w.ruta_proyecto, qs(dir / "bueno.zr"));
    EXPECT_EQ(w.ruta_pdf_base, pdf);
    EXPECT_EQ(w.ruta_excel, excel);
    EXPECT_EQ(w.hoja_excel_actual, hoja);
    // The window's own two sheets. The checks here cover data, paths, selector and labels, since a
    // failed opening could leave some of them changed and others not.
    EXPECT_EQ(w.hojas_excel.size(), 2u);
    EXPECT_EQ(w.combo_hojas_excel->currentText(), "Tarde");
    EXPECT_EQ(w.datos_excel().size(), 1u);
    EXPECT_TRUE(w.pdf_cargado);
    EXPECT_EQ(copias_en_temporal(), temporales) << c.nombre;  // nothing left by the attempt
  }

  // A picture whose file is a FIFO or a device opens as the placeholder.
  for (const std::string& ruta : {(dir / "tubo").string(), std::string("/dev/zero")}) {
    auto j = bueno;
    // Picture records carry no "tipo", which is how they are told from the QR codes in the same
    // list.
    for (auto& r : j["images"])
      if (!r.contains("tipo")) {
        // Both embedded forms are emptied, so the path is the one source left.
        r["image_data"] = "";
        r["image_base_data"] = "";
        r["path"] = ruta;
      }
    testsupport::write_file(dir / "imagen.zr", j.dump());
    GeneradorWindow w2;
    w2.abrir_proyecto(qs(dir / "imagen.zr"));
    designer::ImageItem* im = nullptr;
    for (QGraphicsItem* it : w2.scene->items())
      if (auto* i = dynamic_cast<designer::ImageItem*>(it)) im = i;
    ASSERT_TRUE(im) << ruta;
    // 200 by 150 is the size of the placeholder.
    EXPECT_EQ(im->image_base_pixmap.size(), QSize(200, 150)) << ruta;
  }
  // Cancels the pending alarm, which would otherwise end the process during a later test.
  alarm(0);
}

TEST(Project, TemporaryCopiesGoWhenTheDocumentDoes) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  {
    GeneradorWindow w;
    documento(app, w, dir);
    ASSERT_TRUE(w._guardar_json(qs(dir / "a.zr")).first);
  }
  // The paths outlive the window that set them, so the files can be looked for after it is gone.
  std::optional<QString> pdf1, excel1, pdf2, excel2, excel3;
  {
    GeneradorWindow w;
    doctest::equipar(w);
    w.abrir_proyecto(qs(dir / "a.zr"));
    pdf1 = w.ruta_pdf_base;
    excel1 = w.ruta_excel;
    ASSERT_TRUE(existe(pdf1) && existe(excel1));
    // The process number in the name is what the clean-up at start-up uses to see whether the
    // owner still runs.
    EXPECT_NE(pdf1->toStdString().find("varlinde_" + std::to_string(getpid()) + "_"), std::string::npos);
    w.abrir_proyecto(qs(dir / "a.zr"));  // replaced by another document
    pdf2 = w.ruta_pdf_base;
    excel2 = w.ruta_excel;
    // Opening the same project again makes new copies and removes the earlier ones; they are not
    // used a second time.
    EXPECT_FALSE(existe(pdf1));
    EXPECT_FALSE(existe(excel1));
    ASSERT_TRUE(existe(pdf2) && existe(excel2));
    // A base page of the user's own replaces the copy; the workbook copy stays in use.
    app.dialogs->file_answers.push_back(qs(dir / "base.pdf"));
    w.cargar_pdf_base();
    EXPECT_FALSE(existe(pdf2));
    EXPECT_TRUE(existe(excel2));
    // Loading a page removes the copy it replaces. A file the user chose is never the program's to
    // delete.
    EXPECT_TRUE(doctest::fs::exists(dir / "base.pdf"));
    w.nuevo_proyecto();
    // A new project gives up the workbook as well, the last copy this document held.
    EXPECT_FALSE(existe(excel2));
    w.abrir_proyecto(qs(dir / "a.zr"));
    excel3 = w.ruta_excel;
    ASSERT_TRUE(existe(excel3));
  }
  EXPECT_FALSE(existe(excel3));  // the designer closed
}

TEST(Project, SavingEmbedsOnlyWhatReadsAsWhatItClaims) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  const path pdf = doctest::make_a4_pdf(dir / "base.pdf");
  // An ordinary file that can be read but is no workbook: its content must not end up in the
  // project.
  testsupport::write_file(dir / "secreto.txt", "clave privada del usuario");
  ASSERT_EQ(mkfifo((dir / "tubo").c_str(), 0600), 0);
  alarm(120);
  for (const path& excel : {dir / "secreto.txt", dir / "tubo", path("/dev/zero")}) {
    // The project names the workbook by path and embeds no data, so the content could come from
    // that path alone.
    nlohmann::ordered_json p = {{"pdf_base", pdf.string()}, {"excel_path", excel.string()}};
    testsupport::write_file(dir / "d.zr", p.dump());
    GeneradorWindow w;
    doctest::equipar(w);
    w.abrir_proyecto(qs(dir / "d.zr"));
    ASSERT_EQ(app.dialogs->count("critical"), 0u) << app.dialogs->last("critical")->text.toStdString();
    // Counted after opening, so the one warning expected below belongs to the save.
    const size_t avisos = app.dialogs->count("warning");
    ASSERT_TRUE(w._guardar_json(qs(dir / "guardado.zr")).first);
    const auto j = leer_json(dir / "guardado.zr");
    // The data is left out but the path stays as it was, so the reference is not lost. The save as
    // a whole still succeeds.
    EXPECT_EQ(j["excel_file_data"], "") << excel;
    EXPECT_EQ(j["excel_path"], excel.string());
    EXPECT_NE(j["pdf_base_data"], "");  // the real PDF is embedded
    ASSERT_EQ(app.dialogs->count("warning"), avisos + 1) << excel;
    const QString aviso = app.dialogs->last("warning")->text;
    EXPECT_TRUE(aviso.startsWith("El proyecto se guardó sin incluir:\nel libro de Excel \"" + qs(excel) + "\": "))
        << aviso.toStdString();
    // At most one bracket, so the reason stays a single short remark.
    EXPECT_LE(aviso.count('('), 1) << aviso.toStdString();  // no cause inside a cause
  }
  alarm(0);
  // A base page path that names something else than a PDF (the page the
  // window holds came from another path).
  GeneradorWindow w;
  doctest::equipar(w);
  ASSERT_TRUE(w.cargar_pdf_base_directo(qs(pdf)).first);
  w.ruta_pdf_base = qs(dir / "secreto.txt");
  // The page in the window is fine, but the file its path names is no PDF. The save goes through
  // without the page, and the warning names the file and the reason.
  ASSERT_TRUE(w._guardar_json(qs(dir / "sin_pagina.zr")).first);
  const auto j = leer_json(dir / "sin_pagina.zr");
  EXPECT_EQ(j["pdf_base_data"], "");
  EXPECT_EQ(app.dialogs->last("warning")->text,
            "El proyecto se guardó sin incluir:\nel PDF base \"" + qs(dir / "secreto.txt") +
                "\": el archivo está dañado o no es un PDF");
  // One that names nothing any more is named too.
  w.ruta_pdf_base = qs(dir / "borrado.pdf");
  ASSERT_TRUE(w._guardar_json(qs(dir / "sin_pagina.zr")).first);
  EXPECT_EQ(app.dialogs->last("warning")->text, "El proyecto se guardó sin incluir:\nel PDF base \"" +
                                                    qs(dir / "borrado.pdf") + "\": no existe el archivo o la carpeta");
  // A project that embeds its page is not replaced by one that does not.
  const std::string con_pagina = testsupport::read_file(dir / "guardado.zr");
  const size_t errores = app.dialogs->count("critical");
  // The last save in the loop above left guardado.zr with its page embedded. Writing over it now
  // would lose the page, so this save is refused and not just warned about.
  EXPECT_FALSE(w._guardar_json(qs(dir / "guardado.zr")).first);
  ASSERT_EQ(app.dialogs->count("critical"), errores + 1);
  EXPECT_NE(app.dialogs->last("critical")->text.indexOf("no se reemplazó"), -1);
  EXPECT_EQ(testsupport::read_file(dir / "guardado.zr"), con_pagina);
}

TEST(TemporaryCopies, StartUpRemovesOnlyOrphansOlderThanADay) {
  testsupport::TempDir dir;
  const auto ahora = doctest::fs::file_time_type::clock::now();
  // One hour on either side of the limit of a day, both measured from the same instant that is
  // passed to the clean-up.
  const auto viejo = ahora - std::chrono::hours(25), reciente = ahora - std::chrono::hours(23);
  // queda tells whether the file has to be there afterwards. A copy goes when it is older than a
  // day and no running process owns it; a name without a process number is judged by age alone.
  struct Caso {
    const char* nombre;
    doctest::fs::file_time_type cuando;
    bool queda;
  } casos[] = {
      {"varlinde_4242_abcdef.pdf", viejo, true},       // its process still runs
      {"varlinde_999999_abcdef.pdf", viejo, false},    // its process is gone
      {"varlinde_999999_ghijkl.xlsx", reciente, true},  // less than a day old
      {"varlinde_Ab12cD.pdf", viejo, false},           // made before names carried the process
      {"otro_999999_abcdef.pdf", viejo, true},          // not a copy of ours
  };
  for (const Caso& c : casos) {
    testsupport::write_file(dir / c.nombre, "x");
    // Set after the content, because writing gives the file the current time.
    doctest::fs::last_write_time(dir / c.nombre, c.cuando);
  }
  // The folder, the time and the check for running processes are passed in. The result thus
  // depends neither on the real temporary folder nor on which process numbers are in use: here
  // 4242 alone counts as running.
  const int borradas =
      designer::limpiar_copias_huerfanas(dir.path(), ahora, [](pid_t pid) { return pid == 4242; });
  EXPECT_EQ(borradas, 2);
  for (const Caso& c : casos) EXPECT_EQ(doctest::fs::exists(dir / c.nombre), c.queda) << c.nombre;
}

TEST(Project, GuardarKeepsTheModeAndRefusesAReadOnlyProject) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  GeneradorWindow w;
  doctest::equipar(w);
  ASSERT_TRUE(w.cargar_pdf_base_directo(qs(doctest::make_a4_pdf(dir / "base.pdf"))).first);
  const path zr = dir / "p.zr";
  // Keeps the nine permission bits, so that a set-user or sticky bit would not disturb the
  // comparison.
  auto modo = [&] { return static_cast<unsigned>(doctest::fs::status(zr).permissions()) & 0777u; };
  // Under this mask a new file gets 0600. The old mask is put back right after the first save, so
  // a later save that made its file afresh would give other bits.
  const mode_t antes = ::umask(077);
  ASSERT_TRUE(w._guardar_json(qs(zr)).first);
  ::umask(antes);
  EXPECT_EQ(modo(), 0600u);
  w.ruta_proyecto = qs(zr);
  w.guardar_proyecto();
  // The mode comes from the existing file, not from the mask in force now.
  EXPECT_EQ(modo(), 0600u);
  ::chmod(zr.c_str(), 0640);
  w.guardar_proyecto();
  // The same holds for a mode changed from outside between two saves.
  EXPECT_EQ(modo(), 0640u);

  // Root may write anything: the permission check's answer is injected.
  const std::string guardado = testsupport::read_file(zr);
  // The hook answers for the access step with EACCES and lets the others through, so the save
  // stops at the permission check.
  platform::fault_injection::set_hook([](platform::fault_injection::Step s, const doctest::fs::path&) {
    return s == platform::fault_injection::Step::access ? EACCES : 0;
  });
  w.guardar_proyecto();
  // Removed before the checks, since the hook would also affect later saves in this process.
  platform::fault_injection::set_hook({});
  ASSERT_TRUE(app.dialogs->last("critical"));
  EXPECT_EQ(app.dialogs->last("critical")->text, "No se pudo guardar el proyecto:\nNo se pudo guardar el archivo \"" +
                                                      qs(zr) + "\": el archivo es de solo lectura");
  EXPECT_EQ(testsupport::read_file(zr), guardado);
}

namespace {

// The box joins the scene before its text and style are set, as a box made in the window would.
designer::TextBoxItem* caja(GeneradorWindow& w, QPointF en, const QString& texto, const char* estilo) {
  auto* t = new designer::TextBoxItem();
  t->setPos(en);
  w.scene->addItem(t);
  t->text_item->setPlainText(texto);
  t->aplicar_estilo_cuadro(estilo);
  return t;
}

designer::ShapeItem* forma(GeneradorWindow& w, QPointF en, const char* color) {
  auto* s = new designer::ShapeItem("rect");
  s->setPos(en);
  s->brush.setColor(QColor(color));
  w.scene->addItem(s);
  return s;
}

// Runs a colour command on the object with the colour as the dialog's answer.
void colorear(designertest::QtApp& app, GeneradorWindow& w, QGraphicsItem* item, QColor color, bool borde) {
  // The colour commands act on the selection, so it must hold this one object.
  w.scene->clearSelection();
  item->setSelected(true);
  // Queued before the command, which asks for the colour as soon as it runs.
  app.dialogs->color_answers.push_back(color);
  if (borde) w.cambiar_color_borde();
  else w.cambiar_color_relleno();
}

}  // namespace

TEST(Project, WhatIsBuiltReopensPixelForPixel) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  const path pdf = doctest::make_a4_pdf(dir / "base.pdf");
  // Each case builds its objects in a new window. The order in which they are added decides which
  // lies on top, and the pixels show whether the project keeps it.
  struct Caso {
    const char* nombre;
    std::function<void(GeneradorWindow&)> construir;
  } casos[] = {
      {"cuadro con color de relleno",
       [&](GeneradorWindow& w) { colorear(app, w, caja(w, {80, 100}, "Relleno", "border"), QColor("#ffcc00"), false); }},
      {"cuadro transparente con color de borde",
       [&](GeneradorWindow& w) {
         // A border colour on a box whose style shows no border: whatever the command makes of the
         // style has to come back too.
         colorear(app, w, caja(w, {80, 100}, "Borde", "transparent"), QColor("#0044cc"), true);
       }},
      {"forma sobre un cuadro",
       [&](GeneradorWindow& w) {
         // The box goes in first and the shape covers part of it. Boxes, shapes and pictures are
         // stored in separate lists, so the order between kinds has to be stored as well.
         caja(w, {80, 100}, "Debajo de la forma", "original");
         forma(w, {120, 110}, "#cc0000");
       }},
      {"cuadro bajo una imagen",
       [&](GeneradorWindow& w) {
         caja(w, {80, 100}, "Debajo de la imagen", "fill");
         QPixmap pic(80, 60);
         pic.fill(Qt::green);
         auto* im = new designer::ImageItem(pic, std::nullopt);
         im->setPos(100, 105);
         w.scene->addItem(im);
       }},
      {"QR sobre una forma",
       [&](GeneradorWindow& w) {
         forma(w, {100, 300}, "#0000cc");
         auto* q = new designer::QRItem();
         q->setPos(150, 320);
         q->qr_template = "encima";
         q->actualizar_qr("encima");
         w.scene->addItem(q);
       }},
      {"cuadro de ID",
       [&](GeneradorWindow& w) {
         w.accion_id_certificado();
         // The insert leaves its text selected; the page is looked at without that.
         auto* t = dynamic_cast<designer::TextBoxItem*>(w.scene->selectedItems().value(0));
         // value(0) gives null on an empty selection, and the cast passes null on. The ASSERT
         // leaves this lambda alone, and the test goes on with the page as it is.
         ASSERT_TRUE(t);
         QTextCursor c = t->text_item->textCursor();
         // The item has a copy of this cursor, so the cleared one is set back in the next line.
         c.clearSelection();
         t->text_item->setTextCursor(c);
       }},
  };
  for (const Caso& c : casos) {
    GeneradorWindow w;
    doctest::equipar(w);
    ASSERT_TRUE(w.cargar_pdf_base_directo(qs(pdf)).first);
    c.construir(w);
    const QImage antes = pagina(w);
    // The same name for all cases, so each one overwrites the file of the one before; the reopened
    // versions carry the case's name.
    const path zr = dir / "v0.zr";
    ASSERT_TRUE(w._guardar_json(qs(zr)).first) << c.nombre;
    reabre_igual(app, dir.path(), zr, antes, c.nombre, 3);
  }
}

TEST(Project, ResavingKeepsEveryEmbeddedWorkbook) {
  // Bytes the project holds go back into it whatever their format; the
  // warning never names a temporary copy.
  designertest::QtApp app;
  testsupport::TempDir dir;
  const path pdf = doctest::make_a4_pdf(dir / "base.pdf");
  // Starts with the ZIP signature but holds no workbook, so a check of the content before
  // embedding would reject it.
  const std::string ods = "PK\x03\x04 una hoja de OpenDocument que este programa no lee";
  const std::string csv = "NOMBRE;CURSO\r\nAna;Taller\r\n";
  // The paths name no file here, so the bytes in the project are the one place to get the workbook
  // from.
  for (const auto& [nombre, bytes] : {std::pair{"/datos/libro.ods", ods}, {"/datos/libro.csv", csv}}) {
    nlohmann::ordered_json p = {
        {"pdf_base", pdf.string()},
        {"excel_path", nombre},
        {"excel_file_data", QByteArray::fromStdString(bytes).toBase64().toStdString()},
        {"excel_sheets", {{"H", {{"columnas", {"NOMBRE"}}, {"datos", {{{"NOMBRE", "Ana"}}}}}}}},
        {"excel_sheet_active", "H"}};
    testsupport::write_file(dir / "d.zr", p.dump());
    // Counted before the first opening: neither save may add a warning, though neither file reads
    // as an Excel workbook.
    const size_t avisos = app.dialogs->count("warning");
    {
      GeneradorWindow w;
      doctest::equipar(w);
      w.abrir_proyecto(qs(dir / "d.zr"));
      ASSERT_EQ(app.dialogs->count("critical"), 0u) << app.dialogs->last("critical")->text.toStdString();
      // Opened and saved over its own source, so bytes lost in this step would be lost for good.
      w.guardar_proyecto();  // over the file it came from
    }
    // Again from the saved file, once the designer that made the copies is gone.
    GeneradorWindow w;
    doctest::equipar(w);
    w.abrir_proyecto(qs(dir / "d.zr"));
    ASSERT_TRUE(w._guardar_json(qs(dir / "e.zr")).first);
    EXPECT_EQ(app.dialogs->count("warning"), avisos) << nombre;
    for (const char* f : {"d.zr", "e.zr"}) {
      const auto j = leer_json(dir / f);
      // Compared after decoding, as it is the bytes that matter. d.zr went through one save and
      // e.zr through two.
      EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(j["excel_file_data"].get<std::string>())).toStdString(),
                bytes)
          << nombre << " " << f;
    }
  }
}

TEST(Project, SavingAfterTheFilesWentKeepsWhatWasLoaded) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  const path pdf = doctest::make_a4_pdf(dir / "base.pdf");
  const path xlsx = doctest::make_workbook(dir / "libro.xlsx", kLibro);
  // Read while the files still exist, to compare with what the project holds after they are gone.
  const std::string bytes_pdf = testsupport::read_file(pdf), bytes_xlsx = testsupport::read_file(xlsx);
  GeneradorWindow w;
  doctest::equipar(w);
  app.dialogs->file_answers.push_back(qs(pdf));
  w.cargar_pdf_base();
  app.dialogs->file_answers.push_back(qs(xlsx));
  w.cargar_excel();
  // One file is deleted and the other renamed, so neither path can be read at the time of the
  // save. The bytes have to come from what the window kept when it loaded them.
  doctest::fs::remove(pdf);
  doctest::fs::rename(xlsx, dir / "movido.xlsx");
  const size_t avisos = app.dialogs->count("warning");
  ASSERT_TRUE(w._guardar_json(qs(dir / "p.zr")).first);
  EXPECT_EQ(app.dialogs->count("warning"), avisos);
  const auto j = leer_json(dir / "p.zr");
  // The path is saved as the user chose it, though it no longer names a file.
  EXPECT_EQ(j["pdf_base"], pdf.string());
  EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(j["pdf_base_data"].get<std::string>())).toStdString(),
            bytes_pdf);
  EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(j["excel_file_data"].get<std::string>())).toStdString(),
            bytes_xlsx);
  GeneradorWindow w2;
  doctest::equipar(w2);
  w2.abrir_proyecto(qs(dir / "p.zr"));
  EXPECT_EQ(app.dialogs->count("critical"), 0u);
  // The page opens from the embedded bytes, as there is no file at its path.
  EXPECT_TRUE(w2.pdf_cargado);

  // Where the bytes cannot be included, the warning comes before the old
  // file is replaced.
  w.ruta_pdf_base = qs(dir / "otro.pdf");
  testsupport::write_file(dir / "viejo.zr", "{}");
  std::string al_avisar;
  // Runs while the box is up and reads the file at that moment, which shows the order of warning
  // and writing; a check after the save could not.
  app.dialogs->on_dialog = [&](const designer::ScriptedDialogs::Shown& s) {
    if (s.kind == "warning") al_avisar = testsupport::read_file(dir / "viejo.zr");
  };
  ASSERT_TRUE(w._guardar_json(qs(dir / "viejo.zr")).first);
  // The callback refers to al_avisar, so it is taken off once the save is done.
  app.dialogs->on_dialog = nullptr;
  EXPECT_EQ(al_avisar, "{}");
  EXPECT_TRUE(app.dialogs->last("warning")->text.startsWith("El proyecto se guardó sin incluir:\nel PDF base \"" +
                                                            qs(dir / "otro.pdf") + "\""));
}

TEST(Project, ReopensOnTheRowItWasSavedOn) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  GeneradorWindow w;
  doctest::equipar(w);
  ASSERT_TRUE(w.cargar_pdf_base_directo(qs(doctest::make_a4_pdf(dir / "base.pdf"))).first);
  app.dialogs->file_answers.push_back(qs(doctest::make_workbook(dir / "libro.xlsx", R"(
ws = wb.active
ws.append(["NOMBRE"])
for n in ["Ana", "Beto", "Caro", "Dani"]: ws.append([n])
)")));
  w.cargar_excel();
  auto* box = caja(w, {60, 80}, "«NOMBRE»", "border");
  // Set while the box still shows its markers. After the merge the shown text holds a name, which
  // would be useless as a template.
  box->template_html = box->text_item->toHtml();
  auto* qr = new designer::QRItem();
  qr->setPos(300, 300);
  qr->qr_template = "«NOMBRE»";
  w.scene->addItem(qr);
  // The preview goes on before the moves, so the box and the QR code follow each step.
  w.toggle_visualizacion();
  w.ir_fila_siguiente();
  w.ir_fila_siguiente();
  // Two steps from index 0 lead to index 2, the third name. ASSERT, because the page taken next
  // would otherwise stand for the wrong row.
  ASSERT_EQ(box->text_item->toPlainText(), "Caro");
  const QImage antes = pagina(w);
  ASSERT_TRUE(w._guardar_json(qs(dir / "p.zr")).first);
  GeneradorWindow w2;
  doctest::equipar(w2);
  w2.abrir_proyecto(qs(dir / "p.zr"));
  // The stored row wins over the first one that loading a sheet would give. The index is 2 and the
  // field shows 3.
  EXPECT_EQ(w2.fila_actual, 2);
  EXPECT_EQ(w2.input_fila->text(), "3");
  EXPECT_TRUE(pagina(w2) == antes);
}

TEST(Project, PicturesThatDecodeHugeAreCountedTogether) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  GeneradorWindow w;
  documento(app, w, dir);
  ASSERT_TRUE(w._guardar_json(qs(dir / "bueno.zr")).first);
  // 5,500 × 5,500 pixels in a few kilobytes of PNG, each under the decoder's own limit.
  QImage negro(5500, 5500, QImage::Format_Mono);
  negro.fill(0);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(negro.save(&buffer, "PNG"));
  const std::string datos = png.toBase64().toStdString();
  // One picture alone has to open and 40 have to be refused. At four bytes a pixel, 5,500 × 5,500
  // comes to 121 MB, and 40 of them to about 4.8 GB, though none is too large by itself.
  for (int copias : {1, 40}) {
    auto j = leer_json(dir / "bueno.zr");
    nlohmann::ordered_json imagen;
    for (auto& r : j["images"])
      if (!r.contains("tipo")) imagen = r;
    // Both members get the large picture, so it is decoded whichever of them is read.
    imagen["image_data"] = imagen["image_base_data"] = datos;
    // The copies would otherwise all claim the one place in the stacking order that the original
    // has.
    imagen.erase("stack_order");
    for (int i = 0; i < copias; ++i) j["images"].push_back(imagen);
    const path zr = dir / ("imagenes_" + std::to_string(copias) + ".zr");
    testsupport::write_file(zr, j.dump());
    // Runs in a child with limits on time and memory, so a failure to refuse ends the child and
    // not the whole suite.
    auto r = testsupport::in_child(
        [&] {
          GeneradorWindow w2;
          doctest::equipar(w2);
          w2.abrir_proyecto(qs(zr));
          const bool rechazado = app.dialogs->count("critical") == 1 &&
                                 app.dialogs->last("critical")->text.contains("demasiado grandes para abrirlas");
          // Success needs both halves to fit the case: with 40 copies the refusal and no page
          // loaded, with one copy no refusal and the page there.
          return rechazado == (copias > 1) && w2.pdf_cargado == (copias == 1) ? 0 : 1;
        },
        120, 2ull << 30);
    EXPECT_EQ(r.status, 0) << copias << " imágenes, " << r.peak_kb / 1024 << " MB";
  }
}

TEST(Project, ABoxTextNamingFilesReadsNone) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  GeneradorWindow w;
  documento(app, w, dir);
  ASSERT_TRUE(w._guardar_json(qs(dir / "bueno.zr")).first);
  ASSERT_EQ(mkfifo((dir / "tubo.png").c_str(), 0600), 0);
  // The device never ends and the FIFO blocks, so reading either would show as a timeout or as
  // growing memory.
  for (const std::string& ruta : {std::string("/dev/zero"), (dir / "tubo.png").string()}) {
    auto j = leer_json(dir / "bueno.zr");
    // Two ways for HTML to name a file: a picture and a style sheet. The picture has a fixed size,
    // so its layout does not need the file.
    j["textboxes"][0]["text"] = "<p><img src=\"" + ruta + "\" width=\"50\" height=\"50\">Hola</p>" +
                                "<link rel=\"stylesheet\" href=\"" + ruta + "\">";
    testsupport::write_file(dir / "cuadro.zr", j.dump());
    auto r = testsupport::in_child(
        [&] {
          GeneradorWindow w2;
          doctest::equipar(w2);
          w2.abrir_proyecto(qs(dir / "cuadro.zr"));
          QImage img(600, 850, QImage::Format_ARGB32);
          QPainter p(&img);
          // A text document may fetch its pictures as late as when it is drawn, so opening the
          // project would not be enough to show that nothing is read.
          w2.scene->render(&p);
          p.end();
          // The project still has to open normally: the names are ignored, and the file is not
          // refused because of them.
          return app.dialogs->count("critical") == 0 && w2.pdf_cargado ? 0 : 1;
        },
        30, 1ull << 30);
    EXPECT_EQ(r.status, 0) << ruta << ", " << r.peak_kb / 1024 << " MB";
  }
}
