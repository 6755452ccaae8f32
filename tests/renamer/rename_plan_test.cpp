/*
 * Builds rename previews from small temporary folders and made-up participant rows and compares
 * the plan, the status line and the message box with fixed values. The files are listed or
 * filtered first, then paired by position with the values of one column, cleaned into file names,
 * and given a target path with the file's own suffix. Most tests go through a fixture that
 * supplies the folders, files with known modification times and a loader standing in for the
 * workbook reader. Since pairing goes by position, several tests check what removes a file or a
 * row from the sequence and what merely leaves a gap. The sheet and column choices made before a
 * preview are tested at the end.
 */
#include "renamer/rename_plan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "renamer/rename_options.h"
#include "support/support.h"

namespace {

using namespace renamer;
using testsupport::TempDir;
using testsupport::write_file;

// Both columns are present in each row, so a test picks the one it wants by name alone.
ParticipantRow row(std::string name, std::string value) {
  return ParticipantRow{{{"NOMBRE", std::move(name)}, {"CURSO", std::move(value)}}};
}

// The lambda holds its own copy of the rows, so the loader stays valid after the argument is gone
// and gives the same answer on each call.
ParticipantsLoader rows_of(std::vector<ParticipantRow> rows) {
  return [rows] { return ParticipantsRead{true, rows, {}}; };
}

class PlanTest : public ::testing::Test {
 protected:
  // HOME is moved to a temporary folder before the test body runs, which keeps the user's real
  // home out of the test.
  void SetUp() override { setenv("HOME", home.path().c_str(), 1); }

  // Files made one after the other, with increasing modification times.
  std::vector<fs::path> make_files(const std::vector<std::string>& names) {
    std::vector<fs::path> out;
    // The times are set by hand, ten seconds apart, because listings are ordered by modification
    // time and files written in quick succession could share one. Starting an hour back keeps them
    // all in the past.
    auto t = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& n : names) {
      write_file(dir / n, n);
      fs::last_write_time(dir / n, t);
      t += std::chrono::seconds(10);
      out.push_back(dir / n);
    }
    return out;
  }

  BasicPreview preview(const std::vector<fs::path>& picked, std::vector<ParticipantRow> rows,
                       const std::string& column = "NOMBRE") {
    // The workbook path is read when the preview is made, so a test that wants one left out must
    // set the member before calling this.
    return basic_preview(column, picked, dir.path(), excel, rows_of(std::move(rows)));
  }

  TempDir home, dir;
  std::optional<fs::path> excel;
};

TEST(SmartSanitize, CleansValuesIntoStems) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Informe: 2024/03", "Informe_ 2024_03"},
      {"...", "SIN_NOMBRE"},
      {"José  Pérez", "José Pérez"},
      {"Ana .", "Ana "},  // trimmed before the full stops go
      {"  \t ", "SIN_NOMBRE"},
      {"", "SIN_NOMBRE"},
      {"a\\b*c?\"d<e>f|g", "a_b_c__d_e_f_g"},
      {"Informe final.", "Informe final"},
      {"Ñandú\u00a0\u2003 ñ", "Ñandú ñ"},
  };
  // Each forbidden character gets its own underscore, so the two in a row in "c?\"d" give "c__d".
  // A value with nothing usable left becomes "SIN_NOMBRE", never an empty stem.
  for (const auto& [in, want] : cases) EXPECT_EQ(_smart_sanitize_filename(in), want) << in;
}

TEST(FileSuffix, FollowsTheLastInnerFullStop) {
  EXPECT_EQ(file_suffix("/x/ACTA.PDF"), ".PDF");
  EXPECT_EQ(file_suffix("/x/a.tar.gz"), ".gz");
  EXPECT_EQ(file_suffix("/x/notas"), "");
  // A full stop at the start or at the end does not begin a suffix, so ".env" and "acta." have
  // none. The case of a suffix is kept here; the plan lowers it later.
  EXPECT_EQ(file_suffix("/x/.env"), "");
  EXPECT_EQ(file_suffix("/x/acta."), "");
}

