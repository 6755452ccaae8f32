// Designer editing: ribbon pages and icons, shortcuts, insert tools, object
// commands and the floating text-box panel.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFontComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QSvgRenderer>
#include <QTest>
#include <QTextCursor>

#include "designer/canvas/image_item.h"
#include "designer/canvas/image_routines.h"
#include "designer/canvas/qr_item.h"
#include "designer/canvas/shape_item.h"
#include "designer/canvas/text_box_item.h"
#include "designer/window/font_combo_delegate.h"
#include "designer/window/generador_window.h"
#include "qt_env.h"
#include "support/support.h"

using namespace designer;

namespace {

// File names that the icon test below looks up in the assets folder of the source tree. The list
// is kept by hand, so an icon missing from it goes unchecked, and one renamed on disk must be
// renamed here too.
const char* kIcons[] = {"mantener_formato.svg",   "combinar_formato.svg",  "mantener_solo_texto.svg",
                        "cuadro_texto.svg",       "formas.svg",            "imagen.svg",
                        "id_certificado.svg",     "codigo_qr.svg",         "borde.svg",
                        "relleno.svg",            "alinear_izquierda.svg", "alinear_centro.svg",
                        "alinear_derecha.svg",    "alinear_justificar.svg", "vinetas.svg",
                        "numeracion.svg",         "interlineado.svg",      "cargar_datos_excel.svg",
                        "combinar_campos.svg",    "visualizar.svg",        "generar_certificados.svg",
                        "reporte.svg",            "mostrar_cuadricula.svg", "mostrar_reglas.svg",
                        "ajustar_cuadricula.svg", "bloquear_objetos.svg"};

// A designer window on screen with a 612 x 792 page, on the "Herramientas" tab.
struct Desk {
  // Declared before the window on purpose: members are built in this order and destroyed in
  // reverse, and a widget needs a live application around it at both ends.
  designertest::QtApp app;
  GeneradorWindow w;
  explicit Desk(bool page = true) {
    if (page) {
      // A blank pixmap stands for the base page, so no PDF is read. The item and the pdf_cargado
      // flag are set together, since the tests treat them as one state: with Desk(false) neither
      // is set and the inserts that need a page refuse.
      w.pixmap_item = w.scene->addPixmap(QPixmap(612, 792));
      w.pdf_cargado = true;
    }
    w.tabs->setCurrentIndex(1);
    // A fixed size keeps the viewport points that the tests click, such as (300, 200) and (500,
    // 300), inside the view.
    w.resize(1300, 800);
    w.show();
    w.activateWindow();
    (void)QTest::qWaitForWindowActive(&w);  // without a window manager activation may not come
  }
  // The body of a destructor runs before the members go, so the window is hidden while it and the
  // application are still whole.
  ~Desk() { w.hide(); }
  std::shared_ptr<ScriptedDialogs>& dlg() { return app.dialogs; }
  // Collects the objects of kind T that are in the scene right now. The cast also accepts
  // subclasses, so all<ResizableGraphicsItem>() returns shapes, boxes, images and QR codes
  // together but not the page pixmap. An object taken out by a delete or an undo is no longer
  // counted, which is how the tests observe those commands.
  template <class T>
  std::vector<T*> all() {
    std::vector<T*> out;
    for (QGraphicsItem* i : w.scene->items())
      if (auto* t = dynamic_cast<T*>(i)) out.push_back(t);
    return out;
  }
  // Scene point under the middle of the viewport, where new text boxes and images are expected. It
  // depends on the current scroll and zoom, so it has to be read while the view is still as it was
  // at the insertion.
  QPointF centre() const { return w.view->mapToScene(w.view->viewport()->rect().center()); }
};

}  // namespace

// A valid SVG can still draw nothing if it relies on features the renderer does not support, so
// each icon is also painted and its visible pixels counted.
TEST(DesignerEditing, EveryIconRendersThroughQtSvg) {
  designertest::QtApp app;
  for (const char* name : kIcons) {
    const QString path = QString::fromStdString(
        (std::filesystem::path(VARLINDE_SOURCE_DIR) / "assets" / name).string());
    QSvgRenderer r(path);
    ASSERT_TRUE(r.isValid()) << name;
    EXPECT_EQ(r.viewBox(), QRect(0, 0, 24, 24)) << name;
    // Twice the 24-unit view box, so one icon unit covers 2 x 2 pixels. The image starts with
    // undefined contents and must be filled with transparency before pixels can be counted.
    QImage img(48, 48, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    r.render(&p);
    p.end();
    int ink = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) ink += qAlpha(img.pixel(x, y)) > 0;
    // More than 40 of the 2304 pixels must be at least partly opaque: low enough for thin line
    // icons, yet a blank or nearly blank rendering fails.
    EXPECT_GT(ink, 40) << name;
  }
}

