// Shapes and text boxes: hit tests, line end points, box geometry and styles,
// the key rules, and the restoring of row values into markers.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGraphicsView>
#include <QMimeData>
#include <QMainWindow>
#include <QPixmap>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QUndoStack>

#include "designer/canvas/canvas_host.h"
#include "designer/canvas/shape_item.h"
#include "designer/canvas/text_box_item.h"
#include "qt_env.h"
#include "support/support.h"

using namespace designer;
using designertest::mouse;

namespace {

// A window that is a canvas host with a page, an undo history and a preview row.
class Host : public QMainWindow, public CanvasHost {
 public:
  // The scene holds one 612 x 792 pixmap at the origin, which stands for the page. The window owns
  // the view as its central widget and the scene owns the pixmap, so neither raw pointer is
  // deleted here.
  Host() {
    view = new QGraphicsView(&scene);
    setCentralWidget(view);
    page = scene.addPixmap(QPixmap(612, 792));
    resize(900, 900);
  }
  std::optional<QRectF> page_rect() const override { return page->sceneBoundingRect(); }
  // The interface asks for a mutable history from a const method, hence the cast.
  QUndoStack* undo_history() const override { return const_cast<QUndoStack*>(&undo); }
  bool preview_on() const override { return preview; }
  // The preview getters hand out the live members, so a test switches rows or turns the preview on
  // by assigning the fields below.
  const std::vector<Valor>* preview_columns() const override { return &columnas; }
  const std::vector<FilaDatos>* preview_rows() const override { return &filas; }
  int preview_row() const override { return fila; }

