// What one file may cost the content plan: a text too long for matching is
// left out with its reason in its row, and the other files are planned and
// renamed as usual. Run in children with an address-space cap.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>

#include "matching/fixtures.h"
#include "matching/normalize.h"
#include "matching/smart_plan.h"
#include "renamer/rename_run.h"
#include "support/support.h"

using namespace matching;
using testsupport::in_child;
using testsupport::TempDir;

namespace {

std::vector<renamer::ParticipantRow> participants(const std::vector<std::string>& names) {
  std::vector<renamer::ParticipantRow> out;
  for (const auto& n : names) out.push_back({{{"NOMBRE", n}, {"CORREO", "x@example.com"}}});
  return out;
}

// The plan's report rows, written by the child for the parent to check.
void save_report(const SmartPlan& plan, const fs::path& to) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (size_t i = 0; i < plan.report.size(); ++i) {
    nlohmann::ordered_json row;
    for (const auto& [k, v] : plan.report[i]) row[k] = v;
    row["state"] = plan.entries[i].state;
    rows.push_back(row);
  }
  testsupport::write_file(to, rows.dump());
}

// Peak resident memory of a child that does nothing, as the baseline of the
// children that do.
long idle_child_kb() {
  return in_child([] { return 0; }).peak_kb;
}

}  // namespace

// A 200 MB text (which names the participant too) beside a small PDF that
// matches: the text's row says in Spanish why it was left out, the PDF is
// planned and renamed, all under 1 GB of address space.
TEST(PlanBounds, AHugeTextIsLeftOutAndTheFileBesideItRenamed) {
  TempDir d;
  auto py = testsupport::python(
      "import sys\n"
      "from reportlab.pdfgen import canvas\n"
      "c = canvas.Canvas(sys.argv[1] + '/acta.pdf'); c.drawString(72, 700, 'Diploma de Ana María López'); "
      "c.showPage(); c.save()\n"
      "line = 'Lista de asistencia de Ana María López y otros participantes del curso.\\n'\n"
      "with open(sys.argv[1] + '/grande.txt', 'w') as f:\n"
      "    for _ in range(200 * 1024 * 1024 // len(line.encode())): f.write(line)\n",
      {d.path().string()});
  ASSERT_EQ(py.status, 0) << py.err;
  ASSERT_GT(fs::file_size(d / "grande.txt"), 190u << 20);
  testsupport::TempHome home;
  const auto report = d / "report.json";
  const auto child = in_child(
      [&] {
        const auto plan = build_smart_plan({d / "grande.txt", d / "acta.pdf"}, participants({"Ana María López", "Luis"}),
                                           "NOMBRE", d.path(), _smart_read_file_text);
        save_report(plan, report);
        const auto run = renamer::run_renames(renamer::select_pairs(plan.entries));
        return run.started && run.ok == 1 ? 0 : 3;
      },
      120, 1ull << 30);
  ASSERT_EQ(child.status, 0);
  const auto rows = nlohmann::json::parse(testsupport::read_file(report));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["Archivo original"], "grande.txt");
  EXPECT_EQ(rows[0]["Estado"], "ERROR");
  EXPECT_EQ(rows[0]["state"], "error");
  EXPECT_EQ(rows[0]["Observación"],
            "No se pudo leer el archivo: El texto del archivo tiene más de 8.388.608 caracteres, demasiado largo para "
            "buscar en él los valores de la columna.");
  EXPECT_EQ(rows[1]["Estado"], "CORRECTO");
  EXPECT_EQ(rows[1]["Nuevo nombre"], "Ana María López.pdf");
  EXPECT_TRUE(fs::exists(d / "Ana María López.pdf"));
  EXPECT_TRUE(fs::exists(d / "grande.txt"));
}

