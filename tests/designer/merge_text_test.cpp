// The merge's text forms and the two merge rules, case forms and real numbers
// checked against Python's own str methods and repr.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "designer/document/merge_text.h"
#include "support/support.h"

using designer::Celda;
using designer::FilaDatos;
using designer::Valor;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

// Builds a row from header and value pairs and keeps their order, because the merge goes through
// the columns one after the other and the order can change its result.
FilaDatos fila(std::initializer_list<std::pair<Valor, Valor>> celdas) {
  FilaDatos f;
  for (const auto& [c, v] : celdas) f.celdas.push_back({c, v});
  return f;
}

}  // namespace

TEST(MergeText, CaseFormsMatchPython) {
  // Many of these break a letter-by-letter conversion: ß and the ligatures grow in upper case, Σ
  // has another lower form at the end of a word, ǆ has a title form of its own, and the emoji
  // takes two QChar units. The apostrophe, hyphen and digits test where a new word starts for the
  // title form.
  const std::vector<std::string> textos = {
      "josé", "ß", "straße", "ANA MARÍA", "o'neil", "ana-lucía", "3er curso", "jean-luc de la cruz",
      "mcDONALD", "", "123 45", "ΟΔΟΣ ΣΑΣ", "ΑΣ'Β ΑΣ", "aΣ.", "Σ", "ǆemal ǉ", "ﬁnal ﬂor", "İstanbul",
      "ŉ ᾳ ḯ", "a😀b c", "ÉCOLE\tÉté\nñandú", "x_y·z"};
  nlohmann::json in = textos;
  // The expected forms are computed by Python while the test runs, so they follow the Unicode
  // tables of the Python installed. json.dumps escapes line breaks, so each text gives one output
  // line, even the one that holds "\n".
  auto r = testsupport::python(
      "import json,sys\n"
      "for s in json.load(sys.stdin): print(json.dumps([s.upper(), s.lower(), s.title()]))\n",
      {}, in.dump());
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  for (const auto& t : textos) {
    std::string line;
    // The lines are matched to the texts by position, so a missing one has to end the test.
    ASSERT_TRUE(std::getline(lines, line));
    auto want = nlohmann::json::parse(line);
    const QString s = QString::fromStdString(t);
    EXPECT_EQ(designer::texto_mayusculas(s).toStdString(), want[0].get<std::string>()) << t;
    EXPECT_EQ(designer::texto_minusculas(s).toStdString(), want[1].get<std::string>()) << t;
    EXPECT_EQ(designer::texto_titulo(s).toStdString(), want[2].get<std::string>()) << t;
  }
}

