#pragma once
// The first page of a PDF rasterised by MuPDF (no Qt application needed).
#include <QImage>
#include <QSizeF>
#include <QString>

namespace designer {

struct PaginaRenderizada {
  bool ok = false;
  QString error;   // why it failed, when !ok
  QImage imagen;   // RGB888, owning its pixels
  QSizeF tamano;   // page size in points
};

// Renders page 0 at `factor` times its size in points, without alpha.
// Only a regular file is opened, without waiting (a FIFO or a device fails).
PaginaRenderizada renderizar_primera_pagina(const QString& ruta, float factor = 2.5f);

// Whether MuPDF opens the bytes as a PDF with at least one page.
bool es_pdf_con_paginas(const QByteArray& bytes);

}  // namespace designer
