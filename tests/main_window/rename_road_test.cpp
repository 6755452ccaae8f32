// The whole positional rename road through the real window, with scripted prompts.
#include <gtest/gtest.h>

#include "main_window/window_fixture.h"

#include <cerrno>

#include <optional>

#include "long_box_fixture.h"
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

TEST(RenameRoad, ALogThatCannotBeCompletedIsToldAndUndoStillBringsAllBack) {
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
  EXPECT_NE(box.find("El log registra 0. \"Deshacer\" devolverá también los demás"), std::string::npos) << box;
  EXPECT_NE(box.find("\nLuis.pdf (antes b.pdf)"), std::string::npos) << box;
  EXPECT_EQ(in.get_var(w._status_var).rfind("Renombrado · OK: 3 · Errores: 0", 0), 0u);
  EXPECT_EQ(w._chip_style, "warning");
  ASSERT_TRUE(w.last_log_file);

  // The log records no rename, the disk shows all three: all come back.
  w.undo();
  EXPECT_EQ(names_in(docs.path()), (std::vector<std::string>{"a.pdf", "b.pdf", "c.PDF"}));
  EXPECT_TRUE(undo_box_shown(*prompts, "Revertidos: 3\nErrores: 0"));
}

// Each on a fresh X server: with no window manager, and under openbox.
class RenameRoadBoxes : public testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(RenameRoad, RenameRoadBoxes, testing::Values(false, true),
                         [](const auto& i) { return i.param ? std::string("Openbox") : std::string("SinGestor"); });

TEST_P(RenameRoadBoxes, BoxesNamingManyLongFilesFitA1366x768Screen) {
  {
    const bool with_wm = GetParam();
    MainWindowFixture f(1366, 768);
    std::optional<boxtest::WindowManager> wm;
    if (with_wm) wm.emplace();
    auto boxes = std::make_shared<boxtest::RealBoxes>(f.in);
    boxes->screenshot_name = with_wm ? "rename_boxes_openbox" : "rename_boxes";
    tk::set_prompts(boxes);
    auto& w = *f.w;
    testsupport::TempDir docs;
    // 300 files whose names, old and new, are 250 bytes long.
    auto long_name = [](const std::string& head, int i) {
      std::string name = head + " " + std::to_string(i) + " ";
      while (name.size() < 246) name += "Ramírez López ";
      name.resize(246);
      if ((static_cast<unsigned char>(name.back()) & 0xC0) == 0xC0) name.back() = 'x';
      return name + ".pdf";
    };
    w.preview_rows.clear();
    for (int i = 0; i < 300; ++i) {
      const std::string old_name = long_name("escaneo", i), new_name = long_name("María", i);
      testsupport::write_file(docs / old_name, std::to_string(i));
      w.preview_rows.push_back({docs / old_name, docs / new_name, "ready"});
    }
    ASSERT_EQ(w.preview_rows[7].old_path.filename().string().size(), 250u);
    // A log folder with a path of more than 200 characters.
    fs::path deep = f.home.path();
    while (deep.string().size() < 200) deep /= "carpeta de documentos";
    setenv("HOME", deep.c_str(), 1);

    // The disk fills up at the first rewrite of the log, after 250 renames.
    int writes = 0;
    platform::fault_injection::set_hook([&](platform::fault_injection::Step s, const fs::path& p) {
      return s == platform::fault_injection::Step::write && p.parent_path().filename() == "logs" && ++writes == 2
                 ? ENOSPC
                 : 0;
    });
    boxes->yes_no_answers = {true};
    w.rename(true);
    platform::fault_injection::set_hook({});
    ASSERT_TRUE(w.last_log_file);
    EXPECT_GT(w.last_log_file->string().size(), 200u);

    // Every file in use while undo runs: the undo box names all 250.
    platform::fault_injection::set_hook([](platform::fault_injection::Step s, const fs::path&) {
      return s == platform::fault_injection::Step::move ? EBUSY : 0;
    });
    boxes->yes_no_answers = {true};
    w.undo();
    platform::fault_injection::set_hook({});
    EXPECT_EQ(w._chip_style, "warning");

    ASSERT_EQ(boxes->seen.size(), 2u);
    for (const auto& b : boxes->seen) {
      SCOPED_TRACE(b.message.substr(0, 200));
      EXPECT_TRUE(b.long_box);
      EXPECT_LT(b.shown_fraction, 1.0);  // the names scroll
      // One line per file, every one of them listed.
      EXPECT_EQ(std::count(b.message.begin(), b.message.end(), '(') -
                    std::count(b.message.begin(), b.message.end(), ')'),
                0);
      EXPECT_NE(b.message.find("(antes escaneo 0 "), std::string::npos);
      EXPECT_NE(b.message.find("(antes escaneo 249 "), std::string::npos);
      boxtest::expect_on_screen(b, 1366, 768);
    }
    EXPECT_TRUE(boxes->seen[1].message.starts_with("Revertidos: 0\nErrores: 250\n\n")) << boxes->seen[1].message;

    // Free again: one more undo brings every renamed file back.
    boxes->yes_no_answers = {true};
    w.undo();
    EXPECT_EQ(boxes->seen.back().message, "Revertidos: 250\nErrores: 0");
    EXPECT_EQ(w._chip_style, "success");
    int back = 0;
    for (const auto& e : fs::directory_iterator(docs.path()))
      back += e.path().filename().string().starts_with("escaneo ");
    EXPECT_EQ(back, 300);
    tk::set_prompts(f.prompts);
  }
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
