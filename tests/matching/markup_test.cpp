// The XML and HTML readers against Python's ElementTree and html.parser on
// malformed and tree-reordering inputs, and on inputs deep enough to end a
// recursive reader (run in a child process).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "matching/fixtures.h"
#include "matching/text_read.h"
#include "support/support.h"

using namespace matching;
using testsupport::in_child;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Encodes raw bytes as padded base64, so that NULs, stray control bytes and text that is not UTF-8
// survive the trip to Python inside a JSON string, which can only carry valid text.
std::string b64(const std::string& s) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    // The uint8_t casts matter where char is signed: a byte such as 0xFF would otherwise widen to
    // a negative number and spoil the indexes into t. With them v stays below 2^24, so v >> 18 is
    // at most 63.
    const unsigned v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8) | uint8_t(s[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  // The loop stops with zero, one or two bytes left. One byte fills two digits and takes two '=':
  // "x" is 120, giving indexes 30 and 0, so "eA==". Two bytes fill three digits and take one '='.
  if (i + 1 == s.size()) {
    const unsigned v = uint8_t(s[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == s.size()) {
    const unsigned v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

// Runs one Python process for the whole list and returns its JSON array, whose entry i must belong
// to inputs[i]. The status check is EXPECT because ASSERT cannot be used in a function that
// returns a value; if the output is not JSON, parse throws and the calling test fails.
nlohmann::json oracle(const std::string& code, const std::vector<std::string>& inputs) {
  nlohmann::json in = nlohmann::json::array();
  for (const auto& s : inputs) in.push_back(b64(s));
  auto r = testsupport::python(code, {}, in.dump());
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

// Python decides which inputs are well formed, and both the plain reader and the zip member reader
// must agree with it input by input.
TEST(XmlOracle, WellFormednessAsElementTreeDecides) {
  // The UTF-16 entry needs its explicit length, since its text would otherwise end at the first
  // NUL: two bytes of byte order mark plus eleven two-byte characters make 24.
  const std::vector<std::string> inputs = {
      "<r>a & b</r>",
      "<a>uno</a><b>dos</b>",
      "<r x=\"1\" x=\"2\">t</r>",
      "<r>t</r>basura",
      "<r>a\x01 b</r>",
      "<r>&nbsp;x</r>",
      "<p:r>x</p:r>",
      "<w:p>Tom &amp; Jerry & Co</w:p>",
      "<r xmlns:a=\"u\" xmlns:b=\"u\" a:x=\"1\" b:x=\"2\">t</r>",
      "<r>a&#0;b</r>",
      "<r>a&#xD800;b</r>",
      "<r>a&#x110000;b</r>",
      "<r>a&#1;b</r>",
      "",
      "<r>uno<c>  dos  </c>tres<!-- nota --><?pi x?></r>\n<!-- fin -->",
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>Jos\xE9 \x80 <c>y</c> cola</r>",
      std::string("\xFF\xFE<\0r\0>\0P\0" "e\0\xF1\0" "a\0<\0/\0r\0>\0", 24),
      "<!DOCTYPE r [<!ENTITY e \"Ana\">]><r>&e; Ruiz<c>&e;</c></r>",
      "<a:r xmlns:a=\"u\" a:x=\"1\">hola<a:c><![CDATA[a<b]]> y &#233;</a:c>x<!--c-->y<d/>z</a:r>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>antes &x; despues</r>",
  };
  // None marks a refused input. For the rest, "xml" joins every stripped text piece, tails
  // included, by newlines, while "own" joins only the text before each element's first child, by
  // spaces. So "<r>uno<c>  dos  </c>tres" with its comments gives "uno\ndos\ntres" and "uno dos".
  const auto expected = oracle(
      "import base64,json,sys\n"
      "import xml.etree.ElementTree as ET\n"
      "out=[]\n"
      "for b in json.load(sys.stdin):\n"
      "    try:\n"
      "        root=ET.fromstring(base64.b64decode(b))\n"
      "    except Exception:\n"
      "        out.append(None); continue\n"
      "    pieces=[t.strip() for t in root.itertext()]\n"
      "    own=[(e.text or '').strip() for e in root.iter()]\n"
      "    out.append({'xml':'\\n'.join(p for p in pieces if p),'own':' '.join(p for p in own if p)})\n"
      "print(json.dumps(out))\n",
      inputs);
  // Has to stop the test here, because the loop below indexes expected up to inputs.size().
  ASSERT_EQ(expected.size(), inputs.size());
  TempDir d;
  // The same bytes as members of one container, read one by one.
  nlohmann::json members = nlohmann::json::array();
  for (const auto& s : inputs) members.push_back(b64(s));
  auto z = testsupport::python(
      "import base64,json,sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1],'w')\n"
      "for i,b in enumerate(json.load(sys.stdin)): z.writestr('m%d.xml'%i, base64.b64decode(b))\n",
      {(d / "m.zip").string()}, members.dump());
  ASSERT_EQ(z.status, 0) << z.err;
  int refused = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Asking for a single member keeps one input's result from mixing with another's; the number
    // in the name is the index in inputs.
    const std::string zipped = _smart_xml_text_from_zip(d / "m.zip", {"m" + std::to_string(i) + ".xml"});
    if (expected[i].is_null()) {
      ++refused;
      // The two readers fail differently: a refused file falls back to its decoded source, markup
      // included, while a refused member adds nothing.
      EXPECT_EQ(read_xml_text(inputs[i]), _smart_decode_bytes(inputs[i])) << i;
      EXPECT_EQ(zipped, "") << i;
    } else {
      EXPECT_EQ(read_xml_text(inputs[i]), expected[i]["xml"].get<std::string>()) << i;
      EXPECT_EQ(zipped, expected[i]["own"].get<std::string>()) << i;
    }
  }
  // Indexes 0 to 13 are the malformed ones. The bound is a minimum, so the external entity at the
  // end may go either way as long as the readers follow Python.
  EXPECT_GE(refused, 14);  // the oracle really refuses the malformed half
  EXPECT_EQ(read_xml_text("<r>a & b</r>"), "<r>a & b</r>");
}

// Text must come out in source order, with no tree built and no repair of misplaced elements.
TEST(HtmlOracle, TextInTokenOrderAsHtmlParserReadsIt) {
  const std::vector<std::string> inputs = {
      "<table><tr><td>x</td></tr>hello</table>",
      "<title>a <b>x</b></title><textarea>uno <i>dos</i></textarea>",
      "<frameset>fs</frameset>text",
      "<p>Tom y Jerry &amp",
      "<html><body><p>Ana &amp; Luis</p><p>   </p><script>var x = 1;</script></body></html>",
      "<script>if (a < b) { s = \"</div>\"; }</script >tras<STYLE>p{}</style\n>fin",
      "a < b & c <",
      "<p>&eacute;|&eacutex;|&ampfoo;|&#233;|&#x110000;|&#0;|&#128;|&#1;|&unknown;|&#xZ;|&#99999999999999999999;</p>",
      "<![CDATA[oculto]]>visible<![if gte mso 9]>office<![endif]>",
      "<p>antes</p><![foo[x]]>despues",
      "<!DOCTYPE html><!-- nota -- ><?pi x?><p>x</p><!bogus>y",
      "<a href='x>y'>enlace</a><a title=\"z\"w>t</a>",
      "<a b= 'x>tras</a>",
      "<div =x>t</div><br/><img src=a/>z<p\x0bx>v",
      "<p>uno</p>\n\n<p>dos &lt;tres&gt;</p><p>sin cerrar <b",
      "</ x>comentario</>fin<//>",
      "<script>x</scr\xC4\xB0pt>y</script>z",
      "<style>sin cerrar",
  };
  // Each non-blank run of data becomes one stripped line. close() is not called, so whatever the
  // parser still holds as incomplete at the end of the input goes unreported, and the reader has
  // to match that too. If the parser raises, tags are replaced by spaces instead.
  const auto expected = oracle(
      "import base64,json,re,sys\n"
      "from html.parser import HTMLParser\n"
      "class P(HTMLParser):\n"
      "    def __init__(self):\n"
      "        super().__init__(); self.parts=[]\n"
      "    def handle_data(self, d):\n"
      "        if d.strip(): self.parts.append(d.strip())\n"
      "out=[]\n"
      "for b in json.load(sys.stdin):\n"
      "    t=base64.b64decode(b).decode('utf-8')\n"
      "    p=P()\n"
      "    try:\n"
      "        p.feed(t); out.append('\\n'.join(p.parts))\n"
      "    except Exception:\n"
      "        out.append(re.sub(r'<[^>]+>',' ',t))\n"
      "print(json.dumps(out))\n",
      inputs);
  ASSERT_EQ(expected.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(read_html_text(inputs[i]), expected[i].get<std::string>()) << inputs[i];
  // A reader that built an HTML5 tree would move "hello" in front of the table and give
  // "hello\nx".
  EXPECT_EQ(read_html_text("<table><tr><td>x</td></tr>hello</table>"), "x\nhello");
}

TEST(MarkupDepth, DeepFilesReadWithoutCrashOrFreeze) {
  TempDir d;
  constexpr int kDepth = 100000;
  const std::string deep_xml = repeat("<a>", kDepth) + "x" + repeat("</a>", kDepth);
  write_file(d / "deep.xml", deep_xml);
  // Twice the depth of the XML file: 200000 open elements around one word.
  write_file(d / "deep.html", repeat("<div>", 2 * kDepth) + "fondo" + repeat("</div>", 2 * kDepth));
  // A chain of entities, each naming the one before.
  std::string chain = "<!DOCTYPE r [<!ENTITY e0 \"x\">";
  // Each entity holds just one reference, so the expansion never grows beyond "x"; only its
  // nesting is extreme, and a limit on expanded size alone would not notice it.
  for (int i = 1; i < kDepth; ++i) chain += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";\">";
  chain += "]><r>&e" + std::to_string(kDepth - 1) + ";</r>";
  write_file(d / "chain.xml", chain);
  // The outer w:p declares the prefix once, so the body is well formed and its depth is the only
  // difficulty. The three office files share it under the member name each format uses.
  auto z = testsupport::python(
      "import sys,zipfile\n"
      "n=int(sys.argv[2]); d=sys.argv[1]\n"
      "body='<w:p xmlns:w=\"u\">'+'<w:r>'*n+'hondo'+'</w:r>'*n+'</w:p>'\n"
      "for name,member in (('deep.docx','word/document.xml'),('deep.pptx','ppt/slides/slide1.xml'),"
      "('deep.odt','content.xml')):\n"
      "    with zipfile.ZipFile(d+'/'+name,'w',zipfile.ZIP_DEFLATED) as f: f.writestr(member,body)\n"
      "with zipfile.ZipFile(d+'/deep.epub','w',zipfile.ZIP_DEFLATED) as f:\n"
      "    f.writestr('ch.xhtml','<div>'*n+'libro'+'</div>'*n)\n",
      {d.path().string(), std::to_string(kDepth)});
  ASSERT_EQ(z.status, 0) << z.err;
  struct {
    const char* file;
    const char* text;
  } cases[] = {{"deep.xml", "x"},       {"deep.html", "fondo"}, {"deep.docx", "hondo"},
               {"deep.pptx", "hondo"},  {"deep.odt", "hondo"},  {"deep.epub", "libro"}};
  for (const auto& c : cases) {
    const fs::path p = d / c.file;
    const std::string want = c.text;
    // The comparison happens inside the child because only its status comes back. A stack overflow
    // there shows up as a nonzero status for that file, and the loop goes on to the next.
    EXPECT_EQ(in_child([&] {
                const ReadResult r = _smart_read_file_text(p);
                return r.ok && r.text == want ? 0 : 1;
              }, 60, testsupport::kChildMemory).status,
              0)
        << c.file;
  }
  // Refused as not readable (its own bytes come back) rather than expanded
  // on the stack.
  EXPECT_EQ(in_child([&] {
              // Both conditions are needed: a full expansion would also report ok, but with the
              // text "x". The source is plain ASCII, so decoding it gives back exactly chain.
              const ReadResult r = _smart_read_file_text(d / "chain.xml");
              return r.ok && r.text == chain ? 0 : 1;
            }, 60, testsupport::kChildMemory).status,
            0);
}
