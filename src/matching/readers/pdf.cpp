// PDF text, page by page, through MuPDF.
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <memory>
#include <mutex>

#include "matching/text_read.h"
#include "platform/pdf_cause.h"

namespace matching {

namespace {

// The first context, made once, holds what the contexts of every thread
// share (the store of loaded resources, the font cache, the document
// handlers), under the locks MuPDF asks for. It is never dropped: contexts
// of threads that end after main still refer to it.
fz_context* shared_context() {
  static fz_context* base = [] {
    static std::mutex locks[FZ_LOCK_MAX];
    static const fz_locks_context lc{
        locks, [](void* user, int lock) { static_cast<std::mutex*>(user)[lock].lock(); },
        [](void* user, int lock) { static_cast<std::mutex*>(user)[lock].unlock(); }};
    fz_context* ctx = fz_new_context(nullptr, &lc, FZ_STORE_DEFAULT);
    if (!ctx) return ctx;
    // The readers show nothing: MuPDF's repairs of damaged files stay quiet.
    fz_set_warning_callback(ctx, [](void*, const char*) {}, nullptr);
    fz_set_error_callback(ctx, [](void*, const char*) {}, nullptr);
    bool ok = true;
    fz_try(ctx) { fz_register_document_handlers(ctx); }
    fz_catch(ctx) { ok = false; }
    if (!ok) {
      fz_drop_context(ctx);
      ctx = nullptr;
    }
    return ctx;
  }();
  return base;
}

// Each thread that reads PDFs (a worker of the preview, the GUI thread) has
// its own clone of the shared context, made at its first PDF and dropped
// when the thread ends.
struct Context {
  fz_context* ctx = nullptr;
  Context() {
    if (fz_context* base = shared_context()) ctx = fz_clone_context(base);
    if (ctx) {
      fz_set_warning_callback(ctx, [](void*, const char*) {}, nullptr);
      fz_set_error_callback(ctx, [](void*, const char*) {}, nullptr);
    }
  }
  ~Context() {
    if (ctx) fz_drop_context(ctx);
  }
};

// The page's plain text; throws ReadError when it cannot be extracted, with
// MuPDF's error code in `code`.
std::string page_text(fz_context* ctx, fz_page* page, int& code) {
  std::string out;
  fz_stext_page* text = nullptr;
  fz_buffer* buf = nullptr;
  bool failed = false;
  fz_var(text);
  fz_var(buf);
  fz_try(ctx) {
    fz_stext_options opts{};
    opts.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP;
    text = fz_new_stext_page_from_page(ctx, page, &opts);
    buf = fz_new_buffer_from_stext_page(ctx, text);
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, buf, &data);
    out.assign(reinterpret_cast<const char*>(data), len);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, buf);
    fz_drop_stext_page(ctx, text);
  }
  fz_catch(ctx) {
    failed = true;
    code = fz_caught(ctx);
  }
  if (failed) throw ReadError("page");
  return out;
}

// The small steps below each hold their own fz_try, so no local of the
// reading loop lives across a longjmp.
// Each failure keeps MuPDF's error code (fz_caught), which names some causes.
fz_document* open_document(fz_context* ctx, const char* path, int& code) {
  fz_document* doc = nullptr;
  fz_var(doc);
  fz_try(ctx) { doc = fz_open_document(ctx, path); }
  fz_catch(ctx) {
    code = fz_caught(ctx);
    doc = nullptr;
  }
  return doc;
}

// A document that asks for a password MuPDF could not supply (an empty one
// is tried when it opens) gives no page.
bool needs_password(fz_context* ctx, fz_document* doc) {
  int locked = 0;
  fz_var(locked);
  fz_try(ctx) { locked = fz_needs_password(ctx, doc); }
  fz_catch(ctx) { locked = 0; }
  return locked != 0;
}

int count_pages(fz_context* ctx, fz_document* doc, int& code) {
  int n = -1;
  fz_var(n);
  fz_try(ctx) { n = fz_count_pages(ctx, doc); }
  fz_catch(ctx) {
    code = fz_caught(ctx);
    n = -1;
  }
  return n;
}

fz_page* load_page(fz_context* ctx, fz_document* doc, int i, int& code) {
  fz_page* page = nullptr;
  fz_var(page);
  fz_try(ctx) { page = fz_load_page(ctx, doc, i); }
  fz_catch(ctx) {
    code = fz_caught(ctx);
    page = nullptr;
  }
  return page;
}

// Without the page map every page is looked up from the tree's root, which
// takes as long as the pages before it in a flat tree: a small file of many
// thousands of pages would take minutes.
pdf_document* load_page_tree(fz_context* ctx, fz_document* doc) {
  pdf_document* pdf = nullptr;
  fz_var(pdf);
  fz_try(ctx) {
    pdf = pdf_specifics(ctx, doc);
    if (pdf) pdf_load_page_tree(ctx, pdf);
  }
  fz_catch(ctx) { pdf = nullptr; }
  return pdf;
}

std::string cause(const fs::path& path, int code) {
  return platform::pdf_failure_cause(path, platform::pdf_fault_from_code(code));
}

}  // namespace

std::string _smart_read_pdf_text(const fs::path& pdf_path) {
  thread_local Context c;
  fz_context* ctx = c.ctx;
  if (!ctx) throw ReadError("No se pudo iniciar el lector de PDF.");
  int code = 0;
  fz_document* doc = open_document(ctx, pdf_path.c_str(), code);
  if (!doc) throw ReadError("No se pudo abrir el PDF: " + cause(pdf_path, code) + ".");
  struct Closer {
    fz_context* ctx;
    fz_document* doc;
    pdf_document* tree = nullptr;
    ~Closer() {
      if (tree) pdf_drop_page_tree(ctx, tree);
      fz_drop_document(ctx, doc);
    }
  } closer{ctx, doc};
  closer.tree = load_page_tree(ctx, doc);
  if (needs_password(ctx, doc))
    throw ReadError("No se pudo abrir el PDF: " + platform::pdf_failure_cause(pdf_path, platform::PdfFault::password) +
                    ".");
  const int pages = count_pages(ctx, doc, code);
  if (pages < 0) throw ReadError("No se pudo abrir el PDF: " + cause(pdf_path, code) + ".");
  std::string out;
  bool first = true;
  for (int i = 0; i < pages; ++i) {
    fz_page* page = load_page(ctx, doc, i, code);
    if (!page)
      throw ReadError("No se pudo leer la página " + std::to_string(i + 1) + " del PDF: " + cause(pdf_path, code) + ".");
    try {
      std::string t = page_text(ctx, page, code);
      if (!first) out += '\n';
      out += t;
      first = false;
    } catch (const ReadError&) {
      // A page whose text cannot be extracted adds nothing; but memory that
      // ran out is no fault of the page, and the file is not read.
      if (platform::pdf_fault_from_code(code) == platform::PdfFault::out_of_memory) {
        fz_drop_page(ctx, page);
        throw ReadError("No se pudo leer la página " + std::to_string(i + 1) + " del PDF: " + cause(pdf_path, code) +
                        ".");
      }
    }
    fz_drop_page(ctx, page);
  }
  return out;
}

}  // namespace matching
