#include "designer/document/pdf_page.h"

#include <mupdf/fitz.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "platform/pdf_cause.h"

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
    out->pages = fz_count_pages(ctx, doc);
    if (out->pages > 0 && factor > 0) {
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

// An already opened file: the open itself must not wait on a FIFO or a device.
struct Archivo {
  FILE* file;
  const char* magic;
};
fz_document* doc_de_archivo(fz_context* ctx, void* p) {
  auto* a = static_cast<Archivo*>(p);
  fz_stream* stm = fz_open_file_ptr_no_close(ctx, a->file);
  fz_document* doc = nullptr;
  fz_var(doc);
  fz_try(ctx) { doc = fz_open_document_with_stream(ctx, a->magic, stm); }
  fz_always(ctx) { fz_drop_stream(ctx, stm); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  return doc;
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

PaginaRenderizada renderizar_primera_pagina(const QString& ruta, float factor) {
  PaginaRenderizada r;
  const std::filesystem::path p(ruta.toStdString());
  std::string causa;
  const int fd = platform::open_regular_file(p, causa);
  if (fd < 0) {
    r.error = "El archivo no se pudo leer como PDF (" + QString::fromStdString(causa) + ").";
    return r;
  }
  FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    ::close(fd);
    r.error = "El archivo no se pudo leer como PDF (" + QString::fromStdString(platform::system_cause(errno)) + ").";
    return r;
  }
  fz_context* ctx = contexto();
  if (!ctx) {
    std::fclose(file);
    r.error = "No se pudo iniciar el lector de PDF.";
    return r;
  }
  const QByteArray path = ruta.toUtf8();
  Archivo archivo{file, path.constData()};
  Raster raster;
  fz_pixmap* pix = rasterise(ctx, doc_de_archivo, &archivo, factor, &raster);
  if (!pix) {
    if (raster.error[0])
      r.error = "El archivo no se pudo leer como PDF (" + QString::fromStdString(platform::pdf_failure_cause(p)) + ").";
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
  std::fclose(file);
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
