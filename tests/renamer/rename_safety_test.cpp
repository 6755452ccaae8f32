// Renaming after failures: links, a run killed half-way, a log that cannot be
// rewritten. Undo must then bring back every file the run renamed, and
// nothing else.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "renamer/participants.h"
#include "renamer/rename_plan.h"
#include "renamer/rename_run.h"
#include "renamer/undo.h"
#include "support/support.h"

namespace {

using namespace renamer;
using platform::fault_injection::Step;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

struct Hooked {
  explicit Hooked(platform::fault_injection::Hook h) { platform::fault_injection::set_hook(std::move(h)); }
  ~Hooked() { platform::fault_injection::set_hook({}); }
};

// Name -> bytes (or "->target" for a link) of every entry in dir.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (fs::is_symlink(e.symlink_status())) out[name] = "->" + fs::read_symlink(e.path()).string();
    else if (e.is_directory()) out[name] = "<carpeta>";
    else out[name] = read_file(e.path());
  }
  return out;
}

class SafetyTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("HOME", home.path().c_str(), 1); }
  fs::path logs() const { return home / "Documents" / "Varlinde" / "logs"; }
  fs::path only_log() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(logs())) found.push_back(e.path());
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found.front();
  }
  nlohmann::json log_on_disk() const { return nlohmann::json::parse(read_file(only_log())); }
  TempDir home, dir;
};

TEST(SmartSanitize, ControlCharactersNeverReachAName) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {std::string("\0Ana", 4), "_Ana"},       // "_x0000_Ana" in a workbook
      {"Ana\x01\x1b[1m\x7f", "Ana__[1m_"},
      {"Ana\tPérez\n", "Ana Pérez"},            // white space stays white space
      {std::string("\0", 1), "_"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(_smart_sanitize_filename(in), want) << in;
}

TEST_F(SafetyTest, ZeroByteValueGivesAPlanThatEnds) {
  write_file(dir / "1.pdf", "uno");
  write_file(dir / "_Ana.pdf", "ya estaba");
  auto plan = build_basic_plan({dir / "1.pdf"}, {std::string("\0Ana", 4)}, dir.path());
  ASSERT_EQ(plan.entries.size(), 1u);
  EXPECT_EQ(plan.entries[0].new_path, dir / "_Ana (1).pdf");
  EXPECT_EQ(plan.rows[0].new_name, "_Ana (1).pdf");
  auto run = run_renames(select_pairs(plan.entries));
  EXPECT_EQ(run.ok, 1);
  EXPECT_EQ(read_file(dir / "_Ana (1).pdf"), "uno");
  EXPECT_EQ(run.log[0].new_path, (dir / "_Ana (1).pdf").string());  // the log names what the preview showed
}

TEST_F(SafetyTest, ZeroByteCellOfARealWorkbookEndsInTheNameThePreviewShows) {
  // openpyxl writes the text as it is; readers take "_x0000_" for the character U+0000.
  const fs::path book = dir / "datos.xlsx";
  auto py = testsupport::python(
      "import sys, openpyxl\n"
      "wb = openpyxl.Workbook()\n"
      "ws = wb.active\n"
      "ws.append(['NOMBRE', 'EMAIL'])\n"
      "ws.append(['_x0000_Ana', 'a@b.com'])\n"
      "ws.append(['Beto_x0007_', 'b@b.com'])\n"
      "wb.save(sys.argv[1])\n",
      {book.string()});
  ASSERT_EQ(py.status, 0) << py.err;
  auto load = load_participants(book, "", false);
  ASSERT_TRUE(load.ok()) << *load.error;
  ASSERT_EQ(load.rows.size(), 2u);
  EXPECT_EQ(load.rows[0].get("NOMBRE"), std::string("\0Ana", 4));
  write_file(dir / "1.pdf", "uno");
  write_file(dir / "2.pdf", "dos");
  auto plan = build_basic_plan({dir / "1.pdf", dir / "2.pdf"}, column_values(load.rows, "NOMBRE"), dir.path());
  EXPECT_EQ(plan.rows[0].new_name, "_Ana.pdf");
  EXPECT_EQ(plan.rows[1].new_name, "Beto_.pdf");
  auto run = run_renames(select_pairs(plan.entries));
  EXPECT_EQ(run.ok, 2);
  EXPECT_EQ(read_file(dir / "_Ana.pdf"), "uno");
  EXPECT_EQ(read_file(dir / "Beto_.pdf"), "dos");
}

