// Batch certificate generation: one PDF per row of the active sheet, on the
// GUI thread, with pause and stop read at the start of every row.
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <exception>
#include <stdexcept>

#include "designer/canvas/qr_item.h"
#include "designer/canvas/text_box_item.h"
#include "designer/document/certificate_pdf.h"
#include "designer/document/merge_text.h"
#include "designer/document/preview.h"
#include "designer/window/dialogs.h"
#include "designer/window/generador_window.h"

namespace designer {

namespace {

void estado(QLabel* l, const QString& t) {
  if (l) l->setText(t);
}

// The file name stem from the row's "NOMBRE" cell.
QString nombre_archivo(const FilaDatos& fila, size_t i) {
  // A row without the column falls back to its position counted from 1, so i = 0 gives
  // "certificado_1". A cell that is there but empty gives an empty stem, and the file name then
  // starts at the underscore before the identifier.
  const Valor* v = fila.buscar("NOMBRE");
  QString n = v ? texto_celda(*v) : "certificado_" + QString::number(i + 1);
  // These characters are dropped, not replaced: "Ana/Luis" becomes "AnaLuis".
  static const QString prohibidos = QStringLiteral("\\/*?:\"<>|");
  QString limpio;
  limpio.reserve(n.size());
  for (QChar c : n)
    if (!prohibidos.contains(c)) limpio += c;
  // Trimmed after the filter, so a blank laid bare by a dropped character goes too: "Ana ?" ends
  // as "Ana".
  return limpio.trimmed();
}

}  // namespace

// The whole batch runs inside this one call. Pause, stop and close reach it only through flags,
// set by handlers that run while processEvents is pumping, so a row that has begun is finished
// before a flag counts.
void GeneradorWindow::generar_certificados_pdf() {
  // One batch at a time: the button stays enabled while one runs.
  if (generacion_en_curso) return;
  if (datos_excel().empty()) {
    dialogs().warning(this, "Advertencia", "Debe cargar un archivo Excel antes de generar certificados.");
    return;
  }
  const QString carpeta = dialogs().existing_directory(this, "Seleccionar carpeta de salida", QString());
  if (carpeta.isEmpty()) return;

  generacion_en_curso = true;
  // Stopping sets this flag even when no batch runs; a value left over would end the new batch at
  // its first row.
  generacion_cancelada = false;
  generacion_pausada = false;
  if (progress_generacion) {
    progress_generacion->setValue(0);
    progress_generacion->setTextVisible(true);
  }
  // Sheet name and rows are copied before the loop. Events run between rows, so the user may
  // switch sheets or load another workbook, and the batch must go on with the rows and identifiers
  // it began with.
  const std::optional<QString> hoja = hoja_excel_actual;
  if (hoja && !hojas_generadas_reporte.contains(*hoja)) hojas_generadas_reporte.append(*hoja);
  const std::vector<FilaDatos> filas = datos_excel();
  const size_t total = filas.size();
  int certificados_generados = 0;
  int sin_codigo = 0;       // rows whose QR text could not be encoded
  int sin_escribir = 0;     // rows whose file the disk or the folder refused
  QStringList causas;       // why, the first few different ones
  QString error;
  try {
    for (size_t i = 0; i < total; ++i) {
      // Sleeps on events while paused.
      while (generacion_pausada) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
      // Tested after the pause loop because stopping also clears the pause: a paused batch wakes
      // up, leaves that loop and ends here.
      if (generacion_cancelada) {
        estado(label_estado_generacion, "Proceso cancelado");
        break;
      }
      estado(label_estado_generacion, QString("Generando %1 certificados de %2").arg(i + 1).arg(total));
      // Counts the row about to be made and drops the fraction: with three rows the bar shows 33,
      // 66 and 100.
      const int porcentaje = static_cast<int>(static_cast<double>(i + 1) / static_cast<double>(total) * 100.0);
      if (progress_generacion) progress_generacion->setValue(porcentaje);
      QApplication::processEvents();

      const FilaDatos& fila = filas[i];
      // The same identifier goes into the file name, the text boxes and the QR codes of this row.
      const QString id = generar_id_certificado(static_cast<int>(i), hoja);
      const QString ruta_pdf = QDir(carpeta).filePath(nombre_archivo(fila, i) + "_" + id + ".pdf");
      if (!pixmap_item) throw std::runtime_error("No hay un PDF base cargado.");

      // Stays true only if every QR item of the scene took its new text. The update stands first
      // in the && below, so the remaining codes are still refreshed after one has failed.
      bool qr_ok = true;
      for (QGraphicsItem* item : scene->items()) {
        if (auto* box = dynamic_cast<TextBoxItem*>(item))
          escribir_html_cuadro(box, combinar_fila_texto(box->template_html, fila, id));
        else if (auto* qr = dynamic_cast<QRItem*>(item))
          qr_ok = qr->actualizar_qr(combinar_fila_qr(qr->qr_template, fila, id)) && qr_ok;
      }
      QApplication::processEvents();
      // The page may have gone while events ran.
      if (!pixmap_item) throw std::runtime_error("No hay un PDF base cargado.");
      // A code that could not be drawn would show another row's code.
      if (!qr_ok) {
        ++sin_codigo;
        continue;
      }
      const QString por_que = escribir_certificado(*scene, pixmap_item->sceneBoundingRect(), ruta_pdf);
      if (por_que.isEmpty()) {
        ++certificados_generados;
      } else {
        ++sin_escribir;
        // Up to three different causes are kept; a repeated one is only counted.
        if (causas.size() < 3 && !causas.contains(por_que)) causas << por_que;
      }
    }
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  } catch (...) {
    error = "error desconocido";
  }

  // An error outranks a cancellation, and either one replaces the summary of skipped and unsaved
  // rows.
  if (!error.isEmpty()) {
    estado(label_estado_generacion, "Error durante la generación");
    dialogs().critical(this, "Error", "No se pudieron generar los certificados:\n" + error);
  } else if (generacion_cancelada) {
    estado(label_estado_generacion, QString("Proceso cancelado. Generados: %1").arg(certificados_generados));
  } else {
    if (progress_generacion) progress_generacion->setValue(100);
    QString texto = QString("Se generaron %1 certificados PDF correctamente.").arg(certificados_generados);
    if (sin_codigo > 0)
      texto += QString("\n\nNo se pudieron generar %1 certificados: el texto de su código QR no se pudo codificar.")
                   .arg(sin_codigo);
    if (sin_escribir > 0) {
      // The disk's or the folder's own cause, not the rows'.
      texto += QString("\n\nNo se pudieron guardar %1 certificados:\n").arg(sin_escribir) + causas.join("\n");
      if (sin_escribir > causas.size()) texto += "\n…";
    }
    if (sin_codigo + sin_escribir == 0) {
      estado(label_estado_generacion, "Proceso completado");
      dialogs().information(this, "Proceso finalizado", texto);
    } else {
      estado(label_estado_generacion, "Proceso terminado con errores");
      dialogs().warning(this, "Proceso finalizado", texto);
    }
  }
  // The canvas still holds the last row processed; this puts back the current row, or the text
  // templates when the preview is off.
  actualizar_visualizacion();
  // Cleared only after the closing message and the redraw, so a close asked for during them is
  // still put off by closeEvent.
  generacion_en_curso = false;
  if (cerrar_al_terminar_generacion) {
    cerrar_al_terminar_generacion = false;
    // Posted through the event loop so that the window closes after this method has returned;
    // closeEvent then finds no batch running and lets it through.
    QTimer::singleShot(0, this, [this] { close(); });
  }
}

// Only flips the flag and the button, which shows the next action; the waiting itself is done in
// the batch loop.
void GeneradorWindow::pausar_generacion() {
  generacion_pausada = !generacion_pausada;
  if (generacion_pausada) {
    if (btn_pausar) {
      btn_pausar->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
      registrar_tooltip(btn_pausar, "Reanudar", "Continúa la generación de certificados.");
    }
    estado(label_estado_generacion, "Proceso pausado");
  } else {
    if (btn_pausar) {
      btn_pausar->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
      registrar_tooltip(btn_pausar, "Pausar", "Pausa temporalmente la generación.");
    }
    estado(label_estado_generacion, "Proceso reanudado");
  }
}

void GeneradorWindow::detener_generacion() {
  generacion_cancelada = true;
  // Without this a paused batch would go on waiting and not reach its cancel test.
  generacion_pausada = false;
  if (btn_pausar) {
    btn_pausar->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
    registrar_tooltip(btn_pausar, "Pausar", "Pausa temporalmente la generación.");
  }
  estado(label_estado_generacion, "Proceso cancelado");
}

void GeneradorWindow::closeEvent(QCloseEvent* event) {
  // A running or paused batch is stopped first; the window closes once its
  // loop has ended.
  if (generacion_en_curso) {
    generacion_cancelada = true;
    generacion_pausada = false;
    // Read at the end of generar_certificados_pdf, which then closes the window itself.
    cerrar_al_terminar_generacion = true;
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

}  // namespace designer
