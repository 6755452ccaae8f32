#pragma once
// XML events for the .xlsx parts, and a small scanner of our own for the
// worksheet parts, which are most of a workbook's bytes: it does what the
// reader needs of XML (elements, attributes, character data with the
// predefined and numeric references, CDATA, comments, processing
// instructions, line-end and attribute normalisation) and refuses what is not
// well formed, at several times expat's speed. It takes UTF-8 only; a part in
// another encoding is left to expat.
#include <cstddef>
#include <memory_resource>
#include <string>
#include <vector>

namespace workbook {

struct XmlHandler {
  virtual ~XmlHandler() = default;
  // `atts` alternates names and values and ends with a null pointer.
  virtual void start(const char* name, const char** atts) = 0;
  virtual void end(const char* name) = 0;
  virtual void text(const char* s, int len) {}
};

class XmlScanner {
 public:
  // Everything the scanner holds (the pending bytes, the names of the open
  // elements) comes from `memory`.
  XmlScanner(XmlHandler& h, std::string part, std::pmr::memory_resource* memory = std::pmr::new_delete_resource())
      : h_(h), part_(std::move(part)), buf_(memory), open_names_(memory), open_starts_(memory), name_(memory),
        scratch_(memory) {}

  // Feeds the next bytes of the part; `last` with the final ones. Throws
  // Error for XML that is not well formed. A construct cut by the end of
  // the bytes fed is taken up again where its scan stopped, so the time is
  // linear in the bytes whatever their chunks.
  void feed(const char* data, std::size_t n, bool last);
  // Set, before any event, when the part is not in UTF-8.
  bool foreign_encoding() const { return foreign_; }

 private:
  // Scans what the buffer holds; returns where an incomplete construct starts.
  std::size_t scan(bool last);
  [[noreturn]] void bad() const;
  void text_run(const char* b, const char* e, bool whole);
  bool decode(const char* b, const char* e, std::pmr::string& out, bool attribute) const;
  const char* start_tag(const char* p, const char* end);
  void check_utf8(const char* b, const char* e) const;

  void open_push(const char* name, std::size_t len);
  void open_pop() { open_used_ = open_starts_[--open_depth_]; }
  bool open_empty() const { return open_depth_ == 0; }

  XmlHandler& h_;
  std::string part_;
  std::pmr::string buf_;
  bool started_ = false, foreign_ = false, root_done_ = false;
  // The names of the open elements, each ended by a zero byte, one after
  // the other in the first open_used_ bytes, and where each of the
  // open_depth_ names starts.
  std::pmr::vector<char> open_names_;
  std::pmr::vector<std::size_t> open_starts_;
  std::size_t open_used_ = 0, open_depth_ = 0;
  std::pmr::string name_, scratch_;
  std::vector<const char*> atts_;
  // Where the scan of the construct at the start of buf_ goes on, and the
  // quote a start tag's scan stopped in.
  std::size_t resume_ = 0;
  char resume_quote_ = 0;
};

}  // namespace workbook
