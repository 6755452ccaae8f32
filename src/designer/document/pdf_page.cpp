#include "designer/document/pdf_page.h"

#include <mupdf/fitz.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/files.h"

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
  int needs_password = 0;
  int too_large = 0;  // the page's picture would pass kMaxPixels
  char error[512] = "";
};

// The largest picture a page is drawn into (twice the reference image
// library's bound, above which it refuses a picture as a bomb); also no side
// past what a Qt image takes.
constexpr double kMaxPixels = 2.0 * 89478485;
constexpr double kMaxSide = 32767;

// doc_from opens the document inside the C part's fz_try.
fz_pixmap* rasterise(fz_context* ctx, fz_document* (*doc_from)(fz_context*, void*), void* source, float factor,
                     Raster* out) {
  fz_document* doc = nullptr;
  fz_page* page = nullptr;
  fz_pixmap* pix = nullptr;
  fz_var(doc);
  fz_var(page);
  fz_var(pix);
  fz_try(ctx) {
    doc = doc_from(ctx, source);
    // A locked document opens and shows empty pages: it is refused instead.
    out->needs_password = fz_needs_password(ctx, doc);
    if (!out->needs_password) out->pages = fz_count_pages(ctx, doc);
    if (out->pages > 0 && factor > 0) {
      page = fz_load_page(ctx, doc, 0);
      fz_rect bounds = fz_bound_page(ctx, page);
      out->page_w = bounds.x1 - bounds.x0;
      out->page_h = bounds.y1 - bounds.y0;
      const double pw = static_cast<double>(out->page_w) * factor, ph = static_cast<double>(out->page_h) * factor;
      if (!(pw * ph <= kMaxPixels) || !(pw <= kMaxSide) || !(ph <= kMaxSide))
        out->too_large = 1;
      else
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

struct Memoria {
  const unsigned char* data;
  size_t len;
};
fz_document* doc_de_memoria(fz_context* ctx, void* p) {
  auto* m = static_cast<Memoria*>(p);
  fz_stream* stm = fz_open_memory(ctx, m->data, m->len);
  fz_document* doc = nullptr;
  fz_var(doc);
  fz_try(ctx) { doc = fz_open_document_with_stream(ctx, "application/pdf", stm); }
  fz_always(ctx) { fz_drop_stream(ctx, stm); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  return doc;
}

fz_context* contexto() {
  // One context per use keeps this safe on any thread.
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) return nullptr;
  fz_set_warning_callback(ctx, quiet, nullptr);
  fz_set_error_callback(ctx, quiet, nullptr);
  fz_register_document_handlers(ctx);
  return ctx;
}

}  // namespace

PaginaRenderizada renderizar_primera_pagina(const QByteArray& bytes, float factor) {
  PaginaRenderizada r;
  if (bytes.isEmpty()) {
    r.error = "El archivo no se pudo leer como PDF (el archivo está vacío).";
    return r;
  }
  fz_context* ctx = contexto();
  if (!ctx) {
    r.error = "No se pudo iniciar el lector de PDF.";
    return r;
  }
  Memoria m{reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<size_t>(bytes.size())};
  Raster raster;
  fz_pixmap* pix = rasterise(ctx, doc_de_memoria, &m, factor, &raster);
  if (raster.needs_password) {
    r.error = "El archivo no se pudo leer como PDF (está protegido con contraseña).";
  } else if (raster.too_large) {
    r.error = QString("La primera página es demasiado grande para dibujarla (%1 × %2 puntos).")
                  .arg(std::lround(raster.page_w))
                  .arg(std::lround(raster.page_h));
  } else if (!pix) {
    if (raster.error[0]) r.error = "El archivo no se pudo leer como PDF (el archivo está dañado o no es un PDF).";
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

PaginaRenderizada renderizar_primera_pagina(const QString& ruta, float factor, QByteArray* leidos) {
  PaginaRenderizada r;
  std::string causa;
  platform::ReadRefusal por_que = platform::ReadRefusal::none;
  // Bounded before any byte is read: a huge file is refused at once.
  auto datos = platform::read_regular_file(std::filesystem::path(ruta.toStdString()), causa, kMaximoPdf, &por_que);
  if (!datos) {
    if (por_que == platform::ReadRefusal::not_regular)
      causa = "no es un archivo normal: es una carpeta, un dispositivo o una tubería";
    else if (por_que == platform::ReadRefusal::too_large)
      causa = "el archivo es demasiado grande: pasa de " + std::to_string(kMaximoPdf >> 20) + " MB";
    r.error = "El archivo no se pudo leer como PDF (" + QString::fromStdString(causa) + ").";
    return r;
  }
  QByteArray bytes(datos->data(), static_cast<qsizetype>(datos->size()));
  datos.reset();
  r = renderizar_primera_pagina(bytes, factor);
  if (r.ok && leidos) *leidos = std::move(bytes);
  return r;
}

bool es_pdf_con_paginas(const QByteArray& bytes) {
  if (bytes.isEmpty()) return false;
  fz_context* ctx = contexto();
  if (!ctx) return false;
  Memoria m{reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<size_t>(bytes.size())};
  Raster raster;
  rasterise(ctx, doc_de_memoria, &m, 0, &raster);
  fz_drop_context(ctx);
  return !raster.error[0] && raster.pages > 0;
}

}  // namespace designer