// Pins the ribbon as it stands right after construction, without a page. The exact sizes, counts
// and texts are deliberate: adding a control or a caption means updating the numbers here.
TEST(DesignerEditing, RibbonPagesAtStart) {
  Desk d(false);
  GeneradorWindow& w = d.w;
  // Nothing ran while building: no dialog, no state touched.
  EXPECT_TRUE(d.dlg()->shown.empty());
  EXPECT_FALSE(w.visualizando_datos);
  EXPECT_FALSE(w.shape_insert_mode);
  EXPECT_EQ(w.input_fila->text(), "1");
  EXPECT_EQ(w.combo_hojas_excel->count(), 0);
  EXPECT_EQ(w.progress_generacion->value(), 0);
  EXPECT_FALSE(w.progress_generacion->isTextVisible());
  EXPECT_EQ(w.label_estado_generacion->text(), "");
  EXPECT_FALSE(w.btn_color_borde->isEnabled());
  EXPECT_FALSE(w.btn_color_relleno->isEnabled());
  for (QToolButton* b : {w.btn_mostrar_cuadricula, w.btn_mostrar_reglas, w.btn_ajustar_cuadricula, w.btn_bloquear_objetos}) {
    EXPECT_TRUE(b->isCheckable());
    EXPECT_FALSE(b->isChecked());
  }
  EXPECT_FALSE(w.btn_visualizar->isCheckable());

  QStringList sizes;
  for (int i = 0; i < w.combo_size->count(); ++i) sizes << w.combo_size->itemText(i);
  EXPECT_EQ(sizes, QString("8 9 10 11 12 14 16 18 20 22 24 26 28 36 48 72").split(' '));
  // A combo box selects its first entry when it is filled, so the order of the list also decides
  // the starting size.
  EXPECT_EQ(w.combo_size->currentText(), "8");
  EXPECT_FALSE(w.combo_size->isEditable());

  // Sizes and tooltips of a sample of controls.
  EXPECT_EQ(w.btn_insertar_formas->size(), QSize(28, 28));
  EXPECT_EQ(w.btn_insertar_formas->iconSize(), QSize(25, 25));
  EXPECT_EQ(w.btn_mostrar_reglas->iconSize(), QSize(22, 22));
  EXPECT_EQ(w.btn_conservar_texto->iconSize(), QSize(30, 30));
  EXPECT_EQ(w.btn_fila_anterior->size(), QSize(34, 34));
  EXPECT_EQ(w.btn_pausar->size(), QSize(24, 24));
  EXPECT_EQ(w.combo_fuente->width(), 150);
  EXPECT_EQ(w.progress_generacion->size(), QSize(140, 22));
  EXPECT_EQ(w.ribbon_tooltips.value(w.btn_insertar_qr).first, QString::fromUtf8("Código QR"));
  EXPECT_EQ(w.ribbon_tooltips.value(w.combo_size).first, QString::fromUtf8("Tamaño de fuente"));
  EXPECT_FALSE(w.ribbon_tooltips.contains(w.btn_conservar_texto));
  EXPECT_FALSE(w.ribbon_tooltips.contains(w.combo_hojas_excel));
  // Controls without an entry, such as the two checked above, are left out of this count. A new
  // control that gets a tooltip raises it.
  EXPECT_EQ(w.ribbon_tooltips.size(), 34);
  // The native tooltip has to stay empty, or Qt would show its own next to the one kept in
  // ribbon_tooltips. The cast relies on the keys all being widgets.
  for (QObject* o : w.ribbon_tooltips.keys()) EXPECT_EQ(static_cast<QWidget*>(o)->toolTip(), "");

  // Group captions left to right.
  QStringList captions;
  // Captions are recognised only by their exact style string, so changing that string in the
  // window empties this list. The order is that of the object tree, that is, of creation, not of
  // measured positions.
  for (QLabel* l : w.ribbon_stack->widget(1)->findChildren<QLabel*>())
    if (l->styleSheet() == "font-size: 10px; color: gray;") captions << l->text();
  EXPECT_EQ(captions, QString::fromUtf8("Portapapeles|Insertar|Fuente|Párrafo|Transferencia de datos|Vista|Progreso").split('|'));
}

// Sends real key presses to the window and follows the number of shapes in the scene, which makes
// each step depend on the one before it: 1, then 2 after duplicating, 1 after undo, 2 after redo,
// 1 after Delete.
TEST(DesignerEditing, ShortcutsReachTheirHandlers) {
  Desk d;
  GeneradorWindow& w = d.w;
  QStringList texts;
  for (QAction* a : w.actions()) texts << a->text();
  for (const char* t : {"guardar", "abrir", "nuevo", "eliminar", "eliminar_backspace", "duplicar", "deshacer", "rehacer"})
    EXPECT_TRUE(texts.contains(t)) << t;
  // Checks relative order only: exactly one action sits between these two, wherever the group
  // starts in the window's list.
  EXPECT_EQ(texts.indexOf("guardar"), texts.indexOf("nuevo") - 2);

  QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);  // cancelled: nothing changes
  EXPECT_EQ(d.dlg()->last("open_file")->title, "Abrir proyecto");
  EXPECT_TRUE(w.pdf_cargado);

  auto* shape = new ShapeItem("rect");
  shape->setPos(100, 100);
  w.scene->addItem(shape);
  shape->setSelected(true);
  // The copy arrives unselected and the source stays selected, so the Delete further down removes
  // the source alone and leaves the copy.
  QTest::keyClick(&w, Qt::Key_D, Qt::ControlModifier);
  ASSERT_EQ(d.all<ShapeItem>().size(), 2u);
  QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(d.all<ShapeItem>().size(), 1u);
  QTest::keyClick(&w, Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(d.all<ShapeItem>().size(), 2u);
  QTest::keyClick(&w, Qt::Key_Delete);
  EXPECT_EQ(d.all<ShapeItem>().size(), 1u);  // the selected source went
  w.undo_stack->undo();
  // Selected again explicitly, so that Backspace has a target whatever the undo did to the
  // selection. It then takes the count from 2 back to 1, just as Delete did.
  shape->setSelected(true);
  QTest::keyClick(&w, Qt::Key_Backspace);
  EXPECT_EQ(d.all<ShapeItem>().size(), 1u);
  QTest::keyClick(&w, Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(d.all<ShapeItem>().empty());
  EXPECT_FALSE(w.pdf_cargado);
  QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);  // no page to save
  EXPECT_EQ(d.dlg()->last("warning")->text, "Debe cargar un PDF base.");
}

