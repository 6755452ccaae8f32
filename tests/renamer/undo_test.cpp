#include "renamer/undo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <tuple>

#include "platform/files.h"
#include "renamer/rename_run.h"
#include "support/support.h"

namespace {

using namespace renamer;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

class UndoTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("HOME", home.path().c_str(), 1); }
  fs::path logs() const { return home / "Documents" / "Varlinde" / "logs"; }

  // A rename run of a -> x and b -> y.
  RenameRun rename_two() {
    write_file(dir / "a.pdf", "A");
    write_file(dir / "b.pdf", "B");
    auto run = run_renames(
        select_pairs({{dir / "a.pdf", dir / "x.pdf", "ready"}, {dir / "b.pdf", dir / "y.pdf", "ready"}}));
    EXPECT_EQ(run.ok, 2);
    return run;
  }

  TempDir home, dir;
};

StatusUpdate undo_status(const std::string& level, int ok, int err) {
  return {level, "status_undo_line", {{"ok", std::to_string(ok)}, {"err", std::to_string(err)}}};
}

TEST_F(UndoTest, HostileLogsAreRefusedWithoutEndingTheProgram) {
  const fs::path deep = dir / "hondo.json";
  write_file(deep, "[{\"old\": \"a\", \"new\": \"b\", \"x\": " + std::string(70000, '[') +
                       std::string(70000, ']') + "}]");
  const fs::path fifo = dir / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& [log, why] : std::vector<std::pair<fs::path, std::string>>{
           {deep, "El contenido anida listas u objetos a más de 512 niveles."},
           {fifo, "No es un archivo normal."}}) {
    SCOPED_TRACE(log);
    auto r = testsupport::in_child([&] {
      const auto undo = run_undo(log);
      return !undo.read_ok && undo.box.message == "No pude leer el log.\n" + why ? 0 : 1;
    }, 20);
    EXPECT_EQ(r.status, 0);
  }
}

// What a log costs to read is bounded, not only its bytes: a log far larger
// than any run writes is refused in Spanish within the cap, and stays on disk.
TEST_F(UndoTest, LogsBeyondAnyRunAreRefusedWithinAMemoryCap) {
  // What a run of 100,000 files writes reads within the cap.
  const int N = 100000;
  const fs::path real = dir / "cien_mil.json";
  {
    std::string text = "[";
    for (int i = 0; i < N; ++i) {
      const std::string n = (dir / "carpeta de documentos del curso").string() + "/Participante " + std::to_string(i);
      text += std::string(i ? "," : "") + "\n  {\n    \"old\": \"" + n + ".pdf\",\n    \"new\": \"" + n +
              " nuevo.pdf\"\n  }";
    }
    write_file(real, text + "\n]");
  }
  // Under the byte bound, but 120 MB of empty lists would cost some 2.5 GB.
  const fs::path costly = dir / "listas.json";
  {
    std::string text = "[";
    text.reserve(120u << 20);
    while (text.size() < (120u << 20)) text += "[],";
    write_file(costly, text + "[]]");
  }
  // 510 MB (sparse): refused before a byte is read.
  const fs::path huge = dir / "enorme.json";
  write_file(huge, "[{\"old\": \"");
  fs::resize_file(huge, 510ull << 20);
  const unsigned long long cap = 1ull << 30;
  auto r = testsupport::in_child([&] {
    const auto undo = run_undo(real);
    return undo.read_ok && undo.reverted == 0 && undo.errors == N ? 0 : 1;
  }, 120, cap);
  EXPECT_EQ(r.status, 0);
  EXPECT_LT(r.peak_kb, 400 * 1024);
  for (const auto& [log, why] : std::vector<std::pair<fs::path, std::string>>{
           {costly, "El archivo es demasiado grande para leerlo: su contenido ocuparía más de 192 MB de memoria."},
           {huge, "El archivo es demasiado grande."}}) {
    SCOPED_TRACE(log);
    const auto size = fs::file_size(log);
    auto c = testsupport::in_child([&] {
      const auto undo = run_undo(log);
      return !undo.read_ok && undo.box.message == "No pude leer el log.\n" + why ? 0 : 1;
    }, 120, cap);
    EXPECT_EQ(c.status, 0);
    EXPECT_LT(c.peak_kb, 400 * 1024);
    EXPECT_EQ(fs::file_size(log), size);
  }
}

