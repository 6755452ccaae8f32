// Normalisation, whole-word test, original spelling and the closest value,
// against Python's casefold/unicodedata and difflib where an oracle exists.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "matching/match.h"
#include "matching/normalize.h"
#include "matching/ratio.h"
#include "support/support.h"

using namespace matching;

// Checks normalisation, similarity scores, whole-word search, recovery of a file's own spelling
// and the closest-value search. Normalisation is compared with Python run on the spot and the
// scores with a stored table; the two word searches use hand-written rows. The last test rebuilds
// the closest-value search from split_words, normalize32 and sequence_ratio, so it tests which
// windows are tried and kept, not the scoring itself. The tests share no state and can run in any
// order.
TEST(Normalize, AgainstPythonCasefoldAndUnicodedata) {
  // Folding can lengthen text (ß becomes ss), zero-width characters are neither marks nor blanks
  // and so stay, and U+2028, U+0085 and U+3000 count as blanks. Some literals are split because a
  // hex escape would swallow a following b or c.
  const std::vector<std::string> names = {
      "  Luis\tNÚÑEZ \n Mora ", "Peña", "Pena", "Straße", "STRASSE", "İstanbul İZMİR", "ŉ Ǆ ǰ", "Ana\xC2\xA0María",
      "Jose\xCC\x81 Pe\xCC\x81rez", "ﬁ ﬀ Ｆｕｌｌ", "Ωmega ΣΑΣ ς", "a\xE2\x80\x8B" "b\xEF\xBB\xBF" "c",
      "x\xE2\x80\xA8y\xC2\x85z\xE3\x80\x80w", "", "   ", "Ⅻ ½ ①", "ǅungla Ǳ", "ÅNGSTRÖM ǺǼ",
      // Marks of different combining classes, written out of canonical order,
      // across a character's own decomposition too.
      "x\U0001D16D\U0001D165", "\U0001D15F\U0001D16D\U0001D165 fin"};
  nlohmann::json in = names;
  auto r = testsupport::python(
      "import json,re,sys,unicodedata\n"
      "def n(v):\n"
      "    s=''.join(c for c in unicodedata.normalize('NFD',v) if unicodedata.category(c)!='Mn')\n"
      "    return re.sub(r'\\s+',' ',s.casefold()).strip()\n"
      "print(json.dumps([n(v) for v in json.load(sys.stdin)]))\n",
      {}, in.dump());
  ASSERT_EQ(r.status, 0) << r.err;
  auto expected = nlohmann::json::parse(r.out);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(_smart_normalize(names[i]), expected[i].get<std::string>()) << names[i];
  EXPECT_EQ(_smart_normalize("  Luis\tNÚÑEZ \n Mora "), "luis nunez mora");
  // The reordered marks still cut the file's own spelling.
  const std::string written = "x\U0001D16D\U0001D165";
  // These marks are spacing ones (Mc), so normalising keeps them but puts them in canonical order.
  // The search must find that swapped value and still return the order written in the text.
  EXPECT_EQ(_smart_find_original_occurrence("Nota: " + written + " fin", _smart_normalize(written)), written);
}

TEST(Ratio, IdenticalToDifflib) {
  auto table = nlohmann::json::parse(testsupport::read_file(testsupport::fixture("matching/ratio_table.json")));
  ASSERT_GT(table.size(), 400u);
  int long_pairs = 0;
  for (const auto& row : table) {
    const std::u32string a = to_u32(row["a"].get<std::string>()), b = to_u32(row["b"].get<std::string>());
    // Lengths are in code points, as in Python. From 200 elements in the second sequence difflib
    // ignores over-frequent ones, a separate path to cover.
    long_pairs += b.size() >= 200;
    // No tolerance: scores are compared with a cut-off and with one another, so a last-bit
    // difference could change which value wins.
    ASSERT_EQ(sequence_ratio(a, b), row["ratio"].get<double>()) << row["a"] << " / " << row["b"];
  }
  EXPECT_GT(long_pairs, 50);
}

