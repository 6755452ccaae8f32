// The one expat wrapper: see expat_run.h.
#include "workbook/expat_run.h"

#include <cstdlib>
#include <new>

#include "workbook/internal.h"

namespace workbook {
namespace {

constexpr std::size_t kChunk = 64u << 10;
constexpr std::size_t kMaxCall = 1u << 30;  // XML_Parse takes an int

// expat's allocator has no context of its own: the budget it charges is
// the one of the run on this thread that is creating or feeding a parser.
// Each block remembers its budget and size, so frees need no context.
struct alignas(std::max_align_t) BlockHead {
  Budget* owner;
  std::size_t size;
};
struct MemoryScope {
  Budget* budget = nullptr;
  bool refused = false;
};
thread_local MemoryScope t_scope;

class ScopeGuard {
 public:
  explicit ScopeGuard(Budget* b) : saved_(t_scope) { t_scope = {b, false}; }
  ~ScopeGuard() { t_scope = saved_; }
  bool refused() const { return t_scope.refused; }

 private:
  MemoryScope saved_;
};

void* mm_malloc(std::size_t n) {
  Budget* b = t_scope.budget;
  const std::size_t total = n + sizeof(BlockHead);
  if (b && !b->try_charge(total)) {
    t_scope.refused = true;
    return nullptr;
  }
  void* raw = std::malloc(total);
  if (!raw) {
    if (b) b->release(total);
    return nullptr;
  }
  auto* h = static_cast<BlockHead*>(raw);
  h->owner = b;
  h->size = total;
  return h + 1;
}

void mm_free(void* p) {
  if (!p) return;
  auto* h = static_cast<BlockHead*>(p) - 1;
  if (h->owner) h->owner->release(h->size);
  std::free(h);
}

void* mm_realloc(void* p, std::size_t n) {
  if (!p) return mm_malloc(n);
  auto* h = static_cast<BlockHead*>(p) - 1;
  Budget* b = h->owner;
  const std::size_t total = n + sizeof(BlockHead), old = h->size;
  if (b && total > old && !b->try_charge(total - old)) {
    t_scope.refused = true;
    return nullptr;
  }
  void* raw = std::realloc(h, total);
  if (!raw) {
    if (b && total > old) b->release(total - old);
    return nullptr;
  }
  h = static_cast<BlockHead*>(raw);
  if (b && total < old) b->release(old - total);
  h->size = total;
  return h + 1;
}

const XML_Memory_Handling_Suite kSuite{mm_malloc, mm_realloc, mm_free};
const XML_Char kNamespaceSeparator[] = "}";

std::pmr::memory_resource* resource_of(Budget* b) {
  return b ? static_cast<std::pmr::memory_resource*>(b) : std::pmr::new_delete_resource();
}

}  // namespace

ExpatRun::ExpatRun(XmlHandler& handler, const ExpatOptions& options)
    : h_(handler), options_(options), want_(kChunk), hold_(resource_of(options.budget)) {
  ScopeGuard scope(options_.budget);
  p_ = XML_ParserCreate_MM(nullptr, &kSuite, options_.namespaces ? kNamespaceSeparator : nullptr);
  if (!p_) {
    if (scope.refused()) throw Error(too_big_to_read());
    throw std::bad_alloc();
  }
  XML_SetUserData(p_, this);
  XML_SetElementHandler(p_, &ExpatRun::on_start, &ExpatRun::on_end);
  XML_SetCharacterDataHandler(p_, &ExpatRun::on_text);
  if (options_.refuse_doctype) XML_SetStartDoctypeDeclHandler(p_, &ExpatRun::on_doctype);
  if (options_.guard_entities) {
    XML_SetParamEntityParsing(p_, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetExternalEntityRefHandler(p_, &ExpatRun::on_external_entity);
    XML_SetSkippedEntityHandler(p_, &ExpatRun::on_skipped_entity);
    XML_SetEntityDeclHandler(p_, &ExpatRun::on_entity_decl);
  }
  if (options_.unknown_encoding) XML_SetUnknownEncodingHandler(p_, options_.unknown_encoding, nullptr);
}

ExpatRun::~ExpatRun() { XML_ParserFree(p_); }

bool ExpatRun::parse(const char* data, std::size_t n, bool last) {
  ScopeGuard scope(options_.budget);
  const XML_Status st = XML_Parse(p_, data, static_cast<int>(n), last ? XML_TRUE : XML_FALSE);
  fed_ += n;
  if (failure_) std::rethrow_exception(failure_);
  if (scope.refused()) throw Error(too_big_to_read());
  if (st != XML_STATUS_OK || refused_) {
    ok_ = false;
    finished_ = true;
    return false;
  }
  if (last) {
    finished_ = true;
    return true;
  }
  // expat stopped at the start of the token it could not finish; the next
  // call brings at least as many bytes as that token has so far.
  const XML_Index at = XML_GetCurrentByteIndex(p_);
  const std::size_t pending = at >= 0 && static_cast<std::size_t>(at) <= fed_ ? fed_ - static_cast<std::size_t>(at) : 0;
  want_ = std::max(kChunk, pending);
  return true;
}

bool ExpatRun::feed(const char* data, std::size_t n, bool last) {
  if (finished_) return ok_;
  if (!hold_.empty()) {
    const std::size_t take = std::min(n, want_ > hold_.size() ? want_ - hold_.size() : 0);
    hold_.append(data, take);
    data += take;
    n -= take;
    if (hold_.size() < want_ && !last) return true;
    const bool final_call = last && n == 0;
    if (!parse(hold_.data(), hold_.size(), final_call)) return false;
    hold_.clear();
    if (hold_.capacity() > 4 * kChunk) hold_.shrink_to_fit();
    if (final_call) return true;
  }
  while (n > 0 || last) {
    if (!last && n < want_) {
      hold_.assign(data, n);
      return true;
    }
    const std::size_t take = std::min(n, kMaxCall);
    const bool final_call = last && take == n;
    if (!parse(data, take, final_call)) return false;
    data += take;
    n -= take;
    if (final_call) return true;
  }
  return true;
}

template <class F>
void ExpatRun::guarded(void* self, F&& f) {
  auto* run = static_cast<ExpatRun*>(self);
  if (run->failure_ || run->refused_) return;
  try {
    f(run->h_);
  } catch (...) {
    // Exceptions must not cross expat's C frames.
    run->failure_ = std::current_exception();
    XML_StopParser(run->p_, XML_FALSE);
  }
}

void ExpatRun::refuse() {
  if (refused_) return;
  refused_ = true;
  XML_StopParser(p_, XML_FALSE);
}

void XMLCALL ExpatRun::on_start(void* self, const XML_Char* name, const XML_Char** atts) {
  guarded(self, [&](XmlHandler& h) { h.start(name, atts); });
}
void XMLCALL ExpatRun::on_end(void* self, const XML_Char* name) {
  guarded(self, [&](XmlHandler& h) { h.end(name); });
}
void XMLCALL ExpatRun::on_text(void* self, const XML_Char* s, int len) {
  guarded(self, [&](XmlHandler& h) { h.text(s, len); });
}
void XMLCALL ExpatRun::on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* run = static_cast<ExpatRun*>(self);
  run->doctype_ = true;
  run->refuse();
}
// An external entity is never fetched: its reference makes the document
// unreadable, as an entity without a definition does.
int XMLCALL ExpatRun::on_external_entity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                         const XML_Char*) {
  return XML_STATUS_ERROR;
}
void XMLCALL ExpatRun::on_skipped_entity(void* self, const XML_Char*, int is_parameter_entity) {
  if (!is_parameter_entity) static_cast<ExpatRun*>(self)->refuse();
}
// Far more general entities than real documents declare: a chain of
// thousands of entities each naming the next only serves to exhaust the
// parser's stack while it expands them.
void XMLCALL ExpatRun::on_entity_decl(void* self, const XML_Char*, int is_parameter_entity, const XML_Char*, int,
                                      const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
  auto* run = static_cast<ExpatRun*>(self);
  if (!is_parameter_entity && ++run->entities_ > run->options_.max_entities) run->refuse();
}

}  // namespace workbook
