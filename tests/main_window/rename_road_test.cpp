// The whole positional rename road through the real window, with scripted prompts.
#include <gtest/gtest.h>

#include "main_window/window_fixture.h"

#include <cerrno>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

void make_workbook(const fs::path& path) {
  auto r = testsupport::python(
      "import sys, openpyxl\n"
      "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Participantes'\n"
      "ws.append(['NOMBRE', 'CORREO'])\n"
      "for n, e in [('Ana Pérez', 'ana@example.com'), ('Luis', 'luis@example.com'), ('Eva: 2024', 'eva@example.com')]:\n"
      "    ws.append([n, e])\n"
      "wb.save(sys.argv[1])\n",
      {path.string()});
  ASSERT_EQ(r.status, 0) << r.err;
}

// Three PDFs in `docs` and the workbook, both chosen through the window.
void pick_three_pdfs_and_workbook(MainWindowFixture& f, const testsupport::TempDir& docs) {
  for (const char* name : {"a.pdf", "b.pdf", "c.PDF"}) testsupport::write_file(docs / name, name);
  const fs::path book = f.home.path() / "participantes.xlsx";
  make_workbook(book);
  f.prompts->file_answers = {{(docs / "a.pdf").string(), (docs / "b.pdf").string(), (docs / "c.PDF").string()},
                             {book.string()}};
  f.w->pick_folder();
  f.w->pick_excel();
}

