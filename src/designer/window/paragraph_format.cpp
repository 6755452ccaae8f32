// Paragraph formatting, lists and the three pastes on the first selected
// text box.
#include <QAction>
#include <QClipboard>
#include <QFont>
#include <QGraphicsTextItem>
#include <QGuiApplication>
#include <QMenu>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextListFormat>
#include <QToolButton>
#include <utility>
#include <vector>

#include "designer/window/dialogs.h"
#include "designer/window/generador_window.h"
#include "designer/window/text_format.h"

namespace designer {

namespace {

// Changes the paragraphs of the text box that obtener_text_item returns, and does nothing to the
// text when there is none. Alignment and line spacing put one property into an empty
// QTextBlockFormat and merge it here, so the paragraph's other properties stay. The popup methods
// get a value from elegir and pass it to the matching set or apply method, with an invalid
// QVariant meaning that nothing was chosen. Lists and pastes hand the item's cursor to shared
// functions.
void fundir_formato_parrafo(QGraphicsTextItem* item, const QTextBlockFormat& formato) {
  QTextCursor cursor = item->textCursor();
  cursor.mergeBlockFormat(formato);
  item->setTextCursor(cursor);
}

// Runs a popup of (entry, value) pairs under `boton`; the chosen value, or an
// invalid QVariant when the menu closes without a choice.
QVariant elegir(QWidget* padre, QToolButton* boton, const std::vector<std::pair<QString, QVariant>>& entradas,
                bool letra_pequena, bool separador_tras_primera) {
  QMenu menu(padre);
  if (letra_pequena) {
    QFont f;
    f.setPointSize(9);
    menu.setFont(f);
  }
  std::vector<std::pair<QAction*, QVariant>> acciones;
  for (size_t i = 0; i < entradas.size(); ++i) {
    acciones.emplace_back(menu.addAction(entradas[i].first), entradas[i].second);
    if (i == 0 && separador_tras_primera) menu.addSeparator();
  }
  QAction* elegida = dialogs().menu(menu, boton->mapToGlobal(QPoint(0, boton->height())));
  // The choice is matched by action pointer, not by text. A menu closed without a choice gives
  // null, which matches no entry. Every entry therefore needs a valid value of its own, even
  // "Ninguna", or choosing it would look like a cancel.
  for (const auto& [a, v] : acciones)
    if (a == elegida) return v;
  return {};
}

}  // namespace

void GeneradorWindow::set_align(Qt::Alignment alineacion) {
  QGraphicsTextItem* item = obtener_text_item();
  if (!item) return;
  QTextBlockFormat f;
  f.setAlignment(alineacion);
  // The merge covers every paragraph the cursor's selection touches, or the paragraph holding the
  // cursor when nothing is selected.
  fundir_formato_parrafo(item, f);
}

void GeneradorWindow::set_interlineado(double factor) {
  QGraphicsTextItem* item = obtener_text_item();
  if (!item) return;
  QTextBlockFormat f;
  // Proportional height is given in percent, so a factor of 1.5 becomes 150.
  f.setLineHeight(factor * 100, QTextBlockFormat::ProportionalHeight);
  fundir_formato_parrafo(item, f);
}

void GeneradorWindow::menu_interlineado() {
  // The values are stored as doubles next to their labels, so the chosen label never has to be
  // parsed.
  const QVariant v = elegir(this, btn_interlineado,
                            {{"1.0", 1.0}, {"1.15", 1.15}, {"1.5", 1.5}, {"2.0", 2.0}, {"2.5", 2.5}, {"3.0", 3.0}}, false,
                            false);
  if (v.isValid()) set_interlineado(v.toDouble());
}

void GeneradorWindow::menu_vinetas() {
  // Two types share the QVariant: Qt's own list styles travel as int, while "none" and "check",
  // which are not QTextListFormat styles, travel as strings. The receiver has to tell them apart.
  const QVariant v = elegir(this, btn_vinetas,
                            {{QStringLiteral("Ninguna"), QStringLiteral("none")},
                             {QStringLiteral("•  Viñeta sólida"), int(QTextListFormat::ListDisc)},
                             {QStringLiteral("◦  Viñeta círculo"), int(QTextListFormat::ListCircle)},
                             {QStringLiteral("▪  Viñeta cuadrado"), int(QTextListFormat::ListSquare)},
                             {QStringLiteral("✔  Visto"), QStringLiteral("check")}},
                            true, true);
  if (v.isValid()) aplicar_vineta(v);
}

void GeneradorWindow::aplicar_vineta(const QVariant& estilo) {
  // textCursor() returns a copy, but edits made through it reach the item's document.
  if (QGraphicsTextItem* item = obtener_text_item()) escribir_vinetas(item->textCursor(), estilo);
}

void GeneradorWindow::menu_numeracion() {
  // Uses the same mix of values as the bullet menu: a string for "none" and an int for a Qt list
  // style.
  const QVariant v = elegir(this, btn_numeracion,
                            {{QStringLiteral("Ninguna"), QStringLiteral("none")},
                             {QStringLiteral("1.  Numeración"), int(QTextListFormat::ListDecimal)},
                             {QStringLiteral("a.  Letras"), int(QTextListFormat::ListLowerAlpha)}},
                            true, true);
  if (v.isValid()) aplicar_numeracion(v);
}

void GeneradorWindow::aplicar_numeracion(const QVariant& estilo) {
  if (QGraphicsTextItem* item = obtener_text_item()) escribir_numeracion(item->textCursor(), estilo);
}

void GeneradorWindow::conservar_solo_texto() {
  // This paste tells the user what is missing, first the PDF and then the text box. The two below
  // simply do nothing without a text box.
  if (!pdf_cargado) {
    dialogs().information(this, QStringLiteral("Información"),
                          QStringLiteral("Debe cargar un PDF base antes de usar esta función."));
    return;
  }
  QGraphicsTextItem* item = obtener_text_item();
  if (!item) {
    dialogs().information(this, QStringLiteral("Información"), QStringLiteral("Seleccione primero un cuadro de texto."));
    return;
  }
  // The clipboard owns the mime data, so the pointer is used within this call and not kept. The
  // three pastes differ only in the mode they pass.
  pegar(item->textCursor(), QGuiApplication::clipboard()->mimeData(), Pegado::SoloTexto);
}

void GeneradorWindow::pegar_mantener_formato() {
  if (QGraphicsTextItem* item = obtener_text_item())
    pegar(item->textCursor(), QGuiApplication::clipboard()->mimeData(), Pegado::MantenerFormato);
}

void GeneradorWindow::pegar_combinar_formato() {
  if (QGraphicsTextItem* item = obtener_text_item())
    pegar(item->textCursor(), QGuiApplication::clipboard()->mimeData(), Pegado::CombinarFormato);
}

}  // namespace designer
