// "Reporte": the statistics report of the loaded workbook.
#include <QDateTime>
#include <QFileInfo>

#include "designer/document/stats_report.h"
#include "designer/window/dialogs.h"
#include "designer/window/generador_window.h"

namespace designer {

// Copies what the report needs into a plain DatosReporte first, so the PDF writer never touches
// the window. The returns before that step leave no file behind.
void GeneradorWindow::generar_reporte_estadistico() {
  if (hojas_excel.empty()) {
    dialogs().warning(this, "Advertencia", "No hay datos de Excel cargados.");
    return;
  }
  QString ruta = dialogs().save_file(this, "Guardar reporte estadístico", "reporte_certificados.pdf", "PDF (*.pdf)");
  if (ruta.isEmpty()) return;
  // The test is case sensitive: "a.pdf" stays as it is, while "a.PDF" becomes "a.PDF.pdf".
  if (!ruta.endsWith(".pdf")) ruta += ".pdf";
  DatosReporte d;
  d.fecha = QDateTime::currentDateTime().toString("dd/MM/yyyy HH:mm:ss");
  if (ruta_proyecto) d.proyecto = QFileInfo(*ruta_proyecto).fileName();
  if (ruta_excel) d.excel = QFileInfo(*ruta_excel).fileName();
  for (const auto& [nombre, h] : hojas_excel) {
    HojaReporte r;
    r.nombre = nombre;
    r.cantidad = static_cast<long long>(h->datos.size());
    // A sheet without rows keeps the "-" that HojaReporte starts with. With 25 rows the
    // identifiers are those of rows 0 and 24, since the row argument is 0-based.
    if (r.cantidad > 0) {
      r.primer_id = generar_id_certificado(0, nombre);
      r.ultimo_id = generar_id_certificado(static_cast<int>(r.cantidad - 1), nombre);
    }
    d.hojas.push_back(std::move(r));
  }
  const QString error = escribir_reporte_estadistico(d, ruta);
  if (!error.isEmpty()) {
    dialogs().critical(this, "Error", "No se pudo generar el reporte:\n" + error);
    return;
  }
  dialogs().information(this, "Reporte generado", "El reporte estadístico se generó correctamente.");
}

}  // namespace designer