  QGraphicsScene scene;
  QGraphicsView* view;
  QGraphicsPixmapItem* page;
  // Declared after the scene, so it is destroyed first and its commands go while the scene's items
  // still exist.
  QUndoStack undo;
  bool preview = false;
  std::vector<Valor> columnas;
  std::vector<FilaDatos> filas;
  int fila = 0;
};

// Types text as key events (QTest::keyClicks takes ASCII only).
void teclear(QWidget* w, const QString& text) {
  // Each QChar becomes one key event that carries the text itself, with no real key code. A
  // character outside the basic plane would arrive as two separate halves.
  for (QChar ch : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

FilaDatos fila_de(std::initializer_list<std::pair<Valor, Valor>> celdas) {
  FilaDatos f;
  // Cells keep the order of the list, and a repeated column would simply be added twice.
  for (const auto& [c, v] : celdas) f.celdas.push_back({c, v});
  return f;
}

// What a press at a local point starts.
QString press_outcome(QGraphicsScene& scene, ResizableGraphicsItem* item, QPointF local) {
  // The outcome is read between press and release, while the gesture is still in progress.
  mouse(scene, QEvent::GraphicsSceneMousePress, item->mapToScene(local));
  QString out;
  // The item's own flags come first, because an item that rotates or resizes may hold the mouse
  // too. A grabber other than the item is reported as "text": for a text box that is its text
  // child.
  if (item->rotating) out = "rotate";
  else if (item->resizing) out = item->handle_selected;
  else if (scene.mouseGrabberItem() == item) out = "drag";
  else if (scene.mouseGrabberItem()) out = "text";
  else out = "miss";
  mouse(scene, QEvent::GraphicsSceneMouseRelease, item->mapToScene(local));
  // A press can select the item, so the selection is dropped to keep it out of the next check.
  scene.clearSelection();
  return out;
}

}  // namespace

TEST(CanvasKinds, HitTestTable) {
  designertest::QtApp app;
  struct Case {
    const char* kind;  // a shape key, or "text" for a text box
    QPointF at;
    const char* want;
  } cases[] = {
      {"rect", {70, -25}, "rotate"},     {"rect", {79.9, -25}, "rotate"}, {"rect", {78, -29}, "drag"},  // inside the knob circle, Manhattan 12
      {"rect", {0, 0}, "tl"},            {"rect", {9.9, 0}, "tl"},        {"rect", {10, 0}, "drag"},
      {"rect", {144, 94}, "br"},         {"rect", {145, 95}, "drag"},     {"rect", {70, 90}, "bm"},
      {"rect", {-20, 45}, "miss"},       {"rect", {70, 40}, "drag"},
      {"circle", {5, 5}, "drag"},  // in the rectangle, outside the ellipse
      {"triangle", {-4, -4}, "tl"},      {"rect_round", {140, 45}, "mr"},
      {"hexagon", {140, 0}, "tr"},  // unknown kinds hit like a rectangle
      {"line", {0, 0}, "p1"},            {"line", {9.9, 0}, "p1"},        {"line", {10, 0}, "drag"},
      {"line", {120, 3}, "p2"},          {"line", {70, 0}, "drag"},  // the rectangle's "tm" point
      {"line", {70, -25}, "miss"},       {"line", {60, 7}, "miss"},
      {"text", {110, -25}, "rotate"},    {"text", {4, 4}, "tl"},          {"text", {0, 50}, "ml"},
      {"text", {40, 20}, "text"},        {"text", {-12, 50}, "miss"},
  };
  // The table pins the handle reach at a Manhattan distance below 10: (9.9, 0) still takes "tl"
  // and (10, 0) does not, while (144, 94) is 4 + 4 = 8 from the corner (140, 90) and takes "br".
  // The knob sits 25 above the middle of the top edge, at x = 70 for a 140 wide shape and x = 110
  // for a 220 wide text box.
  for (const Case& c : cases) {
    QGraphicsScene scene;
    ResizableGraphicsItem* item;
    if (QString(c.kind) == "text") item = new TextBoxItem();
    else item = new ShapeItem(c.kind);
    // An offset from the origin makes sure that hits are worked out in the item's own coordinates
    // and not in the scene's.
    item->setPos(200, 200);
    scene.addItem(item);
    EXPECT_EQ(press_outcome(scene, item, c.at), c.want) << c.kind << " at " << c.at.x() << "," << c.at.y();
  }

  // End points closer than 10: p1 wins.
  QGraphicsScene scene;
  auto* line = new ShapeItem("line");
  line->p2 = QPointF(5, 0);
  scene.addItem(line);
  // The press is 3 from p1 and only 2 from p2, so the order of the checks decides, not the nearer
  // point.
  EXPECT_EQ(press_outcome(scene, line, {3, 0}), "p1");
  // A handle press leaves an unselected triangle unselected.
  auto* tri = new ShapeItem("triangle");
  tri->setPos(300, 300);
  scene.addItem(tri);
  mouse(scene, QEvent::GraphicsSceneMousePress, tri->mapToScene(QPointF(-4, -4)));
  mouse(scene, QEvent::GraphicsSceneMouseMove, tri->mapToScene(QPointF(-30, -20)));
  mouse(scene, QEvent::GraphicsSceneMouseRelease, tri->mapToScene(QPointF(-30, -20)));
  EXPECT_FALSE(tri->isSelected());
  // The dragged corner lands on the pointer itself, without keeping the 4 px offset of the press,
  // and the opposite corner (140, 90) stays put.
  EXPECT_EQ(tri->rect, QRectF(QPointF(-30, -20), QPointF(140, 90)));
}

TEST(CanvasKinds, ShapeDefaultsBoundsAndLineEnds) {
  designertest::QtApp app;
  // An assert and not an expectation: the loop below indexes five entries and must not run on a
  // shorter table.
  ASSERT_EQ(SHAPE_DATABASE.size(), 5u);
  const char* keys[] = {"rect", "rect_round", "circle", "triangle", "line"};
  const char* names[] = {"Rectángulo", "Rectángulo redondo", "Círculo", "Triángulo", "Línea"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(SHAPE_DATABASE[i].key, keys[i]);
    EXPECT_EQ(SHAPE_DATABASE[i].name, QString::fromUtf8(names[i]));
  }
  ShapeItem r("rect");
  EXPECT_EQ(r.pen.color(), QColor(55, 96, 146));
  EXPECT_EQ(r.pen.widthF(), 2);
  EXPECT_EQ(r.brush.color(), QColor(79, 129, 189));
  // The 140 x 90 rectangle grown by 60 on each side: 140 + 120 = 260 and 90 + 120 = 210.
  EXPECT_EQ(r.boundingRect(), QRectF(-60, -60, 260, 210));
  ShapeItem l("line");
  // A line is bounded by its end points, (0, 0) and (120, 0), grown by 20, and not by its 140 x 90
  // rectangle.
  EXPECT_EQ(l.boundingRect(), QRectF(-20, -20, 160, 40));

  Host host;
  host.show();
  auto* line = new ShapeItem("line");
  line->setPos(500, 100);
  host.scene.addItem(line);
  // An end point dragged past the page edge stays exactly where it was dropped.
  designertest::drag(host.scene, line->mapToScene(QPointF(120, 0)), line->mapToScene(QPointF(233.3, 17.7)));
  EXPECT_EQ(line->p2, QPointF(233.3, 17.7));
  // Moving an end point leaves the rectangle alone, and the page clamp of the next drag still
  // measures by it.
  EXPECT_EQ(line->rect, QRectF(0, 0, 140, 90));
  EXPECT_EQ(host.undo.count(), 0);
  // The whole line drags, clamped as a 140 x 90 rectangle; that one is undoable.
  designertest::drag(host.scene, line->mapToScene(QPointF(60, 0)), line->mapToScene(QPointF(160, 0)));
  // Unclamped, x would be 500 + 100 = 600; the right edge of the page allows 612 - 140 = 472.
  EXPECT_EQ(line->pos(), QPointF(472, 100));
  EXPECT_EQ(host.undo.count(), 1);
  // Rotating or resizing after the drag pushes nothing.
  auto* rect = new ShapeItem("rect");
  rect->setPos(100, 300);
  host.scene.addItem(rect);
  designertest::drag(host.scene, rect->mapToScene(QPointF(70, 40)), rect->mapToScene(QPointF(90, 60)));
  designertest::drag(host.scene, rect->mapToScene(QPointF(140, 90)), rect->mapToScene(QPointF(200, 120)));
  // The knob is centred on the current width, so after the resize to 200 it is at x = 100 and no
  // longer at 70. The resize has to come before this drag.
  designertest::drag(host.scene, rect->mapToScene(QPointF(100, -25)), rect->mapToScene(QPointF(200, 40)));
  // One step for the line's move and one for the rectangle's.
  EXPECT_EQ(host.undo.count(), 2);
  EXPECT_EQ(rect->rect, QRectF(0, 0, 200, 120));
  EXPECT_NE(rect->rotation(), 0);
  // The newest step is the rectangle's move, so the position returns to (100, 300) while the later
  // resize stays.
  host.undo.undo();
  EXPECT_EQ(rect->pos(), QPointF(100, 300));
  EXPECT_EQ(rect->rect, QRectF(0, 0, 200, 120));
}

TEST(CanvasKinds, TextBoxGeometryStylesAndHeight) {
  designertest::QtApp app;
  TextBoxItem box;
  EXPECT_EQ(box.rect, QRectF(0, 0, 220, 100));
  EXPECT_EQ(box.text_item->toPlainText(), "Texto");
  EXPECT_EQ(box.text_item->pos(), QPointF(8, 8));
  // The text is inset by 8 on both sides: 220 - 16 = 204.
  EXPECT_EQ(box.text_item->textWidth(), 204);
  EXPECT_EQ(box.pen.color(), QColor("#444444"));
  EXPECT_EQ(box.brush.color().alpha(), 0);
  EXPECT_EQ(box.textbox_style, "border");  // what it shows: border, no fill
  EXPECT_EQ(box.template_html, box.text_item->toHtml());
  EXPECT_EQ(box.boundingRect(), QRectF(-40, -40, 300, 180));

  const struct {
    const char* style;
    int border, fill;
    const char* stored;
  } styles[] = {{"fill", 0, 255, "fill"}, {"original", 255, 255, "original"}, {"border", 255, 0, "border"},
                {"transparent", 0, 0, "transparent"}, {"otro", 0, 0, "transparent"}};
  // The same box goes through all the styles, so each one must set both alphas whatever the
  // previous one left. An unknown name such as "otro" acts as "transparent" and is stored under
  // that name.
  for (const auto& s : styles) {
    box.aplicar_estilo_cuadro(s.style);
    EXPECT_EQ(box.pen.color().alpha(), s.border) << s.style;
    EXPECT_EQ(box.brush.color().alpha(), s.fill) << s.style;
    // rgb() reports every colour as opaque, so this compares the hue alone: a style may hide a
    // colour but must not lose it.
    EXPECT_EQ(box.pen.color().rgb(), QColor("#444444").rgb());
    EXPECT_EQ(box.brush.color().rgb(), QColor(Qt::white).rgb());
    EXPECT_EQ(box.textbox_style, s.stored);
  }
  // With invalid colours there is nothing to keep, and the style falls back to the defaults.
  box.pen.setColor(QColor());
  box.brush.setColor(QColor());
  box.aplicar_estilo_cuadro("original");
  EXPECT_EQ(box.pen.color(), QColor("#444444"));
  EXPECT_EQ(box.brush.color(), QColor("#FFFFFF"));
  EXPECT_EQ(box.pen.widthF(), 2);

  // The height follows the document: +16, never under 40.
  box.text_item->setPlainText("");
  // A tiny font keeps the empty document below 24, so that adding 16 stays under the minimum of
  // 40.
  box.text_item->setFont(QFont(box.text_item->font().family(), 4));
  box.actualizar_altura();
  EXPECT_EQ(box.rect.height(), 40);
  box.text_item->setHtml("<p style='font-size:40pt'>Alto</p><p>dos</p>");
  const double doc_h = box.text_item->document()->size().height();
  // Guards the next check: at 24 or less the minimum height would hide the + 16 rule.
  EXPECT_GT(doc_h, 24);
  EXPECT_DOUBLE_EQ(box.rect.height(), doc_h + 16);  // refitted by the content change itself

  box.rect = QRectF(30, 40, 20, 50);
  box.resize_extra();
  // 20 - 16 would leave 4, so the minimum text width of 10 applies. The inset of 8 is counted from
  // the rectangle's corner, which need not be the origin.
  EXPECT_EQ(box.text_item->textWidth(), 10);
  EXPECT_EQ(box.text_item->pos(), QPointF(38, 48));
}

TEST(CanvasKinds, TextBoxKeyRules) {
  designertest::QtApp app;
  Host host;
  auto* box = new TextBoxItem();
  host.scene.addItem(box);
  host.show();
  host.activateWindow();
  // Key events reach the text only through an active window with focus, so without one the rest
  // would prove nothing.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  EditableTextItem* t = box->text_item;
  // Replaces the text, puts the cursor at its end, types the key and returns the result. With an
  // empty key it only prepares the text and the cursor. The keys go to the viewport, as real ones
  // would, and the scene passes them to the focused text.
  auto type_after = [&](const QString& before, const QString& key) {
    t->setPlainText(before);
    t->setFocus();
    QTextCursor c = t->textCursor();
    c.movePosition(QTextCursor::End);
    t->setTextCursor(c);
    teclear(host.view->viewport(), key);
    return t->toPlainText();
  };
  // A letter becomes a capital after a full stop and exactly one space, at the start of a later
  // line, or after a bullet or check mark and a space. No space, two spaces, an exclamation mark
  // or the very start of the text leave it as typed.
  EXPECT_EQ(type_after("Hola. ", "a"), "Hola. A");
  EXPECT_EQ(type_after("Hola.", "a"), "Hola.a");
  EXPECT_EQ(type_after("Hola.  ", "a"), "Hola.  a");
  EXPECT_EQ(type_after("Hola! ", "a"), "Hola! a");
  EXPECT_EQ(type_after("uno\n", "a"), "uno\nA");
  EXPECT_EQ(type_after("", "a"), "a");
  EXPECT_EQ(type_after(QString::fromUtf8("• "), "a"), QString::fromUtf8("• A"));
  EXPECT_EQ(type_after(QString::fromUtf8("✔ "), QString::fromUtf8("ñ")), QString::fromUtf8("✔ Ñ"));
  EXPECT_EQ(type_after("Hola. ", "1"), "Hola. 1");

  // Return after a check-mark paragraph continues the list of marks.
  type_after(QString::fromUtf8("  ✔ tarea"), "");
  QTest::keyClick(host.view->viewport(), Qt::Key_Return);
  // The new paragraph gets the mark and one space, but not the indent of the line before.
  EXPECT_EQ(t->toPlainText(), QString::fromUtf8("  ✔ tarea\n✔ "));
  QTest::keyClick(host.view->viewport(), Qt::Key_Enter);
  // A paragraph that holds only the mark continues the list as well.
  EXPECT_EQ(t->toPlainText(), QString::fromUtf8("  ✔ tarea\n✔ \n✔ "));
  EXPECT_EQ(type_after("sin marca", ""), "sin marca");
  QTest::keyClick(host.view->viewport(), Qt::Key_Return);
  EXPECT_EQ(t->toPlainText(), "sin marca\n");

  // In an empty list item the letter is a capital.
  t->setPlainText("");
  QTextCursor c = t->textCursor();
  c.createList(QTextListFormat::ListDisc);
  t->setTextCursor(c);
  teclear(host.view->viewport(), "b");
  EXPECT_EQ(t->toPlainText(), "B");

  // Delete and Backspace edit the text; the box stays.
  t->setPlainText("abc");
  QTextCursor e = t->textCursor();
  e.movePosition(QTextCursor::End);
  t->setTextCursor(e);
  QTest::keyClick(host.view->viewport(), Qt::Key_Backspace);
  QTest::keyClick(host.view->viewport(), Qt::Key_Home);
  QTest::keyClick(host.view->viewport(), Qt::Key_Delete);
  // Backspace at the end removes "c", then Delete at the start removes "a".
  EXPECT_EQ(t->toPlainText(), "b");
  EXPECT_EQ(box->scene(), &host.scene);
}

TEST(CanvasKinds, TextPressSelectsTheBoxAndTheKnobRotatesIt) {
  designertest::QtApp app;
  QGraphicsScene scene;
  auto* box = new TextBoxItem();
  scene.addItem(box);
  box->setPos(100, 100);
  mouse(scene, QEvent::GraphicsSceneMousePress, box->mapToScene(QPointF(30, 20)));
  mouse(scene, QEvent::GraphicsSceneMouseRelease, box->mapToScene(QPointF(30, 20)));
  EXPECT_TRUE(box->isSelected());
  // A text reaching over the knob passes the press on to the box.
  box->text_item->setPos(8, -35);
  const QPointF knob = box->rotation_knob();
  // If the text did not cover the knob, the press would reach the box directly and the check below
  // would show nothing.
  ASSERT_TRUE(box->text_item->contains(box->text_item->mapFromParent(knob)));
  mouse(scene, QEvent::GraphicsSceneMousePress, box->mapToScene(knob));
  EXPECT_TRUE(box->rotating);
  mouse(scene, QEvent::GraphicsSceneMouseRelease, box->mapToScene(knob));
}

TEST(CanvasKinds, ContextMenuEntriesUsePlainText) {
  designertest::QtApp app;
  TextBoxItem box;
  EditableTextItem* t = box.text_item;
  QApplication::clipboard()->setText("previo");
  t->setPlainText("uno dos");
  t->accion_menu("Copiar");  // nothing selected
  EXPECT_EQ(QApplication::clipboard()->text(), "previo");
  QTextCursor c = t->textCursor();
  c.setPosition(0);
  c.setPosition(3, QTextCursor::KeepAnchor);
  // textCursor() returns a copy, so the selection counts only once it is set back.
  t->setTextCursor(c);
  t->accion_menu("Cortar");
  EXPECT_EQ(QApplication::clipboard()->text(), "uno");
  EXPECT_EQ(t->toPlainText(), " dos");
  auto* mime = new QMimeData();
  mime->setHtml("<b>negrita</b>");
  mime->setText("negrita");
  // The clipboard takes ownership of the mime data. It offers the same word as bold HTML and as
  // plain text, and the menu entry must use the plain one.
  QApplication::clipboard()->setMimeData(mime);
  t->accion_menu("Conservar solo texto");
  // The cut left the cursor at the start, so the paste lands before " dos".
  EXPECT_EQ(t->toPlainText(), "negrita dos");
  EXPECT_FALSE(t->toHtml().contains("font-weight:700"));
}

TEST(CanvasKinds, RestoringRowValuesChangesOnlyTheText) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  // The marker records the case in which the value appears: "ANA RUIZ" gives upper, "Ana Ruiz"
  // title and "marketing" lower. "McGill" fits none and gets no suffix, and "40", without letters,
  // counts as upper. "12" and "Arial" also occur inside style attributes, where they must not be
  // replaced.
  const FilaDatos fila = fila_de({{"NOMBRE", "Ana Ruiz"},
                                  {"CURSO", "marketing"},
                                  {"HORAS", 40},
                                  {"SEDE", "McGill"},
                                  {"VACIA", ""},
                                  {"BLANCOS", "   "},
                                  {"TAM", "12"},
                                  {"P", "p"},
                                  {"FUENTE", "Arial"},
                                  {"AREA", "R&D <x>"},
                                  {"NOTA", 2.5}});
  struct Case {
    const char* html;
    const char* want;  // plain text after the restore
  } cases[] = {
      {"<p>Hola <b>ANA RUIZ</b></p>", "Hola «NOMBRE|upper»"},
      {"<p><span style='font-family:Arial; font-size:12pt'>Ana Ruiz</span> de marketing</p>",
       "«NOMBRE|title» de «CURSO|lower»"},
      {"<p style='margin-top:12px'>40 horas en McGill, nota 2.5</p>", "«HORAS|upper» horas en «SEDE», nota «NOTA|upper»"},
      {"<p><span style='font-size:12pt'>talla 12</span></p>", "talla «TAM|upper»"},
      {"<p><span style='font-family:Arial'>Arial</span></p>", "«FUENTE|title»"},
      {"<p>R&amp;D &lt;x&gt; y el ap</p>", "«AREA» y el a«P|lower»"},
      {"<p>a b</p>", "a b"},  // blank and empty cells are skipped
      // A value never breaks a shown identifier ("40" is in its date).
      {"<p>XVKT-H01-20240102-0007, 40</p>", "{id_certificado}, «HORAS|upper»"},
      // A later value never breaks an earlier marker ("p" is in "|upper").
      {"<p>ANA RUIZ, p</p>", "«NOMBRE|upper», «P|lower»"},
      {"<p>XVKT-H01-20240102-0007 y XVKT-H12-20241231-12345</p>", "{id_certificado} y {id_certificado}"},
  };
  int k = 0;
  for (const Case& c : cases) {
    TextBoxItem box;
    box.text_item->setHtml(QString::fromUtf8(c.html));
    const QString before = box.text_item->toHtml();
    const QString after = restaurar_marcadores(*box.text_item->document(), &fila);
    // Parsing the result again turns entities such as &amp; back into characters, so the
    // comparison is made on what the user would see.
    QTextDocument check;
    check.setHtml(after);
    EXPECT_EQ(check.toPlainText(), QString::fromUtf8(c.want)) << c.html;
    const auto a = dir / ("a" + std::to_string(k) + ".html"), b = dir / ("b" + std::to_string(k) + ".html");
    testsupport::write_file(a, before.toStdString());
    testsupport::write_file(b, after.toStdString());
    // The script lists tags, attributes, declarations and style sheets of both files and leaves
    // out ordinary text. A marker written into an attribute, or a tag lost on the way, therefore
    // shows up as a difference.
    const auto res = testsupport::python(R"PY(
import sys
from html.parser import HTMLParser
class Markup(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.items, self.in_style = [], False
    def handle_starttag(self, tag, attrs):
        self.items.append(("start", tag, attrs)); self.in_style = tag == "style"
    def handle_startendtag(self, tag, attrs):
        self.items.append(("startend", tag, attrs))
    def handle_endtag(self, tag):
        self.items.append(("end", tag)); self.in_style = False
    def handle_decl(self, decl):
        self.items.append(("decl", decl))
    def handle_data(self, data):
        if self.in_style: self.items.append(("style", data))
def markup(path):
    p = Markup(); p.feed(open(path, encoding="utf-8").read()); p.close(); return p.items
a, b = markup(sys.argv[1]), markup(sys.argv[2])
print("same" if a == b else "differ\n%r\n%r" % (a, b))
)PY",
                                         {a.string(), b.string()});
    EXPECT_EQ(res.out, "same\n") << c.html << "\n" << res.err;
    ++k;
  }
  // Without a row only the identifiers are restored, and nothing else changes.
  TextBoxItem box;
  box.text_item->setHtml("<p>Ana Ruiz XVKT-H00-20240102-0001</p>");
  QTextDocument check;
  check.setHtml(restaurar_marcadores(*box.text_item->document(), nullptr));
  EXPECT_EQ(check.toPlainText(), "Ana Ruiz {id_certificado}");
  box.text_item->setHtml("<p>sin cambios</p>");
  // With nothing to replace, the HTML must come back identical, character for character.
  EXPECT_EQ(restaurar_marcadores(*box.text_item->document(), nullptr), box.text_item->toHtml());
}

TEST(CanvasKinds, TemplateFollowsThePreviewRowAndTheLock) {
  designertest::QtApp app;
  Host host;
  auto* box = new TextBoxItem();
  host.scene.addItem(box);
  host.columnas = {"NOMBRE"};
  host.filas = {fila_de({{"NOMBRE", "Ana Ruiz"}})};
  auto plain = [](const QString& html) {
    QTextDocument d;
    d.setHtml(html);
    return d.toPlainText();
  };
  box->text_item->setPlainText("Ana Ruiz XVKT-H01-20240102-0001");
  // The row is already loaded, but with the preview off only the identifier is turned back into a
  // marker.
  EXPECT_EQ(plain(box->template_html), "Ana Ruiz {id_certificado}");  // preview off
  host.preview = true;
  box->text_item->setPlainText("Ana Ruiz");
  EXPECT_EQ(plain(box->template_html), "«NOMBRE|title»");
  for (int fila : {1, -1}) {  // past the end, negative: no row
    host.fila = fila;
    // Setting the same text again still counts as a change and saves the template anew, this time
    // without a row, so the name stays as plain text.
    box->text_item->setPlainText("Ana Ruiz");
    EXPECT_EQ(plain(box->template_html), "Ana Ruiz") << fila;
  }
  host.fila = 0;
  box->bloquear_guardado_template = true;
  box->text_item->setPlainText("otra cosa");
  // The locked change is not saved; the template still holds the text from the last pass of the
  // loop.
  EXPECT_EQ(plain(box->template_html), "Ana Ruiz");
  box->bloquear_guardado_template = false;
  // The change made under the lock was skipped, so the template is saved by an explicit call once
  // the lock is off.
  box->guardar_template();
  EXPECT_EQ(plain(box->template_html), "otra cosa");
}
