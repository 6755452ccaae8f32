// ZIP members and CSV rows read as Python's zipfile and csv read them, run
// side by side with Debian's python3 on the same files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "matching/fixtures.h"
#include "matching/readers/zip_archive.h"
#include "matching/text_read.h"
#include "support/support.h"

using namespace matching;
using testsupport::TempDir;

namespace {

// The element texts of one member as the zipped-XML reader takes them,
// with zipfile and ElementTree.
const char* kPyOwnTexts =
    "import sys, zipfile, xml.etree.ElementTree as ET\n"
    "def own(path, name):\n"
    "    root = ET.fromstring(zipfile.ZipFile(path).read(name))\n"
    "    return ' '.join(e.text.strip() for e in root.iter() if e.text and e.text.strip())\n";

}  // namespace

// A small .docx whose body repeats one paragraph (12 MB inflated from a few
// tens of KB) reads whole, as Python reads it; a member inflating past the
// cap, or members inflating past one file's total, fail the file within
// bounded memory.
TEST(ZipMembers, TheInflatedSizeDecidesNotTheRatio) {
  TempDir d;
  auto py = testsupport::python(
      std::string(kPyOwnTexts) +
          "import zipfile\n"
          "p = '<w:p><w:r><w:t>Certificado de asistencia para Ana María López</w:t></w:r></w:p>'\n"
          "body = '<w:document xmlns:w=\"x\"><w:body>' + p * (12 * 1024 * 1024 // len(p)) + '</w:body></w:document>'\n"
          "with zipfile.ZipFile(sys.argv[1] + '/repetido.docx', 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:\n"
          "    z.writestr('[Content_Types].xml', '<Types/>')\n"
          "    z.writestr('word/document.xml', body)\n"
          "with zipfile.ZipFile(sys.argv[1] + '/bomba.docx', 'w', zipfile.ZIP_DEFLATED) as z:\n"
          "    with z.open('word/document.xml', 'w', force_zip64=True) as f:\n"
          "        f.write(b'<w:document><w:t>')\n"
          "        for _ in range(257): f.write(b' ' * (1 << 20))\n"
          "        f.write(b'</w:t></w:document>')\n"
          "sys.stdout.write(own(sys.argv[1] + '/repetido.docx', 'word/document.xml'))\n",
      {d.path().string()});
  ASSERT_EQ(py.status, 0) << py.err;
  ASSERT_LT(fs::file_size(d / "repetido.docx"), 100u << 10);
  const ReadResult r = _smart_read_file_text(d / "repetido.docx");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.text == py.out) << r.text.size() << " vs " << py.out.size();

  const auto child = testsupport::in_child(
      [&] {
        const ReadResult b = _smart_read_file_text(d / "bomba.docx");
        return !b.ok && b.error == "El archivo contiene un elemento comprimido demasiado grande para leerlo "
                                   "(word/document.xml)."
                   ? 0
                   : 3;
      },
      60, 1ull << 30);
  EXPECT_EQ(child.status, 0);
  // Members each under the cap, together past what one file may inflate.
  py = testsupport::python(
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1] + '/muchas.pptx', 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
      "    for n in range(1, 6):\n"
      "        with z.open('ppt/slides/slide%d.xml' % n, 'w') as f:\n"
      "            f.write(b'<s>')\n"
      "            for _ in range(210): f.write(b' ' * (1 << 20))\n"
      "            f.write(b'</s>')\n",
      {d.path().string()});
  ASSERT_EQ(py.status, 0) << py.err;
  const auto many = testsupport::in_child(
      [&] {
        const ReadResult m = _smart_read_file_text(d / "muchas.pptx");
        return !m.ok && m.error == "El archivo contiene más de 1024 MB de datos comprimidos, demasiado para leerlo." ? 0 : 3;
      },
      60, 1ull << 30);
  EXPECT_EQ(many.status, 0);
  // 40 MB of blanks in a few KB: no text, and no failure.
  EXPECT_EQ(_smart_read_file_text(testsupport::mfix("bomb.docx")).text, "");
}