TEST_F(PlanTest, FiveFilesThreeRows) {
  auto files = make_files({"1.pdf", "2.pdf", "3.pdf", "4.pdf", "5.pdf"});
  auto p = preview(files, {row("Ana", ""), row("Beto", ""), row("Cris", "")});
  ASSERT_EQ(p.kind, BasicPreview::Kind::plan);
  EXPECT_EQ(p.plan.entries[0], (RenamePlanEntry{files[0], dir / "Ana.pdf", "ready"}));
  EXPECT_EQ(p.plan.entries[2], (RenamePlanEntry{files[2], dir / "Cris.pdf", "ready"}));
  // A file beyond the last row keeps its place in the plan, with no target and the state "error",
  // so entries and preview rows still line up with the files.
  EXPECT_EQ(p.plan.entries[3], (RenamePlanEntry{files[3], std::nullopt, "error"}));
  EXPECT_EQ(p.plan.entries[4], (RenamePlanEntry{files[4], std::nullopt, "error"}));
  EXPECT_EQ(p.plan.rows[0], (PreviewRow{"1.pdf", "Ana.pdf", "LISTO"}));
  EXPECT_EQ(p.plan.rows[4], (PreviewRow{"5.pdf", "(no se renombra)", "SIN NOMBRE"}));
  EXPECT_EQ(*p.status, (StatusUpdate{"warning", "status_preview_line", {{"ok", "3"}, {"no", "2"}, {"extra", "0"}}}));
  EXPECT_EQ(p.box, (Box{BoxKind::info, "preview_summary_title",
                        "Archivos procesados: 5\nCorrectos: 3\nErrores: 2\n\nEl renombramiento básico no verifica el "
                        "contenido de los archivos y respeta el orden de los registros de Excel."}));
}

TEST_F(PlanTest, ThreeFilesFiveRows) {
  auto files = make_files({"a.pdf", "b.pdf", "c.pdf"});
  auto p = preview(files, {row("Ana", ""), row("Beto", ""), row("Cris", ""), row("Dani", ""), row("Eva", "")});
  ASSERT_EQ(p.kind, BasicPreview::Kind::plan);
  ASSERT_EQ(p.plan.entries.size(), 3u);
  for (const auto& e : p.plan.entries) EXPECT_EQ(e.state, "ready");
  // Five rows minus three files leaves two spare. Spare rows alone keep the status at "info";
  // files without a name are what raise it to "warning".
  EXPECT_EQ(*p.status, (StatusUpdate{"info", "status_preview_line", {{"ok", "3"}, {"no", "0"}, {"extra", "2"}}}));
}

TEST_F(PlanTest, EmptyCellDoesNotShiftLaterPairs) {
  auto files = make_files({"a.pdf", "b.pdf", "c.pdf"});
  // The column name is trimmed before the lookup. Beto's blank cell uses up b.pdf, so c.pdf still
  // gets "Z"; skipping the blank would give every later file its neighbour's name.
  auto p = preview(files, {row("Ana", "X"), row("Beto", "  "), row("Cris", "Z")}, " CURSO ");
  ASSERT_EQ(p.kind, BasicPreview::Kind::plan);
  EXPECT_EQ(p.plan.entries[0].new_path, dir / "X.pdf");
  EXPECT_EQ(p.plan.entries[1].state, "error");
  EXPECT_EQ(p.plan.entries[2].new_path, dir / "Z.pdf");
  // A column the rows lack gives empty values only.
  auto q = preview(files, {row("Ana", "X")}, "FALTA");
  EXPECT_EQ(q.plan.ok, 0);
  // Three errors from one row: a.pdf has an empty value, and the other two files have no row at
  // all.
  EXPECT_EQ(q.plan.errors, 3);
}

TEST_F(PlanTest, SuffixLowerCaseAndNamesAlreadyTaken) {
  auto files = make_files({"ACTA.PDF", "notas", "Beto.pdf"});
  auto p = preview(files, {row("Juan", ""), row("Ana", ""), row("Beto", "")});
  ASSERT_EQ(p.kind, BasicPreview::Kind::plan);
  // The suffix comes from the file and is lowered, so ACTA.PDF becomes Juan.pdf; a file without
  // one gets the bare name.
  EXPECT_EQ(p.plan.entries[0].new_path, dir / "Juan.pdf");
  EXPECT_EQ(p.plan.entries[1].new_path, dir / "Ana");
  // The file itself holds the name: unique against what exists now.
  EXPECT_EQ(p.plan.entries[2].new_path, dir / "Beto (1).pdf");
}