// Delete and Backspace are window shortcuts for removing objects, but while a text has the focus
// they must edit it instead. Ctrl+D is not a text key here and still duplicates the box.
TEST(DesignerEditing, EditingTextKeepsDeleteAndBackspaceForTheText) {
  Desk d;
  GeneradorWindow& w = d.w;
  w.accion_cuadro_texto();
  auto boxes = d.all<TextBoxItem>();
  ASSERT_EQ(boxes.size(), 1u);
  TextBoxItem* box = boxes[0];
  box->text_item->setPlainText("abcd");
  box->text_item->setFocus();
  QTextCursor c = box->text_item->textCursor();
  // The cursor stands between "b" and "c". Backspace removes "b", leaving "acd" with the cursor
  // after "a"; Delete then removes "c", leaving "ad". Each key thus takes a different letter, so a
  // lost or doubled key shows in the result.
  c.setPosition(2);
  box->text_item->setTextCursor(c);
  QTest::keyClick(w.view->viewport(), Qt::Key_Backspace);
  QTest::keyClick(w.view->viewport(), Qt::Key_Delete);
  EXPECT_EQ(box->text_item->toPlainText(), "ad");
  EXPECT_EQ(box->scene(), w.scene);
  // Neither inserting the box nor typing in it pushes a command, so any entry here would mean that
  // one of the keys reached the object delete.
  EXPECT_EQ(w.undo_stack->count(), 0);
  QTest::keyClick(w.view->viewport(), Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(d.all<TextBoxItem>().size(), 2u);
}

TEST(DesignerEditing, InsertsRefuseWithoutAPage) {
  Desk d(false);
  GeneradorWindow& w = d.w;
  w.accion_cuadro_texto();
  w.accion_imagen();
  w.accion_id_certificado();
  w.accion_codigo_qr();
  // Four inserts but three dialogs: the text box and the image warn, the identifier informs, and
  // the QR code refuses without a message.
  ASSERT_EQ(d.dlg()->shown.size(), 3u);
  EXPECT_EQ(d.dlg()->shown[0].kind, "warning");
  EXPECT_EQ(d.dlg()->shown[0].title, "Advertencia");
  EXPECT_EQ(d.dlg()->shown[0].text, "Debe cargar un PDF base.");
  EXPECT_EQ(d.dlg()->shown[1].text, "Debe cargar un PDF base.");
  EXPECT_EQ(d.dlg()->shown[2].kind, "information");
  EXPECT_EQ(d.dlg()->shown[2].title, QString::fromUtf8("Información"));
  EXPECT_EQ(d.dlg()->shown[2].text, QString::fromUtf8("Debe cargar un PDF base antes de insertar un ID."));
  EXPECT_TRUE(d.all<ResizableGraphicsItem>().empty());

  // A shape needs no page; the press that places it goes nowhere else.
  d.dlg()->menu_answers = {QString::fromUtf8("Círculo")};
  w.accion_formas();
  // A second choice replaces the pending one, so "line" and not the circle is what the next click
  // places.
  d.dlg()->menu_answers = {QString::fromUtf8("Línea")};
  w.accion_formas();
  ASSERT_EQ(d.dlg()->menus_shown.size(), 2u);
  EXPECT_EQ(d.dlg()->menus_shown[0],
            QString::fromUtf8("Rectángulo|Rectángulo redondo|Círculo|Triángulo|Línea").split('|'));
  w.accion_formas();  // closed without a choice: still pending
  ASSERT_EQ(w.shape_insert_mode, QString("line"));
  const QPoint at(300, 200);
  QTest::mouseClick(w.view->viewport(), Qt::LeftButton, {}, at);
  auto shapes = d.all<ShapeItem>();
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0]->shape_type, "line");
  // The click is given in viewport pixels and the shape must land on the scene point under it. No
  // page is loaded, so nothing clamps the position.
  EXPECT_EQ(shapes[0]->pos(), w.view->mapToScene(at));
  EXPECT_FALSE(shapes[0]->isSelected());
  // One choice places one shape: the mode is cleared by the placement, and the second click below
  // adds nothing.
  EXPECT_FALSE(w.shape_insert_mode);
  QTest::mouseClick(w.view->viewport(), Qt::LeftButton, {}, QPoint(500, 300));
  EXPECT_EQ(d.all<ShapeItem>().size(), 1u);
}

