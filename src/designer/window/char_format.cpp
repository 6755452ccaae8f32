// Character formatting and case change on every selected text box; the
// text item the single-box commands work on.
#include <QAction>
#include <QFont>
#include <QGraphicsTextItem>
#include <QMenu>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QToolButton>
#include <cmath>
#include <functional>

#include "designer/canvas/text_box_item.h"
#include "designer/window/dialogs.h"
#include "designer/window/generador_window.h"
#include "designer/window/text_format.h"

namespace designer {

// Gives null both when nothing is selected and when the selected shape is not a text box, so
// callers must test the result.
QGraphicsTextItem* GeneradorWindow::obtener_text_item() const {
  auto* box = dynamic_cast<TextBoxItem*>(obtener_shape_seleccionado());
  return box ? box->text_item : nullptr;
}

namespace {

// Merges the format `hacer` builds (from the format at the cursor) into each
// selected box's selection, or its whole text when it has none.
void formatear_cajas(QGraphicsScene* scene, const std::function<QTextCharFormat(const QTextCharFormat&)>& hacer) {
  for (QGraphicsItem* item : scene->selectedItems()) {
    auto* box = dynamic_cast<TextBoxItem*>(item);
    if (!box) continue;
    // textCursor() returns a copy, so selecting the whole document here does not show in the item
    // until setTextCursor stores it below. After that the text stays selected, and the next
    // command finds a selection.
    QTextCursor cursor = box->text_item->textCursor();
    if (!cursor.hasSelection()) cursor.select(QTextCursor::Document);
    // Merging changes only the properties set in the new format; the others keep their values. The
    // format handed to `hacer` is that of a single character at the cursor position, normally the
    // one before it, so a toggle on mixed text follows that character: a box without a selection
    // whose text ends in bold turns normal throughout.
    cursor.mergeCharFormat(hacer(cursor.charFormat()));
    box->text_item->setTextCursor(cursor);
  }
}

}  // namespace

void GeneradorWindow::cambiar_fuente(const QFont& fuente) {
  if (scene->selectedItems().isEmpty()) return;
  const QString familia = fuente.family();
  formatear_cajas(scene, [&](const QTextCharFormat&) {
    QTextCharFormat f;
    f.setFontFamilies(QStringList{familia});
    return f;
  });
}

void GeneradorWindow::cambiar_tamano_fuente(const QString& tamano) {
  if (scene->selectedItems().isEmpty()) return;
  bool ok = false;
  const double puntos = tamano.trimmed().toDouble(&ok);
  // Qt refuses point sizes that are not positive and finite.
  if (!ok || !std::isfinite(puntos) || puntos <= 0) return;
  formatear_cajas(scene, [&](const QTextCharFormat&) {
    QTextCharFormat f;
    f.setFontPointSize(puntos);
    return f;
  });
}

void GeneradorWindow::toggle_negrita() {
  if (scene->selectedItems().isEmpty()) return;
  formatear_cajas(scene, [](const QTextCharFormat& actual) {
    QTextCharFormat f;
    // Only the exact Bold weight counts as bold, so a semi-bold text turns bold first. Each box
    // decides from its own text, and boxes that differ swap states instead of becoming alike.
    f.setFontWeight(actual.fontWeight() == QFont::Bold ? QFont::Normal : QFont::Bold);
    return f;
  });
}

void GeneradorWindow::toggle_cursiva() {
  if (scene->selectedItems().isEmpty()) return;
  formatear_cajas(scene, [](const QTextCharFormat& actual) {
    QTextCharFormat f;
    f.setFontItalic(!actual.fontItalic());
    return f;
  });
}

void GeneradorWindow::toggle_subrayado() {
  if (scene->selectedItems().isEmpty()) return;
  formatear_cajas(scene, [](const QTextCharFormat& actual) {
    QTextCharFormat f;
    f.setFontUnderline(!actual.fontUnderline());
    return f;
  });
}

void GeneradorWindow::cambiar_color_texto() {
  // Tested before the dialog opens, so that nobody picks a colour with nothing to apply it to.
  if (scene->selectedItems().isEmpty()) return;
  const QColor color = dialogs().color(Qt::white);
  if (!color.isValid()) return;
  formatear_cajas(scene, [&](const QTextCharFormat&) {
    QTextCharFormat f;
    f.setForeground(QBrush(color));
    return f;
  });
}

void GeneradorWindow::menu_transformar_texto() {
  QMenu menu(this);
  QAction* mayus = menu.addAction(QStringLiteral("MAYÚSCULAS"));
  QAction* minus = menu.addAction(QStringLiteral("minúsculas"));
  QAction* oracion = menu.addAction(QStringLiteral("Tipo Oración"));
  // The point is the button's lower left corner in screen coordinates, which opens the menu right
  // below it. A null result matches none of the three actions and changes nothing.
  QAction* elegida = dialogs().menu(menu, btn_aa->mapToGlobal(QPoint(0, btn_aa->height())));
  if (elegida == mayus) transformar_texto("upper");
  else if (elegida == minus) transformar_texto("lower");
  else if (elegida == oracion) transformar_texto("capitalize");
}

void GeneradorWindow::transformar_texto(const QString& modo) {
  for (QGraphicsItem* item : scene->selectedItems()) {
    auto* box = dynamic_cast<TextBoxItem*>(item);
    if (!box) continue;
    QTextCursor cursor = box->text_item->textCursor();
    const QString completo = box->text_item->toPlainText();
    // Works on a copy of the item's cursor, which is stored back afterwards so that the item takes
    // over its final position and selection.
    transformar_caso(cursor, completo, modo);
    box->text_item->setTextCursor(cursor);
  }
}

void GeneradorWindow::seleccionar_todos_textos() {
  // Drops other shapes from the selection first, so that the commands that follow act on text
  // boxes alone.
  scene->clearSelection();
  for (QGraphicsItem* item : scene->items())
    if (dynamic_cast<TextBoxItem*>(item)) item->setSelected(true);
}

}  // namespace designer