TEST_F(SafetyTest, LinksAreRenamedAsLinksAndComeBack) {
  TempDir outside;
  write_file(outside / "ajeno.pdf", "de otra carpeta");
  fs::create_directory(outside / "carpeta");
  write_file(outside / "carpeta" / "dentro.pdf", "dentro");
  write_file(dir / "a.pdf", "A");
  fs::create_symlink(outside / "ajeno.pdf", dir / "enlace.pdf");
  fs::create_symlink(dir / "a.pdf", dir / "interno.pdf");
  write_file(dir / "cambiado.pdf", "antes");
  const auto outside_before = snapshot(outside.path());

  auto files = preview_files({dir / "enlace.pdf", dir / "interno.pdf", dir / "cambiado.pdf"}, dir.path(), {});
  ASSERT_EQ(files.files.size(), 3u);
  auto plan = build_basic_plan(files.files, {"Ana", "Beto", "Cris"}, dir.path());
  // Before confirming, the third file is swapped for a link to a whole folder.
  fs::remove(dir / "cambiado.pdf");
  fs::create_directory_symlink(outside / "carpeta", dir / "cambiado.pdf");

  auto run = run_renames(select_pairs(plan.entries));
  EXPECT_EQ(run.ok, 3);
  EXPECT_EQ(snapshot(outside.path()), outside_before);  // nothing outside moved
  EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, std::string>{
                                      {"a.pdf", "A"},
                                      {"Ana.pdf", "->" + (outside / "ajeno.pdf").string()},
                                      {"Beto.pdf", "->" + (dir / "a.pdf").string()},
                                      {"Cris.pdf", "->" + (outside / "carpeta").string()}}));
  EXPECT_EQ(run.log[0].old_path, (dir / "enlace.pdf").string());
  EXPECT_EQ(run.log[0].new_path, (dir / "Ana.pdf").string());

  // The link's target goes away meanwhile: undo still finds the link itself.
  fs::rename(outside / "ajeno.pdf", outside / "movido.pdf");
  auto undo = run_undo(run.log_path);
  EXPECT_EQ(undo.reverted, 3);
  EXPECT_EQ(undo.errors, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "enlace.pdf"));
  EXPECT_EQ(fs::read_symlink(dir / "enlace.pdf"), outside / "ajeno.pdf");
  EXPECT_EQ(fs::read_symlink(dir / "interno.pdf"), dir / "a.pdf");
  EXPECT_EQ(fs::read_symlink(dir / "cambiado.pdf"), outside / "carpeta");
  EXPECT_EQ(read_file(outside / "carpeta" / "dentro.pdf"), "dentro");
}

TEST_F(SafetyTest, AFolderSwappedInIsNotMovedAndABrokenLinkBlocksTheOldName) {
  write_file(dir / "a.pdf", "A");
  write_file(dir / "b.pdf", "B");
  auto plan = build_basic_plan({dir / "a.pdf", dir / "b.pdf"}, {"Ana", "Beto"}, dir.path());
  fs::remove(dir / "b.pdf");
  fs::create_directory(dir / "b.pdf");
  write_file(dir / "b.pdf" / "x", "x");
  auto run = run_renames(select_pairs(plan.entries));
  EXPECT_EQ(run.ok, 1);
  ASSERT_TRUE(run.log[1].error);
  EXPECT_EQ(*run.log[1].error, "No se renombró \"" + (dir / "b.pdf").string() + "\": ya no es un archivo.");
  EXPECT_TRUE(fs::is_directory(dir / "b.pdf"));

  // A broken link now stands at the old name: the file comes back beside it.
  fs::create_symlink(dir / "nada", dir / "a.pdf");
  auto undo = run_undo(run.log_path);
  EXPECT_EQ(undo.reverted, 1);
  EXPECT_EQ(read_file(dir / "a (1).pdf"), "A");
  EXPECT_TRUE(fs::is_symlink(dir / "a.pdf"));

  // A folder made under a renamed file's new name is not the run's to move.
  auto again = run_renames(select_pairs({{dir / "a (1).pdf", dir / "Eva.pdf", "ready"}}));
  ASSERT_EQ(again.ok, 1);
  fs::remove(dir / "Eva.pdf");
  fs::create_directory(dir / "Eva.pdf");
  EXPECT_EQ(run_undo(again.log_path).errors, 1);
  EXPECT_TRUE(fs::is_directory(dir / "Eva.pdf"));
  EXPECT_FALSE(fs::exists(dir / "a (1).pdf"));
}