// Runs each insert on a loaded page and checks position, starting size and selection. None of them
// is undoable: the stack is still empty at the end.
TEST(DesignerEditing, InsertsPlaceTheirObjects) {
  Desk d;
  GeneradorWindow& w = d.w;
  testsupport::TempDir dir;
  // Selected beforehand to show that inserting a text box adds to the selection instead of
  // replacing it.
  auto* shape = new ShapeItem("rect");
  w.scene->addItem(shape);
  shape->setSelected(true);

  w.accion_cuadro_texto();
  auto boxes = d.all<TextBoxItem>();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->pos(), d.centre());
  EXPECT_TRUE(boxes[0]->isSelected());
  EXPECT_TRUE(shape->isSelected());  // added to the selection
  EXPECT_EQ(w.undo_stack->count(), 0);

  // Image: a cancelled dialog, a file that is no image, then a real one.
  w.accion_imagen();
  const auto junk = dir / "nada.png";
  // Plain text under a .png name gets past the dialog's name filter, so the refusal has to come
  // from decoding the file.
  testsupport::write_file(junk, "no soy una imagen");
  d.dlg()->file_answers = {QString::fromStdString(junk.string())};
  w.accion_imagen();
  EXPECT_EQ(d.dlg()->last("warning")->text, "No se pudo cargar la imagen seleccionada.");
  // Ten times as wide as it is high, so the 220 x 150 rectangle expected below shows that the
  // starting size is fixed and ignores the picture's proportions.
  QImage wide(1000, 100, QImage::Format_RGB32);
  wide.fill(Qt::darkGreen);
  const auto png = dir / "logo.png";
  ASSERT_TRUE(wide.save(QString::fromStdString(png.string())));
  d.dlg()->file_answers = {QString::fromStdString(png.string())};
  w.accion_imagen();
  EXPECT_EQ(d.dlg()->last("open_file")->title, "Seleccionar imagen");
  EXPECT_EQ(d.dlg()->last("open_file")->text, "Imagen (*.png *.jpg *.jpeg *.bmp)");
  auto images = d.all<ImageItem>();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0]->rect, QRectF(0, 0, 220, 150));
  EXPECT_EQ(images[0]->pos(), d.centre());
  EXPECT_EQ(images[0]->path, QString::fromStdString(png.string()));
  EXPECT_FALSE(images[0]->image_base_data.isEmpty());
  // No adjustment has been applied yet, so the shown data and the untouched base data are still
  // identical.
  EXPECT_EQ(images[0]->image_data, images[0]->image_base_data);
  EXPECT_FALSE(images[0]->isSelected());

  // Identifier box of the current row.
  w.scene->clearSelection();
  w.accion_id_certificado();
  TextBoxItem* id = nullptr;
  for (TextBoxItem* b : d.all<TextBoxItem>())
    if (b != boxes[0]) id = b;
  ASSERT_NE(id, nullptr);
  // The expected text is computed by the window's own generator from the current row and sheet.
  // The two checks that follow pin its start and end, so that a change in the generator itself is
  // noticed as well.
  const QString want = w.generar_id_certificado(w.fila_actual, w.hoja_excel_actual);
  EXPECT_TRUE(want.startsWith("XVKT-H00-"));
  EXPECT_TRUE(want.endsWith("-0001"));
  EXPECT_EQ(id->text_item->toPlainText(), want);
  EXPECT_EQ(id->pos(), QPointF(100, 100));
  EXPECT_EQ(id->rect.width(), 180);
  EXPECT_GE(id->rect.height(), 40);
  // The text is 16 units narrower than its box: 180 - 16 = 164. The duplicated box in the next
  // test follows the same rule with 300 - 16 = 284.
  EXPECT_EQ(id->text_item->textWidth(), 164);
  // The box shows a finished identifier, but its template must keep the placeholder. If the
  // literal value got into the template, the box would go on showing this row's identifier for
  // other rows.
  EXPECT_TRUE(id->template_html.contains("{id_certificado}"));
  EXPECT_FALSE(id->template_html.contains(want));
  EXPECT_TRUE(id->template_html.contains("align=\"center\""));
  EXPECT_EQ(id->text_item->font().family(), "Arial");
  EXPECT_TRUE(id->text_item->font().bold());
  EXPECT_EQ(id->pen.color(), QColor("#666666"));
  EXPECT_EQ(id->brush.color().alpha(), 0);
  EXPECT_TRUE(id->isSelected());

  // QR code at the page centre, showing the sample, keeping its template.
  w.accion_codigo_qr();
  auto qrs = d.all<QRItem>();
  ASSERT_EQ(qrs.size(), 1u);
  // The top-left corner is the page centre less 60 on both axes: (306 - 60, 396 - 60) = (246,
  // 336).
  EXPECT_EQ(qrs[0]->pos(), QPointF(612 / 2.0 - 60, 792 / 2.0 - 60));
  EXPECT_NE(qrs[0]->qr_modulos, nullptr);
  EXPECT_EQ(qrs[0]->qr_template, QRItem().qr_template);
  EXPECT_TRUE(qrs[0]->isSelected());
  EXPECT_EQ(w.undo_stack->count(), 0);
}

