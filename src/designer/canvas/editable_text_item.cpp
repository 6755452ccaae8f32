/*
 * Handles input for text edited in place on the canvas. A key press goes through keyPressEvent,
 * which looks at the text before the cursor and either leaves the key to QGraphicsTextItem or
 * inserts the letter through insertar_mayusculas; a context menu choice ends in accion_menu. Edits
 * are made on a copy of the text cursor, so setTextCursor must follow to move the visible one. The
 * text lives in a QTextDocument subclass that loads no outside resources.
 */
#include "designer/canvas/editable_text_item.h"

#include <QApplication>
#include <QClipboard>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QStyleOptionGraphicsItem>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextDocument>
#include <QTextList>
#include <QUrl>
#include <QVariant>

#include "designer/canvas/resizable_item.h"
#include "designer/document/merge_text.h"

namespace designer {

namespace {

const QChar kCheck(0x2714);

// Python's str.isalpha on every character.
bool solo_letras(const QString& s) {
  // Keys that produce no text, such as the arrows, give an empty string and so take the normal
  // path.
  if (s.isEmpty()) return false;
  for (int i = 0; i < s.size(); ++i) {
    char32_t c = s[i].unicode();
    if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
      // A letter beyond 16 bits arrives as two units and is tested as one code point.
      c = QChar::surrogateToUcs4(s[i], s[i + 1]);
      ++i;
    }
    if (!QChar::isLetter(c)) return false;
  }
  return true;
}

// A box's text comes from project files: an image or style sheet it names
// is never read (a FIFO would block, a device would fill the memory, any
// other file would leak into the page).
class DocumentoSinRecursos : public QTextDocument {
 public:
  using QTextDocument::QTextDocument;

 protected:
  // An empty picture would make Qt open the named file itself.
  QVariant loadResource(int tipo, const QUrl&) override {
    if (tipo != ImageResource) return {};
    QImage nada(1, 1, QImage::Format_ARGB32_Premultiplied);
    nada.fill(Qt::transparent);
    return nada;
  }
};

}  // namespace

EditableTextItem::EditableTextItem(const QString& text, QGraphicsItem* parent) : QGraphicsTextItem(parent) {
  // The document is replaced before the text is set, since setPlainText writes into the current
  // one.
  setDocument(new DocumentoSinRecursos(this));
  setPlainText(text);
}

void EditableTextItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) {
  QStyleOptionGraphicsItem sin_marco(*option);
  // Clearing both flags on a copy keeps the base class from drawing its own dashed frame.
  sin_marco.state &= ~(QStyle::State_HasFocus | QStyle::State_Selected);
  QGraphicsTextItem::paint(painter, &sin_marco, widget);
}

void EditableTextItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  if (auto* caja = dynamic_cast<ResizableGraphicsItem*>(parentItem())) {
    if (caja->detect_rotation(mapToParent(event->pos()))) {
      event->ignore();  // the box beneath takes it and starts turning
      return;
    }
    caja->setSelected(true);
  }
  QGraphicsTextItem::mousePressEvent(event);
}

void EditableTextItem::insertar_mayusculas(const QString& texto) {
  QTextCursor cursor = textCursor();
  cursor.insertText(texto_mayusculas(texto), cursor.charFormat());
  setTextCursor(cursor);
}

void EditableTextItem::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Tested before the key is handled, while the cursor is still on the old line; afterwards it
    // stands on the new one, where the mark goes.
    if (textCursor().block().text().trimmed().startsWith(kCheck)) {
      QGraphicsTextItem::keyPressEvent(event);
      QTextCursor cursor = textCursor();
      cursor.insertText(QString(kCheck) + " ");
      setTextCursor(cursor);
      return;
    }
  }
  const QString texto = event->text();
  if (!solo_letras(texto)) {
    QGraphicsTextItem::keyPressEvent(event);
    return;
  }
  const QTextCursor cursor = textCursor();
  const int pos = cursor.position();
  // Paragraph breaks as "\n" and non-breaking spaces as blanks, as toPlainText gives them.
  const QString plano = document()->toPlainText();
  // An empty list item has no character before the cursor to judge by, so being in a list is
  // enough.
  if (cursor.currentList() && cursor.block().text().isEmpty()) {
    insertar_mayusculas(texto);
    return;
  }
  // Keeps plano[pos - 1] in range. At the very start of the text the letter goes in as typed.
  if (pos == 0 || pos > plano.size()) {
    QGraphicsTextItem::keyPressEvent(event);
    return;
  }
  const QChar previo = plano[pos - 1];
  const QChar antes = pos >= 2 ? plano[pos - 2] : QChar();
  // With "Hola. " and the cursor at 6, previo is the blank at 5 and antes the point at 4, so the
  // test holds; right after the point, at 5, previo is the point itself and it does not.
  const bool tras_punto = pos >= 2 && antes == '.' && previo == ' ';
  const bool tras_vineta = pos >= 2 && previo == ' ' &&
                           (antes == QChar(0x2022) || antes == QChar(0x25E6) || antes == QChar(0x25AA) || antes == kCheck);
  if (previo == '\n' || tras_punto || tras_vineta) {
    insertar_mayusculas(texto);
    return;
  }
  QGraphicsTextItem::keyPressEvent(event);
}

void EditableTextItem::accion_menu(const QString& entrada) {
  QTextCursor cursor = textCursor();
  QClipboard* clip = QApplication::clipboard();
  if (entrada == "Copiar" || entrada == "Cortar") {
    // Without a selection the clipboard keeps what it had instead of being overwritten with an
    // empty text.
    if (!cursor.hasSelection()) return;
    // The selection's text as plain text (paragraph separators as line feeds).
    clip->setText(cursor.selection().toPlainText());
    if (entrada == "Cortar") {
      cursor.removeSelectedText();
      setTextCursor(cursor);
    }
  } else if (entrada == "Pegar" || entrada == "Conservar solo texto") {
    // Takes only the clipboard's plain text, so both entries drop outside formatting; a selection
    // is replaced.
    cursor.insertText(clip->text());
    setTextCursor(cursor);
  }
}

void EditableTextItem::contextMenuEvent(QGraphicsSceneContextMenuEvent* event) {
  QMenu menu;
  for (const char* e : {"Copiar", "Cortar", "Pegar"}) menu.addAction(QString::fromUtf8(e));
  menu.addSeparator();
  menu.addAction(QStringLiteral("Conservar solo texto"));
  // The label itself selects the action, so a label changed here must change in accion_menu too.
  // exec gives null when the menu is dismissed.
  if (QAction* elegida = menu.exec(event->screenPos())) accion_menu(elegida->text());
  event->accept();
}

bool EditableTextItem::sceneEvent(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride && hasFocus()) {
    auto* ke = static_cast<QKeyEvent*>(event);
    if (ke->key() == Qt::Key_Delete || ke->key() == Qt::Key_Backspace) {
      // Accepting the override makes Qt deliver the key as an ordinary key press instead of
      // triggering a shortcut.
      event->accept();
      return true;
    }
  }
  return QGraphicsTextItem::sceneEvent(event);
}

}  // namespace designer
