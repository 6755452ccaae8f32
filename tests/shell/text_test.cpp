/*
 * Checks the shell text, path and log helpers, taking Python's own results as the reference where
 * the two should agree. Inputs go to an interpreter as JSON on standard input, the answers come
 * back as JSON in the same order, and the C++ results are compared index by index. Other cases
 * have their expected values written out. Tests that touch the disk work in temporary folders, and
 * the log test points HOME at one while it runs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <nlohmann/json.hpp>

#include "shell/text.h"
#include "support/support.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::python;

namespace {

// A non-zero exit is recorded without stopping, so the parse still runs on whatever was printed
// and throws if that is not JSON; the script's stderr is in the report by then.
json run_python(const std::string& code, const json& input) {
  auto r = python(code, {}, input.dump());
  EXPECT_EQ(r.status, 0) << r.err;
  return json::parse(r.out);
}

TEST(TextHelpers, WhitespaceIsPythonsIsspaceSet) {
  auto r = python("import sys\nprint(' '.join(str(c) for c in range(0x110000) if chr(c).isspace()))");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string ours;
  for (char32_t c = 0; c < 0x110000; ++c)
    if (shell::is_space(c)) ours += (ours.empty() ? "" : " ") + std::to_string(c);
  // Python's print ends the list with a newline, so ours gets one before the comparison.
  EXPECT_EQ(ours + "\n", r.out);
}

// Each helper against its definition written with Python's unicodedata and str.
TEST(TextHelpers, MatchPythonsUnicodeAndStrMethods) {
  // The mix covers letters that split into base and mark, ones like ø that do not, case changes
  // that alter the length (ß becomes SS), final sigma and spaces outside ASCII. U+200B and U+180E
  // look like spaces, but isspace rejects them.
  const std::vector<std::string> inputs = {
      "", "   ", "ÁÉÍÓÚ ñ Ü", "straße", "Straße", "ø æ Å ç", "e\u0301 A\u030a",  // combining marks
      "\u212b ngstr", "한국어", "ǰ", "ﬁn", "ΟΔΟΣ ΚΑΛΟΣ", "İstanbul", "ŉ", "ǅ",
      "  José / Ana:  Pérez ", "Peña:", "***", "a / b", "Informe final.", "a\tb\n\nc", "\u00a0x\u3000y\u2028",
      "\x1c\x1f z \u0085", "zero\u200bwidth", "mongol\u180esep", "nbsp\u202fnarrow\u205f", "📧 correo", "Correo  Usuario",
      " correo usuario ", "e-mail", "<a|b>?\"c\"\\d", "\u0663\u0664"};
  // Each row holds seven results in the order the checks below index them. In san the accents go
  // first, then the invalid characters, then repeated spaces: "  José / Ana:  Pérez " ends as
  // "Jose _ Ana_ Perez", and a name of spaces alone falls back to SIN_NOMBRE.
  const char* code = R"(
import json, re, sys, unicodedata
INVALID = '\\/:*?"<>|'
def ra(s): return ''.join(c for c in unicodedata.normalize('NFD', s) if unicodedata.category(c) != 'Mn')
def ws(s): return re.sub(r'\s+', ' ', s)
def san(s):
    s = ra(s.strip())
    for ch in INVALID: s = s.replace(ch, '_')
    return ws(s).strip() or 'SIN_NOMBRE'
out = [[s.strip(), ws(s), ra(s), san(s), ws(ra(s.strip()).upper()).strip(), s.upper(), s.lower()]
       for s in json.load(sys.stdin)]
print(json.dumps(out))
)";
  json expected = run_python(code, inputs);
  ASSERT_EQ(expected.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& s = inputs[i];
    SCOPED_TRACE("input: " + s);
    EXPECT_EQ(shell::trim(s), expected[i][0]);
    EXPECT_EQ(shell::collapse_whitespace(s), expected[i][1]);
    EXPECT_EQ(shell::remove_accents(s), expected[i][2]);
    EXPECT_EQ(shell::sanitize_filename(s), expected[i][3]);
    EXPECT_EQ(shell::norm_key(s), expected[i][4]);
    EXPECT_EQ(shell::to_upper(s), expected[i][5]);
    EXPECT_EQ(shell::to_lower(s), expected[i][6]);
  }
}

TEST(TextHelpers, InvalidUtf8PassesThroughWithoutFailing) {
  // C3 A9 is é and C3 B1 is ñ, while FF and FE never occur in UTF-8. The valid letters around the
  // bad bytes must still lose their accents.
  std::string bad = "Jos\xC3\xA9 \xFF\xFE ni\xC3\xB1o ";
  EXPECT_EQ(shell::remove_accents(bad), "Jose \xFF\xFE nino ");
  EXPECT_EQ(shell::sanitize_filename(bad), "Jose \xFF\xFE nino");
  EXPECT_EQ(shell::to_upper("\xC3"), "\xC3");
}

TEST(UniquePath, SuffixesGapsAndFoldersAsPathlibSplitsNames) {
  testsupport::TempDir dir;
  const std::vector<std::string> names = {"Plantilla_datos.xlsx", ".env", "acta.", "a.tar.gz", "notas", "..", "a..b",
                                          "carpeta.d", "x y.PDF"};
  // The expected name is pathlib's stem, " (1)" and its suffix, so "x y.PDF" gives "x y (1).PDF"
  // and "a..b" gives "a. (1).b".
  json split = run_python(
      "import json, sys, pathlib\n"
      "print(json.dumps([pathlib.PurePosixPath('d', n).stem + ' (1)' + pathlib.PurePosixPath('d', n).suffix"
      " for n in json.load(sys.stdin)]))",
      names);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "..") continue;  // a folder reference, not a name to number
    fs::path target = dir / names[i];
    EXPECT_EQ(shell::unique_path(target), target);  // free: unchanged, nothing made
    EXPECT_FALSE(fs::exists(target));
    if (names[i] == "carpeta.d") fs::create_directory(target);  // a folder in the way counts
    else testsupport::write_file(target, "x");
    EXPECT_EQ(shell::unique_path(target), dir / split[i].get<std::string>()) << names[i];
  }
  EXPECT_EQ(shell::unique_path(dir / ".env").filename(), ".env (1)");
  EXPECT_EQ(shell::unique_path(dir / "acta.").filename(), "acta. (1)");
  EXPECT_EQ(shell::unique_path(dir / "a.tar.gz").filename(), "a.tar (1).gz");

  // Counting goes up from 1 and reuses gaps.
  testsupport::write_file(dir / "notas (1)", "");
  testsupport::write_file(dir / "notas (3)", "");
  // With (1) and (3) taken, 2 is the first free number; once (1) is removed, 1 is free again and
  // comes first.
  EXPECT_EQ(shell::unique_path(dir / "notas").filename(), "notas (2)");
  fs::remove(dir / "notas (1)");
  EXPECT_EQ(shell::unique_path(dir / "notas").filename(), "notas (1)");

  // A link is an entry, whatever it points to: nothing is ever put over one.
  fs::create_symlink(dir / "missing", dir / "dangling");
  // fs::exists follows links and would call this name free, so the link itself has to be looked
  // at.
  EXPECT_EQ(shell::unique_path(dir / "dangling"), dir / "dangling (1)");
  fs::create_symlink(dir / "notas", dir / "live");
  EXPECT_EQ(shell::unique_path(dir / "live"), dir / "live (1)");
}

TEST(RenameLogs, FolderIsCreatedAndNewestLogWinsByModificationTime) {
  testsupport::TempHome home;
  fs::path logs = home.path() / "Documents" / "Varlinde" / "logs";
  // Asking for the latest log creates the folder even when there is no log to return.
  EXPECT_EQ(shell::latest_log_path(), std::nullopt);
  EXPECT_TRUE(fs::is_directory(logs));

  fs::path p = shell::new_log_path();
  EXPECT_EQ(p.parent_path(), logs);
  EXPECT_FALSE(fs::exists(p));
  std::string name = p.filename().string();
  // The stamp depends on the clock, so only the length is compared: 11 characters of prefix, 15 of
  // date and time, 5 of extension.
  ASSERT_EQ(name.size(), std::string("rename_log_20250131_142305.json").size());
  EXPECT_TRUE(name.starts_with("rename_log_") && name.ends_with(".json"));

  auto touch = [&](const std::string& n, time_t t) {
    testsupport::write_file(logs / n, "{}");
    // The time is set after the write, because writing would move it to now.
    utimbuf times{t, t};
    utime((logs / n).c_str(), &times);
  };
  touch("rename_log_20990101_000000.json", 1000);  // the name's stamp plays no part
  touch("rename_log_a.json", 3000);
  touch("RENAME_LOG_B.JSON", 4000);                // letter case ignored
  // The next three entries are newer than 4000 and must still lose: one has the wrong extension,
  // one the wrong prefix, and the folder, dated now, a name that does not end in .json.
  touch("rename_log_c.txt", 9000);
  touch("other_rename_log_d.json", 9000);
  fs::create_directory(logs / "rename_log_.json.d");
  EXPECT_EQ(shell::latest_log_path(), logs / "RENAME_LOG_B.JSON");

  // A file in the way of the folder reaches the caller.
  testsupport::TempHome blocked;
  // This second home is destroyed before the first, so HOME goes back to the first one's folder
  // and then to the original value.
  fs::create_directories(blocked.path() / "Documents");
  testsupport::write_file(blocked.path() / "Documents" / "Varlinde", "");
  try {
    shell::logs_dir();
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "No se pudo crear la carpeta de logs \"" +
                                         (blocked.path() / "Documents" / "Varlinde" / "logs").string() +
                                         "\": una parte de la ruta no es una carpeta");
  }
}

TEST(CellHelpers, TextEmailAndDateCases) {
  EXPECT_EQ(shell::excel_text(std::nullopt), "No aplica");
  EXPECT_EQ(shell::excel_text("  "), "No aplica");
  // "nan" counts as empty after trimming and in mixed case, but only as the whole text, so
  // "nanette" below is kept.
  EXPECT_EQ(shell::excel_text(" NaN "), "No aplica");
  EXPECT_EQ(shell::excel_text("\u00a0Ana\u3000"), "Ana");
  EXPECT_EQ(shell::excel_text("nanette"), "nanette");
  EXPECT_EQ(shell::excel_text("", "-"), "-");
  EXPECT_EQ(shell::excel_email(std::nullopt), "");
  EXPECT_EQ(shell::excel_email(" a@b.com "), "a@b.com");
  EXPECT_EQ(shell::excel_email("nan"), "");

  // The day comes before the month, and / and - may be mixed, so "5/1-24" is 5 January 2024. A day
  // missing from the calendar gives an empty string: 29 February passes in 2024, a leap year, and
  // not in 2023.
  const std::vector<std::pair<std::optional<std::string>, std::string>> dates = {
      {std::nullopt, ""},        {"", ""},
      {"nan", ""},               {" 2024-01-05 ", "2024-01-05"},
      {"2024-13-45", "2024-13-45"},  // the ISO shape is passed on as it is
      {"5/1/2024", "2024-01-05"}, {"05-01-24", "2024-01-05"},
      {"5/1-24", "2024-01-05"},  {"29/02/2024", "2024-02-29"},
      {"29/02/2023", ""},        {"31/04/2024", ""},
      {"0/1/2024", ""},          {"1/2/3", ""},
      {"1/2/12345", ""},         {"123/1/2024", ""},
      {"2024/01/05", ""},        {"5.1.2024", ""},
      {"hoy", ""},               {"5/1/2024 10:00", ""}};
  for (const auto& [in, out] : dates) EXPECT_EQ(shell::normalize_date_str(in), out) << in.value_or("<none>");
  using namespace std::chrono;
  EXPECT_EQ(shell::normalize_date_str(year_month_day{year(2025), month(3), day(7)}), "2025-03-07");
}

}  // namespace