// Duplicates one object of each kind, giving the fields values unlike the defaults so that a field
// the copy forgets is noticed.
TEST(DesignerEditing, DuplicateTablePerKind) {
  Desk d;
  GeneradorWindow& w = d.w;
  // Selects only the source, duplicates it, and finds the copy as the object that was not in the
  // scene before. The checks common to all kinds are made here; the caller casts the result and
  // checks what is particular to its kind. The return type is spelled out because the two returns,
  // an object and nullptr, differ in type.
  auto dup = [&](ResizableGraphicsItem* src) -> ResizableGraphicsItem* {
    w.scene->clearSelection();
    src->setSelected(true);
    const auto before = d.all<ResizableGraphicsItem>();
    w.duplicar_objeto();
    EXPECT_TRUE(src->isSelected());
    for (ResizableGraphicsItem* i : d.all<ResizableGraphicsItem>())
      if (std::find(before.begin(), before.end(), i) == before.end()) {
        EXPECT_FALSE(i->isSelected());
        EXPECT_EQ(i->pos(), src->pos() + QPointF(20, 20));
        EXPECT_EQ(i->rotation(), src->rotation());
        // All copies are expected to have this pivot, the centre of a 140 x 90 rectangle, even
        // when their own rectangle differs, as with the 60 x 30 triangle below.
        EXPECT_EQ(i->transformOriginPoint(), QPointF(70, 45));
        return i;
      }
    ADD_FAILURE() << "no copy";
    return nullptr;
  };

  auto* rect = new ShapeItem("triangle");
  rect->rect = QRectF(0, 0, 60, 30);
  rect->pen.setColor(Qt::red);
  rect->brush.setColor(Qt::green);
  rect->setPos(100, 100);
  rect->setRotation(30);
  rect->setZValue(3);
  w.scene->addItem(rect);
  auto* c1 = dynamic_cast<ShapeItem*>(dup(rect));
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(c1->shape_type, "triangle");
  EXPECT_EQ(c1->rect, rect->rect);
  EXPECT_EQ(c1->pen.color(), QColor(Qt::red));
  EXPECT_EQ(c1->brush.color(), QColor(Qt::green));
  // Stacking depends on the kind: a shape's copy goes to 0 whatever the source had (3 here), while
  // a text box's copy goes one above its source, 4 + 1 = 5 further down.
  EXPECT_EQ(c1->zValue(), 0);
  rect->pen.setColor(Qt::blue);
  EXPECT_EQ(c1->pen.color(), QColor(Qt::red));  // an independent copy

  auto* line = new ShapeItem("line");
  line->p1 = QPointF(5, 6);
  line->p2 = QPointF(50, 60);
  // Set before the object joins the scene, because a position changed inside it is clamped to the
  // page. The copy is expected at (620, 220), beyond the page width of 612, so duplicating must
  // not clamp either.
  line->setPos(600, 200);  // at the page's right edge: the copy sticks out
  w.scene->addItem(line);
  auto* c2 = dynamic_cast<ShapeItem*>(dup(line));
  ASSERT_NE(c2, nullptr);
  EXPECT_EQ(c2->p1, QPointF(5, 6));
  EXPECT_EQ(c2->p2, QPointF(50, 60));

  auto* qr = new QRItem();
  qr->rect = QRectF(0, 0, 90, 90);
  qr->qr_template = "«NOMBRE»";
  ASSERT_TRUE(qr->actualizar_qr("hola"));
  w.scene->addItem(qr);
  auto* c3 = dynamic_cast<QRItem*>(dup(qr));
  ASSERT_NE(c3, nullptr);
  EXPECT_EQ(c3->rect, qr->rect);
  EXPECT_EQ(c3->qr_template, qr->qr_template);
  // Compares the handles, not the contents: the copy shares the modules already computed for the
  // source instead of encoding the text again.
  EXPECT_EQ(c3->qr_modulos, qr->qr_modulos);

  QImage img(40, 40, QImage::Format_RGB32);
  img.fill(Qt::white);
  auto* im = new ImageItem(QPixmap::fromImage(img), QString("/tmp/x.png"));
  im->image_background_style = "transparent";
  im->image_tint = QColor(Qt::red);
  im->image_intensity = 80;
  im->image_saturation = 120;
  im->rect = QRectF(0, 0, 50, 70);
  im->aplicar_ajustes();
  w.scene->addItem(im);
  auto* c4 = dynamic_cast<ImageItem*>(dup(im));
  ASSERT_NE(c4, nullptr);
  EXPECT_EQ(c4->image_background_style, "transparent");
  EXPECT_EQ(c4->image_tint, QColor(Qt::red));
  EXPECT_EQ(c4->image_intensity, 80);
  EXPECT_EQ(c4->image_saturation, 120);
  // Equal cache keys mean that both pixmaps share the same data, so the copy takes over the
  // adjusted picture and does not run the adjustments a second time.
  EXPECT_EQ(c4->pixmap.cacheKey(), im->pixmap.cacheKey());
  EXPECT_EQ(c4->image_base_data, im->image_base_data);
  EXPECT_EQ(c4->path, im->path);
  EXPECT_EQ(c4->rect, im->rect);
  EXPECT_FALSE(c4->image_transparent_pixmap);

  auto* box = new TextBoxItem();
  box->text_item->setHtml("<b>Ana</b> Ruiz");
  box->template_html = "plantilla";
  box->rect = QRectF(0, 0, 300, 100);
  box->aplicar_estilo_cuadro("fill");
  box->setZValue(4);
  w.scene->addItem(box);
  auto* c5 = dynamic_cast<TextBoxItem*>(dup(box));
  ASSERT_NE(c5, nullptr);
  EXPECT_EQ(c5->zValue(), 5);
  EXPECT_EQ(c5->text_item->toHtml(), box->text_item->toHtml());
  EXPECT_EQ(c5->template_html, "plantilla");
  EXPECT_EQ(c5->textbox_style, "fill");
  EXPECT_EQ(c5->rect.width(), 300);
  EXPECT_EQ(c5->text_item->textWidth(), 284);

  // Redo after undo brings back the same copy.
  w.undo_stack->undo();
  // The copy has left the scene but the command on the stack still holds it, so the pointer stays
  // valid and the redo can put the same object back.
  EXPECT_EQ(c5->scene(), nullptr);
  w.undo_stack->redo();
  EXPECT_EQ(c5->scene(), w.scene);

  // With nothing selected nothing happens.
  w.scene->clearSelection();
  const int count = w.undo_stack->count();
  w.duplicar_objeto();
  w.delete_selected_object();
  EXPECT_EQ(w.undo_stack->count(), count);
}

