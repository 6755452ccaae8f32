#include "renamer/undo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <tuple>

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

  // Nothing is left under the new names: each entry is an error and named.
  auto again = run_undo(choice.log);
  EXPECT_EQ(again.status, undo_status("warning", 0, 2));
  EXPECT_EQ(again.box.message,
            "Revertidos: 0\nErrores: 2\n\nEstos archivos no volvieron a su nombre anterior:\n"
            "y.pdf (antes b.pdf)\nx.pdf (antes a.pdf)");
  EXPECT_EQ(read_file(dir / "a.pdf"), "A");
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
  // Each case: what is at the old and at the new name before undo, and what
  // must be there after. "" is nothing, "/" a folder.
  struct Case {
    const char* what;
    std::string at_old, at_new;
    bool moves;
  };
  const std::vector<Case> cases{
      {"renamed, log not caught up", "", "A", true},
      {"never reached", "A", "", false},
      {"never reached, new name taken by another", "A", "ajeno", false},
      {"file gone", "", "", false},
      {"a folder under the new name", "", "/", false},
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
    EXPECT_EQ(undo.status, undo_status("success", c.moves ? 1 : 0, 0));
    if (c.moves) {
      EXPECT_EQ(read_file(d / "a.pdf"), "A");
      EXPECT_FALSE(fs::exists(d / "x.pdf"));
    } else {
      EXPECT_EQ(fs::exists(d / "a.pdf"), !c.at_old.empty());
      EXPECT_EQ(fs::exists(d / "x.pdf"), !c.at_new.empty());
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

TEST_F(UndoTest, TheBoxNamesWhatStayedBehindShortenedAndAtMostTen) {
  // Twelve recorded renames whose files are gone, with names of 250 bytes.
  std::vector<RenameLogEntry> entries;
  for (int i = 0; i < 12; ++i) {
    const std::string k = i < 10 ? "0" + std::to_string(i) : std::to_string(i);
    entries.push_back({(dir / ("viejo" + k + std::string(236, 'o') + ".pdf")).string(),
                       (dir / ("Participante " + k + std::string(229, 'n') + ".pdf")).string(), std::nullopt});
  }
  auto undo = run_undo(write_log(dir / "log.json", entries));
  EXPECT_EQ(undo.status, undo_status("warning", 0, 12));
  EXPECT_EQ(undo.left.size(), 12u);
  const std::string& text = undo.box.message;
  EXPECT_TRUE(text.starts_with("Revertidos: 0\nErrores: 12\n\nEstos archivos no volvieron a su nombre anterior:\n"
                               "Participante 11…nnnn.pdf (antes viejo11oooooooo…oooo.pdf)\n"))
      << text;
  EXPECT_TRUE(text.ends_with("(antes viejo02oooooooo…oooo.pdf)\ny 2 más.")) << text;
  EXPECT_EQ(text.find("viejo01"), std::string::npos);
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