TEST_F(SafetyTest, EnglishNeverReachesTheUser) {
  // A name over 255 bytes and a log folder blocked by a file.
  write_file(dir / "a.pdf", "A");
  const fs::path too_long = dir / (std::string(300, 'n') + ".pdf");
  auto run = run_renames(select_pairs({{dir / "a.pdf", too_long, "ready"}}));
  ASSERT_TRUE(run.log[0].error);
  EXPECT_EQ(*run.log[0].error, "No se pudo renombrar \"" + (dir / "a.pdf").string() + "\" a \"" +
                                   too_long.string() + "\": el nombre es demasiado largo");
  EXPECT_EQ(read_file(dir / "a.pdf"), "A");

  fs::remove_all(home / "Documents");
  fs::create_directories(home / "Documents");
  write_file(home / "Documents" / "Varlinde", "");
  auto blocked = run_renames(select_pairs({{dir / "a.pdf", dir / "Ana.pdf", "ready"}}));
  EXPECT_FALSE(blocked.started);
  EXPECT_EQ(blocked.error_box.message,
            "No se pudo guardar el log para deshacer, así que no se renombró ningún archivo.\n"
            "No se pudo crear la carpeta de logs \"" + logs().string() + "\": una parte de la ruta no es una carpeta");
  auto choice = choose_undo_log(std::nullopt);
  EXPECT_EQ(choice.box.message, "No se pudo crear la carpeta de logs \"" + logs().string() +
                                    "\": una parte de la ruta no es una carpeta");

  // A log that is not JSON.
  const fs::path bad = dir / "malo.json";
  write_file(bad, "[{\"old\": ");
  EXPECT_EQ(run_undo(bad).box.message,
            "No pude leer el log.\nEl contenido no es JSON válido o no es texto UTF-8 (error cerca del byte 10).");
}

// A folder of n files "f<i>.pdf" and a plan renaming each to "N<i>.pdf"; a
// file of the user's own appears at one target after the preview.
struct Scene {
  std::vector<RenamePair> pairs;
  fs::path foreign;
};
Scene make_scene(const fs::path& dir, int n, int foreign_at) {
  Scene s;
  std::vector<RenamePlanEntry> plan;
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    write_file(dir / ("f" + k + ".pdf"), "archivo " + k);
    plan.push_back({dir / ("f" + k + ".pdf"), dir / ("N" + k + ".pdf"), "ready"});
  }
  s.pairs = select_pairs(plan);
  s.foreign = dir / ("N" + std::to_string(foreign_at) + ".pdf");
  write_file(s.foreign, "del usuario");
  return s;
}

// After undo: every file of the run is back under its old name, or under
// the numbered variant where a file of the user's took that name meanwhile;
// the user's files never moved.
void expect_all_back(const fs::path& dir, std::map<std::string, std::string> before_run,
                     const std::map<std::string, std::string>& taken_meanwhile, const UndoRun& undo) {
  for (const auto& [name, bytes] : taken_meanwhile) {
    const auto dot = name.rfind('.');
    before_run[name.substr(0, dot) + " (1)" + name.substr(dot)] = before_run.at(name);
    before_run[name] = bytes;
  }
  EXPECT_EQ(snapshot(dir), before_run);
  EXPECT_EQ(undo.errors, 0);
  EXPECT_EQ(undo.status.level, "success");
}

