// The project file text against Python's json module, and the reader's
// defaults and refusals, without widgets.
#include <gtest/gtest.h>

#include "designer/document/project_format.h"

#include <limits>
#include "support/support.h"

using designer::DocumentoProyecto;
using designer::Valor;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

// The cells keep the order given here; the byte-for-byte comparison below depends on it.
designer::FilaDatos fila(std::initializer_list<std::pair<Valor, Valor>> celdas) {
  designer::FilaDatos f;
  for (const auto& [c, v] : celdas) f.celdas.push_back({c, v});
  return f;
}

// The document that tests/fixtures/designer/make_golden.py writes.
DocumentoProyecto golden() {
  DocumentoProyecto d;
  d.pdf_base = "/tmp/base.pdf";
  // Bytes above 0x7f that are not valid UTF-8, so treating the PDF data as text anywhere on the
  // way would change them.
  d.pdf_base_data = QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
  d.zoom = 125;
  d.excel_path = q("/datos/Año.xlsx");
  d.excel_file_data = QByteArray("PK\x03\x04libro");
  // One header of each kind: text, integer, boolean, real and empty. The rows are JSON objects
  // keyed by header, so each of them also needs a text form as a key.
  const std::vector<Valor> cols = {Valor("NOMBRE"), Valor(100), Valor(true), Valor(2.5), Valor()};
  // The values pick out what two JSON writers may do differently: quotes, backslash and control
  // characters, an emoji that needs a surrogate pair in ASCII output, a real with no fraction
  // (120.0), and reals with exponents.
  const std::vector<designer::FilaDatos> rows = {
      fila({{Valor("NOMBRE"), Valor("José «Ñ»")},
            {Valor(100), Valor(120.0)},
            {Valor(true), Valor(0.1)},
            {Valor(2.5), Valor(7)},
            {Valor(), Valor("")}}),
      fila({{Valor("NOMBRE"), Valor("Ana\t\"x\"\\/\x7f\xc3\xa9\xf0\x9f\x98\x80")},
            {Valor(100), Valor(1e16)},
            {Valor(true), Valor(1.5e-05)},
            {Valor(2.5), Valor(false)},
            {Valor(), Valor(workbook::Date{2024, 3, 15})}})};
  d.excel_headers = cols;
  d.excel_data = rows;
  // The active sheet repeats the headers and rows stored above. The second sheet has neither,
  // which checks how empty lists are written.
  d.excel_sheets = {{q("Año"), {cols, rows}}, {q("Vacía"), {}}};
  d.excel_sheet_active = q("Año");
  d.ids_hojas.poner(q("Año"), "H01");
  d.ids_hojas.poner(q("Vacía"), "H02");
  designer::RegistroForma linea;
  // The line sets no width, height or fill, so the members left at their defaults are part of the
  // comparison too.
  linea.type = "line";
  linea.x = 10.0;
  linea.y = 20.5;
  linea.border = "#376092";
  designer::RegistroForma rect;
  rect.type = "rect";
  rect.x = 0.1;
  rect.y = -3.25;
  rect.width = 120.0;
  rect.height = 80.25;
  rect.rotation = 30.0;
  rect.fill = "#4f81bd";
  rect.border = "#376092";
  d.shapes = {linea, rect};
  // QR codes and pictures share one list of variants, so their order relative to each other is
  // kept.
  d.images.emplace_back(designer::RegistroQR{300, 400, 120, 120, 0,
                                             q("ID: {id_certificado}\nParticipante: «NOMBRE»\nCurso: «CURSO»"), {}});
  designer::RegistroImagen im;
  im.x = 50;
  im.y = 60;
  im.width = 220;
  im.height = 150;
  im.image_data = "iVBORw0KGgo=";
  d.images.emplace_back(im);
  designer::RegistroTexto t;
  t.x = 1.5e-05;
  t.y = 3.0;
  t.width = 220;
  t.height = 40;
  t.z = 5;
  t.text = q("<p>«NOMBRE»</p>");
  // The template differs from the shown text, so a mix-up of the two members would change the
  // output.
  t.template_html = q("<p>«NOMBRE|upper» {id_certificado}</p>");
  t.fill = "#00ffffff";
  t.border = "#ff444444";
  t.textbox_style = "transparent";
  t.bold = true;
  d.textboxes = {t};
  return d;
}

}  // namespace

