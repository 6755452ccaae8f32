/*
 * Runs renames from plan to log against real files in temporary folders. Each fixture test builds
 * a plan, lets select_pairs keep the entries that can be renamed, hands those to run_renames, then
 * compares the disk, the returned run and the log file with what is expected. The log is written
 * under HOME, so the fixture redirects HOME before a test body runs. Log text is checked byte for
 * byte against Python's json module. The last test works on report rows in memory and touches no
 * files.
 */
#include "renamer/rename_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "support/support.h"

namespace {

using namespace renamer;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Python's own rendering of a log given as (old, new, error-or-"-") triples.
std::string python_dumps(const std::vector<RenameLogEntry>& log) {
  // Each entry becomes exactly three arguments, which the script reads back in steps of three.
  std::vector<std::string> args;
  for (const auto& e : log) {
    args.push_back(e.old_path);
    args.push_back(e.new_path);
    // The leading digit tells "no error" from an error whose text is empty: "1" plus the text
    // gives an 'error' key, "0" gives none. The script cuts the digit off again.
    args.push_back(e.error ? "1" + *e.error : "0");
  }
  auto r = testsupport::python(
      "import sys, json\n"
      "a = sys.argv[1:]\n"
      "out = []\n"
      "for i in range(0, len(a), 3):\n"
      "    o = {'old': a[i], 'new': a[i + 1]}\n"
      "    if a[i + 2][0] == '1': o['error'] = a[i + 2][1:]\n"
      "    out.append(o)\n"
      "sys.stdout.buffer.write(json.dumps(out, indent=2, ensure_ascii=False).encode('utf-8'))\n",
      args);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

class RunTest : public ::testing::Test {
 protected:
  // The final 1 replaces a HOME that is already set; without it the logs would land in the real
  // home folder.
  void SetUp() override { setenv("HOME", home.path().c_str(), 1); }
  // Only builds the path. Tests that need something at this place create it themselves.
  fs::path logs() const { return home / "Documents" / "Varlinde" / "logs"; }
  TempDir home, dir;
};

TEST_F(RunTest, SecondTargetTakenRenamesTheOthersAndLogsTheError) {
  // Each file holds its own name, so the contents show which file ended up under a new name.
  for (auto n : {"a.pdf", "b.pdf", "c.pdf"}) write_file(dir / n, n);
  write_file(dir / "Beto.pdf", "del participante");
  // Four entries give three pairs, since x.pdf has no target. From there on plan and log indexes
  // differ: b.pdf is plan[2] but log[1].
  const std::vector<RenamePlanEntry> plan{{dir / "a.pdf", dir / "Ana.pdf", "ready"},
                                          {dir / "x.pdf", std::nullopt, "error"},
                                          {dir / "b.pdf", dir / "Beto.pdf", "ready"},
                                          {dir / "c.pdf", dir / "Cris.pdf", "ready"}};
  auto pairs = select_pairs(plan);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(rename_confirmation(pairs.size()),
            (Box{BoxKind::yesno, "confirm_title", "¿Renombrar 3 PDFs?\n\nSe guardará un log para deshacer."}));

  auto run = run_renames(pairs);
  ASSERT_TRUE(run.started);
  // A pair that fails is reported in its own log entry; this field concerns saving the log and
  // stays empty here.
  EXPECT_FALSE(run.final_log_error);
  EXPECT_EQ(read_file(dir / "Ana.pdf"), "a.pdf");
  EXPECT_EQ(read_file(dir / "Cris.pdf"), "c.pdf");
  EXPECT_EQ(read_file(dir / "Beto.pdf"), "del participante");
  EXPECT_EQ(read_file(dir / "b.pdf"), "b.pdf");
  EXPECT_EQ(run.ok, 2);
  EXPECT_EQ(run.errors, 1);

  EXPECT_EQ(run.log_path.parent_path(), logs());
  EXPECT_TRUE(run.log_path.filename().string().starts_with("rename_log_"));
  // The failed pair keeps its place in the log, in pair order. ASSERT because the indexing below
  // needs three entries.
  ASSERT_EQ(run.log.size(), 3u);
  EXPECT_EQ(run.log[0], (RenameLogEntry{(dir / "a.pdf").string(), (dir / "Ana.pdf").string(), std::nullopt}));
  EXPECT_EQ(run.log[1].old_path, (dir / "b.pdf").string());
  EXPECT_EQ(run.log[1].new_path, (dir / "Beto.pdf").string());
  ASSERT_TRUE(run.log[1].error);
  EXPECT_EQ(*run.log[1].error, "No se pudo renombrar \"" + (dir / "b.pdf").string() + "\" a \"" +
                                  (dir / "Beto.pdf").string() +
                                  "\": ya existe un archivo o una carpeta con ese nombre");
  // The file on disk must match the log held in memory, error text included.
  EXPECT_EQ(read_file(run.log_path), python_dumps(run.log));

  // One error is enough for "warning", even with two files renamed.
  EXPECT_EQ(renamed_status(run), (StatusUpdate{"warning", "status_renamed_line", {{"ok", "2"}, {"err", "1"}}}));
  EXPECT_EQ(renamed_box(run), (Box{BoxKind::info, "done_title",
                                   "Renombrados: 2\nErrores: 1\nLog:\n" + run.log_path.string()}));
  // Rows follow the plan, not the log, so x.pdf still gets a row although it never became a pair.
  EXPECT_EQ(renamed_rows(plan, pairs, run),
            (std::vector<PreviewRow>{{"a.pdf", "Ana.pdf", "Archivo renombrado"},
                                     {"x.pdf", "(no se renombra)", "ERROR"},
                                     {"b.pdf", "Beto.pdf", "ERROR"},
                                     {"c.pdf", "Cris.pdf", "Archivo renombrado"}}));
}

TEST_F(RunTest, NothingReadyAndAllRenamed) {
  EXPECT_TRUE(select_pairs({{dir / "a.pdf", std::nullopt, "error"}}).empty());
  EXPECT_EQ(nothing_ready_box(), (Box{BoxKind::warning, "warn_title",
                                      "Primero ejecuta 'Vista previa' y asegúrate que haya archivos LISTO."}));
  write_file(dir / "a.pdf", "a");
  auto run = run_renames(select_pairs({{dir / "a.pdf", dir / "Ana.pdf", "ready"}}));
  EXPECT_EQ(renamed_status(run), (StatusUpdate{"success", "status_renamed_line", {{"ok", "1"}, {"err", "0"}}}));
}

TEST_F(RunTest, SameNewPathTwiceOverwritesNothing) {
  write_file(dir / "a.pdf", "a");
  write_file(dir / "b.pdf", "b");
  // Both pairs aim at one name that is free at the start. The first takes it, and the second must
  // then fail and leave b.pdf where it was.
  auto run = run_renames(select_pairs({{dir / "a.pdf", dir / "Ana.pdf", "ready"}, {dir / "b.pdf", dir / "Ana.pdf", "ready"}}));
  EXPECT_EQ(run.ok, 1);
  EXPECT_EQ(read_file(dir / "Ana.pdf"), "a");
  EXPECT_EQ(read_file(dir / "b.pdf"), "b");
}

TEST_F(RunTest, LogHoldsFinalFormsAndPythonsBytes) {
  // The folder reached through a link: the log names the real paths.
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "enlace");
  write_file(dir / "real" / "acta ñ.pdf", "x");
  const fs::path via = dir / "enlace";
  auto run = run_renames(select_pairs({{via / "acta ñ.pdf", via / "." / "José \"Pepe\" Pérez 😀.pdf", "ready"}}));
  ASSERT_EQ(run.ok, 1);
  // The temporary folder may itself sit behind a link, so the expected paths start from the
  // canonical folder.
  const fs::path real = fs::canonical(dir / "real");
  // Neither the link "enlace" nor the "." in the requested new path survives into the log.
  EXPECT_EQ(run.log[0].old_path, (real / "acta ñ.pdf").string());
  EXPECT_EQ(run.log[0].new_path, (real / "José \"Pepe\" Pérez 😀.pdf").string());
  const std::string bytes = read_file(run.log_path);
  EXPECT_EQ(bytes, python_dumps(run.log));
  EXPECT_NE(bytes.find("Pérez 😀"), std::string::npos);  // written as itself

  // Escapes: quotes, backslashes, control characters, DEL, line separators.
  const std::vector<RenameLogEntry> odd{
      {"C:\\Users\\Ana\\a.pdf", "tab\there\nnew\r\"q\"", std::nullopt},
      {std::string("ctl\x01\x1f\x7f", 6), "sep\u2028\u00e9/", std::string("[Errno 17] File exists: 'x'")}};
  // Renders without touching the disk, so paths that match no file can be used.
  auto [ok, text] = render_rename_log(odd);
  ASSERT_TRUE(ok);
  EXPECT_EQ(text, python_dumps(odd));
  EXPECT_EQ(render_rename_log({}).second, "[]");
}

TEST_F(RunTest, TwoRunsInOneSecondKeepTwoLogs) {
  write_file(dir / "a.pdf", "a");
  write_file(dir / "b.pdf", "b");
  auto first = run_renames(select_pairs({{dir / "a.pdf", dir / "Ana.pdf", "ready"}}));
  auto second = run_renames(select_pairs({{dir / "b.pdf", dir / "Beto.pdf", "ready"}}));
  ASSERT_TRUE(first.started && second.started);
  // A shared name would let the second run replace the first run's undo record.
  EXPECT_NE(first.log_path, second.log_path);
  EXPECT_EQ(read_file(first.log_path), python_dumps(first.log));
  EXPECT_EQ(read_file(second.log_path), python_dumps(second.log));
  // No temporary file is left beside the logs.
  int n = 0;
  for (const auto& e : fs::directory_iterator(logs())) {
    ++n;
    EXPECT_TRUE(e.path().filename().string().starts_with("rename_log_")) << e.path();
  }
  // The count also catches a leftover whose name happens to carry the log prefix.
  EXPECT_EQ(n, 2);
}

TEST_F(RunTest, UnwritableLogStopsBeforeAnyRename) {
  write_file(dir / "a.pdf", "a");
  const auto pairs = select_pairs({{dir / "a.pdf", dir / "Ana.pdf", "ready"}});
  // A file where the rename-log folder should be.
  fs::create_directories(logs().parent_path());
  // A plain file at this path makes it impossible to create the folder.
  write_file(logs(), "no soy una carpeta");
  auto run = run_renames(pairs);
  EXPECT_FALSE(run.started);
  EXPECT_EQ(run.error_box.kind, BoxKind::error);
  EXPECT_EQ(run.error_box.title_key, "err_title");
  EXPECT_TRUE(run.error_box.message.starts_with("No se pudo guardar el log para deshacer")) << run.error_box.message;
  EXPECT_TRUE(fs::exists(dir / "a.pdf"));
  EXPECT_FALSE(fs::exists(dir / "Ana.pdf"));

  // A name that is not UTF-8 cannot go into the log: nothing is renamed either.
  fs::remove(logs());
  const fs::path bad = dir / std::string("\xff\xfe.pdf");
  write_file(bad, "x");
  // The valid pair comes first on purpose: a.pdf staying put shows that the whole log is prepared
  // before the first rename.
  auto bad_run = run_renames(select_pairs({{dir / "a.pdf", dir / "Ana.pdf", "ready"}, {bad, dir / "B.pdf", "ready"}}));
  EXPECT_FALSE(bad_run.started);
  EXPECT_TRUE(fs::exists(dir / "a.pdf"));
  EXPECT_TRUE(fs::exists(bad));
  // Either no folder or an empty one is accepted; a partial log is not.
  EXPECT_TRUE(!fs::exists(logs()) || fs::is_empty(logs()));
}

TEST_F(RunTest, LogFollowsTheUmask) {
  write_file(dir / "a.pdf", "A");
  // The umask belongs to the whole process, so it is restored right after the run, before an
  // ASSERT can leave the test early.
  const mode_t old = ::umask(077);
  auto run = run_renames(select_pairs({{dir / "a.pdf", dir / "Ana.pdf", "ready"}}));
  ::umask(old);
  ASSERT_TRUE(run.started);
  // 077 removes every group and other bit, which leaves 0600.
  EXPECT_EQ(fs::status(run.log_path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SmartReport, FailedRowsAreMarkedByFileName) {
  // Column order matters: the checks below reach "Estado" as index 4 and "Observación" as index 5.
  auto report_row = [](std::string file, std::string name) {
    return ReportRow{{"Archivo original", file},  {"Valor encontrado en el archivo", "v"},
                     {"Valor en Excel", "v"},     {"Nuevo nombre", name},
                     {"Estado", "CORRECTO"},      {"Observación", ""}};
  };
  std::vector<ReportRow> rows{report_row("a.pdf", "Ana.pdf"), report_row("b.pdf", "Beto.pdf")};
  // The log holds full paths while the rows hold bare names, so "/w/b.pdf" has to match "b.pdf".
  const std::vector<RenameLogEntry> log{{"/w/a.pdf", "/w/Ana.pdf", std::nullopt},
                                        {"/w/b.pdf", "/w/Beto.pdf", std::string("[Errno 17] File exists")}};
  mark_failed_report_rows(rows, log);
  EXPECT_EQ(rows[0], report_row("a.pdf", "Ana.pdf"));
  // A failed row loses its new name, since the file never received it.
  ReportRow failed = report_row("b.pdf", "");
  failed[4].second = "ERROR";
  failed[5].second = "No se pudo renombrar el archivo: [Errno 17] File exists";
  EXPECT_EQ(rows[1], failed);
  EXPECT_EQ(smart_report_saved_box("/w/R.xlsx"),
            (Box{BoxKind::info, "smart_report_title", "Reporte guardado en:\n/w/R.xlsx"}));
}

}  // namespace
