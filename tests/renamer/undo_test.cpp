#include "renamer/undo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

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

  auto again = run_undo(choice.log);
  EXPECT_EQ(again.status, undo_status("warning", 0, 2));
  EXPECT_EQ(again.box.message, "Revertidos: 0\nErrores: 2");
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
