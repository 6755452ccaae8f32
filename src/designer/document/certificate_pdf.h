#pragma once
// One certificate page: the scene's page area drawn onto a one-page PDF.
#include <QRectF>
#include <QString>
#include <chrono>

class QGraphicsScene;

namespace designer {

struct TiemposCertificado {
  std::chrono::nanoseconds render{0};    // drawing the scene onto the page
  std::chrono::nanoseconds escritura{0};  // opening, finishing and committing the file
};

// Writes the page rectangle of the scene to ruta as a PDF page of the
// rectangle's size in points (300 dpi, no margins), through a temporary file
// put in place only once the page is complete. Selection marks and the text
// caret are left out of the drawing. An existing file at ruta that is marked
// read-only is not replaced. "" on success, else why not.
QString escribir_certificado(QGraphicsScene& scene, const QRectF& pagina, const QString& ruta,
                             TiemposCertificado* tiempos = nullptr);

}  // namespace designer
