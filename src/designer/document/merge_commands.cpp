// The merge workbook's window commands (load, sheet switch, row moves) and the
// row preview with merge fields and certificate identifiers.
#include <QAction>
#include <QComboBox>
#include <QDate>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QTextCharFormat>
#include <QTextCursor>

#include "designer/canvas/qr_item.h"
#include "designer/canvas/text_box_item.h"
#include "designer/document/merge_text.h"
#include "designer/document/project_format.h"
#include "designer/document/preview.h"
#include "designer/document/workbook_model.h"
#include "designer/window/dialogs.h"
#include "designer/window/generador_window.h"
#include "platform/files.h"

namespace designer {

namespace {

void poner_texto_fila(QLineEdit* campo, const QString& texto) {
  if (campo) campo->setText(texto);
}

// Typing goes on in a plain format after a merged text was written.
void formato_de_escritura_normal(QGraphicsTextItem* t) {
  QTextCursor c = t->textCursor();
  // With a selection, setCharFormat would restyle the selected text; without one it sets only the
  // format for what is typed next.
  c.clearSelection();
  QTextCharFormat f;
  f.setFontWeight(QFont::Normal);
  f.setFontItalic(false);
  f.setFontUnderline(false);
  c.setCharFormat(f);
  t->setTextCursor(c);
}

}  // namespace

// Shows text in a box without it counting as an edit of the template. The flag and the blocked
// signals cover the whole change, and the earlier signal state is restored, so a caller that had
// already blocked them keeps them blocked.
void escribir_html_cuadro(TextBoxItem* box, const QString& html) {
  box->bloquear_guardado_template = true;
  const bool antes = box->text_item->blockSignals(true);
  formato_de_escritura_normal(box->text_item);
  box->text_item->setHtml(html);
  formato_de_escritura_normal(box->text_item);
  box->text_item->blockSignals(antes);
  box->bloquear_guardado_template = false;
  // The new text may need more or fewer lines than the old, so the height is worked out once the
  // text is in.
  box->actualizar_altura();
}

// With no name, or one that is not loaded, a new empty sheet becomes active, so hoja_activa is not
// null after this call.
void GeneradorWindow::_activar_hoja(const std::optional<QString>& nombre) {
  std::shared_ptr<HojaDatos> h = nombre ? hojas_excel.buscar(*nombre) : nullptr;
  hoja_activa = h ? h : std::make_shared<HojaDatos>();
}

void GeneradorWindow::cargar_excel() {
  const QString ruta = dialogs().open_file(this, "Seleccionar archivo Excel", QString(), "Excel (*.xlsx *.xls)");
  if (ruta.isEmpty()) return;
  // The workbook is read in full before anything changes; on an error the previous workbook, its
  // sheets and the current row stay as they were.
  auto [hojas, error] = leer_libro_combinacion(ruta);
  if (!error.isEmpty()) {
    dialogs().critical(this, "Error", "No se pudo cargar el archivo Excel:\n" + error);
    return;
  }
  // Needs the old path, so it runs before ruta_excel is overwritten.
  _soltar_copia(ruta_excel, ruta);
  ruta_excel = ruta;
  // Kept for the project: a save must not depend on the file staying there.
  bytes_excel.reset();
  std::string causa;
  // A failed read here does not stop the load: the sheets are already in memory and bytes_excel
  // just stays empty.
  if (auto b = platform::read_regular_file(std::filesystem::path(ruta.toStdString()), causa, kTamanoMaximoProyecto))
    bytes_excel = BytesCargados{ruta, QByteArray(b->data(), static_cast<qsizetype>(b->size()))};
  hojas_excel.clear();
  ids_hojas.clear();
  if (combo_hojas_excel) combo_hojas_excel->clear();
  for (size_t i = 0; i < hojas.size(); ++i) {
    // Codes follow the sheet's position, counted from 1. Code and data are stored before the name
    // enters the selector, because cambiar_hoja_excel ignores a name that is not yet in
    // hojas_excel. The name is still needed after the move, which takes only the sheet's data.
    ids_hojas.poner(hojas[i].nombre, codigo_hoja(i + 1));
    hojas_excel.poner(hojas[i].nombre, std::move(hojas[i].hoja));
    // The first name added to the empty selector makes that sheet active.
    if (combo_hojas_excel) combo_hojas_excel->addItem(hojas[i].nombre);
  }
  // Stays without a value for a workbook with no sheets; _activar_hoja then sets an empty one.
  std::optional<QString> primera;
  if (!hojas_excel.empty()) primera = hojas_excel.entradas().front().first;
  hoja_excel_actual = primera;
  if (combo_hojas_excel && primera) combo_hojas_excel->setCurrentText(*primera);
  // Called directly as well, since the window may have no selector to do it.
  _activar_hoja(primera);
  fila_actual = 0;
  poner_texto_fila(input_fila, "1");
  dialogs().information(this, "Excel cargado",
                        QString("Se cargaron %1 hojas correctamente.\n\nHoja activa: %2")
                            .arg(hojas_excel.size())
                            .arg(primera.value_or(QString())));
}

void GeneradorWindow::cambiar_hoja_excel(const QString& nombre_hoja) {
  // An empty name, such as a cleared selector gives, changes nothing.
  if (nombre_hoja.isEmpty() || !hojas_excel.contiene(nombre_hoja)) return;
  hoja_excel_actual = nombre_hoja;
  _activar_hoja(nombre_hoja);
  fila_actual = 0;
  // The bar and the label told of the sheet just left.
  if (progress_generacion) {
    progress_generacion->setValue(0);
    progress_generacion->setTextVisible(false);
  }
  if (label_estado_generacion) label_estado_generacion->setText("");
  poner_texto_fila(input_fila, datos_excel().empty() ? "" : "1");
  if (visualizando_datos) actualizar_visualizacion();
}

void GeneradorWindow::ir_fila_anterior() {
  if (datos_excel().empty()) return;
  // Stops at the first row instead of wrapping round to the last.
  if (fila_actual > 0) --fila_actual;
  if (visualizando_datos) actualizar_visualizacion();
}

void GeneradorWindow::ir_fila_siguiente() {
  if (datos_excel().empty()) return;
  // The index counts from 0, so with 5 rows it stops at 4.
  if (fila_actual < static_cast<int>(datos_excel().size()) - 1) ++fila_actual;
  if (visualizando_datos) actualizar_visualizacion();
}

// Takes the row number typed by the user, counted from 1, while fila_actual counts from 0. A
// refused entry leaves the row alone and puts its number back in the field.
void GeneradorWindow::ir_a_fila_manual() {
  if (datos_excel().empty()) {
    poner_texto_fila(input_fila, "");
    return;
  }
  const QString texto = input_fila ? input_fila->text().trimmed() : QString();
  const QString actual = QString::number(fila_actual + 1);
  // Only the digits 0 to 9 pass, so "+3" and "2.5" are refused.
  bool digitos = !texto.isEmpty();
  for (QChar ch : texto)
    if (ch < u'0' || ch > u'9') digitos = false;
  if (!digitos) {
    dialogs().information(this, "Información", "Debe escribir un número de fila válido.");
    poner_texto_fila(input_fila, actual);
    return;
  }
  // However many digits were typed, the number is compared without overflow.
  QString sin_ceros = texto;
  while (sin_ceros.size() > 1 && sin_ceros.front() == u'0') sin_ceros.remove(0, 1);
  const long long total = static_cast<long long>(datos_excel().size());
  // More than 12 digits become -1, which the range test below refuses; up to 12 fit a long long
  // with room to spare. "007" has already been cut to "7".
  const long long n = sin_ceros.size() > 12 ? -1 : sin_ceros.toLongLong();
  if (n < 1 || n > total) {
    dialogs().information(this, "Información", QString("La fila debe estar entre 1 y %1.").arg(total));
    poner_texto_fila(input_fila, actual);
    return;
  }
  fila_actual = static_cast<int>(n - 1);
  // The redraw writes the row number into the field itself. With the preview off it is written
  // here, so "007" still turns into "7".
  if (visualizando_datos)
    actualizar_visualizacion();
  else
    poner_texto_fila(input_fila, QString::number(n));
}

QString GeneradorWindow::generar_id_certificado(int fila, const std::optional<QString>& hoja) const {
  const QString fecha = QDate::currentDate().toString("yyyyMMdd");
  // The sheet passed in wins over the current one; the batch relies on this to keep its own
  // sheet's code. The date is today's, so the same row gets a different date part on another day.
  const std::optional<QString> nombre = hoja ? hoja : hoja_excel_actual;
  return id_certificado(nombre ? ids_hojas.codigo(*nombre) : QString(), fecha, fila);
}

// Redraws the canvas for the current row and corrects the row number on the way: index 9 on a
// sheet of 4 rows becomes 3. Without rows it returns and leaves the items as they are.
void GeneradorWindow::actualizar_visualizacion() {
  const auto& filas = datos_excel();
  if (filas.empty()) return;
  if (fila_actual < 0) fila_actual = 0;
  if (fila_actual >= static_cast<int>(filas.size())) fila_actual = static_cast<int>(filas.size()) - 1;
  poner_texto_fila(input_fila, QString::number(fila_actual + 1));
  const FilaDatos& fila = filas[static_cast<size_t>(fila_actual)];
  const QString id = generar_id_certificado(fila_actual, hoja_excel_actual);
  for (QGraphicsItem* item : scene->items()) {
    if (auto* qr = dynamic_cast<QRItem*>(item)) {
      // QR codes get the row's values even with the preview off; only the text boxes go back to
      // their template.
      qr->actualizar_qr(combinar_fila_qr(qr->qr_template, fila, id));
    } else if (auto* box = dynamic_cast<TextBoxItem*>(item)) {
      // Both forms start from template_html, not from the text on show, so the fields survive any
      // number of row changes. The case markers are hidden for display: «CURSO|upper» is shown as
      // «CURSO».
      const QString html = visualizando_datos
                               ? ocultar_modificadores(combinar_fila_texto(box->template_html, fila, id))
                               : ocultar_modificadores(box->template_html);
      escribir_html_cuadro(box, html);
    }
  }
}

void GeneradorWindow::toggle_visualizacion() {
  if (datos_excel().empty()) {
    dialogs().information(this, "Información", "Primero debe cargar un archivo Excel.");
    return;
  }
  // Flipped before the redraw, which reads it to choose between values and template.
  visualizando_datos = !visualizando_datos;
  actualizar_visualizacion();
}

void GeneradorWindow::combinar_campos() {
  if (datos_excel().empty()) {
    dialogs().information(this, "Información", "Primero debe cargar un archivo Excel.");
    return;
  }
  TextBoxItem* box = nullptr;
  const auto seleccion = scene->selectedItems();
  // Only the first selected item counts; if it is not a text box the cast gives null and the user
  // is asked to select one.
  if (!seleccion.isEmpty()) box = dynamic_cast<TextBoxItem*>(seleccion.front());
  if (!box || !box->text_item) {
    dialogs().information(this, "Información", "Seleccione primero un cuadro de texto.");
    return;
  }
  QMenu menu(this);
  const auto& columnas = columnas_excel();
  for (size_t i = 0; i < columnas.size(); ++i) {
    // The sheet's second column is never offered.
    if (i == 1) continue;
    const QString nombre = texto_celda(columnas[i]);
    // A menu takes a single & as a shortcut mark, so "R&D" is labelled "R&&D". The true name
    // travels in the action's data, because the field must match the column exactly.
    QString rotulo = nombre;
    QAction* a = menu.addAction(rotulo.replace('&', "&&"));
    a->setData(nombre);
  }
  QPoint donde = btn_combinar_campos ? btn_combinar_campos->mapToGlobal(QPoint(0, btn_combinar_campos->height()))
                                     : mapToGlobal(QPoint(0, 0));
  QAction* elegida = dialogs().menu(menu, donde);
  if (!elegida) return;
  QTextCursor c = box->text_item->textCursor();
  // Goes in at the box's text cursor, replacing any selected text. The column CURSO gives «CURSO»,
  // the form combinar_fila_texto searches for.
  c.insertText(QStringLiteral("\u00ab") + elegida->data().toString() + QStringLiteral("\u00bb"));
  box->text_item->setTextCursor(c);
  box->guardar_template();
}

}  // namespace designer