// One scene with an object of each kind goes through selection, colouring, deletion and locking in
// turn. The later steps rely on the positions and stacking values given at the start.
TEST(DesignerEditing, DeleteUndoRedoLockAndColours) {
  Desk d;
  GeneradorWindow& w = d.w;
  auto* a = new ShapeItem("rect");
  auto* b = new ShapeItem("line");
  auto* t = new TextBoxItem();
  auto* q = new QRItem();
  auto* im = new ImageItem(QPixmap(10, 10));
  int z = 1;
  for (ResizableGraphicsItem* i : std::initializer_list<ResizableGraphicsItem*>{a, b, t, q, im}) {
    w.scene->addItem(i);
    // The counter sets both place and height: a gets (40, 30) at 1, b (80, 60) at 2, t (120, 90)
    // at 3, q (160, 120) at 4 and im (200, 150) at 5. The undo checks below read these numbers
    // back.
    i->setPos(40 * z, 30 * z);
    i->setZValue(z++);
  }

  // The colour-button table.
  const struct {
    ResizableGraphicsItem* item;
    bool borde, relleno;
  } table[] = {{a, true, true}, {b, true, false}, {t, true, true}, {q, false, false}, {im, false, false}, {nullptr, false, false}};
  // The row with a null item covers the empty selection, where both buttons are off. The floating
  // text panel must show for the text box row alone.
  for (const auto& row : table) {
    w.scene->clearSelection();
    if (row.item) row.item->setSelected(true);
    EXPECT_EQ(w.btn_color_borde->isEnabled(), row.borde);
    EXPECT_EQ(w.btn_color_relleno->isEnabled(), row.relleno);
    EXPECT_EQ(w.menu_texto->isVisible(), row.item == t);
  }

  // Colours: a cancelled dialog changes nothing; a choice keeps the pen width.
  w.scene->clearSelection();
  t->setSelected(true);
  // No answer is queued, so the dialog counts as cancelled. It is still recorded as shown.
  w.cambiar_color_borde();
  EXPECT_EQ(t->pen.color(), QColor("#444444"));
  // Answers are used up in order: red goes to the border call, blue to the fill call.
  d.dlg()->color_answers = {QColor(Qt::red), QColor(Qt::blue)};
  w.cambiar_color_borde();
  w.cambiar_color_relleno();
  EXPECT_EQ(t->pen.color(), QColor(Qt::red));
  EXPECT_EQ(t->pen.widthF(), 2);
  EXPECT_EQ(t->brush.color(), QColor(Qt::blue));
  // Both colours show now, and the style recorded says so (a reopened
  // project applies it).
  EXPECT_EQ(t->textbox_style, "original");
  w.scene->clearSelection();
  im->setSelected(true);
  w.cambiar_color_borde();  // images: no dialog at all
  // Three in all: the cancelled one, the border and the fill. The call on the image adds none.
  EXPECT_EQ(d.dlg()->count("color"), 3u);

  // Delete three, undo, redo.
  w.scene->clearSelection();
  for (auto* i : std::initializer_list<ResizableGraphicsItem*>{a, t, q}) i->setSelected(true);
  w.delete_selected_object();
  EXPECT_EQ(a->scene(), nullptr);
  EXPECT_EQ(t->scene(), nullptr);
  EXPECT_EQ(q->scene(), nullptr);
  // Three objects go in a single command, so one undo brings them all back. The colour changes
  // before it pushed nothing.
  EXPECT_EQ(w.undo_stack->count(), 1);
  a->setPos(0, 0);  // whatever happened meanwhile, undo restores the recorded place
  w.undo_stack->undo();
  EXPECT_EQ(a->pos(), QPointF(40, 30));
  EXPECT_EQ(t->pos(), QPointF(120, 90));
  EXPECT_EQ(q->zValue(), 4);
  EXPECT_EQ(t->zValue(), 3);
  w.undo_stack->redo();
  EXPECT_EQ(t->scene(), nullptr);
  // Ends on an undo so that all five objects are back in the scene for the lock check.
  w.undo_stack->undo();

  // Lock: every object unmovable and unselectable; then a new one is free again.
  w.btn_bloquear_objetos->click();
  for (auto* i : d.all<ResizableGraphicsItem>()) {
    EXPECT_FALSE(i->flags() & QGraphicsItem::ItemIsMovable);
    EXPECT_FALSE(i->flags() & QGraphicsItem::ItemIsSelectable);
  }
  EXPECT_TRUE(w.scene->selectedItems().isEmpty());
  // Added while the lock is on, yet movable: the lock changes the objects present when the button
  // is clicked and does not reach later ones.
  auto* nuevo = new ShapeItem("circle");
  w.scene->addItem(nuevo);
  EXPECT_TRUE(nuevo->flags() & QGraphicsItem::ItemIsMovable);
  w.btn_bloquear_objetos->click();
  for (auto* i : d.all<ResizableGraphicsItem>()) EXPECT_TRUE(i->flags() & QGraphicsItem::ItemIsSelectable);
}

