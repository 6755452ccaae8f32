// The text readers against files written by outside programs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "matching/fixtures.h"
#include "matching/readers/ocr.h"
#include "matching/text_read.h"
#include "shell/text.h"
#include "support/support.h"

using namespace matching;
using testsupport::mfix;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// A refused file fails the test with its path and message, but EXPECT lets the caller go on with
// whatever text came back.
std::string text_of(const fs::path& p) {
  ReadResult r = _smart_read_file_text(p);
  EXPECT_TRUE(r.ok) << p << ": " << r.error;
  return r.text;
}

// The opposite check: a file that reads well fails the test and shows at most its first 200 bytes.
std::string error_of(const fs::path& p) {
  ReadResult r = _smart_read_file_text(p);
  EXPECT_FALSE(r.ok) << p << " gave: " << r.text.substr(0, 200);
  return r.error;
}

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace

// Comparing whole sets catches an extension added as well as one dropped.
TEST(Dispatch, ExtensionsAndUnsupportedNames) {
  const std::set<std::string> expected = {".pdf", ".png",  ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".webp",
                                          ".txt", ".csv",  ".html", ".htm", ".xml", ".docx", ".pptx", ".xlsx",
                                          ".xls", ".odt",  ".ods", ".odp", ".epub", ".doc", ".ppt"};
  EXPECT_EQ(_smart_supported_extensions(), expected);
  TempDir d;
  // Three names without a usable extension: no dot, a final dot, and a leading dot, which
  // std::filesystem takes as part of the stem. The message ends right after the colon, so even the
  // lone "." of "acta." isn't shown.
  for (const char* name : {"LEEME", "acta.", ".txt"}) {
    write_file(d / name, "x");
    EXPECT_EQ(error_of(d / name), "Formato no compatible para procesamiento inteligente: ") << name;
  }
  // Extensions match in any case, and the message gives them in lower case.
  write_file(d / "nota.RTF", "x");
  EXPECT_EQ(error_of(d / "nota.RTF"), "Formato no compatible para procesamiento inteligente: .rtf");
  write_file(d / "NOTA.TXT", "Hola");
  EXPECT_EQ(text_of(d / "NOTA.TXT"), "Hola");
  // A missing file comes back as a failed result, not as an exception.
  EXPECT_FALSE(_smart_read_file_text(d / "missing.txt").ok);
}

// One leading mark is dropped, then the bytes are taken as UTF-8, else as Windows-1252, else as
// ISO-8859-1. The choice holds for the whole input: 0x80 alone is the euro sign, but beside 0x81,
// which Windows-1252 leaves undefined, it becomes U+0080. The literals are split before "a"
// because a hex escape would swallow that letter as another digit.
TEST(Decode, Table) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"\xEF\xBB\xBF" "Jos\xC3\xA9", "Jos\xC3\xA9"},
      {"Jos\xE9", "Jos\xC3\xA9"},                      // Windows-1252
      {"\x80 \x81", "\xC2\x80 \xC2\x81"},              // 0x81: ISO-8859-1 as a whole, 0x80 stays U+0080
      {"\x80", "\xE2\x82\xAC"},                        // euro sign in Windows-1252
      {"", ""},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},  // a second mark stays as U+FEFF
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},        // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(_smart_decode_bytes(c.bytes), c.text) << c.bytes;
}

TEST(Csv, RowsFieldsAndFallback) {
  // The blank line stays as an empty row, while the final newline adds none.
  EXPECT_EQ(read_csv_text("a,\"b, c\"\n\nd\n"), "a | b, c\n\nd");
  // An empty field keeps its place between separators, a doubled quote becomes one, and a newline
  // inside quotes belongs to the field.
  EXPECT_EQ(read_csv_text("x,,y\r\n\"say \"\"hi\"\"\",\"two\nlines\"\n"), "x |  | y\nsay \"hi\" | two\nlines");
  EXPECT_EQ(read_csv_text(""), "");
  // A carriage return ends a line, as in a file opened for CSV.
  EXPECT_EQ(read_csv_text("a\rb,c\n"), "a\nb | c");
}

TEST(Html, DataRunsScriptsAndReferences) {
  // A run of blanks alone gives no line, and script text is kept like any other data.
  EXPECT_EQ(read_html_text("<html><body><p>Ana &amp; Luis</p><p>   </p><script>var x = 1;</script></body></html>"),
            "Ana & Luis\nvar x = 1;");
  EXPECT_EQ(read_html_text(""), "");
  // Each tag becomes one space, even one with a newline inside, but "<>" has nothing between its
  // brackets and stays as it is.
  EXPECT_EQ(strip_tags("a<b>c</b>\n<\n>d<>"), "a c \n d<>");
}