// Two members of one name: the later one is read, by every reader that
// takes members by name, as zipfile does.
TEST(ZipMembers, OfTwoMembersOfOneNameTheLastIsRead) {
  TempDir d;
  auto py = testsupport::python(
      std::string(kPyOwnTexts) +
          "import warnings; warnings.simplefilter('ignore')\n"
          "d = sys.argv[1]\n"
          "def make(name, members):\n"
          "    with zipfile.ZipFile(d + '/' + name, 'w') as z:\n"
          "        for n, t in members: z.writestr(n, t)\n"
          "make('dos.docx', [('word/document.xml', '<d><p>Primera Ana</p></d>'), ('word/document.xml', "
          "'<d><p>Segunda Luis</p></d>')])\n"
          "make('dos.pptx', [('ppt/slides/slide1.xml', '<s><t>Uno</t></s>'), ('ppt/slides/slide2.xml', "
          "'<s><t>Dos</t></s>'), ('ppt/slides/slide1.xml', '<s><t>Otro uno</t></s>')])\n"
          "make('dos.odt', [('content.xml', '<c><p>Vieja</p></c>'), ('content.xml', '<c><p>Nueva</p></c>')])\n"
          "z = zipfile.ZipFile(d + '/dos.pptx')\n"
          "slides = sorted(n for n in z.namelist() if n.startswith('ppt/slides/slide') and n.endswith('.xml'))\n"
          "print('\\n'.join([own(d + '/dos.docx', 'word/document.xml'), "
          "'|'.join(own(d + '/dos.pptx', n) for n in slides), "
          "'|'.join(own(d + '/dos.odt', n) for n in zipfile.ZipFile(d + '/dos.odt').namelist())]))\n",
      {d.path().string()});
  ASSERT_EQ(py.status, 0) << py.err;
  // A name listed twice is read twice, the later member both times.
  EXPECT_EQ(py.out, "Segunda Luis\nOtro uno|Otro uno|Dos\nNueva|Nueva\n");
  const ReadResult docx = _smart_read_file_text(d / "dos.docx");
  const ReadResult pptx = _smart_read_file_text(d / "dos.pptx");
  const ReadResult odt = _smart_read_file_text(d / "dos.odt");
  EXPECT_EQ(docx.text, "Segunda Luis");
  EXPECT_EQ(pptx.text, "Otro uno\nOtro uno\nDos");
  EXPECT_EQ(odt.text, "Nueva\nNueva");
  ZipArchive z(d / "dos.pptx");
  EXPECT_EQ(z.names().size(), 3u);
  EXPECT_TRUE(z.has("ppt/slides/slide1.xml"));
  EXPECT_FALSE(z.has("ppt/slides/slide3.xml"));
}

// Rows as csv.reader gives them over a text opened for CSV (newline=''):
// CR-only, mixed and quoted line ends, and a field limit in characters.
TEST(CsvRows, SplitAndLimitedAsPythonCsv) {
  const std::string wide(131072, 'x'), accented = [] {
    std::string s;
    for (int i = 0; i < 131072; ++i) s += "\xC3\xA9";
    return s;
  }();
  const std::vector<std::string> inputs = {
      "a,b\rc,d\r",
      "a,b\rc,d",
      "uno\r\rdos\r\n\ntres\n",
      "\"dos\rlíneas\",x\r\"y\r\nz\"\r",
      "a\rb,c\n",
      "\"sin cerrar\rfin",
      "x\"y\",z\r\"q\"r,s\r",
      "\r",
      "a,b\r\n",
      "n\x01ul,\"o\"\r",
      wide + "\r" + wide + "é\r",
      accented + ",x\r",
      accented + "é,x\r",
      "\"" + accented + "\"\r",
      "\"" + accented + "é\"\r",
  };
  nlohmann::json in = inputs;
  auto py = testsupport::python(
      "import csv, io, json, sys\n"
      "def read(t):\n"
      "    try:\n"
      "        return '\\n'.join(' | '.join(r) for r in csv.reader(io.StringIO(t, newline='')))\n"
      "    except csv.Error:\n"
      "        return t\n"
      "print(json.dumps([read(t) for t in json.load(sys.stdin)]))\n",
      {}, in.dump());
  ASSERT_EQ(py.status, 0) << py.err;
  const auto expected = nlohmann::json::parse(py.out);
  ASSERT_EQ(expected.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i)
    EXPECT_TRUE(read_csv_text(inputs[i]) == expected[i].get<std::string>())
        << "case " << i << ": " << nlohmann::json(inputs[i].substr(0, 60)).dump() << " gave "
        << nlohmann::json(read_csv_text(inputs[i]).substr(0, 60)).dump() << ", Python "
        << nlohmann::json(expected[i].get<std::string>().substr(0, 60)).dump();
  // The CR-only file is split into rows, and the wide accented field read.
  EXPECT_EQ(read_csv_text("a,b\rc,d\r"), "a | b\nc | d");
  EXPECT_EQ(read_csv_text(accented + ",x\r"), accented + " | x");
}
