// Our worksheet scanner against expat: on the worksheet parts of the
// fixtures, and on damaged and hand-written variants of them, both give the
// same events, or both refuse the text.
#include <expat.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <random>

#include "support/support.h"
#include "workbook/fixtures.h"
#include "workbook/internal.h"
#include "workbook/xml_scan.h"

namespace {

struct Recorder : workbook::XmlHandler {
  std::string log, pending;
  void flush() {
    if (!pending.empty()) log += "T" + pending + "\n";
    pending.clear();
  }
  void start(const char* name, const char** atts) override {
    flush();
    log += std::string("S") + name;
    for (; atts[0]; atts += 2) log += std::string(" ") + atts[0] + "=" + atts[1];
    log += "\n";
  }
  void end(const char* name) override {
    flush();
    log += std::string("E") + name + "\n";
  }
  void text(const char* s, int len) override { pending.append(s, static_cast<std::size_t>(len)); }
};

// The events, or none when the parser refuses the text; fed in chunks of
// `chunk` bytes to exercise constructs cut between chunks.
std::optional<std::string> with_scanner(const std::string& xml, std::size_t chunk) {
  Recorder r;
  workbook::XmlScanner s(r, "x");
  try {
    for (std::size_t at = 0; at < xml.size(); at += chunk)
      s.feed(xml.data() + at, std::min(chunk, xml.size() - at), false);
    s.feed("", 0, true);
  } catch (const workbook::Error&) {
    return std::nullopt;
  }
  r.flush();
  return r.log;
}

std::optional<std::string> with_expat(const std::string& xml) {
  Recorder r;
  XML_Parser p = XML_ParserCreate(nullptr);
  XML_SetUserData(p, &r);
  XML_SetElementHandler(
      p, [](void* u, const XML_Char* n, const XML_Char** a) { static_cast<Recorder*>(u)->start(n, a); },
      [](void* u, const XML_Char* n) { static_cast<Recorder*>(u)->end(n); });
  XML_SetCharacterDataHandler(p, [](void* u, const XML_Char* s, int len) { static_cast<Recorder*>(u)->text(s, len); });
  bool dtd = false;
  XML_SetUserData(p, &r);
  XML_SetStartDoctypeDeclHandler(p, [](void* u, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Recorder*>(u)->log += "DTD";
  });
  const bool ok = XML_Parse(p, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(p);
  (void)dtd;
  if (!ok || r.log.find("DTD") != std::string::npos) return std::nullopt;
  r.flush();
  return r.log;
}

std::string member(const std::filesystem::path& book, const char* name) {
  int err = 0;
  zip_t* z = zip_open(book.c_str(), ZIP_RDONLY, &err);
  zip_stat_t st;
  zip_stat(z, name, 0, &st);
  std::string data(st.size, '\0');
  zip_file_t* f = zip_fopen(z, name, 0);
  zip_fread(f, data.data(), data.size());
  zip_fclose(f);
  zip_discard(z);
  return data;
}

}  // namespace

TEST(XmlScanner, SameEventsAsExpat) {
  std::vector<std::string> docs = {
      member(testsupport::workbook_fixture("types.xlsx"), "xl/worksheets/sheet1.xml"),
      member(testsupport::workbook_fixture("lo_formulas.xlsx"), "xl/worksheets/sheet1.xml"),
      member(testsupport::workbook_fixture("rich_inline.xlsx"), "xl/worksheets/sheet1.xml"),
      // What the fixtures lack: references, CDATA, comments, line ends,
      // attribute normalisation, prefixes, a byte-order mark.
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<!-- c --><x:w a='1 &amp; 2'"
      " b=\"l\r\nm\tn\"><x:r>&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&#x20AC;&#128512;</x:r><?pi x?>"
      "<s><![CDATA[<no> & \r\n]]>tail\r\nend\rx</s><e/><e z=\"\"/>  </x:w>\n",
      "<a><b c=\"&#x41;\">\xC3\xA9\xE2\x82\xAC</b></a>",
      // Ends that a scan taken up again must not miss: '>' in quoted values,
      // near-ends of comments, instructions and CDATA sections.
      "<a t=\"x>y\" u='p>q'><!--- x ->--><?p ?x?\?><s><![CDATA[]]]]></s></a  >",
  };
  // Refused by both: not well formed, or a DTD.
  const std::vector<std::string> refused = {
      "<a><b></a>", "<a>", "<a></a><b/>", "<a b=1/>", "<a b=\"1\" b=\"2\"/>", "<a>&nope;</a>", "<a>&#0;</a>",
      "<a>&#xD800;</a>", "<a>\x01</a>", "<a>\xC3</a>", "<a>\xFF</a>", "<a b=\"<\"/>", "x<a/>", "<a/>x",
      "<!DOCTYPE a><a/>", "<a><![CDATA[x</a>", "<a>&amp</a>", "<a b=\"1\"c=\"2\"/>", "", "<a></b>", "</a>",
  };
  for (const auto& bad : refused) {
    EXPECT_EQ(with_expat(bad), std::nullopt) << bad;
    EXPECT_EQ(with_scanner(bad, 3), std::nullopt) << bad;
  }
  std::mt19937 rng(14);
  static const char kChars[] = "<>\"'&;=/ !?[]-#x0123456789\r\n\t:";
  int both_refused = 0, same = 0, lax = 0;
  for (const auto& doc : docs) {
    auto theirs = with_expat(doc);
    ASSERT_TRUE(theirs.has_value());
    for (std::size_t chunk : {1u, 7u, 4096u}) EXPECT_TRUE(with_scanner(doc, chunk) == theirs) << "chunks of " << chunk;
    for (int v = 0; v < 400; ++v) {
      std::string m = doc;
      for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k)
        m[rng() % m.size()] = kChars[rng() % (sizeof kChars - 1)];
      auto e = with_expat(m);
      auto s = with_scanner(m, 1 + rng() % 64);
      if (e && s) {
        EXPECT_TRUE(*s == *e) << "reads differently: " << m.substr(0, 2000);
        ++same;
      } else if (!e && !s) {
        ++both_refused;
      } else if (s) {
        ++lax;  // accepted here, refused by expat
      } else {
        ADD_FAILURE() << "refused what expat reads: " << m.substr(0, 2000);
      }
    }
  }
  // The scanner leaves a few of expat's finer rules unchecked (which bytes
  // may start a name, "--" inside comments); nothing it accepts reads
  // differently.
  EXPECT_LT(lax, (same + both_refused) / 10) << lax << " accepted that expat refuses";
  RecordProperty("lax", lax);
}