TEST_F(PlanTest, ValuesCleaningToOneNameShareThePath) {
  auto files = make_files({"a.pdf", "b.pdf"});
  auto p = preview(files, {row("Ana:", ""), row("Ana/", "")});
  // Both values clean to "Ana_". A target is compared with what exists in the folder, not with the
  // other planned targets, so code that uses the plan must expect the same path twice.
  EXPECT_EQ(p.plan.entries[0].new_path, dir / "Ana_.pdf");
  EXPECT_EQ(p.plan.entries[1].new_path, dir / "Ana_.pdf");
}

TEST_F(PlanTest, WorkbookIsNeverPlanned) {
  auto files = make_files({"a.pdf", "datos.xlsx", "b.pdf", "Reporte_Renombramiento_Inteligente_1.xlsx"});
  excel = files[1];
  // Picked together with the documents, also under another spelling of its path.
  auto p = preview({files[0], dir / "." / "datos.xlsx", files[2]}, {row("Ana", ""), row("Beto", "")});
  ASSERT_EQ(p.kind, BasicPreview::Kind::plan);
  // The workbook is taken out before the pairing, so b.pdf moves up to the second row and gets
  // "Beto". Taking it out afterwards would have used that row up.
  ASSERT_EQ(p.plan.entries.size(), 2u);
  EXPECT_EQ(p.plan.entries[1], (RenamePlanEntry{files[2], dir / "Beto.pdf", "ready"}));
  // Picked report files are planned; the listing leaves them out.
  auto listed = list_all_files(dir.path(), excel);
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(listed.files, (std::vector<fs::path>{files[0], files[2]}));
  // Only the workbook picked.
  auto only = preview({files[1]}, {row("Ana", "")});
  EXPECT_EQ(only.box.message, "No se seleccionaron archivos para procesar.");
}

TEST_F(PlanTest, DeletedPickedFileShiftsThePairing) {
  auto files = make_files({"a.pdf", "b.pdf", "c.pdf"});
  // The file disappears after being picked. Missing files are dropped before pairing, so c.pdf
  // takes Beto's row and the third row counts as extra.
  fs::remove(files[1]);
  auto p = preview(files, {row("Ana", ""), row("Beto", ""), row("Cris", "")});
  ASSERT_EQ(p.kind, BasicPreview::Kind::plan);
  ASSERT_EQ(p.plan.entries.size(), 2u);
  EXPECT_EQ(p.plan.entries[1], (RenamePlanEntry{files[2], dir / "Beto.pdf", "ready"}));
  EXPECT_EQ(*p.status, (StatusUpdate{"info", "status_preview_line", {{"ok", "2"}, {"no", "0"}, {"extra", "1"}}}));
}

TEST_F(PlanTest, FailuresGiveTheirBoxesAndStatus) {
  auto files = make_files({"a.pdf"});
  const StatusUpdate danger{"danger", "err_title", {}};

  auto no_column = basic_preview("  ", files, dir.path(), excel, rows_of({row("Ana", "")}));
  EXPECT_EQ(no_column.kind, BasicPreview::Kind::warning);
  EXPECT_EQ(no_column.box, (Box{BoxKind::warning, "warn_title", NEED_COLUMN_MSG}));
  // A missing column is only a warning and leaves the status line alone, unlike the errors below,
  // which set it to "danger".
  EXPECT_FALSE(no_column.status);

  bool loaded = false;
  auto no_folder = basic_preview("NOMBRE", {}, std::nullopt, excel, [&] {
    loaded = true;
    return ParticipantsRead{true, {row("Ana", "")}, {}};
  });
  EXPECT_EQ(no_folder.box, (Box{BoxKind::error, "err_title", "Selecciona una carpeta válida."}));
  EXPECT_EQ(no_folder.status, danger);
  EXPECT_FALSE(loaded);  // the files are checked first

  fs::remove(files[0]);
  auto gone = preview(files, {row("Ana", "")});
  EXPECT_EQ(gone.box.message, "No se seleccionaron archivos para procesar.");

  TempDir empty;
  // An empty pick means the whole folder is used, and an empty folder has its own text, different
  // from the one for picked files that have all gone.
  auto nothing = basic_preview("NOMBRE", {}, empty.path(), excel, rows_of({row("Ana", "")}));
  EXPECT_EQ(nothing.box.message, "No se encontraron archivos para procesar.");

  // A real file is needed again so that the preview gets past the file check and reaches the
  // loader, whose failure is the one under test.
  make_files({"b.pdf"});
  auto unreadable = basic_preview("NOMBRE", {dir / "b.pdf"}, dir.path(), excel,
                                  [] { return ParticipantsRead{false, {}, "Selecciona un Excel válido."}; });
  EXPECT_EQ(unreadable.box, (Box{BoxKind::error, "err_title", "Selecciona un Excel válido."}));
  EXPECT_EQ(unreadable.status, danger);
  EXPECT_TRUE(unreadable.plan.entries.empty());
}