TEST_F(UndoTest, ReversesTheRunAndASecondUndoCountsErrors) {
  auto run = rename_two();
  auto choice = choose_undo_log(run.log_path);
  ASSERT_TRUE(choice.found);
  EXPECT_EQ(choice.log, run.log_path);
  EXPECT_EQ(undo_confirmation(choice.log),
            (Box{BoxKind::yesno, "undo_title", "¿Deshacer usando este log?\n" + run.log_path.string()}));

  auto undo = run_undo(choice.log);
  ASSERT_TRUE(undo.read_ok);
  EXPECT_EQ(read_file(dir / "a.pdf"), "A");
  EXPECT_EQ(read_file(dir / "b.pdf"), "B");
  EXPECT_FALSE(fs::exists(dir / "x.pdf"));
  EXPECT_EQ(undo.status, undo_status("success", 2, 0));
  EXPECT_EQ(undo.box, (Box{BoxKind::info, "undo_title", "Revertidos: 2\nErrores: 0"}));

  // Nothing is left under the new names: each entry is an error, but both
  // files are back under their old names, so none is listed.
  auto again = run_undo(choice.log);
  EXPECT_EQ(again.status, undo_status("warning", 0, 2));
  EXPECT_EQ(again.box.message, "Revertidos: 0\nErrores: 2");
  EXPECT_EQ(read_file(dir / "a.pdf"), "A");

  // An undo killed after its first move (y back to b): the next one takes
  // the rest back and lists nothing.
  ASSERT_FALSE(platform::move_no_replace(dir / "a.pdf", dir / "x.pdf"));
  auto after_killed = run_undo(choice.log);
  EXPECT_EQ(after_killed.status, undo_status("warning", 1, 1));
  EXPECT_EQ(after_killed.box.message, "Revertidos: 1\nErrores: 1");
  EXPECT_EQ(read_file(dir / "a.pdf"), "A");
  EXPECT_EQ(read_file(dir / "b.pdf"), "B");
}

TEST_F(UndoTest, NewestRenameIsRevertedFirst) {
  // The run moved A to B and then that file on to C; only C is on disk.
  write_file(dir / "C", "first");
  const fs::path log = dir / "chain.json";
  write_file(log, "[\n  {\"old\": \"" + (dir / "A").string() + "\", \"new\": \"" + (dir / "B").string() +
                      "\"},\n  {\"old\": \"" + (dir / "B").string() + "\", \"new\": \"" + (dir / "C").string() +
                      "\"},\n  {\"old\": \"" + (dir / "Z").string() + "\", \"new\": \"" + (dir / "C").string() +
                      "\", \"error\": \"x\"}\n]");
  auto undo = run_undo(log);
  EXPECT_EQ(undo.status, undo_status("success", 2, 0));
  EXPECT_EQ(read_file(dir / "A"), "first");
  EXPECT_FALSE(fs::exists(dir / "B"));
  EXPECT_FALSE(fs::exists(dir / "Z"));
}

TEST_F(UndoTest, TakenOldNameGetsTheFirstFreeNumber) {
  auto run = rename_two();
  write_file(dir / "a.pdf", "otro");
  auto undo = run_undo(run.log_path);
  EXPECT_EQ(undo.status, undo_status("success", 2, 0));
  EXPECT_EQ(read_file(dir / "a.pdf"), "otro");
  EXPECT_EQ(read_file(dir / "a (1).pdf"), "A");
  EXPECT_EQ(read_file(dir / "b.pdf"), "B");
  // The box says where it went, so the user can find it.
  EXPECT_EQ(undo.box.message,
            "Revertidos: 2\nErrores: 0\n\nEstos archivos volvieron con otro nombre porque el suyo estaba ocupado:\n"
            "a.pdf volvió como a (1).pdf");
  EXPECT_EQ(undo.box.message.substr(undo.box.list_from, undo.box.list_to - undo.box.list_from),
            undo.box.message.substr(std::string("Revertidos: 2\nErrores: 0").size()));
}