// Whether the "Deshacer" box said `message`.
bool undo_box_shown(const tk::ScriptedPrompts& prompts, const std::string& message) {
  for (const auto& p : prompts.shown)
    if (p.title == "Deshacer" && p.message == message) return true;
  return false;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(RenameRoad, PickImportRenameThroughTheDialogAndUndo) {
  MainWindowFixture f;
  auto& in = f.in;
  auto& w = *f.w;
  auto& prompts = f.prompts;
  testsupport::TempDir docs;
  pick_three_pdfs_and_workbook(f, docs);
  EXPECT_EQ(w.folder, docs.path());
  ASSERT_EQ(prompts->count("error"), 0u) << prompts->last("error")->message;
  EXPECT_EQ(w._participants_cache.size(), 3u);
  EXPECT_EQ(in.get_var(w._status_var), "Listo · Archivos: 3 · Registros: 3");

  prompts->yes_no_answers = {true, true};
  w.rename();
  ASSERT_FALSE(w._rename_options_top.empty());
  // First opening: positional mode preselected, the name column offered.
  EXPECT_EQ(in.call({w._rename_options_top + ".f.column", "get"}), "NOMBRE");
  in.call({w._rename_options_top + ".f.buttons.continue", "invoke"});
  EXPECT_EQ(w._renaming_mode, "basic");
  EXPECT_FALSE(in.widget_exists(w._rename_options_top.empty() ? ".none" : w._rename_options_top));
  ASSERT_EQ(prompts->count("error"), 0u) << prompts->last("error")->message;
  EXPECT_EQ(names_in(docs.path()), (std::vector<std::string>{"Ana Pérez.pdf", "Eva_ 2024.pdf", "Luis.pdf"}));
  ASSERT_TRUE(w.last_log_file);
  EXPECT_TRUE(fs::exists(*w.last_log_file));
  EXPECT_EQ(in.get_var(w._status_var).rfind("Renombrado · OK: 3 · Errores: 0", 0), 0u);
  EXPECT_EQ(w._chip_style, "success");

  w.undo();
  EXPECT_EQ(names_in(docs.path()), (std::vector<std::string>{"a.pdf", "b.pdf", "c.PDF"}));
  EXPECT_TRUE(undo_box_shown(*prompts, "Revertidos: 3\nErrores: 0"));
  // With folder and workbook still chosen, undo ends with a fresh preview.
  EXPECT_EQ(in.get_var(w._status_var).rfind("Vista previa · Listos: 3", 0), 0u);
}

TEST(RenameRoad, ALogThatCannotBeCompletedIsToldAndUndoMovesOnlyWhatItHolds) {
  MainWindowFixture f;
  auto& in = f.in;
  auto& w = *f.w;
  auto& prompts = f.prompts;
  testsupport::TempDir docs;
  pick_three_pdfs_and_workbook(f, docs);

  // The disk fills up after the first write of the log.
  int writes = 0;
  platform::fault_injection::set_hook([&](platform::fault_injection::Step s, const fs::path& p) {
    return s == platform::fault_injection::Step::write && p.parent_path().filename() == "logs" && ++writes == 2
               ? ENOSPC
               : 0;
  });
  prompts->yes_no_answers = {true, true};
  w.rename();
  in.call({w._rename_options_top + ".f.buttons.continue", "invoke"});
  platform::fault_injection::set_hook({});
  EXPECT_EQ(names_in(docs.path()), (std::vector<std::string>{"Ana Pérez.pdf", "Eva_ 2024.pdf", "Luis.pdf"}));
  ASSERT_EQ(prompts->count("error"), 1u);
  const std::string box = prompts->last("error")->message;
  EXPECT_TRUE(box.starts_with("No se pudo guardar en el log el resultado del renombramiento:")) << box;
  EXPECT_NE(box.find("El log registra 0 y \"Deshacer\" devolverá solo esos."), std::string::npos) << box;
  EXPECT_NE(box.find("\nLuis.pdf (antes b.pdf)"), std::string::npos) << box;
  EXPECT_EQ(in.get_var(w._status_var).rfind("Renombrado · OK: 3 · Errores: 0", 0), 0u);
  EXPECT_EQ(w._chip_style, "warning");
  ASSERT_TRUE(w.last_log_file);

  w.undo();  // the log records no rename: nothing moves
  EXPECT_EQ(names_in(docs.path()), (std::vector<std::string>{"Ana Pérez.pdf", "Eva_ 2024.pdf", "Luis.pdf"}));
  EXPECT_TRUE(undo_box_shown(*prompts, "Revertidos: 0\nErrores: 0"));
}

TEST(RenameRoad, ContentModeSaysNoPlanCanBeMadeYet) {
  MainWindowFixture f;
  auto& w = *f.w;
  auto& prompts = f.prompts;
  ASSERT_EQ(w._renaming_mode, "smart");  // "Vista previa" before the dialog stored a mode
  w.preview();
  ASSERT_NE(prompts->last("warning"), nullptr);
  EXPECT_EQ(prompts->last("warning")->title, "Atención");
  EXPECT_TRUE(w.preview_rows.empty());
}

TEST(RenameRoad, OptionsDialogRefusals) {
  MainWindowFixture f;
  auto& in = f.in;
  auto& w = *f.w;
  auto& prompts = f.prompts;

  // No workbook: only the warning, no dialog.
  w.rename();
  ASSERT_NE(prompts->last("warning"), nullptr);
  EXPECT_EQ(prompts->last("warning")->message, "Selecciona un archivo Excel válido antes de renombrar.");
  EXPECT_TRUE(w._rename_options_top.empty());

  // A sheet without participant rows: the column list stays empty, so
  // "Continuar" answers with the column warning and the dialog stays open.
  const fs::path book = f.home.path() / "vacio.xlsx";
  auto r = testsupport::python(
      "import sys, openpyxl\nwb = openpyxl.Workbook(); wb.active.append(['NOMBRE']); wb.save(sys.argv[1])\n",
      {book.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  w.excel = book;
  w.rename();
  ASSERT_FALSE(w._rename_options_top.empty());
  EXPECT_EQ(prompts->last("error")->title, "Error");
  in.call({w._rename_options_top + ".f.buttons.continue", "invoke"});
  EXPECT_EQ(prompts->last("warning")->message,
            "Selecciona la columna de Excel que se utilizará para renombrar los archivos.");
  EXPECT_TRUE(in.widget_exists(w._rename_options_top));
  in.call({w._rename_options_top + ".f.buttons.cancel", "invoke"});
  EXPECT_TRUE(w._rename_options_top.empty());
  EXPECT_EQ(w._renaming_mode, "smart");  // nothing stored
}