TEST_F(SafetyTest, RunKilledAtARandomRename) {
  std::mt19937 rng(1301);
  int unrecorded = 0;  // renamed files the log did not hold yet, over all rounds
  int unsure_rounds = 0;
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(logs());
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    const int n = 5 + static_cast<int>(rng() % 60);
    // The pair that meets the user's file fails before the renames start.
    const int kill_at = static_cast<int>(rng() % (n - 1));
    const std::size_t batch = 1 + rng() % 25;
    Scene s = make_scene(dir.path(), n, static_cast<int>(rng() % n));
    const auto before_run = snapshot(dir.path());

    const auto killed = testsupport::in_child([&] {
      int moves = 0;
      platform::fault_injection::set_hook([&](Step step, const fs::path&) {
        if (step == Step::move && moves++ == kill_at) ::kill(::getpid(), SIGKILL);
        return 0;
      });
      run_renames(s.pairs, shell::APP_NAME, batch);
      return 0;
    });
    ASSERT_EQ(killed.status, -SIGKILL);

    auto log = log_on_disk();
    ASSERT_EQ(log.size(), s.pairs.size());
    const auto before_undo = snapshot(dir.path());
    // Every object without "error" is a rename that happened.
    const nlohmann::json* recorded = nullptr;
    int recorded_count = 0;
    for (const auto& e : log)
      if (!e.contains("error")) {
        ++recorded_count;
        const std::string oldn = fs::path(e["old"].get<std::string>()).filename().string();
        EXPECT_EQ(before_undo.at(fs::path(e["new"].get<std::string>()).filename().string()),
                  "archivo " + oldn.substr(1, oldn.size() - 5));
        recorded = &e;
      }
    int renamed = 0;
    for (const auto& [name, bytes] : before_undo) renamed += name[0] == 'N' && bytes != "del usuario";
    unrecorded += renamed - recorded_count;
    // Every other round the user saves a file under a recorded file's old name.
    std::map<std::string, std::string> taken;
    if (recorded && round % 2 == 1) {
      const fs::path old_path = (*recorded)["old"].get<std::string>();
      write_file(old_path, "nuevo del usuario");
      taken[old_path.filename().string()] = "nuevo del usuario";
    }
    // In the other rounds the user saves a file under the old name of a
    // renamed file the log does not record yet: that one cannot be told from
    // a pair never done, so it stays, counted and named.
    std::optional<std::pair<fs::path, fs::path>> unsure;  // (new, old)
    if (round % 2 == 0)
      for (const auto& e : log)
        if (e.contains("error") && e["error"] == NOT_RENAMED_YET &&
            before_undo.count(fs::path(e["new"].get<std::string>()).filename().string())) {
          unsure.emplace(e["new"].get<std::string>(), e["old"].get<std::string>());
          write_file(unsure->second, "nuevo del usuario");
          ++unsure_rounds;
          break;
        }
    auto undo = run_undo(only_log());
    if (!unsure) {
      EXPECT_EQ(undo.reverted, renamed);
      expect_all_back(dir.path(), before_run, taken, undo);
      continue;
    }
    EXPECT_EQ(undo.reverted, renamed - 1);
    EXPECT_EQ(undo.errors, 1);
    EXPECT_EQ(undo.status.level, "warning");
    ASSERT_EQ(undo.left.size(), 1u);
    EXPECT_EQ(undo.left[0].now, unsure->first);
    EXPECT_EQ(undo.left[0].before, std::vector<fs::path>{unsure->second});
    auto want = before_run;
    want[unsure->second.filename().string()] = "nuevo del usuario";
    want[unsure->first.filename().string()] = before_run.at(unsure->second.filename().string());
    EXPECT_EQ(snapshot(dir.path()), want);
  }
  EXPECT_GT(unrecorded, 0);  // the kills did fall between rewrites of the log
  EXPECT_GT(unsure_rounds, 0);
}