TEST(Xml, PiecesInDocumentOrderAndHostileFiles) {
  EXPECT_EQ(read_xml_text("<r>uno<c>  dos  </c>tres<!-- nota --><?pi x?></r>"), "uno\ndos\ntres");
  // Text after a child element comes after that child's own text: E follows D, and C follows E.
  EXPECT_EQ(read_xml_text("<r>A<c>B<d>D</d>E</c>C</r>"), "A\nB\nD\nE\nC");
  EXPECT_EQ(read_xml_text("<?xml version='1.0' encoding='ISO-8859-1'?><r>Jos\xE9</r>"), "Jos\xC3\xA9");
  // CDATA and character references join the text around them in one piece instead of starting new
  // lines.
  EXPECT_EQ(read_xml_text("<r><![CDATA[a<b]]> y &#233;</r>"), "a<b y \xC3\xA9");
  // XML that doesn't parse is returned as its source text, tags included.
  EXPECT_EQ(read_xml_text("<r><a></r>"), "<r><a></r>");
  // No external entity is fetched and no entity is expanded.
  const std::string xxe = text_of(mfix("xxe.xml"));
  EXPECT_FALSE(has(xxe, "root:")) << xxe;
  const std::string laughs = text_of(mfix("laughs.xml"));
  // Nested entities would grow far past this bound if expanded; the next check keeps an empty
  // result from passing.
  EXPECT_LT(laughs.size(), 2000u);
  EXPECT_TRUE(has(laughs, "hola"));
}

TEST(Pdf, PagesFromLibreOfficeGhostscriptAndDamage) {
  EXPECT_TRUE(has(text_of(mfix("lo_pdf.pdf")), "JOSÉ PÉREZ GARCÍA"));
  const std::string gs = text_of(mfix("gs.pdf"));
  ASSERT_TRUE(has(gs, "Constancia para Ana Ruiz")) << gs;
  EXPECT_LT(gs.find("Ana Ruiz"), gs.find("Luis Mora"));
  const std::string three = text_of(mfix("three_pages.pdf"));
  EXPECT_LT(three.find("PRIMERA"), three.find("SEGUNDA"));
  EXPECT_LT(three.find("SEGUNDA"), three.find("TERCERA"));
  const std::string damaged = text_of(mfix("damaged_middle.pdf"));
  // A page that can't be read is left out, and the pages on both sides of it still count.
  EXPECT_TRUE(has(damaged, "PRIMERA") && has(damaged, "TERCERA")) << damaged;
  EXPECT_FALSE(has(damaged, "SEGUNDA"));
  // A PDF without text is a success, not an error; trimming removes any page separators.
  EXPECT_EQ(shell::trim(text_of(mfix("image_only.pdf"))), "");
  TempDir d;
  write_file(d / "falso.pdf", "no es un pdf");
  write_file(d / "vacio.pdf", "");
  // In the user's language, not MuPDF's ("cannot tell in file").
  EXPECT_EQ(error_of(d / "falso.pdf"), "No se pudo abrir el PDF: el archivo está dañado o no es un PDF.");
  EXPECT_EQ(error_of(d / "vacio.pdf"), "No se pudo abrir el PDF: el archivo está vacío.");
}

TEST(ZipXml, MembersInOrderSkippedAndFailing) {
  TempDir d;
  testsupport::python(
      "import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1],'w')\n"
      "z.writestr('b.xml','<p>Hola <b>Ana</b> Ruiz</p>')\n"
      "z.writestr('a.xml','<p><r>Ru</r><r>iz</r></p>')\n"
      "z.writestr('bad.xml','<p>sin cerrar')\n"
      "z.writestr('empty.xml','<p><q/></p>')\n",
      {(d / "c.zip").string()});
  // Output follows the requested list, not the archive, so b.xml appears twice. Missing, malformed
  // and textless members leave no blank line. Only text before an element's first child is taken,
  // so " Ruiz" after </b> is lost, and pieces are joined by a space: "Ru iz".
  EXPECT_EQ(_smart_xml_text_from_zip(d / "c.zip", {"b.xml", "missing.xml", "bad.xml", "empty.xml", "a.xml", "b.xml"}),
            "Hola Ana\nRu iz\nHola Ana");
  // This function throws for a bad archive; _smart_read_file_text turns such a failure into an
  // error result.
  EXPECT_THROW(_smart_xml_text_from_zip(mfix("not_a_zip.docx"), {"word/document.xml"}), ReadError);
}