TEST(ProjectFormat, GoldenTextMatchesPythonByteForByte) {
  const std::string ours = designer::texto_json_proyecto(designer::documento_a_json(golden()));
  // The file is compared as bytes, so indentation, member order, escapes and line ends all count.
  // A change in the output format needs a new fixture.
  EXPECT_EQ(ours, testsupport::read_file(testsupport::fixture("designer/golden.zr")));
  // And Python, reading our text, writes it back the same.
  auto r = testsupport::python(
      "import json,sys\nt=sys.stdin.buffer.read().decode('ascii')\n"
      "sys.stdout.write(json.dumps(json.loads(t), indent=4, ensure_ascii=True).replace('\\n','\\r\\n'))\n",
      {}, ours);
  // Python writes plain line feeds, so its script turns them into CRLF, the line end that our text
  // uses.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ours);
  // Read back and written again: the same text.
  auto [doc, err] = designer::leer_documento_proyecto(ours);
  // The document is used through doc-> below, so the test must stop when there is none.
  ASSERT_TRUE(doc) << err.toStdString();
  EXPECT_EQ(doc->pdf_base_data, golden().pdf_base_data);
  EXPECT_EQ(designer::texto_json_proyecto(designer::documento_a_json(*doc)), ours);
}

TEST(ProjectFormat, WholeNumbersStayWholeUpToInt64) {
  // Nineteen digits still fit int64 and stay integers; only a number past
  // int64 (which the JSON holds no integer for) is written as a real.
  DocumentoProyecto d;
  // The int64 minimum is written as a subtraction because its digits without the sign do not fit a
  // long long literal. C has twenty digits and goes in as text for the same reason.
  d.excel_data = {fila({{Valor("A"), Valor(std::int64_t{1000000000000000000})},
                        {Valor("B"), Valor(std::int64_t{-9223372036854775807LL - 1})},
                        {Valor("C"), Valor::big_integer("99999999999999999999")}})};
  const auto j = designer::documento_a_json(d)["excel_data"][0];
  // 10^18 is exact as a double too, so the value alone would not reveal a change of type.
  EXPECT_TRUE(j["A"].is_number_integer());
  EXPECT_EQ(j["A"].get<std::int64_t>(), 1000000000000000000);
  EXPECT_EQ(j["B"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(j["C"].is_number_float());
  // The nearest double to 99999999999999999999 is 1e20, so this one loses its last digits.
  EXPECT_EQ(j["C"].get<double>(), 1e20);
}

TEST(ProjectFormat, DefaultsForMissingMembers) {
  const std::string base = R"({"pdf_base": "/x.pdf",)";
  // Reads a project that has a pdf_base and the members under test, so what comes back for the
  // others is the reader's default. A refusal is recorded and gives an empty document: ASSERT
  // cannot be used in a function that returns a value.
  auto leer = [&](const std::string& resto) {
    auto [doc, err] = designer::leer_documento_proyecto(base + resto + "}");
    EXPECT_TRUE(doc) << resto << " " << err.toStdString();
    return doc.value_or(DocumentoProyecto{});
  };
  // The unknown member "x" is ignored and does not make the file unreadable.
  DocumentoProyecto d = leer(R"("x": 1)");
  EXPECT_EQ(d.zoom, 100);
  EXPECT_FALSE(d.excel_path || d.excel_sheet_active);
  EXPECT_TRUE(d.excel_sheets.empty() && d.ids_hojas.empty() && d.shapes.empty() && d.images.empty() &&
              d.textboxes.empty() && d.excel_file_data.isEmpty());

  d = leer(R"("shapes": [{"type": "line", "x": 1, "y": 2, "rotation": 0, "border": "#000000", "width": 200},
                         {"type": "line", "x": 1, "y": 2, "rotation": 0, "border": "#000000"},
                         {"type": "rect", "x": 1, "y": 2, "width": 3, "height": 4, "rotation": 0, "border": "#000000"}])");
  ASSERT_EQ(d.shapes.size(), 3u);
  // A line may be stored with a width instead of end points: 200 becomes the x of its second
  // point, and the first stays at 0. With no width either, the length is 120.
  EXPECT_EQ(d.shapes[0].p2x, 200);
  EXPECT_EQ(d.shapes[1].p2x, 120);
  EXPECT_EQ(d.shapes[1].p1x, 0);
  // A missing fill stays without a value and does not become some default colour.
  EXPECT_FALSE(d.shapes[2].fill);

  d = leer(R"("images": [{"tipo": "qr", "x": 1, "y": 2, "width": 3, "height": 4, "rotation": 0},
                         {"tipo": "otra", "x": 1, "y": 2, "width": 3, "height": 4, "rotation": 0,
                          "image_intensity": "abc", "image_saturation": 55.9},
                         {"x": 1, "y": 2, "width": 3, "height": 4, "rotation": 0, "image_intensity": " 80 "}])");
  // The value "qr" in "tipo" makes a QR code; another value, or no "tipo" at all, makes a picture.
  ASSERT_EQ(d.images.size(), 3u);
  EXPECT_EQ(std::get<designer::RegistroQR>(d.images[0]).qr_template,
            q("ID: {id_certificado}\nParticipante: «NOMBRE»\nCurso: «CURSO»"));
  const auto& i1 = std::get<designer::RegistroImagen>(d.images[1]);
  EXPECT_EQ(i1.image_background_style, "transparent");
  // A number that cannot be read falls back to 100. 55.9 is cut to 55, not rounded, and the text "
  // 80 " further down still counts as 80.
  EXPECT_EQ(i1.image_intensity, 100);
  EXPECT_EQ(i1.image_saturation, 55);
  EXPECT_FALSE(i1.path);
  EXPECT_EQ(i1.image_tint, "");
  EXPECT_EQ(std::get<designer::RegistroImagen>(d.images[2]).image_intensity, 80);

  d = leer(R"("textboxes": [{"x": 1, "y": 2, "width": 3, "height": 4, "rotation": 0, "text": "<p>t</p>"}])");
  ASSERT_EQ(d.textboxes.size(), 1u);
  const auto& t = d.textboxes[0];
  EXPECT_EQ(t.z, 0);
  // Without a template the shown text takes its place, so a later merge has something to start
  // from.
  EXPECT_EQ(t.template_html, "<p>t</p>");
  EXPECT_EQ(t.font_family, "Segoe UI");
  EXPECT_EQ(t.font_size, 12);
  EXPECT_FALSE(t.bold || t.italic || t.underline);
  EXPECT_EQ(t.fill, "#80FFFFFF");
  EXPECT_EQ(t.border, "#FF444444");
  // A missing style stays without a value, so it can still be told from a stored one when the box
  // is built.
  EXPECT_FALSE(t.textbox_style);
}

