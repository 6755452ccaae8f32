// Character and paragraph formatting, case change, lists and pastes of the
// designer's text boxes; the floating image panel and the window's event
// filter.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QToolButton>
#include <QToolTip>

#include "designer/canvas/image_item.h"
#include "designer/canvas/shape_item.h"
#include "designer/canvas/text_box_item.h"
#include "designer/window/generador_window.h"
#include "designer/window/text_format.h"
#include "qt_env.h"
#include "support/support.h"

using designer::GeneradorWindow;
using designer::ImageItem;
using designer::TextBoxItem;

namespace {

// Python's own case mappings with «…» markers kept and the seven word-start
// characters of the sentence mode.
const char* const kOraculoCaso = R"PY(
import json, re, sys
out = {}
for modo in ("upper", "lower", "capitalize"):
    res = []
    for s in sys.argv[1:]:
        prot = set()
        for m in re.finditer("\u00ab[^\u00bb]*\u00bb", s):
            prot.update(range(m.start(), m.end()))
        t = []
        for i, c in enumerate(s):
            if i in prot or c == "\n": t.append(c)
            elif modo == "upper": t.append(c.upper())
            elif modo == "lower": t.append(c.lower())
            else: t.append(c.upper() if i == 0 or s[i - 1] in " \n.!?:;" else c.lower())
        res.append("".join(t))
    out[modo] = res
print(json.dumps(out))
)PY";

// The cursor has no selection here, and the change then covers the whole text.
QString caso(const QString& texto, const QString& modo) {
  QTextDocument doc;
  doc.setPlainText(texto);
  QTextCursor c(&doc);
  designer::transformar_caso(c, doc.toPlainText(), modo);
  return doc.toPlainText();
}

// The scene owns the box once it is added, so callers don't delete it. It starts out unselected.
TextBoxItem* caja(GeneradorWindow& w, const QString& html, QPointF pos = {100, 100}) {
  auto* box = new TextBoxItem();
  box->text_item->setHtml(html);
  box->setPos(pos);
  w.scene->addItem(box);
  return box;
}

// A cursor reports the format of the character before it, so the character at `pos` is read from
// pos + 1.
QTextCharFormat formato_en(QTextDocument* doc, int pos) {
  QTextCursor c(doc);
  c.setPosition(pos + 1);
  return c.charFormat();
}

QTextDocument* doc_de(TextBoxItem* b) { return b->text_item->document(); }

// Qt hides a tooltip after a short delay.
bool tooltip_oculto() {
  // At most 100 waits of 20 ms, two seconds in all. The wait has to run the event loop, since the
  // hiding is driven by a timer.
  for (int i = 0; i < 100 && QToolTip::isVisible(); ++i) QTest::qWait(20);
  return !QToolTip::isVisible();
}

}  // namespace

TEST(DesignerText, CaseChangeMatchesPythonAndKeepsMarkers) {
  designertest::QtApp app;
  // The samples are chosen for mappings that change length or split badly: "ß" becomes two
  // letters, "İ" lowers to two code points, an emoji takes two UTF-16 units, and a « without its »
  // protects nothing. The tab before "siete" is not a word start, so that word stays in lower
  // case.
  const QStringList textos = {
      "straße",
      "Maße «nombre» x",
      "¿qué tal?",
      "ǆemal ǅemal",
      "hola \U0001F600 mundo",
      "x «\U0001F600» ß\U0001F600y",
      "HOLA MUNDO. ADIÓS",
      "«nombre|title» nació en «ciudad»",
      "a « b",
      "İstanbul «Iğdır» ΣΟΦΊΑ",
      "uno\ndos:tres;cuatro!cinco?seis\tsiete",
  };
  std::vector<std::string> args;
  for (const QString& t : textos) args.push_back(t.toStdString());
  // Python maps one character at a time and without context, so "Σ" at a word's end lowers to "σ",
  // not to the final form. It also counts code points where QString counts UTF-16 units; comparing
  // whole results avoids any conversion of positions.
  const auto r = testsupport::python(kOraculoCaso, args);
  ASSERT_EQ(r.status, 0) << r.err;
  const QJsonObject esperado = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
  for (const QString modo : {"upper", "lower", "capitalize"}) {
    const QJsonArray filas = esperado[modo].toArray();
    // A fatal check, because the loop indexes both lists with the same number.
    ASSERT_EQ(filas.size(), textos.size());
    for (int i = 0; i < textos.size(); ++i) EXPECT_EQ(caso(textos[i], modo), filas[i].toString()) << modo.toStdString();
  }
  // The cases the change exists for, spelled out.
  EXPECT_EQ(caso("straße", "upper"), "STRASSE");
  EXPECT_EQ(caso("Maße «nombre» x", "upper"), "MASSE «nombre» X");
  // "¿" is not one of the word-start characters, so the "q" after it stays small, while the "t"
  // after a space is raised.
  EXPECT_EQ(caso("¿qué tal?", "capitalize"), "¿qué Tal?");
}

