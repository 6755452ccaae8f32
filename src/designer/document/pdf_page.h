#pragma once
// The first page of a PDF rasterised by MuPDF (no Qt application needed).
#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <cstdint>

namespace designer {

struct PaginaRenderizada {
  bool ok = false;
  QString error;   // why it failed, when !ok
  QImage imagen;   // RGB888, owning its pixels
  QSizeF tamano;   // page size in points
};

// Base PDFs above this size are refused before they are read.
inline constexpr std::uintmax_t kMaximoPdf = 512ull << 20;

// Renders page 0 of the PDF in bytes at `factor` times its size in points,
// without alpha. A document locked by a password and a page too large to
// draw are refused with their cause.
PaginaRenderizada renderizar_primera_pagina(const QByteArray& bytes, float factor = 2.5f);
// The same for a file: only a regular file of at most kMaximoPdf bytes is
// read, without waiting (a FIFO or a device fails at once). The bytes read
// go to `leidos` when the page rendered.
PaginaRenderizada renderizar_primera_pagina(const QString& ruta, float factor = 2.5f, QByteArray* leidos = nullptr);

// Whether MuPDF opens the bytes as a PDF with at least one page.
bool es_pdf_con_paginas(const QByteArray& bytes);

}  // namespace designer