TEST(ProjectFormat, RefusesWhatIsNotAProject) {
  const std::string full = designer::texto_json_proyecto(designer::documento_a_json(golden()));
  // Beyond text that is no JSON object, these lack a base page, hold data that is not base64,
  // leave out members a record needs, or have the wrong type: a list as a cell and a string as the
  // image list. The stored sheet with "columnas" but no "datos" is refused as well.
  const char* malos[] = {
      "", "no json", "[1, 2]", "{}",
      R"({"pdf_base": null, "pdf_base_data": ""})",
      R"({"pdf_base_data": "$$$ no es base64"})",
      R"({"pdf_base": "/x.pdf", "shapes": [{"type": "rect", "x": 1}]})",
      R"({"pdf_base": "/x.pdf", "textboxes": [{"x": 1, "y": 2, "width": 3, "height": 4, "rotation": 0}]})",
      R"({"pdf_base": "/x.pdf", "excel_sheet_active": "A", "excel_sheets": {"A": {"columnas": []}}})",
      R"({"pdf_base": "/x.pdf", "excel_data": [{"A": [1]}]})",
      R"({"pdf_base": "/x.pdf", "images": "x"})",
  };
  for (const char* m : malos) {
    auto [doc, err] = designer::leer_documento_proyecto(m);
    EXPECT_FALSE(doc) << m;
    // A refusal has to say why, as its text is what the user gets to see.
    EXPECT_FALSE(err.isEmpty()) << m;
  }
  // The full text ends in its closing brace with no line break after it, so the second length
  // lacks just that one character.
  for (size_t n : {full.size() / 2, full.size() - 1}) {
    auto [doc, err] = designer::leer_documento_proyecto(full.substr(0, n));
    EXPECT_FALSE(doc) << n;
  }
  // One member 70,000 levels deep (140 KB): refused, in a child in case it is not.
  std::string deep = R"({"pdf_base": "/x.pdf", "x": )";
  for (int i = 0; i < 70000; ++i) deep += R"({"a": )";
  // One brace more than the 70,000 levels, for the outer object opened in the first piece.
  deep += "1" + std::string(70001, '}');
  auto r = testsupport::in_child([&] {
    auto [doc, err] = designer::leer_documento_proyecto(deep);
    // The word in the message shows that depth was the reason, and not some other error. The child
    // reports through its exit code, with 0 for success.
    return !doc && err.contains("profundidad") ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0);
}

TEST(ProjectFormat, TablesNestedTooDeepInABoxAreRefused) {
  // The pieces go into the JSON as they are, so the HTML passed in must hold no double quotes;
  // that is why border=1 below has none.
  auto proyecto = [](const std::string& text, const std::string& plantilla) {
    return R"({"pdf_base": "/x.pdf", "textboxes": [{"x": 0, "y": 0, "width": 10, "height": 10, "rotation": 0, "text": ")" +
           text + R"(", "template_html": ")" + plantilla + R"("}]})";
  };
  // Opening tags are in upper case and closing ones in lower case, so the count has to ignore
  // case. With cerradas false nothing is closed, and the open tags must still count as levels.
  auto anidadas = [](int n, bool cerradas) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "<TABLE border=1><tr><td>";
    if (cerradas)
      for (int i = 0; i < n; ++i) t += "</td></tr></table>";
    return t;
  };
  // Tables side by side, however many, and a few levels deep open.
  std::string seguidas;
  // The tables close one after the other, so the depth never passes 1. <tablero> starts like a
  // table and never closes: counted as one, 200 of them would go far over the limit.
  for (int i = 0; i < 200; ++i) seguidas += "<table><tr><td>x</td></tr></table><tablero>";
  // Ten levels are the most allowed, closed or not.
  for (const std::string& bien : {seguidas, anidadas(10, true), anidadas(10, false)}) {
    auto [doc, err] = designer::leer_documento_proyecto(proyecto(bien, bien));
    EXPECT_TRUE(doc) << err.toStdString();
  }
  // Eleven levels are one too many. The first case puts them in the text and the second in the
  // template, so both members have to be examined.
  for (const auto& [text, plantilla] : {std::pair{anidadas(11, false), std::string()},
                                        std::pair{std::string("x"), anidadas(3000, true)}}) {
    auto [doc, err] = designer::leer_documento_proyecto(proyecto(text, plantilla));
    EXPECT_FALSE(doc);
    EXPECT_EQ(err, "El proyecto está dañado: un cuadro de texto tiene tablas anidadas a más de 10 niveles.");
  }
}
