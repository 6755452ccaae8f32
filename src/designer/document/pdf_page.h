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
PaginaRenderizada renderizar_primera_pagina(const QString& ruta, float factor = 2.5f);

}  // namespace designer