TEST(DesignerText, CaseChangeKeepsEachFormatAndParagraphAndEndsAfterTheRange) {
  designertest::QtApp app;
  QTextDocument doc;
  doc.setHtml("<p>stra<b>ß</b>e</p><p align='center'>dos</p>");
  QTextCursor c(&doc);
  // The bold "ß" at position 4 grows into "SS", so both 4 and 5 must be bold and the final "E",
  // now at 6, must not.
  designer::transformar_caso(c, doc.toPlainText(), "upper");
  EXPECT_EQ(doc.toPlainText(), "STRASSE\nDOS");
  for (int p = 0; p < 7; ++p)
    EXPECT_EQ(formato_en(&doc, p).fontWeight() == QFont::Bold, p == 4 || p == 5) << p;
  EXPECT_EQ(doc.findBlockByNumber(1).blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_FALSE(c.hasSelection());
  // The character count includes the closing paragraph separator, so the end of the text is one
  // less.
  EXPECT_EQ(c.position(), doc.characterCount() - 1);
  doc.undo();  // one edit block
  EXPECT_EQ(doc.toPlainText(), "straße\ndos");

  // A range starting inside a word and inside a marker.
  doc.setPlainText("HOLA «NOMBRE» ADIÓS");
  c = QTextCursor(&doc);
  // The range 1 to 8 covers "OLA «NO". Its first letter counts as a word start although "H"
  // precedes it, so "O" stays large and "LA" is lowered. The marker's » lies beyond the range, yet
  // "NO" is protected: markers are looked up in the whole text that is passed in.
  c.setPosition(1);
  c.setPosition(8, QTextCursor::KeepAnchor);
  designer::transformar_caso(c, doc.toPlainText(), "capitalize");
  EXPECT_EQ(doc.toPlainText(), "HOla «NOMBRE» ADIÓS");
  EXPECT_EQ(c.position(), 8);

  // Range edges inside a surrogate pair take the whole emoji, never half of it.
  doc.setPlainText("a\U0001F600b\U0001F600c");
  c = QTextCursor(&doc);
  // In UTF-16 units the text is a 0, emoji 1-2, b 3, emoji 4-5, c 6. Position 2 cuts the first
  // emoji and 5 the second, so the range widens to 1 to 6: only "b" changes and the cursor ends at
  // 6.
  c.setPosition(2);
  c.setPosition(5, QTextCursor::KeepAnchor);
  designer::transformar_caso(c, doc.toPlainText(), "upper");
  EXPECT_EQ(doc.toPlainText(), "a\U0001F600B\U0001F600c");
  EXPECT_EQ(c.position(), 6);
}

TEST(DesignerText, CharacterCommandsFormatEverySelectedBoxFromItsOwnCursor) {
  designertest::QtApp app;
  GeneradorWindow w;
  TextBoxItem* negrita = caja(w, "<b>uno</b>");
  TextBoxItem* normal = caja(w, "dos", {300, 100});
  TextBoxItem* semi = caja(w, "<span style='font-weight:600'>tres</span>", {500, 100});
  TextBoxItem* mixta = caja(w, "<b>cuatro</b> cinco", {100, 300});
  auto* imagen = new ImageItem(QPixmap(20, 20));
  w.scene->addItem(imagen);
  // The image is selected as well, to show that the text commands pass over it.
  for (QGraphicsItem* i : std::initializer_list<QGraphicsItem*>{negrita, normal, semi, mixta, imagen}) i->setSelected(true);

  // Each box flips its own state, so in one call the bold box turns normal while the others turn
  // bold. A single state shared by all would leave them alike.
  w.toggle_negrita();
  auto peso = [](TextBoxItem* b, int p) { return formato_en(doc_de(b), p).fontWeight(); };
  EXPECT_EQ(peso(negrita, 0), QFont::Normal);
  EXPECT_EQ(peso(normal, 2), QFont::Bold);
  EXPECT_EQ(peso(semi, 0), QFont::Bold);   // 600 is not bold
  EXPECT_EQ(peso(mixta, 0), QFont::Bold);  // read from the last character
  EXPECT_EQ(peso(mixta, 8), QFont::Bold);
  EXPECT_EQ(normal->text_item->textCursor().selectedText(), "dos");  // the whole text is left selected
  // After the first call all of this box is bold, so the second finds bold at its last character
  // and clears it everywhere.
  w.toggle_negrita();
  EXPECT_EQ(peso(mixta, 0), QFont::Normal);

  w.toggle_cursiva();
  w.toggle_subrayado();
  w.cambiar_tamano_fuente("abc");  // not a number: nothing
  w.cambiar_tamano_fuente("14");
  w.cambiar_fuente(QFont("DejaVu Serif"));
  for (TextBoxItem* b : {negrita, normal, semi, mixta}) {
    const QTextCharFormat f = formato_en(doc_de(b), 1);
    EXPECT_TRUE(f.fontItalic() && f.fontUnderline());
    // The size from the valid call is there on every box, and the change of family after it has
    // not disturbed it.
    EXPECT_EQ(f.fontPointSize(), 14);
    EXPECT_EQ(f.fontFamilies().toStringList(), QStringList{"DejaVu Serif"});
  }

  // Colour: a cancelled dialog changes nothing; a chosen one colours every box.
  const QBrush antes = formato_en(doc_de(normal), 0).foreground();
  w.cambiar_color_texto();
  EXPECT_EQ(formato_en(doc_de(normal), 0).foreground(), antes);
  app.dialogs->color_answers.push_back(QColor(200, 10, 10));
  w.cambiar_color_texto();
  EXPECT_EQ(formato_en(doc_de(normal), 0).foreground().color(), QColor(200, 10, 10));
  EXPECT_EQ(formato_en(doc_de(negrita), 0).foreground().color(), QColor(200, 10, 10));
  // The cancelled dialog counts too: one dialog per command, however many boxes are selected.
  EXPECT_EQ(app.dialogs->count("color"), 2u);

  // A selection within a box: only those characters.
  normal->text_item->setPlainText("abc def");
  // textCursor() hands out a copy. Moving it has no effect on the box until it is set back, as is
  // done below.
  QTextCursor c = normal->text_item->textCursor();
  c.setPosition(4);
  c.setPosition(7, QTextCursor::KeepAnchor);
  normal->text_item->setTextCursor(c);
  w.scene->clearSelection();
  normal->setSelected(true);
  app.dialogs->menu_answers.push_back("MAYÚSCULAS");
  w.menu_transformar_texto();
  EXPECT_EQ(app.dialogs->menus_shown.back(), (QStringList{"MAYÚSCULAS", "minúsculas", "Tipo Oración"}));
  EXPECT_EQ(normal->text_item->toPlainText(), "abc DEF");
  // The range is not selected again after the change; the cursor is left without a selection.
  EXPECT_FALSE(normal->text_item->textCursor().hasSelection());
  w.menu_transformar_texto();  // closed without a choice
  EXPECT_EQ(normal->text_item->toPlainText(), "abc DEF");

  // Ctrl+Shift+T: text boxes only, not the unselectable ones.
  mixta->setFlag(QGraphicsItem::ItemIsSelectable, false);
  // The image is selected beforehand so that the shortcut has something to drop: it must replace
  // the selection, not add to it.
  imagen->setSelected(true);
  w.show();
  // Key shortcuts work only in an active window, so the keys can't be sent before this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
  const auto sel = w.scene->selectedItems();
  // The three left are negrita, normal and semi; mixta can no longer be selected.
  EXPECT_EQ(sel.size(), 3);
  EXPECT_FALSE(imagen->isSelected() || mixta->isSelected());
  QTest::keyClick(&w, Qt::Key_B, Qt::ControlModifier);
  EXPECT_EQ(formato_en(doc_de(normal), 0).fontWeight(), QFont::Bold);
}

TEST(DesignerText, ParagraphCommandsActOnTheFirstSelectedBoxOnly) {
  designertest::QtApp app;
  GeneradorWindow w;
  TextBoxItem* a = caja(w, "<p>uno</p><p>dos</p><p>tres</p>");
  TextBoxItem* b = caja(w, "<p>uno</p><p>dos</p><p>tres</p>", {300, 100});
  a->setSelected(true);
  b->setSelected(true);
  // The order of the selected items is not that of their creation, so the window is asked which
  // box it treats as first, and the test takes the other one as the box that must stay as it is.
  auto* primera = static_cast<TextBoxItem*>(w.obtener_shape_seleccionado());
  TextBoxItem* otra = primera == a ? b : a;
  QTextCursor c = primera->text_item->textCursor();
  // "uno" and its separator take 0 to 3 and "dos" starts at 4, so 5 is between its "d" and "o".
  c.setPosition(5);  // inside "dos"
  primera->text_item->setTextCursor(c);
  w.set_align(Qt::AlignCenter);
  auto alineacion = [](TextBoxItem* t, int n) {
    // The mask removes the vertical bits, as the stored alignment may hold both parts.
    return doc_de(t)->findBlockByNumber(n).blockFormat().alignment() & Qt::AlignHorizontal_Mask;
  };
  EXPECT_EQ(alineacion(primera, 1), Qt::AlignHCenter);
  EXPECT_NE(alineacion(primera, 0), Qt::AlignHCenter);
  EXPECT_NE(alineacion(primera, 2), Qt::AlignHCenter);
  EXPECT_NE(alineacion(otra, 1), Qt::AlignHCenter);

  // A selection from the middle of one paragraph to the middle of the next.
  c.setPosition(1);
  c.setPosition(6, QTextCursor::KeepAnchor);
  primera->text_item->setTextCursor(c);
  // Each label is a factor on the normal line height, stored in percent: "1.15" becomes 115.
  const std::pair<QString, double> factores[] = {{"1.0", 100}, {"1.15", 115}, {"1.5", 150},
                                                 {"2.0", 200}, {"2.5", 250}, {"3.0", 300}};
  for (const auto& [entrada, altura] : factores) {
    app.dialogs->menu_answers.push_back(entrada);
    w.menu_interlineado();
    // The selection touches only part of these two paragraphs, but line height is a paragraph
    // property, so both take it whole. The third is outside the selection and keeps its own.
    for (int n : {0, 1}) {
      const QTextBlockFormat f = doc_de(primera)->findBlockByNumber(n).blockFormat();
      EXPECT_DOUBLE_EQ(f.lineHeight(), altura) << entrada.toStdString();
      EXPECT_EQ(f.lineHeightType(), int(QTextBlockFormat::ProportionalHeight));
    }
    EXPECT_NE(doc_de(primera)->findBlockByNumber(2).blockFormat().lineHeight(), altura);
  }
  EXPECT_EQ(app.dialogs->menus_shown.back(), (QStringList{"1.0", "1.15", "1.5", "2.0", "2.5", "3.0"}));
  EXPECT_EQ(alineacion(primera, 1), Qt::AlignHCenter);  // the merge kept the alignment

  app.dialogs->menu_answers.push_back("1.  Numeración");
  w.menu_numeracion();
  EXPECT_EQ(app.dialogs->menus_shown.back(), (QStringList{"Ninguna", "1.  Numeración", "a.  Letras"}));
  // The list is made in the first box only, like the alignment and the line height.
  EXPECT_NE(doc_de(primera)->findBlockByNumber(0).textList(), nullptr);
  EXPECT_EQ(doc_de(otra)->findBlockByNumber(0).textList(), nullptr);
  app.dialogs->menu_answers.push_back("✔  Visto");
  w.menu_vinetas();
  EXPECT_EQ(app.dialogs->menus_shown.back(),
            (QStringList{"Ninguna", "•  Viñeta sólida", "◦  Viñeta círculo", "▪  Viñeta cuadrado", "✔  Visto"}));
  // The check mark is text and not a list style, so it shows up in the plain text. It goes where
  // the selection starts, at position 1, which leaves the "u" in front of it. The second paragraph
  // is selected from its start, so its mark comes first.
  EXPECT_EQ(primera->text_item->toPlainText(), "u✔ no\n✔ dos\ntres");
  EXPECT_EQ(otra->text_item->toPlainText(), "uno\ndos\ntres");

  // An image first in the selection: nothing.
  w.scene->clearSelection();
  auto* img = new ImageItem(QPixmap(10, 10));
  w.scene->addItem(img);
  img->setSelected(true);
  // With an image first there is no text item to act on, and the two commands after this have to
  // cope with the null.
  EXPECT_EQ(w.obtener_text_item(), nullptr);
  w.set_align(Qt::AlignRight);
  w.aplicar_vineta(QStringLiteral("check"));
}

TEST(DesignerText, BulletAndNumberingRules) {
  designertest::QtApp app;
  // Qt's list styles are negative numbers, so 0 can stand for "outside a list" in the table
  // without meeting a real style.
  const int disc = QTextListFormat::ListDisc, dec = QTextListFormat::ListDecimal, sq = QTextListFormat::ListSquare;
  // Some rows are less obvious. In the first, position 4 is the paragraph "c": making it a disc
  // takes all the others out of the numbered list as well. "✔ ✔ Tarea" loses both old marks before
  // the single new one is written, so marks don't pile up. "none" removes typed marks of different
  // kinds in one go.
  struct Caso {
    const char* nombre;
    const char* texto;
    bool numerada;       // the text starts as one decimal list
    int ancla, pos;      // the cursor (ancla == pos: no selection)
    bool numeracion;     // numbering command, else bullets
    QVariant estilo;
    const char* queda;
    std::vector<int> estilos;  // list style per paragraph, 0 outside a list
  } casos[] = {
      {"disc in a numbered list", "a\nb\nc\nd\ne", true, 4, 4, false, disc, "a\nb\nc\nd\ne", {0, 0, disc, 0, 0}},
      {"check over old marks", "✔ ✔ Tarea", false, 3, 3, false, "check", "✔ Tarea", {0}},
      {"check on an empty line", "", false, 0, 0, false, "check", "✔ ", {0}},
      {"none strips marks", "• uno\ndos\n✔ tres", false, 0, 15, false, "none", "uno\ndos\ntres", {0, 0, 0}},
      {"numbering none dissolves", "a\nb\nc", true, 2, 2, true, "none", "a\nb\nc", {0, 0, 0}},
      {"numbering over two paragraphs", "uno\ndos\ntres", false, 1, 5, true, dec, "uno\ndos\ntres", {dec, dec, 0}},
      {"square over marks", "▪ ◦uno\ndos", false, 0, 10, false, sq, "uno\ndos", {sq, sq}},
  };
  for (const Caso& k : casos) {
    QTextDocument doc;
    doc.setPlainText(QString::fromUtf8(k.texto));
    QTextCursor c(&doc);
    // The numbered list has to exist before the cursor is placed, because building it needs the
    // whole text selected.
    if (k.numerada) {
      c.select(QTextCursor::Document);
      designer::escribir_numeracion(c, dec);
    }
    c.setPosition(k.ancla);
    c.setPosition(k.pos, QTextCursor::KeepAnchor);
    if (k.numeracion) designer::escribir_numeracion(c, k.estilo);
    else designer::escribir_vinetas(c, k.estilo);
    EXPECT_EQ(doc.toPlainText(), QString::fromUtf8(k.queda)) << k.nombre;
    // A fatal check, since the block number indexes the expected styles below.
    ASSERT_EQ(doc.blockCount(), int(k.estilos.size())) << k.nombre;
    for (int n = 0; n < doc.blockCount(); ++n) {
      const QTextBlock b = doc.findBlockByNumber(n);
      EXPECT_EQ(b.textList() ? int(b.textList()->format().style()) : 0, k.estilos[n]) << k.nombre << " " << n;
      if (b.textList()) {
        // The indentation comes from the list format alone. An indent on the paragraph too would
        // move it in twice.
        EXPECT_EQ(b.textList()->format().indent(), 1) << k.nombre;
        EXPECT_EQ(b.blockFormat().indent(), 0) << k.nombre;
      }
    }
  }

  // Written back as plain text: one character format, that of the last character.
  QTextDocument doc;
  doc.setHtml("<p><b>uno</b> dos</p><p>tres <i>x</i>y</p>");
  QTextCursor c(&doc);
  c.select(QTextCursor::Document);
  // The last character, "y", is plain, so the bold of the first paragraph and the italic of the
  // second are both lost.
  designer::escribir_vinetas(c, disc);
  for (int p = 0; p < doc.characterCount() - 1; ++p) {
    const QTextCharFormat f = formato_en(&doc, p);
    EXPECT_FALSE(f.fontWeight() == QFont::Bold || f.fontItalic()) << p;
  }
}

namespace {

// Owns the X clipboard through xclip for the object's life.
class Xclip {
 public:
  Xclip(const QString& tipo, const QByteArray& datos) {
    // With -quiet xclip stays in the foreground, so the process held here is the one that owns the
    // clipboard and killing it gives the clipboard up.
    p_.start("xclip", {"-quiet", "-selection", "clipboard", "-t", tipo});
    EXPECT_TRUE(p_.waitForStarted(5000));
    p_.write(datos);
    // xclip reads its input to the end before it offers the data, so the channel must be closed or
    // the wait below would run out.
    p_.closeWriteChannel();
    for (int i = 0; i < 100; ++i) {
      const QMimeData* m = QGuiApplication::clipboard()->mimeData();
      // Ownership is settled only when Qt itself sees the type. This is tried 100 times, 50 ms
      // apart, so for about five seconds, with the event loop running in between.
      if (m && m->formats().contains(tipo)) return;
      QTest::qWait(50);
    }
    ADD_FAILURE() << "xclip did not take the clipboard";
  }
  ~Xclip() {
    p_.kill();
    // Waits for the process to be gone, so that it can't still hold the clipboard when the next
    // object starts.
    p_.waitForFinished(5000);
  }

 private:
  QProcess p_;
};

}  // namespace

TEST(DesignerText, PastesThroughTheX11Clipboard) {
  // The server is declared before the application so that it is up when Qt connects, and goes away
  // only after Qt has closed.
  testsupport::Xvfb x(800, 600);
  designertest::QtApp app(false);
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no X server";
  GeneradorWindow w;
  // One of the three paste commands refuses to work without a base page, as the end of this test
  // shows.
  w.pdf_cargado = true;
  TextBoxItem* box = caja(w, "antes|después");
  box->setSelected(true);
  const QString familia_item = box->text_item->font().family();
  // Two equal positions only place the cursor; different ones leave that range selected for the
  // paste to replace.
  auto colocar = [&](int desde, int hasta) {
    QTextCursor c = box->text_item->textCursor();
    c.setPosition(desde);
    c.setPosition(hasta, QTextCursor::KeepAnchor);
    box->text_item->setTextCursor(c);
  };
  auto texto = [&] { return box->text_item->toPlainText(); };

  const QByteArray html =
      "<meta charset='utf-8'><span style=\"font-family:'DejaVu Serif'; font-weight:700\">Hola font-family</span>";
  {
    // The inner block sets how long the clipboard is owned: both pastes read the same data, and
    // the next block starts with a new owner.
    Xclip clip("text/html", html);
    box->text_item->setPlainText("antes|después");
    colocar(5, 6);
    w.pegar_mantener_formato();
    EXPECT_EQ(texto(), "antesHola font-familydespués");
    // "antes" takes 0 to 4, so position 6 is the "o" of the pasted "Hola".
    QTextCharFormat f = formato_en(doc_de(box), 6);
    EXPECT_EQ(f.fontWeight(), QFont::Bold);
    EXPECT_TRUE(f.fontFamilies().toStringList().contains("DejaVu Serif"));

    box->text_item->setPlainText("antes|después");
    colocar(5, 6);
    w.pegar_combinar_formato();
    // The combining paste renames "font-family" to "data-font" throughout the HTML, in the visible
    // words as well as in the style. With its declaration renamed the pasted family is dropped,
    // while the weight is kept.
    EXPECT_EQ(texto(), "antesHola data-fontdespués");
    f = formato_en(doc_de(box), 6);
    EXPECT_EQ(f.fontWeight(), QFont::Bold);
    EXPECT_FALSE(f.fontFamilies().toStringList().contains("DejaVu Serif"));
    // Compared through QFontInfo, which gives the family really in use, as two fonts can name
    // different families and resolve to the same one.
    EXPECT_EQ(QFontInfo(doc_de(box)->defaultFont()).family(), QFontInfo(box->text_item->font()).family());
  }
  {
    Xclip clip("text/html", "<font face=\"DejaVu Serif\">Cara</font>");
    box->text_item->setPlainText("x");
    colocar(1, 1);
    w.pegar_combinar_formato();
    EXPECT_EQ(texto(), "xCara");
    // A family given by the face attribute holds no "font-family" to rename, so it comes through
    // even in the combining paste.
    EXPECT_TRUE(formato_en(doc_de(box), 2).fontFamilies().toStringList().contains("DejaVu Serif"));
  }
  {
    Xclip clip("text/plain", "uno\ndos");
    // With nothing but plain text on offer the three commands must give the same result.
    for (auto comando : {&GeneradorWindow::conservar_solo_texto, &GeneradorWindow::pegar_mantener_formato,
                         &GeneradorWindow::pegar_combinar_formato}) {
      box->text_item->setHtml("<b>ab</b>");
      // Only the "a" is replaced, so the "b" ends up behind the second line. The line break
      // becomes a real paragraph, hence two blocks.
      colocar(0, 1);
      (w.*comando)();
      EXPECT_EQ(texto(), "uno\ndosb");
      EXPECT_EQ(doc_de(box)->blockCount(), 2);
      EXPECT_EQ(formato_en(doc_de(box), 0).fontWeight(), QFont::Bold);  // the cursor's format
    }
  }
  // Nobody owns the clipboard: every variant keeps the selection.
  QGuiApplication::clipboard()->clear();
  // The loss of ownership arrives as an X event, so the loop needs time to take it in.
  QTest::qWait(100);
  for (auto comando : {&GeneradorWindow::conservar_solo_texto, &GeneradorWindow::pegar_mantener_formato,
                       &GeneradorWindow::pegar_combinar_formato}) {
    box->text_item->setPlainText("abc");
    colocar(0, 2);
    (w.*comando)();
    // The selected "ab" is still there: an empty clipboard must not end up as a deletion.
    EXPECT_EQ(texto(), "abc");
  }
  EXPECT_EQ(app.dialogs->count("information"), 0u);

  // "Conservar solo texto" refuses before a base page and without a text box.
  w.pdf_cargado = false;
  // The text box is still selected here, so the missing base page is the only reason for this
  // refusal.
  w.conservar_solo_texto();
  EXPECT_EQ(app.dialogs->last("information")->text, "Debe cargar un PDF base antes de usar esta función.");
  w.pdf_cargado = true;
  w.scene->clearSelection();
  w.conservar_solo_texto();
  EXPECT_EQ(app.dialogs->last("information")->text, "Seleccione primero un cuadro de texto.");
  w.pegar_mantener_formato();
  w.pegar_combinar_formato();
  // The other two commands do nothing without a text box and show no message, so the count stays
  // at the two refusals before.
  EXPECT_EQ(app.dialogs->count("information"), 2u);
}

namespace {

// The order of the members matters: the application is built before the window and destroyed after
// it. The image belongs to the scene and is not deleted here.
struct VentanaConImagen {
  designertest::QtApp app;
  GeneradorWindow w;
  ImageItem* imagen = nullptr;
  VentanaConImagen() {
    w.resize(1200, 800);
    w.show();
    w.tabs->setCurrentIndex(1);
    // A fixed rectangle, larger than the view, keeps the scene from growing as the image is moved
    // about. Otherwise the view could scroll and shift the viewport points the tests work with.
    w.scene->setSceneRect(-2000, -2000, 6000, 6000);
    // Its longer side is well over the 700 pixels a preview may have, so preview and full size can
    // be told apart.
    QPixmap pm(1400, 1000);
    pm.fill(QColor(120, 60, 30));
    imagen = new ImageItem(pm);
    w.scene->addItem(imagen);
    QTest::qWait(50);
  }
  // Puts the image's bounding box top-right corner at viewport point `at`.
  void esquina_en(QPoint at) {
    const QPointF destino = w.view->mapToScene(at);
    // Moves by the distance between the corner and its target, which works wherever the item's own
    // origin lies.
    imagen->setPos(imagen->pos() + destino - imagen->sceneBoundingRect().topRight());
  }
};

}  // namespace

TEST(DesignerImagePanel, ShownBesideTheFirstImageAndClampedInsideTheViewport) {
  VentanaConImagen v;
  GeneradorWindow& w = v.w;
  QWidget* vp = w.view->viewport();
  ASSERT_TRUE(w.menu_imagen);
  EXPECT_FALSE(w.menu_imagen->isVisible());
  v.esquina_en({300, 200});
  v.imagen->setSelected(true);
  ASSERT_TRUE(w.menu_imagen->isVisible());
  // The corner is mapped back instead of reusing (300, 200), so rounding between scene and
  // viewport can't spoil the comparison.
  const QPoint esquina = w.view->mapFromScene(v.imagen->sceneBoundingRect().topRight());
  EXPECT_EQ(w.menu_imagen->pos(), esquina + QPoint(8, 0));
  EXPECT_EQ(w.menu_imagen->width(), 205);

  // The furthest position that still leaves 8 pixels between the panel and the right and bottom
  // edges.
  const int max_x = vp->width() - w.menu_imagen->width() - 8, max_y = vp->height() - w.menu_imagen->height() - 8;
  const struct {
    QPoint esquina, panel;
  } casos[] = {
      {{vp->width() - 20, vp->height() - 10}, {max_x, max_y}},
      {{-300, -200}, {8, 8}},
  };
  // In the first case the panel would start at width - 12 and run out on the right, so it is held
  // at the maximum. In the second it would start at (-292, -200) and is pulled in to 8 on both
  // axes.
  for (const auto& c : casos) {
    v.esquina_en(c.esquina);
    // A mouse move over the canvas re-places the visible panel.
    QMouseEvent mover(QEvent::MouseMove, QPointF(50, 50), w.view->mapToGlobal(QPointF(50, 50)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &mover);
    EXPECT_EQ(w.menu_imagen->pos(), c.panel) << c.esquina.x();
  }

  // A resize of the viewport re-places the visible panel too.
  v.esquina_en({vp->width() - 20, 300});
  // Only the event is sent and the viewport keeps its size, so max_x still holds. The x is
  // clamped, while 300 fits and stays.
  QResizeEvent cambio(vp->size(), vp->size() + QSize(10, 10));
  QApplication::sendEvent(vp, &cambio);
  EXPECT_EQ(w.menu_imagen->pos(), QPoint(max_x, 300));

  // Another kind first in the selection hides it; with nothing shown, moves do nothing.
  w.scene->clearSelection();
  EXPECT_FALSE(w.menu_imagen->isVisible());
  QMouseEvent mover(QEvent::MouseMove, QPointF(60, 60), w.view->mapToGlobal(QPointF(60, 60)), Qt::NoButton,
                    Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &mover);
  EXPECT_FALSE(w.menu_imagen->isVisible());
  TextBoxItem* box = caja(w, "t");
  box->setSelected(true);
  EXPECT_FALSE(w.menu_imagen->isVisible());
}

TEST(DesignerImagePanel, RefreshStartsNoAdjustmentAndSlidersPreviewUntilRelease) {
  VentanaConImagen v;
  GeneradorWindow& w = v.w;
  ImageItem* img = v.imagen;
  // The values are set straight on the item, so the panel can only know them by reading the item
  // when it is selected.
  img->image_intensity = 80;
  img->image_saturation = 130;
  img->image_background_style = "sepia";
  // The key changes whenever the pixmap is replaced or painted on, so an equal key means the image
  // was not processed.
  const qint64 antes = img->pixmap.cacheKey();
  img->setSelected(true);
  EXPECT_EQ(img->pixmap.cacheKey(), antes);  // signals blocked: nothing processed
  EXPECT_EQ(w.slider_intensidad_imagen->value(), 80);
  EXPECT_EQ(w.slider_saturacion_imagen->value(), 130);
  EXPECT_EQ(w.lbl_intensidad_imagen->text(), "Intensidad: 80%");
  EXPECT_EQ(w.lbl_saturacion_imagen->text(), "Saturación: 130%");
  // "sepia" has no button on the panel, so the refresh puts the item back to "original" and checks
  // that button.
  EXPECT_EQ(img->image_background_style, "original");
  EXPECT_TRUE(w.btn_imagen_original->isChecked());
  EXPECT_FALSE(w.btn_imagen_transparente->isChecked());

  w.slider_intensidad_imagen->setValue(120);
  EXPECT_EQ(w.lbl_intensidad_imagen->text(), "Intensidad: 120%");
  EXPECT_EQ(img->image_intensity, 120);
  EXPECT_EQ(img->pixmap.size(), designer::tamano_preview(1400, 1000));
  EXPECT_LE(std::max(img->pixmap.width(), img->pixmap.height()), 700);
  // Setting a value from code never emits the release, so it is sent by hand. It is what brings
  // the image back from preview to full size.
  emit w.slider_intensidad_imagen->sliderReleased();
  EXPECT_EQ(img->pixmap.size(), QSize(1400, 1000));

  // A click on the style already checked keeps it checked.
  w.btn_imagen_original->click();
  EXPECT_TRUE(w.btn_imagen_original->isChecked());
  w.btn_imagen_transparente->click();
  EXPECT_EQ(img->image_background_style, "transparent");
  EXPECT_TRUE(w.btn_imagen_transparente->isChecked() && !w.btn_imagen_original->isChecked());

  // Tint: cancelled, dark, light; then reset.
  w.btn_color_imagen->click();
  // No colour was queued, so the dialog counts as cancelled and the tint stays unset.
  EXPECT_FALSE(img->image_tint);
  EXPECT_EQ(w.btn_color_imagen->text(), "Elegir");
  EXPECT_EQ(v.app.dialogs->last("color")->title, "Color de la imagen");
  EXPECT_EQ(v.app.dialogs->last("color")->text, "#2b579a");  // RGB (43, 87, 154) without a tint
  // The button shows the tint as its background and picks a text colour that can be read on it:
  // white on 20, which is hex 14, and dark grey on 240, hex f0.
  const struct {
    QColor tinte;
    const char* estilo;
  } tintes[] = {{QColor(20, 20, 20), "background: #141414; color: white;"},
                {QColor(240, 240, 240), "background: #f0f0f0; color: #333333;"}};
  for (const auto& t : tintes) {
    v.app.dialogs->color_answers.push_back(t.tinte);
    w.btn_color_imagen->click();
    EXPECT_EQ(img->image_tint, t.tinte);
    EXPECT_EQ(w.btn_color_imagen->text(), "Cambiar");
    EXPECT_EQ(w.btn_color_imagen->styleSheet(), t.estilo);
  }
  // The second dialog opened while the first tint was in force, so it was offered that one and not
  // the default blue.
  EXPECT_EQ(v.app.dialogs->last("color")->text, "#141414");  // starts at the current tint
  w.btn_reset_imagen->click();
  EXPECT_FALSE(img->image_tint);
  EXPECT_EQ(img->image_intensity, 100);
  EXPECT_EQ(img->image_saturation, 100);
  EXPECT_EQ(img->image_background_style, "original");
  // The reset has to bring the controls along with the item, or the panel would show values the
  // image no longer has.
  EXPECT_EQ(w.slider_intensidad_imagen->value(), 100);
  EXPECT_EQ(w.lbl_saturacion_imagen->text(), "Saturación: 100%");
  EXPECT_EQ(w.btn_color_imagen->text(), "Elegir");
  EXPECT_EQ(w.btn_color_imagen->styleSheet(), "");
  EXPECT_TRUE(w.btn_imagen_original->isChecked());
  // None of the slider, style, tint or reset steps leaves an entry in the undo history.
  EXPECT_EQ(w.undo_stack->count(), 0);
}

TEST(DesignerEventFilter, RibbonTooltipsAndThePendingShape) {
  designertest::QtApp app;
  GeneradorWindow w;
  w.resize(1400, 900);
  w.show();
  w.tabs->setCurrentIndex(1);
  QTest::qWait(50);

  QEvent entra(QEvent::Enter), sale(QEvent::Leave);
  // The event is sent directly to the button, so the test doesn't depend on where the real pointer
  // is.
  QApplication::sendEvent(w.btn_negrita, &entra);
  EXPECT_EQ(QToolTip::text(), "<b>Negrita</b><br><span style='color:#666;'>Aplica formato de texto en negrita.</span>");
  // The leave comes from a different button than the one that opened the tooltip, and it still
  // hides it.
  QApplication::sendEvent(w.btn_subrayado, &sale);  // hides whatever is shown
  EXPECT_TRUE(tooltip_oculto());
  QApplication::sendEvent(w.btn_conservar_texto, &entra);
  EXPECT_TRUE(QToolTip::text().startsWith("<b>Conservar solo texto</b><br><span style='color:#666;'>Pega el"));
  EXPECT_TRUE(QToolTip::text().contains("externo.<br>El texto"));
  QApplication::sendEvent(w.btn_conservar_texto, &sale);
  EXPECT_TRUE(tooltip_oculto());
  // A watched control without an entry shows nothing from the filter.
  QWidget sin_entrada;
  // The filter is put on by hand, so the event does reach the window and finds no text for this
  // widget.
  sin_entrada.installEventFilter(&w);
  QApplication::sendEvent(&sin_entrada, &entra);
  EXPECT_FALSE(QToolTip::isVisible());

  // Top row and bottom row hang from the same height, 20 px above the ribbon's bottom.
  const int abajo = w.ribbon_stack->mapToGlobal(QPoint(0, w.ribbon_stack->height())).y();
  for (QToolButton* b : {w.btn_negrita, w.btn_subrayado}) {
    const QPoint p = w._punto_tooltip(b);
    EXPECT_EQ(p.y(), abajo - 20);
    // The tooltip is centred on the button by moving back 120 pixels from its middle: a button at
    // x 400 and 40 wide gives 400 + 20 - 120 = 300.
    EXPECT_EQ(p.x(), b->mapToGlobal(QPoint(0, 0)).x() + b->width() / 2 - 120);
  }

  // A pending shape is placed at the press, unselected, and the press consumed.
  TextBoxItem* box = caja(w, "t");
  box->setSelected(true);
  QWidget* vp = w.view->viewport();
  for (Qt::MouseButton boton : {Qt::LeftButton, Qt::RightButton}) {
    // Set again in each round, because placing a shape uses the mode up.
    w.shape_insert_mode = "rect";
    const QPointF en(300, 200);
    QMouseEvent press(QEvent::MouseButtonPress, en, vp->mapToGlobal(en), boton, boton, Qt::NoModifier);
    // A true result means the filter took the press. Had it gone on to the view, the click could
    // have changed the selection, and the text box is checked below to be still selected.
    EXPECT_TRUE(QApplication::sendEvent(vp, &press));
    EXPECT_FALSE(w.shape_insert_mode);
    designer::ShapeItem* forma = nullptr;
    for (QGraphicsItem* i : w.scene->items())
      if (auto* s = dynamic_cast<designer::ShapeItem*>(i); s && s->pos() == w.view->mapToScene(en.toPoint())) forma = s;
    ASSERT_NE(forma, nullptr);
    EXPECT_FALSE(forma->isSelected());
    EXPECT_TRUE(box->isSelected());
    // Removing the item hands it back to the caller, so it has to be deleted here. If it stayed,
    // the next round could find it at the same spot and pass without a new shape.
    w.scene->removeItem(forma);
    delete forma;
  }
}