TEST(DesignerEditing, TextPanelStylesAndPlacement) {
  Desk d;
  GeneradorWindow& w = d.w;
  ASSERT_NE(w.menu_texto, nullptr);
  // As a child of the viewport, the panel has its position in viewport pixels, the same
  // coordinates that mapFromScene returns for the box's corner below.
  EXPECT_EQ(w.menu_texto->parentWidget(), w.view->viewport());
  EXPECT_EQ(w.menu_texto->width(), 205);
  EXPECT_FALSE(w.menu_texto->isVisible());
  w.accion_cuadro_texto();
  auto* box = d.all<TextBoxItem>().front();
  ASSERT_TRUE(w.menu_texto->isVisible());
  EXPECT_TRUE(w.btn_estilo_borde->isChecked());
  const QPoint corner = w.view->mapFromScene(box->sceneBoundingRect().topRight());
  const QWidget* vp = w.view->viewport();
  // The panel sits 8 px right of the box's top-right corner, kept 8 px inside the viewport. With a
  // viewport 1000 px wide and the corner at 900, 908 is cut to 1000 - 205 - 8 = 787. The outer
  // maximum is applied last, so in a viewport too small for the panel the left and top margins
  // win.
  const int want_x = std::max(8, std::min(corner.x() + 8, vp->width() - 205 - 8));
  const int want_y = std::max(8, std::min(corner.y(), vp->height() - w.menu_texto->height() - 8));
  EXPECT_EQ(w.menu_texto->pos(), QPoint(want_x, want_y));

  w.btn_estilo_original->click();
  EXPECT_EQ(box->textbox_style, "original");
  EXPECT_EQ(box->brush.color().alpha(), 255);
  int checked = 0;
  // Exactly one style button may be down at a time. The second click on the same button, below,
  // shows that it cannot be released into a state with none checked.
  for (auto& [name, b] : w._botones_estilo_texto) checked += b->isChecked();
  EXPECT_EQ(checked, 1);
  EXPECT_TRUE(w.btn_estilo_original->isChecked());
  w.btn_estilo_original->click();  // already checked: stays checked
  EXPECT_TRUE(w.btn_estilo_original->isChecked());

  // An unknown style is inferred from the colours and kept.
  box->textbox_style = "raro";
  box->pen.setColor(QColor(10, 10, 10, 255));
  box->brush.setColor(QColor(10, 10, 10, 0));
  // The refresh also writes to the object: an opaque pen with a fully transparent brush is read as
  // "border", and that name replaces the unknown one.
  w.actualizar_menu_flotante_texto();
  EXPECT_EQ(box->textbox_style, "border");
  EXPECT_TRUE(w.btn_estilo_borde->isChecked());

  // Near the right and top edges the panel stays 8 px inside: zoomed in,
  // the box's right edge lies past the viewport and its top above it.
  w.view->scale(3, 3);
  // With y 396 in the middle, the box's top at 250 is 146 units higher, or 438 px at threefold
  // zoom from an unscaled view. That is more than half of the 800 px window, so the corner is
  // above the viewport and the panel must stop at 8.
  w.view->centerOn(306, 396);
  box->setPos(392, 250);
  w.actualizar_menu_flotante_texto();
  EXPECT_EQ(w.menu_texto->x(), vp->width() - 205 - 8);
  EXPECT_EQ(w.menu_texto->y(), 8);
  w.scene->clearSelection();
  EXPECT_FALSE(w.menu_texto->isVisible());
}

// Passes if the destructor finishes without a crash. Clearing the selected objects can raise
// selection changes, and their handlers touch buttons and panels that may already be gone.
TEST(DesignerEditing, ClosingWithASelectionReachesNoHalfDestroyedWindow) {
  designertest::QtApp app;
  auto* w = new GeneradorWindow();
  w->pixmap_item = w->scene->addPixmap(QPixmap(612, 792));
  w->pdf_cargado = true;
  w->accion_cuadro_texto();
  w->accion_codigo_qr();
  // Without a selection the deletion would exercise nothing, so this precondition is asserted
  // first.
  ASSERT_EQ(w->scene->selectedItems().size(), 2);
  delete w;  // the scene clears its selected objects while the window goes
}