TEST_F(PlanTest, ListingIsOldestFirstAndPdfsFilterIt) {
  auto files = make_files({"z.PDF", "m.txt", "a.pdf"});
  fs::create_directory(dir / "carpeta.pdf");
  // z.PDF was made first and now becomes the newest, five seconds after a.pdf, so neither creation
  // nor name order gives the expected list. The folder called carpeta.pdf must not appear in it.
  fs::last_write_time(files[0], fs::last_write_time(files[2]) + std::chrono::seconds(5));
  auto all = list_all_files(dir.path(), std::nullopt);
  ASSERT_TRUE(all.ok);
  EXPECT_EQ(all.files, (std::vector<fs::path>{files[1], files[2], files[0]}));
  auto pdfs = list_pdfs(dir.path(), std::nullopt);
  EXPECT_EQ(pdfs.files, (std::vector<fs::path>{files[2], files[0]}));

  TempDir other;
  write_file(other / "nota.txt", "x");
  EXPECT_EQ(list_pdfs(other.path(), std::nullopt).error, "No encontré PDFs en esa carpeta.");
  EXPECT_EQ(list_all_files(other / "falta", std::nullopt).error, "Selecciona una carpeta válida.");
}

TEST_F(PlanTest, PickingKeepsRegularFilesInDialogOrder) {
  auto files = make_files({"b.pdf", "a.pdf"});
  fs::create_directory(dir / "sub");
  // The missing path and the folder are dropped and the rest keep the order they were given in,
  // b.pdf before a.pdf. When nothing remains, the result is empty.
  auto picked = take_picked_files({dir / "falta.pdf", dir / "sub", files[0], files[1]});
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->files, (std::vector<fs::path>{files[0], files[1]}));
  EXPECT_EQ(picked->folder, dir.path());
  EXPECT_FALSE(take_picked_files({dir / "sub", dir / "falta.pdf"}));
  EXPECT_FALSE(take_picked_files({}));
}

TEST(RenameOptions, InitialChoicesAndContinueChecks) {
  EXPECT_EQ(initial_sheet({"Hoja1", "Hoja2"}, "Hoja2"), "Hoja2");
  // A remembered choice that is no longer offered gives way to the first entry, and an empty list
  // gives an empty text. Columns behave alike.
  EXPECT_EQ(initial_sheet({"Hoja1", "Hoja2"}, "Otra"), "Hoja1");
  EXPECT_EQ(initial_sheet({}, "Otra"), "");
  EXPECT_EQ(initial_column({"NOMBRE", "CURSO"}, " CURSO "), "CURSO");
  EXPECT_EQ(initial_column({"NOMBRE", "CURSO"}, "DNI"), "NOMBRE");
  EXPECT_EQ(initial_column({}, "DNI"), "");
  EXPECT_EQ(continue_check(" ", "NOMBRE"), (Box{BoxKind::warning, "warn_title", NEED_SHEET_MSG}));
  EXPECT_EQ(continue_check("Hoja1", " "), (Box{BoxKind::warning, "warn_title", NEED_COLUMN_MSG}));
  // No box means the user may go on.
  EXPECT_FALSE(continue_check("Hoja1", "NOMBRE"));
  EXPECT_EQ(renaming_mode(true), "smart");
  EXPECT_EQ(renaming_mode(false), "basic");
}

}  // namespace
