#include "designer/document/pdf_page.h"

#include <mupdf/fitz.h>

#include <cstring>

namespace designer {

namespace {

void quiet(void*, const char*) {}

// The C part: MuPDF's error handling jumps (setjmp/longjmp), so no C++ object
// with a destructor lives inside it.
struct Raster {
  int w = 0, h = 0, stride = 0, n = 0;
  unsigned char* samples = nullptr;
  float page_w = 0, page_h = 0;
  int pages = 0;
  char error[512] = "";
};

fz_pixmap* rasterise(fz_context* ctx, const char* path, float factor, Raster* out) {
  fz_document* doc = nullptr;
  fz_page* page = nullptr;
  fz_pixmap* pix = nullptr;
  fz_var(doc);
  fz_var(page);
  fz_var(pix);
  fz_try(ctx) {
    doc = fz_open_document(ctx, path);
    out->pages = fz_count_pages(ctx, doc);
    if (out->pages > 0) {
      page = fz_load_page(ctx, doc, 0);
      fz_rect bounds = fz_bound_page(ctx, page);
      out->page_w = bounds.x1 - bounds.x0;
      out->page_h = bounds.y1 - bounds.y0;
      pix = fz_new_pixmap_from_page(ctx, page, fz_scale(factor, factor), fz_device_rgb(ctx), 0);
    }
  }
  fz_always(ctx) {
    fz_drop_page(ctx, page);
    fz_drop_document(ctx, doc);
  }
  fz_catch(ctx) {
    std::strncpy(out->error, fz_caught_message(ctx), sizeof out->error - 1);
    fz_drop_pixmap(ctx, pix);
    return nullptr;
  }
  if (pix) {
    out->w = fz_pixmap_width(ctx, pix);
    out->h = fz_pixmap_height(ctx, pix);
    out->stride = static_cast<int>(fz_pixmap_stride(ctx, pix));
    out->n = fz_pixmap_components(ctx, pix);
    out->samples = fz_pixmap_samples(ctx, pix);
  }
  return pix;
}

}  // namespace

PaginaRenderizada renderizar_primera_pagina(const QString& ruta, float factor) {
  PaginaRenderizada r;
  // One context per use keeps this safe on any thread.
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) {
    r.error = "No se pudo iniciar el lector de PDF.";
    return r;
  }
  fz_set_warning_callback(ctx, quiet, nullptr);
  fz_set_error_callback(ctx, quiet, nullptr);
  fz_register_document_handlers(ctx);
  const QByteArray path = ruta.toUtf8();
  Raster raster;
  fz_pixmap* pix = rasterise(ctx, path.constData(), factor, &raster);
  if (!pix) {
    if (raster.error[0])
      r.error = "El archivo no se pudo leer como PDF (" + QString::fromUtf8(raster.error) + ").";
    else if (raster.pages <= 0) r.error = "El documento no tiene páginas.";
    else r.error = "No se pudo dibujar la primera página.";
  } else if (raster.n != 3 || raster.w <= 0 || raster.h <= 0) {
    r.error = "No se pudo dibujar la primera página.";
  } else {
    // Copied at once: the image must own its pixels once the renderer is gone.
    r.imagen = QImage(raster.samples, raster.w, raster.h, raster.stride, QImage::Format_RGB888).copy();
    if (r.imagen.isNull()) {
      r.error = "No hay memoria suficiente para la página.";
    } else {
      r.tamano = QSizeF(raster.page_w, raster.page_h);
      r.ok = true;
    }
  }
  fz_drop_pixmap(ctx, pix);
  fz_drop_context(ctx);
  return r;
}

}  // namespace designer
