#pragma once
// The program's one expat wrapper, for the workbook parts and for the
// content reader's markup files. Handlers' exceptions never cross expat's C
// frames: they stop the parser and are thrown again from feed().
//
// Feeding: expat 2.5 parses a token that is still incomplete again from its
// start each time it is given more bytes, so a token of n bytes fed in
// fixed chunks costs n²/chunk. While a token is pending, bytes are held back
// until at least as many have come as the token has so far: every byte is
// then parsed a bounded number of times, whatever the tokens.
#include <expat.h>

#include <cstddef>
#include <exception>
#include <memory_resource>
#include <string>

#include "workbook/xml_scan.h"

namespace workbook {

class Budget;

struct ExpatOptions {
  // Namespace processing (names "uri}local"): an undeclared prefix is a fault.
  bool namespaces = false;
  // A document type declaration stops the parse (doctype_seen() tells).
  bool refuse_doctype = false;
  // Markup from anywhere: parameter entities never parsed, external ones
  // never fetched, an entity without a definition or more general entity
  // declarations than max_entities refuse the document.
  bool guard_entities = false;
  int max_entities = 1000;
  // For encodings expat does not know itself.
  XML_UnknownEncodingHandler unknown_encoding = nullptr;
  // Charged with everything expat allocates and every byte held back; none:
  // plain heap memory.
  Budget* budget = nullptr;
};

class ExpatRun {
 public:
  ExpatRun(XmlHandler& handler, const ExpatOptions& options);
  ~ExpatRun();
  ExpatRun(const ExpatRun&) = delete;
  ExpatRun& operator=(const ExpatRun&) = delete;

  // The next bytes of the document, `last` with the final ones (n may be 0).
  // False when the document is not well formed or was refused; a handler's
  // exception, or the budget's refusal, is thrown.
  bool feed(const char* data, std::size_t n, bool last);
  bool doctype_seen() const { return doctype_; }

 private:
  bool parse(const char* data, std::size_t n, bool last);
  template <class F>
  static void guarded(void* self, F&& f);
  void refuse();
  static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** atts);
  static void XMLCALL on_end(void* self, const XML_Char* name);
  static void XMLCALL on_text(void* self, const XML_Char* s, int len);
  static void XMLCALL on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int);
  static int XMLCALL on_external_entity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                        const XML_Char*);
  static void XMLCALL on_skipped_entity(void* self, const XML_Char*, int is_parameter_entity);
  static void XMLCALL on_entity_decl(void* self, const XML_Char*, int is_parameter_entity, const XML_Char*, int,
                                     const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*);

  XmlHandler& h_;
  ExpatOptions options_;
  XML_Parser p_ = nullptr;
  std::exception_ptr failure_;
  bool refused_ = false, doctype_ = false, finished_ = false, ok_ = true;
  int entities_ = 0;
  // Bytes given to expat so far, and how many the next call must bring.
  std::size_t fed_ = 0, want_ = 0;
  std::pmr::string hold_;
};

}  // namespace workbook