TEST(WholeWord, EdgeTable) {
  // Letters, digits and underscores continue a word; a hyphen ends it. The value is literal, not a
  // pattern, and an empty one is not found. In "anaana ana" the search must go on past the first
  // hits. Nothing is folded here: "anos" misses "años".
  struct {
    const char* text;
    const char* value;
    bool found;
  } cases[] = {
      {"mariana lopez", "ana", false}, {"ana-maria", "ana", true},   {"ana_maria", "ana", false},
      {"ana2", "ana", false},          {"ana", "ana", true},         {"dni: 12345.", "12345", true},
      {"", "", false},                 {"algo", "", false},          {"axb", "a.b", false},
      {"grupo (2)", "(2)", true},      {"(2)b", "(2)", false},       {"ana maria lopez", "ana", true},
      {"anaana ana", "ana", true},     {"josé", "jos", false},       {"años 2024", "anos", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_smart_pdf_contains_value(c.text, c.value), c.found) << c.text << " / " << c.value;
}

TEST(OriginalOccurrence, FilesOwnSpelling) {
  // The value is normalised, the text raw, and the result a slice of the text. STRAẞE has 6
  // letters against the 7 of strasse, so folded positions cannot index the original directly. Of
  // two matches the first wins.
  struct {
    std::string text, value, expected;
  } cases[] = {
      {"   LUIS   NÚÑEZ  ", "luis nunez", "LUIS   NÚÑEZ"},
      {"Dr. Luis\nNúñez", "luis nunez", ""},  // split over two lines
      {"Otorgado a Ana María López por", "ana maria lopez", "Ana María López"},
      {"ana\r\nMarÍa\r\nmaría lópez y MARIA LOPEZ", "maria lopez", "maría lópez"},
      {"Jose\xCC\x81 Pe\xCC\x81rez.", "jose perez", "Jose\xCC\x81 Pe\xCC\x81rez"},  // trailing mark kept
      {"Herr STRAẞE", "strasse", "STRAẞE"},
      {"Ana María", "ana", "Ana"},
      {"texto", "", ""},
      {"", "ana", ""},
      {"mariana", "ana", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_smart_find_original_occurrence(c.text, c.value), c.expected) << c.text << " / " << c.value;
}

TEST(ClosestValue, Rules) {
  EXPECT_EQ(_smart_find_closest_value("texto", {}).best_score, 0.0);
  auto none = _smart_find_closest_value("texto", {"", "  "});
  EXPECT_EQ(none.best_pdf, "");
  EXPECT_EQ(none.best_score, 0.0);
  // "ana maria lopes" vs "ana maria lopez": 2*14/30.
  auto near = _smart_find_closest_value("certificado para ana maria lopes por asistir", {"Luis Mora", "Ana María López"});
  EXPECT_EQ(near.best_pdf, "ana maria lopes");
  EXPECT_EQ(near.best_excel, "Ana María López");
  EXPECT_DOUBLE_EQ(near.best_score, 28.0 / 30.0);
  // Equal scores: the earlier value wins.
  auto tie = _smart_find_closest_value("juan perez", {"juan perex", "juan pereq"});
  EXPECT_EQ(tie.best_excel, "juan perex");
  // Below 0.82 only the score comes back.
  auto far = _smart_find_closest_value("abcdefghij", {"abcdexxxxx"});
  EXPECT_EQ(far.best_pdf, "");
  EXPECT_DOUBLE_EQ(far.best_score, 0.5);
  // 0.82 itself counts: 2*41/100 with a 50-character value and window.
  const std::string v(41, 'a'), w = std::string(41, 'a') + std::string(9, 'b');
  auto edge = _smart_find_closest_value(w, {v + std::string(9, 'c')});
  EXPECT_DOUBLE_EQ(edge.best_score, 0.82);
  EXPECT_EQ(edge.best_pdf, w);
}

TEST(ClosestValue, SameAsTheExhaustiveSearch) {
  // The skipped windows never change the result: compare with every window scored.
  const std::string text =
      "constancia de participacion otorgada a maria fernanda lopes garcia por su asistencia al curso de excel "
      "avanzado dictado por luis alberto mora y ana maria perez en la ciudad de lima";
  const std::vector<std::string> values = {"María Fernanda López García", "Luis Alberto Mora", "Ana Pérez",
                                           "Jose Ramirez", "Excel Avanzado", "Lima"};
  // The reference applies no 0.82 cut. The results can still be compared in full because "luis
  // alberto mora" stands in the text and scores 1.0.
  ClosestValue full;
  const std::u32string text32 = to_u32(text);  // the words are views into it
  const auto words = split_words(text32);
  for (const auto& value : values) {
    const std::u32string v = normalize32(to_u32(value));
    const int tw = static_cast<int>(split_words(v).size());
    std::vector<int> sizes = {tw};
    for (int s : {std::max(1, tw - 1), tw + 1})
      if (std::find(sizes.begin(), sizes.end(), s) == sizes.end()) sizes.push_back(s);
    // The order decides ties, as the first best window is kept. Sizes 7, 8 and 9 leave remainders
    // 7, 0 and 1, so they run as 8, 9, 7.
    std::sort(sizes.begin(), sizes.end(), [](int x, int y) { return x % 8 != y % 8 ? x % 8 < y % 8 : x < y; });
    for (int size : sizes)
      for (int i = 0; i + size <= static_cast<int>(words.size()); ++i) {
        std::u32string chunk;
        for (int k = i; k < i + size; ++k) chunk += (k > i ? U" " : U"") + std::u32string(words[k]);
        // The value goes first and the window second, since difflib's ratio can change when its
        // arguments are swapped.
        double s = sequence_ratio(v, chunk);
        if (s > full.best_score) full = {to_utf8(chunk), value, s};
      }
  }
  auto ours = _smart_find_closest_value(text, values);
  EXPECT_EQ(ours.best_pdf, full.best_pdf);
  EXPECT_EQ(ours.best_excel, full.best_excel);
  EXPECT_EQ(ours.best_score, full.best_score);
}