TEST(Office, DocumentsFromPandocAndLibreOffice) {
  for (const char* f : {"pandoc.docx", "pandoc.odt", "pandoc.epub"}) {
    const std::string t = text_of(mfix(f));
    EXPECT_TRUE(has(t, "Ana María López") && has(t, "JOSÉ PÉREZ")) << f << ": " << t;
  }
  const std::string slides = text_of(mfix("eleven.pptx"));
  std::vector<size_t> at;
  // Slides come in character order of their numbers, so 10 and 11 precede 2. The newline in the
  // search keeps "Texto 1" from matching inside "Texto 10"; the plain search serves a slide whose
  // text ends without one, as the last may.
  for (int n : {1, 10, 11, 2, 3, 9}) at.push_back(slides.find("Texto " + std::to_string(n) + "\n") == std::string::npos
                                                       ? slides.find("Texto " + std::to_string(n))
                                                       : slides.find("Texto " + std::to_string(n) + "\n"));
  for (size_t i = 1; i < at.size(); ++i) EXPECT_LT(at[i - 1], at[i]) << slides;
  EXPECT_TRUE(has(text_of(mfix("slides.odp")), "Diapositiva 11"));
  const std::string ods = text_of(mfix("sheet.ods"));
  EXPECT_TRUE(has(ods, "Ana María López")) << ods;
  EXPECT_EQ(text_of(mfix("docx_without_body.docx")), "");
  EXPECT_EQ(error_of(mfix("not_a_zip.docx")), "No es un archivo ZIP válido: el archivo está dañado o no es de ese tipo");
  const std::string epub = text_of(mfix("chapters.epub"));
  // Plain character order: capitals sort first, ch10 before ch2.
  EXPECT_EQ(epub, "Mayusculas\nCapitulo diez\nCapitulo dos");
}

TEST(Office, WorkbooksEverySheet) {
  // Both formats must give the same text: whole numbers without decimals, and sheets following one
  // another with no heading or gap.
  EXPECT_EQ(text_of(mfix("book.xlsx")), "Nombre | Nota\n40 | Ana Ruiz\nfin\nLuis Mora");
  EXPECT_EQ(text_of(mfix("book.xls")), "Nombre | Nota\n40 | Ana Ruiz\nfin\nLuis Mora");
  TempDir d;
  write_file(d / "roto.xlsx", "nada");
  EXPECT_TRUE(error_of(d / "roto.xlsx").starts_with("No se pudo leer el XLSX: "));
  write_file(d / "roto.xls", "nada");
  EXPECT_EQ(error_of(d / "roto.xls"),
            "No se pudo leer el archivo XLS. Para este formato antiguo se requiere el lector XLS (BIFF8 sobre libgsf).");
}

TEST(LegacyOffice, DocAndPptThroughThePrograms) {
  EXPECT_TRUE(has(text_of(mfix("long.doc")), "Ana María López"));
  EXPECT_TRUE(has(text_of(mfix("for_doc.doc")), "JOSÉ PÉREZ"));
  const std::string ppt = text_of(mfix("slides.ppt"));
  EXPECT_TRUE(has(ppt, "Texto 1") && has(ppt, "Texto 11")) << ppt;
  EXPECT_LT(ppt.find("Texto 2"), ppt.find("Texto 3"));
  TempDir d;
  // A program handed this bare name would take the leading dash for an option.
  write_file(d / "-roto.doc", "no es un documento");
  EXPECT_EQ(error_of(d / "-roto.doc"),
            "No se pudo leer el DOC antiguo. Se requiere Microsoft Word o un lector compatible para este formato.");
}

TEST(LegacyOffice, MissingProgramsGiveTheFixedMessages) {
  // The fixtures are made (by outside programs) before PATH is emptied.
  const fs::path long_doc = mfix("long.doc"), slides = mfix("slides.ppt");
  TempDir empty;
  const char* old = std::getenv("PATH");
  // Copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  setenv("PATH", empty.path().c_str(), 1);
  // PATH belongs to the whole process, so both reads finish and it is restored before anything is
  // checked.
  const ReadResult doc = _smart_read_file_text(long_doc);
  const ReadResult ppt = _smart_read_file_text(slides);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(doc.error,
            "No se pudo leer el DOC antiguo. Se requiere Microsoft Word o un lector compatible para este formato.");
  EXPECT_EQ(ppt.error,
            "No se pudo leer el PPT antiguo. Se requiere Microsoft PowerPoint o un lector compatible para este "
            "formato.");
}