TEST_F(SafetyTest, FailedLogRewriteStopsTheRunAndUndoStillBringsEverythingBack) {
  for (int fail_write : {2, 3}) {  // the first rewrite after a batch, then the second
    SCOPED_TRACE(fail_write);
    fs::remove_all(logs());
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    Scene s = make_scene(dir.path(), 10, 5);
    const auto before_run = snapshot(dir.path());
    RenameRun run;
    {
      int writes = 0;
      Hooked h([&](Step step, const fs::path& p) {
        return step == Step::write && p.parent_path() == logs() && ++writes == fail_write ? ENOSPC : 0;
      });
      run = run_renames(s.pairs, shell::APP_NAME, 4);
    }
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.final_log_error);
    const int renamed = fail_write == 2 ? 4 : 7;  // pair 5 meets the user's file
    const int recorded = fail_write == 2 ? 0 : 4;
    EXPECT_EQ(run.ok, renamed);
    EXPECT_EQ(run.recorded, recorded);
    const std::string& text = run.final_log_error->message;
    EXPECT_TRUE(text.starts_with("No se pudo guardar en el log el resultado del renombramiento:\n"
                                 "No se pudo guardar el archivo \"" +
                                 run.log_path.string() + "\": no queda espacio en el disco\n\n"))
        << text;
    EXPECT_NE(text.find("Archivos renombrados: " + std::to_string(renamed) + ". El log registra " +
                        std::to_string(recorded) + ". \"Deshacer\" devolverá también los demás si siguen con " +
                        "su nombre nuevo y el anterior está libre. Renombrados sin constar en el log:"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(fail_write == 2 ? "\nN3.pdf (antes f3.pdf)" : "\nN6.pdf (antes f6.pdf)"), std::string::npos)
        << text;
    if (recorded > 0) { EXPECT_EQ(text.find("N1.pdf (antes"), std::string::npos) << text; }  // in the log
    EXPECT_FALSE(fs::exists(dir / "N9.pdf"));  // the run stopped
    EXPECT_EQ(read_file(dir / "f9.pdf"), "archivo 9");

    auto undo = run_undo(run.log_path);
    EXPECT_EQ(undo.reverted, renamed);
    expect_all_back(dir.path(), before_run, {}, undo);
  }
}

TEST_F(SafetyTest, TheFinalRewriteFailingAndAFileThatCannotGoBack) {
  Scene s = make_scene(dir.path(), 4, 1);
  const auto before_run = snapshot(dir.path());
  RenameRun run;
  {
    int writes = 0;
    Hooked h([&](Step step, const fs::path&) { return step == Step::write && ++writes == 2 ? EIO : 0; });
    run = run_renames(s.pairs);
  }
  ASSERT_TRUE(run.final_log_error);
  EXPECT_EQ(run.ok, 3);
  EXPECT_EQ(run.recorded, 0);
  // The log still marks every pair as not renamed, but for the one whose new
  // name was taken from the start: its failure is there from the first write.
  for (const auto& e : log_on_disk())
    if (e["new"] == (dir / "N1.pdf").string())
      EXPECT_TRUE(e["error"].get<std::string>().ends_with("ya existe un archivo o una carpeta con ese nombre")) << e;
    else
      EXPECT_EQ(e["error"], NOT_RENAMED_YET);

  // One file is in use while undo runs: it stays, and chip and box say so.
  UndoRun undo;
  {
    Hooked h([&](Step step, const fs::path& p) { return step == Step::move && p == dir / "N2.pdf" ? EBUSY : 0; });
    undo = run_undo(run.log_path);
  }
  EXPECT_EQ(undo.reverted, 2);
  EXPECT_EQ(undo.errors, 1);
  EXPECT_EQ(undo.status.level, "warning");
  EXPECT_EQ(undo.box.message,
            "Revertidos: 2\nErrores: 1\n\nEstos archivos no volvieron a su nombre anterior:\nN2.pdf (antes f2.pdf)");
  EXPECT_EQ(read_file(dir / "N2.pdf"), "archivo 2");

  // Free again: a second undo takes it back and counts nothing else.
  auto again = run_undo(run.log_path);
  EXPECT_EQ(again.reverted, 1);
  expect_all_back(dir.path(), before_run, {}, again);
}

}  // namespace