namespace {

// Every group and separator of a ribbon page lies inside the page and apart
// from its neighbours.
void expect_laid_out(QWidget* page, const std::string& what) {
  // Starts as an invalid rectangle, so the first visible child is not compared with a neighbour.
  // Children are visited in creation order, and the overlap check holds only while they are also
  // created from left to right.
  QRect previous;
  for (QObject* o : page->children()) {
    auto* child = qobject_cast<QWidget*>(o);
    if (!child || !child->isVisible()) continue;
    const QRect g = child->geometry();
    EXPECT_GE(g.left(), 0) << what;
    EXPECT_LE(g.right(), page->width() - 1) << what << ": " << child->metaObject()->className();
    EXPECT_LE(g.bottom(), page->height() - 1) << what;
    // QRect::right() is the last column inside the rectangle, left + width - 1, so neighbours may
    // share one column at most: after a group at 0 with width 100, a left edge of 99 passes and 98
    // fails.
    if (previous.isValid()) { EXPECT_GE(g.left(), previous.right()) << what; }
    previous = g;
    // Nothing inside a group is squeezed below the size it asks for.
    for (QWidget* inner : child->findChildren<QWidget*>())
      if (inner->isVisible() && inner->minimumWidth() > 0) { EXPECT_GE(inner->width(), inner->minimumWidth()) << what; }
  }
}

void ribbon_screens(int width, int height) {
  // The virtual screen has to exist before the application connects to a display. Reverse
  // destruction then closes the window and the application before the screen goes away.
  testsupport::Xvfb x(width, height);
  designertest::QtApp app(false);
  GeneradorWindow w;
  w.showMaximized();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QTest::qWait(300);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  for (int tab : {0, 1}) {
    w.tabs->setCurrentIndex(tab);
    QTest::qWait(200);
    QWidget* page = w.ribbon_stack->widget(tab);
    const QRect screen = w.screen()->availableGeometry();
    // A ribbon that asks for more width than the screen has would push even a maximized window
    // past the available area.
    EXPECT_TRUE(screen.contains(w.geometry())) << size;
    EXPECT_LE(page->mapTo(&w, QPoint(page->width(), 0)).x(), screen.width()) << size;
    expect_laid_out(page, size + " tab " + std::to_string(tab));
    testsupport::screenshot("designer_ribbon_" + std::to_string(tab) + "_" + size + ".png");
  }
}

}  // namespace

TEST(DesignerEditing, RibbonFitsAt1366x768) { ribbon_screens(1366, 768); }
TEST(DesignerEditing, RibbonFitsAt1920x1080) { ribbon_screens(1920, 1080); }

TEST(DesignerEditing, WindowContextMenuActsOnTheSelection) {
  Desk d;
  GeneradorWindow& w = d.w;
  // Sends the event straight to the window, so the point does not need to lie on an object: the
  // menu depends on the selection alone. Delivery is synchronous, and its effects can be checked
  // on the next line.
  auto menu_at = [&] {
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(50, 50), w.mapToGlobal(QPoint(50, 50)));
    QApplication::sendEvent(&w, &ev);
  };
  menu_at();  // nothing selected: no menu
  EXPECT_TRUE(d.dlg()->menus_shown.empty());
  auto* shape = new ShapeItem("rect");
  w.scene->addItem(shape);
  shape->setSelected(true);
  d.dlg()->menu_answers = {"Duplicar"};
  menu_at();
  ASSERT_EQ(d.dlg()->menus_shown.size(), 1u);
  EXPECT_EQ(d.dlg()->menus_shown[0], (QStringList{"Duplicar", "Eliminar"}));
  EXPECT_EQ(d.all<ShapeItem>().size(), 2u);
  d.dlg()->menu_answers = {"Eliminar"};
  menu_at();
  // The source kept its selection through the duplication, so this removes it and not the copy.
  // The delete command holds it, which keeps the pointer usable.
  EXPECT_EQ(shape->scene(), nullptr);

  w.accion_cuadro_texto();
  menu_at();  // closed without a choice
  EXPECT_EQ(d.dlg()->menus_shown.back(),
            (QStringList{"Duplicar", "Eliminar", "Copiar", "Cortar", "Pegar", "Conservar solo texto"}));
  EXPECT_EQ(d.all<TextBoxItem>().size(), 1u);
}

// Paints one entry without a font of its own and one that carries a 14 pt font through a delegate,
// then looks for pixels where only a background or a misplaced text could have put them.
TEST(DesignerEditing, FontListDrawsOnlyTheFamilyName) {
  designertest::QtApp app;
  QStandardItemModel model;
  auto* plain = new QStandardItem("Serif");
  auto* styled = new QStandardItem("Serif");
  styled->setData(QFont("Serif", 14), Qt::FontRole);
  model.appendRow(plain);
  model.appendRow(styled);
  FontComboDelegate delegate;
  for (int row : {0, 1}) {
    QImage img(200, 24, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    QStyleOptionViewItem opt;
    opt.rect = QRect(0, 0, 200, 24);
    // The states for which an ordinary item delegate would draw a highlight, a focus frame or a
    // hover background.
    opt.state = QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver;
    delegate.paint(&p, opt, model.index(row, 0));
    p.end();
    int ink = 0, left = 0, corner = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 200; ++x) {
        const bool on = qAlpha(img.pixel(x, y)) > 0;
        // Counts all visible pixels, those in the first 6 columns and those right of column 150.
        // The last region stays empty only because "Serif" is a short name; a longer sample text
        // could reach it.
        ink += on;
        left += on && x < 6;
        corner += on && x > 150;
      }
    EXPECT_GT(ink, 20) << row;
    EXPECT_EQ(left, 0) << row;    // text starts 6 px in
    EXPECT_EQ(corner, 0) << row;  // no selection or hover background
  }
}