TEST(MergeText, CellTextForms) {
  // Reals against repr(float) for awkward values.
  std::vector<double> reales = {1000.0, 2.5, 0.1, 1e16, 1.5e-05, 1e-4, 9999999999999998.0, 123456789012345678.0,
                                -0.0, 0.30000000000000004, 5e-324, std::numeric_limits<double>::max(), -42.125};
  // The numbers travel in hexadecimal form, which is exact, so no decimal rounding on the way can
  // hide or cause a difference.
  std::string hex;
  for (double d : reales) {
    char b[64];
    std::snprintf(b, sizeof b, "%a\n", d);
    hex += b;
  }
  // repr changes to an exponent from 1e16 up and below 1e-4: 9999999999999998.0 is written out,
  // 1e16 becomes 1e+16, 0.0001 stays and 1.5e-05 keeps its exponent.
  auto r = testsupport::python("import sys\nfor l in sys.stdin: print(repr(float.fromhex(l.strip())))\n", {}, hex);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  for (double d : reales) {
    std::string want;
    // If a line is missing, want stays empty and the comparison fails, as no real has an empty
    // text.
    std::getline(lines, want);
    EXPECT_EQ(designer::texto_celda(Valor(d)).toStdString(), want);
  }
  // Texts follow Python's str: True and False with a capital, and a date without a time shown at
  // midnight. Microseconds appear when they are not 0 and then take six digits, so 120 gives
  // .000120. Strings keep their outer spaces.
  struct Case {
    Valor v;
    const char* text;
  } cases[] = {
      {Valor(), ""},
      {Valor("  Ana  "), "  Ana  "},
      {Valor(std::int64_t{1000}), "1000"},
      {Valor(-7), "-7"},
      {Valor(true), "True"},
      {Valor(false), "False"},
      {Valor(workbook::Date{2024, 3, 15}), "2024-03-15 00:00:00"},
      {Valor(workbook::DateTime{{2024, 3, 15}, {8, 5, 9, 0}}), "2024-03-15 08:05:09"},
      {Valor(workbook::DateTime{{2024, 3, 15}, {8, 5, 9, 120}}), "2024-03-15 08:05:09.000120"},
      {Valor(workbook::Time{7, 30, 0, 0}), "07:30:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(designer::texto_celda(c.v), q(c.text)) << c.text;
}

TEST(MergeText, TextBoxMerge) {
  const FilaDatos juan = fila({{Valor("NOMBRE"), Valor("Juan")}, {Valor("CURSO"), Valor("taller básico")}});
  // Markers are matched character by character in the HTML: another case, inner spaces or a tag in
  // the middle of the name and the marker stays as it was. An unknown column also keeps its
  // modifier, while the identifier is filled in beside it.
  struct Case {
    const char* plantilla;
    const char* fusion;
  } cases[] = {
      {"«NOMBRE|upper» «NOMBRE|lower» «NOMBRE|title» «NOMBRE»", "JUAN juan Juan Juan"},
      {"<b>«CURSO|upper»</b>", "<b>TALLER BÁSICO</b>"},
      {"«APELLIDO» «Otra|title» {id_certificado}", "«APELLIDO» «Otra|title» XVKT-H01-20240315-0001"},
      {"«nombre» « NOMBRE » «NOMBRE |upper»", "«nombre» « NOMBRE » «NOMBRE |upper»"},
      {"«NOMB<span>RE»</span>", "«NOMB<span>RE»</span>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(designer::combinar_fila_texto(q(c.plantilla), juan, "XVKT-H01-20240315-0001"), q(c.fusion))
        << c.plantilla;

  // A value holding a later column's marker is expanded by it; an earlier
  // column's marker in a value stays. An empty cell removes its markers.
  const FilaDatos cruzada = fila({{Valor("A"), Valor("«B» {id_certificado}")},
                                  {Valor("B"), Valor("«A»")},
                                  {Valor("C"), Valor("")},
                                  {Valor(std::int64_t{100}), Valor(2.5)}});
  // A goes first and brings in «B» and {id_certificado}. B then turns «B» into «A», which stays
  // because A has had its turn. C removes both its markers, and 100 gives 2.5. The identifier is
  // filled in after A, or the one from its value would remain.
  EXPECT_EQ(designer::combinar_fila_texto(q("«A»|«C|upper»«C»|«100»"), cruzada, "ID"), q("«A» ID||2.5"));
  // The template itself is untouched and values go in unescaped.
  const QString plantilla = q("«A»");
  EXPECT_EQ(designer::combinar_fila_texto(plantilla, fila({{Valor("A"), Valor("<i>&")}}), "x"), q("<i>&"));
  EXPECT_EQ(plantilla, q("«A»"));
}

TEST(MergeText, QrMergeAndHiddenModifiers) {
  // The second header is the boolean true, whose marker is its text form, «True».
  const FilaDatos juan = fila({{Valor("NOMBRE"), Valor("Juan")}, {Valor(true), Valor(std::int64_t{3})}});
  // Unlike the text box merge, this one knows no modifiers: the three marked forms stay in the
  // text although NOMBRE has a value. Line breaks pass through unchanged.
  EXPECT_EQ(designer::combinar_fila_qr(q("ID: {id_certificado}\n«NOMBRE» «NOMBRE|upper» «NOMBRE|lower» "
                                         "«NOMBRE|title» «True» «CURSO»"),
                                       juan, "XVKT-H00-20240315-0001"),
            q("ID: XVKT-H00-20240315-0001\nJuan «NOMBRE|upper» «NOMBRE|lower» «NOMBRE|title» 3 «CURSO»"));
  // A modifier is dropped where » follows it directly. " |upper " has a space there and stays,
  // while "|title»" is cut although no « opens it.
  EXPECT_EQ(designer::ocultar_modificadores(q("«N|upper» «N|lower» «N|title» «N» {id_certificado} |upper |title»x")),
            q("«N» «N» «N» «N» {id_certificado} |upper »x"));
}