// A text of the longest length matched, without a match (the widest search:
// the closest value over every window), stays within the stated bound; one
// character more is left out, and so is a shorter text that folding makes
// longer than the bound.
TEST(PlanBounds, ATextAtTheBoundCostsLessThanTheStatedMemory) {
  const long idle = idle_child_kb();
  TempDir d;
  const auto report = d / "report.json";
  const auto child = in_child(
      [&] {
        std::string text;
        text.reserve(kMaxMatchTextChars);
        const std::string words = "Constancia de participacion en el taller de primavera, grupo B ";
        while (text.size() + words.size() <= kMaxMatchTextChars) text += words;
        text.append(kMaxMatchTextChars - text.size(), 'x');
        const auto read = [&](const fs::path& p) -> ReadResult {
          if (p.filename() == "largo.txt") return {true, text, ""};
          if (p.filename() == "mas.txt") return {true, text + "y", ""};
          // Half as many characters, each folded into three (U+FB03).
          std::string folds;
          for (size_t i = 0; i < kMaxMatchTextChars / 2; ++i) folds += "\xEF\xAC\x83";
          return {true, folds, ""};
        };
        // One plan per file, so the workers' reading ahead does not add the
        // next file's text to the one measured.
        SmartPlan all;
        for (const char* name : {"largo.txt", "mas.txt", "griego.txt"}) {
          const auto plan = build_smart_plan({d / name}, participants({"Ana María López", "Luis Mora", "Carmen Ruiz"}),
                                             "NOMBRE", d.path(), read);
          all.report.insert(all.report.end(), plan.report.begin(), plan.report.end());
          all.entries.insert(all.entries.end(), plan.entries.begin(), plan.entries.end());
        }
        save_report(all, report);
        return 0;
      },
      300, 2ull << 30);
  ASSERT_EQ(child.status, 0);
  std::cout << "plan of a text at the bound: " << (child.peak_kb - idle) / 1024 << " MB over an idle child\n";
  EXPECT_LT((child.peak_kb - idle) * 1024, static_cast<long>(kMaxPlanBytesPerFile));
  const auto rows = nlohmann::json::parse(testsupport::read_file(report));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["Observación"], "El valor del archivo no coincide exactamente con la columna seleccionada.");
  for (int i : {1, 2})
    EXPECT_EQ(rows[i]["Observación"].get<std::string>().rfind("No se pudo leer el archivo: El texto del archivo", 0),
              0u)
        << i;
}

// Normalising a whole text part by part gives what Python gives for the
// whole text: parts meet inside blank runs, after accents written apart and
// inside runs of combining marks.
TEST(PlanBounds, LongTextsNormaliseAsAWhole) {
  const std::vector<std::string> pieces = {"Luis\tNÚÑEZ", "  \n ", "Straße", "Jose\xCC\x81", "\xCC\x81\xCC\xA3",
                                           "ǅungla", " ", "x\U0001D16D\U0001D165", "İ", "\xC2\xA0\xE3\x80\x80",
                                           "a", "ﬁ", "Ωmega ς"};
  std::string text;
  unsigned seed = 7;
  while (text.size() < 600000) {
    seed = seed * 1103515245u + 12345u;
    text += pieces[(seed >> 16) % pieces.size()];
  }
  nlohmann::json in = text;
  auto r = testsupport::python(
      "import json,re,sys,unicodedata\n"
      "v=json.load(sys.stdin)\n"
      "s=''.join(c for c in unicodedata.normalize('NFD',v) if unicodedata.category(c)!='Mn')\n"
      "print(json.dumps(re.sub(r'\\s+',' ',s.casefold()).strip()))\n",
      {}, in.dump());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expected = nlohmann::json::parse(r.out).get<std::string>();
  EXPECT_TRUE(_smart_normalize(text) == expected);
  EXPECT_TRUE(to_utf8(normalize32(to_u32(text))) == expected);
  EXPECT_EQ(count_chars(text), to_u32(text).size());
  EXPECT_EQ(count_chars("a\xFF\xC3"), 3u);
}