TEST_F(UndoTest, ErrorObjectsAndMalformedEntries) {
  const fs::path all_errors = dir / "e.json";
  write_file(all_errors, "[{\"old\": \"/n/a\", \"new\": \"/n/b\", \"error\": \"x\"}]");
  EXPECT_EQ(run_undo(all_errors).status, undo_status("success", 0, 0));
  const fs::path odd = dir / "o.json";
  write_file(odd, "[{\"old\": \"/n/a\"}, 3, {\"old\": 1, \"new\": 2}]");
  EXPECT_EQ(run_undo(odd).status, undo_status("warning", 0, 3));
}

// A log written by hand: objects in order, error none for a recorded rename.
fs::path write_log(const fs::path& at, const std::vector<RenameLogEntry>& entries) {
  auto [ok, bytes] = render_rename_log(entries);
  EXPECT_TRUE(ok);
  write_file(at, bytes);
  return at;
}

TEST_F(UndoTest, PairsStillMarkedNotRenamedAreDecidedFromTheDisk) {
  // Each case: what is at the old and at the new name before undo, whether
  // the file moves back, and whether it is counted and named as not back.
  // "" is nothing, "/" a folder.
  struct Case {
    const char* what;
    std::string at_old, at_new;
    bool moves, named;
  };
  const std::vector<Case> cases{
      {"renamed, log not caught up", "", "A", true, false},
      {"never reached", "A", "", false, false},
      // Renamed, then a file of the user's took the old name; or never
      // reached and a file appeared under the new name during the run. The
      // disk cannot tell which, so nothing moves and it is said.
      {"old name taken while a file is under the new one", "del usuario", "A", false, true},
      {"file gone", "", "", false, false},
      {"a folder under the new name", "", "/", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    auto put = [&](const fs::path& p, const std::string& what) {
      if (what == "/") fs::create_directory(p);
      else if (!what.empty()) write_file(p, what);
    };
    put(d / "a.pdf", c.at_old);
    put(d / "x.pdf", c.at_new);
    const fs::path log = write_log(d / "log.json", {{(d / "a.pdf").string(), (d / "x.pdf").string(),
                                                     std::string(NOT_RENAMED_YET)}});
    auto undo = run_undo(log);
    EXPECT_EQ(undo.status, undo_status(c.named ? "warning" : "success", c.moves ? 1 : 0, c.named ? 1 : 0));
    EXPECT_EQ(undo.box.message.find("x.pdf (antes a.pdf)") != std::string::npos, c.named) << undo.box.message;
    if (c.moves) {
      EXPECT_EQ(read_file(d / "a.pdf"), "A");
      EXPECT_FALSE(fs::exists(d / "x.pdf"));
    } else {
      EXPECT_EQ(fs::exists(d / "a.pdf"), !c.at_old.empty());
      EXPECT_EQ(fs::exists(d / "x.pdf"), !c.at_new.empty());
      if (!c.at_new.empty() && c.at_new != "/") {
        EXPECT_EQ(read_file(d / "x.pdf"), c.at_new);
      }
    }
  }

  // A failed rename is never moved, even where the disk would allow it; a
  // new name the log records for one pair is not another pair's; recorded and
  // unconfirmed pairs go back together, newest first.
  write_file(dir / "x.pdf", "A");
  write_file(dir / "y.pdf", "C");
  write_file(dir / "z.pdf", "D");
  const fs::path log = write_log(
      dir / "log.json", {{(dir / "c.pdf").string(), (dir / "y.pdf").string(), std::nullopt},
                         {(dir / "a.pdf").string(), (dir / "x.pdf").string(), std::string(NOT_RENAMED_YET)},
                         {(dir / "b.pdf").string(), (dir / "y.pdf").string(), std::string(NOT_RENAMED_YET)},
                         {(dir / "e.pdf").string(), (dir / "z.pdf").string(), std::string("permiso denegado")}});
  auto undo = run_undo(log);
  EXPECT_EQ(undo.status, undo_status("success", 2, 0));
  EXPECT_EQ(read_file(dir / "a.pdf"), "A");
  EXPECT_EQ(read_file(dir / "c.pdf"), "C");
  EXPECT_FALSE(fs::exists(dir / "b.pdf"));
  EXPECT_FALSE(fs::exists(dir / "e.pdf"));
  EXPECT_EQ(read_file(dir / "z.pdf"), "D");
}

TEST_F(UndoTest, TwoPendingPairsOnOneNewNameMoveNeither) {
  // a.pdf -> Ana.pdf was done, b.pdf -> Ana.pdf failed on it; the run was
  // killed before the log said so. Whichever old file is missing, the disk
  // cannot tell whose file Ana.pdf is: it stays and is named.
  const std::vector<std::pair<bool, bool>> old_files_there{{false, true}, {false, false}, {true, false}};
  for (const auto& [a_there, b_there] : old_files_there) {
    SCOPED_TRACE(std::to_string(a_there) + std::to_string(b_there));
    TempDir d;
    write_file(d / "Ana.pdf", "A");
    if (a_there) write_file(d / "a.pdf", "otro a");
    if (b_there) write_file(d / "b.pdf", "B");
    const fs::path log = write_log(
        d / "log.json", {{(d / "a.pdf").string(), (d / "Ana.pdf").string(), std::string(NOT_RENAMED_YET)},
                         {(d / "b.pdf").string(), (d / "Ana.pdf").string(), std::string(NOT_RENAMED_YET)}});
    auto undo = run_undo(log);
    EXPECT_EQ(undo.status, undo_status("warning", 0, 1));
    EXPECT_EQ(undo.box.message, "Revertidos: 0\nErrores: 1\n\nEstos archivos no volvieron a su nombre anterior:\n"
                                "Ana.pdf (antes a.pdf o b.pdf)");
    EXPECT_EQ(read_file(d / "Ana.pdf"), "A");
    EXPECT_EQ(fs::exists(d / "a.pdf"), a_there);
    EXPECT_EQ(fs::exists(d / "b.pdf"), b_there);
  }
}

// A log edited by hand may record one new name twice, or one old name twice:
// the disk cannot tell which file is whose, so none of them moves and each
// is named. Where only one of them has a file, that one goes back.
TEST_F(UndoTest, PairsOfAnEditedLogSharingANameMoveNeither) {
  const std::string rec;  // recorded: no error
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> pairs;  // old, new (names in the folder)
    std::vector<std::string> files;                          // under the new names before undo
    int reverted, errors;
    std::string listed;
  };
  const std::vector<Case> cases{
      {"one new name recorded twice", {{"a.pdf", "Ana.pdf"}, {"b.pdf", "Ana.pdf"}}, {"Ana.pdf"}, 0, 1,
       "\nAna.pdf (antes a.pdf o b.pdf)"},
      {"one old name recorded twice", {{"a.pdf", "X.pdf"}, {"a.pdf", "Y.pdf"}}, {"X.pdf", "Y.pdf"}, 0, 2,
       "\nY.pdf (antes a.pdf)\nX.pdf (antes a.pdf)"},
      {"one old name twice, one file there", {{"a.pdf", "X.pdf"}, {"a.pdf", "Y.pdf"}}, {"X.pdf"}, 1, 1,
       "\nY.pdf (antes a.pdf)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    for (const auto& f : c.files) write_file(d / f, f);
    std::vector<RenameLogEntry> entries;
    for (const auto& [o, n] : c.pairs) entries.push_back({(d / o).string(), (d / n).string(), std::nullopt});
    auto undo = run_undo(write_log(d / "log.json", entries));
    EXPECT_EQ(undo.status, undo_status("warning", c.reverted, c.errors));
    const std::string head = "Revertidos: " + std::to_string(c.reverted) + "\nErrores: " + std::to_string(c.errors);
    EXPECT_EQ(undo.box.message, head + "\n\nEstos archivos no volvieron a su nombre anterior:" + c.listed);
    if (c.reverted) {
      EXPECT_EQ(read_file(d / "a.pdf"), c.files[0]);
    } else {
      EXPECT_FALSE(fs::exists(d / "a.pdf"));
      EXPECT_FALSE(fs::exists(d / "b.pdf"));
      for (const auto& f : c.files) EXPECT_EQ(read_file(d / f), f);
    }
  }
}

// The run records a done rename with its folder resolved and a pending one
// with the plan's path: through a link to the folder they are one name.
// a.pdf -> Ana.pdf was done and recorded, b.pdf -> Ana.pdf failed on it and
// the run was killed before the log said so; b.pdf is gone since.
TEST_F(UndoTest, OneNameReachedThroughALinkIsOneName) {
  TempDir d;
  fs::create_directory(d / "real");
  fs::create_directory_symlink(d / "real", d / "enlace");
  write_file(d / "real" / "Ana.pdf", "A");
  const fs::path log =
      write_log(d / "log.json", {{(d / "real" / "a.pdf").string(), (d / "real" / "Ana.pdf").string(), std::nullopt},
                                 {(d / "enlace" / "b.pdf").string(), (d / "enlace" / "Ana.pdf").string(),
                                  std::string(NOT_RENAMED_YET)}});
  auto undo = run_undo(log);
  EXPECT_EQ(undo.status, undo_status("success", 1, 0));
  EXPECT_EQ(read_file(d / "real" / "a.pdf"), "A");
  EXPECT_FALSE(fs::exists(d / "real" / "b.pdf"));
  EXPECT_FALSE(fs::exists(d / "real" / "Ana.pdf"));
}

TEST_F(UndoTest, TheBoxNamesEveryFileThatStayedWithNamesKeptApart) {
  // Twelve recorded renames whose files are gone, with names of 250 bytes
  // that share their first 30 characters and their end.
  std::vector<RenameLogEntry> entries;
  const std::string common = "Certificado de participación ";  // 29 characters
  for (int i = 0; i < 12; ++i) {
    const std::string k = i < 10 ? "0" + std::to_string(i) : std::to_string(i);
    entries.push_back({(dir / ("doc_" + std::string(200, 'o') + k + std::string(30, 'o') + ".pdf")).string(),
                       (dir / (common + "N" + k + std::string(200, 'n') + " López.pdf")).string(), std::nullopt});
  }
  auto undo = run_undo(write_log(dir / "log.json", entries));
  EXPECT_EQ(undo.status, undo_status("warning", 0, 12));
  ASSERT_EQ(undo.left.size(), 12u);
  const std::string& text = undo.box.message;
  const std::string head = "Revertidos: 0\nErrores: 12";
  ASSERT_TRUE(text.starts_with(head + "\n\nEstos archivos no volvieron a su nombre anterior:\n")) << text;
  EXPECT_EQ(undo.box.list_from, head.size());
  EXPECT_EQ(undo.box.list_to, text.size());
  // One line per file, newest first; every name shortened, all distinct,
  // each showing the number that tells it apart.
  std::vector<std::string> lines;
  for (std::size_t at = text.find(":\n") + 2; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 12u) << text;
  std::set<std::string> distinct(lines.begin(), lines.end());
  EXPECT_EQ(distinct.size(), 12u) << text;
  for (int i = 0; i < 12; ++i) {
    const std::string k = (11 - i) < 10 ? "0" + std::to_string(11 - i) : std::to_string(11 - i);
    EXPECT_NE(lines[i].find("N" + k + "n"), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("o" + k + "o"), std::string::npos) << lines[i];
    EXPECT_LT(lines[i].size(), 2 * LISTED_NAME_CHARS * 2 + 10) << lines[i];
  }
}

TEST(ShortenApart, NamesStayDistinctAndKeepWhereTheyDiffer) {
  const std::string common(35, 'c');
  const std::vector<std::string> names{
      common + "Ana" + std::string(40, 'z') + ".pdf", common + "Beto" + std::string(40, 'z') + ".pdf",
      common + "Beta" + std::string(40, 'z') + ".pdf", "corto.pdf", "corto.pdf",
      std::string(20, 'x') + "ñ" + std::string(60, 'y') + "1.pdf",
      std::string(20, 'x') + "ñ" + std::string(60, 'y') + "2.pdf"};
  const auto shown = shorten_apart(names, 24);
  ASSERT_EQ(shown.size(), names.size());
  EXPECT_EQ(shown[3], "corto.pdf");
  EXPECT_EQ(shown[4], "corto.pdf");  // equal names stay equal
  std::set<std::string> distinct(shown.begin(), shown.end());
  EXPECT_EQ(distinct.size(), names.size() - 1);
  for (std::size_t i : {0u, 1u, 2u, 5u, 6u}) {
    const auto& s = shown[i];
    // At most 24 characters, whole characters only.
    std::size_t chars = 0;
    for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
    EXPECT_LE(chars, 24u) << s;
    EXPECT_TRUE(s.ends_with(".pdf")) << s;
  }
  EXPECT_NE(shown[0].find("Ana"), std::string::npos) << shown[0];
  EXPECT_NE(shown[1].find("Beto"), std::string::npos) << shown[1];
  EXPECT_NE(shown[2].find("Beta"), std::string::npos) << shown[2];
  EXPECT_TRUE(shown[5].ends_with("1.pdf")) << shown[5];
}

TEST(ShortenMiddle, KeepsMostOfTheStartSomeOfTheEndAndWholeCharacters) {
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases{
      {"corto.pdf", 28, "corto.pdf"},
      {"abcdefghij", 10, "abcdefghij"},
      {"abcdefghijk", 10, "abcdef…ijk"},
      {"ñáéíóúüÑÁÉÍÓ.pdf", 9, "ñáéíó…pdf"},
      {"abc", 1, "…"},
      {"abc", 0, ""},
  };
  for (const auto& [in, max, want] : cases) EXPECT_EQ(shorten_middle(in, max), want) << in;
}

TEST_F(UndoTest, NoLogAndUnreadableLog) {
  auto none = choose_undo_log(std::nullopt);
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.box, (Box{BoxKind::error, "no_log_title", "No encontré logs en:\n" + logs().string()}));
  EXPECT_EQ(none.status, (StatusUpdate{"warning", "no_log_title", {}}));
  EXPECT_TRUE(fs::is_directory(logs()));

  const StatusUpdate danger{"danger", "err_title", {}};
  for (const std::string& bytes : {std::string("[{\"old\": "), std::string("[{\"old\": \"\xff\", \"new\": \"b\"}]"),
                                  std::string("{\"old\": \"a\"}")}) {
    const fs::path log = logs() / "rename_log_20240101_000000.json";
    write_file(log, bytes);
    auto undo = run_undo(log);
    EXPECT_FALSE(undo.read_ok);
    EXPECT_EQ(undo.box.kind, BoxKind::error);
    EXPECT_EQ(undo.box.title_key, "err_title");
    EXPECT_TRUE(undo.box.message.starts_with("No pude leer el log.\n")) << undo.box.message;
    EXPECT_GT(undo.box.message.size(), std::string("No pude leer el log.\n").size());
    EXPECT_EQ(undo.status, danger);
  }
}

TEST_F(UndoTest, NewestLogWhenLastLogIsGone) {
  auto run = rename_two();
  const fs::path older = logs() / "rename_log_19990101_000000.json";
  write_file(older, "[]");
  fs::last_write_time(older, fs::last_write_time(run.log_path) - std::chrono::hours(1));
  auto choice = choose_undo_log(logs() / "rename_log_borrado.json");
  ASSERT_TRUE(choice.found);
  EXPECT_EQ(choice.log, run.log_path);
  // An existing last log wins over a newer one.
  EXPECT_EQ(choose_undo_log(older).log, older);
}

}  // namespace
