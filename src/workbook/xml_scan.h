#pragma once
// XML events for the .xlsx parts, and a small scanner of our own for the
// worksheet parts, which are most of a workbook's bytes: it does what the
// reader needs of XML (elements, attributes, character data with the
// predefined and numeric references, CDATA, comments, processing
// instructions, line-end and attribute normalisation) and refuses what is not
// well formed, at several times expat's speed. It takes UTF-8 only; a part in
// another encoding is left to expat.
#include <cstddef>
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
  XmlScanner(XmlHandler& h, std::string part) : h_(h), part_(std::move(part)) {}

  // Feeds the next bytes of the part; `last` with the final ones. Throws
  // Error for XML that is not well formed.
  void feed(const char* data, std::size_t n, bool last);
  // Set, before any event, when the part is not in UTF-8.
  bool foreign_encoding() const { return foreign_; }

 private:
  // Scans what the buffer holds; returns where an incomplete construct starts.
  std::size_t scan(bool last);
  [[noreturn]] void bad() const;
  void text_run(const char* b, const char* e, bool whole);
  bool decode(const char* b, const char* e, std::string& out, bool attribute) const;
  const char* start_tag(const char* p, const char* end);
  void check_utf8(const char* b, const char* e) const;

  XmlHandler& h_;
  std::string part_;
  std::string buf_;
  bool started_ = false, foreign_ = false, root_done_ = false;
  std::vector<std::string> open_;
  std::string name_, scratch_;
  std::vector<std::string> att_store_;
  std::vector<const char*> atts_;
};

}  // namespace workbook
