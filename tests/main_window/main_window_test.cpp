/*
 * Builds the main window on a display of a chosen size and compares its widgets, read back through
 * Tcl calls, and its own fields with fixed expected values. Each MainWindow test makes its own
 * Window, so no state passes from one to the next; the two layout tests share check_layout and
 * differ in size and compact flag. The ring test needs no window: it samples the pixels that
 * draw_ring_rgba returns.
 */
#include <gtest/gtest.h>

#include "main_window/progress_ring.h"
#include "main_window/window_fixture.h"

namespace fs = std::filesystem;

namespace {

struct Window : MainWindowFixture {
  // Tk lays widgets out when it handles its pending events. Without this update, winfo width could
  // still report 1 instead of the real width.
  Window(int width, int height) : MainWindowFixture(width, height) { in.update(); }
  std::string text(const std::string& widget) { return in.call({widget, "cget", "-text"}); }
};

// Compared by position with the packed widgets, so a button that is moved, added or renamed must
// be changed here too.
const std::vector<std::string> kButtons = {
    "Descargar plantilla", "Seleccionar archivos", "Importar datos", "Configurar correo", "Vista previa",
    "Renombrar",           "Deshacer",             "Reiniciar",      "Enviar correos",    "Pausar",
    "Cancelar",            "Reporte",              "Gestor de archivos", "Seguridad",     "Soporte",
    "Acerca de"};

// Returns void because ASSERT_* leaves the function with a plain return; a failure there ends this
// helper, not the test that called it.
void check_layout(Window& win, bool compact, const std::string& shot) {
  auto& in = win.in;
  auto& w = *win.w;
  EXPECT_EQ(w._compact_ui, compact);
  EXPECT_EQ(in.call({"wm", "title", "."}), " ");
  // The sidebar holds the heading, the 16 buttons in order and the ring.
  auto slaves = in.split_list(in.call({"pack", "slaves", w.sidebar}));
  // Fatal, because the checks below index as far as slaves[17].
  ASSERT_EQ(slaves.size(), 18u);
  EXPECT_EQ(in.call({slaves[0], "cget", "-text"}), "MENÚ");
  // The heading takes slaves[0], so label i sits at i + 1: the last one, kButtons[15], is compared
  // with slaves[16].
  for (size_t i = 0; i < kButtons.size(); ++i) {
    EXPECT_EQ(in.call({slaves[i + 1], "cget", "-text"}), kButtons[i]) << i;
    EXPECT_EQ(in.call({slaves[i + 1], "cget", "-style"}), "Sidebar.TButton");
  }
  EXPECT_EQ(slaves[17], w.mail_canvas);
  EXPECT_EQ(win.chip(), "Listo · Archivos: 0 · Registros: 0");
  EXPECT_EQ(w._chip_style, "light");
  for (const char* col : {"COL1", "COL2", "COL3", "COL4", "COL5"})
    EXPECT_EQ(w._tree_heading_text(w.participants_tree, col), "Esperando datos...");
  EXPECT_EQ(w._tree_heading_text(w.participants_tree, "MAIL"), "📧");
  EXPECT_EQ(w._tree_heading_text(w.tree, "old"), "Archivo actual");
  EXPECT_EQ(w._tree_heading_text(w.tree, "new"), "Nuevo nombre");
  EXPECT_EQ(w._tree_heading_text(w.tree, "status"), "Estado");
  EXPECT_EQ(win.text(w.participants_box), "Lectura de datos");
  EXPECT_EQ(win.text(w._ui["preview_box"]), "Vista previa");
  EXPECT_EQ(in.call({w.mail_canvas, "itemcget", w.mail_circle_text, "-text"}), "0%");
  EXPECT_EQ(in.call({w.mail_canvas, "cget", "-width"}), compact ? "120" : "160");
  // Asks for the laid out width of the frame around the sidebar canvas, whereas the cget check
  // above reads a configured option.
  EXPECT_EQ(in.call({"winfo", "width", in.call({"winfo", "parent", w.sidebar_canvas})}), compact ? "190" : "210");
  EXPECT_EQ(in.call({"image", "width", w.logo_tk}), compact ? "72" : "100");
  // The hidden origin rows never show.
  EXPECT_EQ(in.call({"winfo", "ismapped", w._ui["btn_pick_folder"]}), "0");
  EXPECT_EQ(in.call({"ttk::style", "theme", "use"}), "yeti");
  // Draws what is still pending, so that the screenshot shows the finished window.
  in.update();
  testsupport::screenshot(shot);
}

}  // namespace

TEST(MainWindow, NormalLayoutAt1920x1080) {
  Window win(1920, 1080);
  check_layout(win, false, "main_window_1920x1080.png");
}

TEST(MainWindow, CompactLayoutAt1366x768) {
  Window win(1366, 768);
  check_layout(win, true, "main_window_1366x768.png");
}

TEST(MainWindow, CountsOnlyPdfFilesDirectlyInTheFolder) {
  Window win(1920, 1080);
  testsupport::TempDir d;
  // Two of these count: the extension is matched whatever its case, and "c.txt" is left out. The
  // directory "d.pdf" made next has the right name but is not a file.
  for (const char* f : {"a.pdf", "b.PDF", "c.txt"}) testsupport::write_file(d / f, "x");
  fs::create_directory(d / "d.pdf");
  win.w->folder = d.path();
  // The text comes from the key "status_ready", which gives "Listo"; the first argument is empty
  // here. Setting the folder alone is not enough for the test: the chip is read after set_status
  // has built it again.
  win.w->set_status("", "secondary", "status_ready");
  EXPECT_EQ(win.chip(), "Listo · Archivos: 2 · Registros: 0");
  // A folder that does not exist counts as 0 files and raises no error.
  win.w->folder = d / "gone";
  win.w->set_status("Hecho", "success");
  EXPECT_EQ(win.chip(), "Hecho · Archivos: 0 · Registros: 0");
}

TEST(MainWindow, ChipLevels) {
  Window win(1920, 1080);
  // Six levels end in four styles: info, secondary and primary all give "light". The text is white
  // on success and danger, black on the rest.
  struct Case {
    const char* level;
    const char* style;
    const char* fg;
  } cases[] = {{"info", "light", "black"},     {"secondary", "light", "black"}, {"success", "success", "white"},
               {"warning", "warning", "black"}, {"danger", "danger", "white"},   {"primary", "light", "black"}};
  for (const auto& c : cases) {
    win.w->set_status("x", c.level);
    EXPECT_EQ(win.w->_chip_style, c.style) << c.level;
    EXPECT_EQ(win.in.call({win.w->status_chip, "cget", "-foreground"}), c.fg) << c.level;
  }
  // With a key, the plain text is dropped and the pairs fill the message: ok=4 and err=1 give "OK:
  // 4 · Errores: 1", followed by the usual counters.
  win.w->set_status("ignorado", "success", "status_renamed_line", {{"ok", "4"}, {"err", "1"}});
  EXPECT_EQ(win.chip(), "Renombrado · OK: 4 · Errores: 1 · Archivos: 0 · Registros: 0");
}

TEST(MainWindow, ResetAndActionStates) {
  Window win(1920, 1080);
  auto& w = *win.w;
  auto& in = win.in;
  testsupport::TempDir d;
  // Every field checked as cleared below first gets a value, or the check would pass without
  // reset_app doing anything.
  w.folder = d.path();
  w.excel = d / "x.xlsx";
  w.selected_smart_files = {d / "a.pdf"};
  w.preview_rows.push_back({d / "a.pdf", d / "b.pdf", "ready"});
  w.last_log_file = d / "log.json";
  in.set_var(w.smart_mode_var, "1");
  w._renaming_mode = "basic";
  in.set_var(w.smart_column_var, "NOMBRE");
  w._selected_excel_sheet = "Hoja2";
  w._mail_excel_sheet_name = "Hoja2";
  w.name_col = "NOMBRE";
  w.email_col = "CORREO";
  in.call({w.tree, "insert", "", "end", "-values", in.make_list({"a", "b", "c"})});
  // Copies the handles, not the events behind them, so the events of the run being left can still
  // be examined after reset_app puts new ones in the window.
  auto old_events = w._mail_events;
  const int run = w._mail_run_id;

  w.reset_app();
  EXPECT_FALSE(w.folder);
  EXPECT_FALSE(w.excel);
  EXPECT_TRUE(w.selected_smart_files.empty());
  EXPECT_TRUE(w.preview_rows.empty());
  EXPECT_FALSE(w.last_log_file);
  EXPECT_EQ(in.get_var(w.smart_mode_var), "0");
  EXPECT_EQ(w._renaming_mode, "smart");
  EXPECT_EQ(in.get_var(w.smart_column_var), "");
  EXPECT_EQ(w._selected_excel_sheet, "");
  EXPECT_EQ(w._mail_excel_sheet_name, "");
  EXPECT_EQ(in.call({w.tree, "children", ""}), "");
  EXPECT_EQ(win.chip(), "Listo · Archivos: 0 · Registros: 0");
  // The detected columns stay.
  EXPECT_EQ(w.name_col, "NOMBRE");
  EXPECT_EQ(w.email_col, "CORREO");
  // The run being left stays cancelled; the next run has events of its own.
  EXPECT_EQ(w._mail_run_id, run + 1);
  EXPECT_TRUE(old_events.cancel->is_set());
  // A set pause event means "go on". Setting it along with cancel releases a worker that waits in
  // a pause, which can then see the cancellation.
  EXPECT_TRUE(old_events.pause->is_set());
  EXPECT_NE(w._mail_events.cancel, old_events.cancel);
  // New events start neither cancelled nor paused, hence cancel clear and pause set.
  EXPECT_FALSE(w._mail_cancel_event().is_set());
  EXPECT_TRUE(w._mail_pause_event().is_set());
  EXPECT_EQ(win.text(w.btn_pause), "Pausar");

  w._set_actions_enabled(false);
  for (const auto& b : {w.btn_preview, w.btn_rename, w.btn_undo, w.btn_reset, w.btn_template, w.btn_email,
                        w.btn_send, w.Reporte})
    EXPECT_EQ(in.call({b, "cget", "-state"}), "disabled") << b;
  // Pause and cancel are outside the group that is switched off, so a run can still be controlled
  // while the other actions are disabled.
  EXPECT_EQ(in.call({w.btn_pause, "cget", "-state"}), "normal");
  EXPECT_EQ(in.call({w.btn_cancel, "cget", "-state"}), "normal");
  w._set_actions_enabled(true);
  EXPECT_EQ(in.call({w.Reporte, "cget", "-state"}), "normal");
}

TEST(MainWindow, RingImageFreesThePreviousPhoto) {
  Window win(1920, 1080);
  auto& w = *win.w;
  // A copy, since the field gets another image name on the next progress step.
  std::string first = w._progress_img;
  w._mail_progress_set(45);
  EXPECT_NE(w._progress_img, first);
  // lsearch gives -1 when the name is not in the list. Tk keeps a named photo until it is deleted,
  // so without that each progress step would leave one more image in memory.
  EXPECT_EQ(win.in.call({"lsearch", "-exact", win.in.call({"image", "names"}), first}), "-1");
  EXPECT_EQ(win.in.call({w.mail_canvas, "itemcget", w.mail_circle_text, "-text"}), "45%");
}

// Ring pixels at 12, 3, 6 and 9 o'clock, in the middle of the stroke.
TEST(ProgressRing, ArcGrowsClockwiseFromTwelve) {
  // The two canvas widths of the normal and compact layouts, one on each side of the 145 threshold
  // used below.
  for (int size : {160, 120}) {
    const double thickness = size >= 145 ? 18 : 15;
    const double r_outer = size >= 145 ? 78 : 56.5;
    // Middle of the stroke: for 160, r = 78 - 9 = 69 and c = 80, so 3 o'clock is read at (149,
    // 80). For 120, r = 56.5 - 7.5 = 49 and c = 60, which gives (109, 60).
    const double r = r_outer - thickness / 2, c = size / 2.0;
    auto pixel = [&](const std::vector<std::uint8_t>& px, double x, double y) {
      int xi = static_cast<int>(x), yi = static_cast<int>(y);
      // Rows follow each other from the top, four bytes per pixel in the order red, green, blue,
      // alpha.
      const std::uint8_t* p = &px[(static_cast<size_t>(yi) * size + xi) * 4];
      return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    // Ranges instead of exact colours leave room for smoothing. Green needs red below 60 and grey
    // needs it above 180, so no pixel passes as both.
    auto green = [](std::array<int, 4> p) { return p[3] > 200 && p[1] > 200 && p[0] < 60; };
    auto grey = [](std::array<int, 4> p) { return p[3] > 200 && p[0] > 180 && p[0] < 215 && p[2] > 200; };
    // The bottom sample lies 3 pixels left of centre, just past 6 o'clock on the clockwise path,
    // so an arc of 50 does not reach it. 130 must draw the same full ring as 100.
    struct Case {
      double pct;
      bool top, right, bottom, left;
    } cases[] = {{0, false, false, false, false}, {50, true, true, false, false}, {100, true, true, true, true},
                 {130, true, true, true, true}};
    for (const auto& k : cases) {
      auto px = mail::draw_ring_rgba(size, k.pct);
      ASSERT_EQ(px.size(), static_cast<size_t>(size) * size * 4);
      // 12 o'clock just right of the top, so the start edge does not blur it.
      auto top = pixel(px, c + 3, c - r), right = pixel(px, c + r, c), bottom = pixel(px, c - 3, c + r),
           left = pixel(px, c - r, c);
      EXPECT_EQ(green(top), k.top) << size << " " << k.pct;
      EXPECT_EQ(green(right), k.right) << size << " " << k.pct;
      EXPECT_EQ(green(bottom), k.bottom) << size << " " << k.pct;
      EXPECT_EQ(green(left), k.left) << size << " " << k.pct;
      // 9 o'clock is the last point the arc reaches, so below a full ring it must show the grey
      // track and not a gap.
      if (!k.left) {
        EXPECT_TRUE(grey(left)) << size << " " << k.pct;
      }
      EXPECT_EQ(pixel(px, c, c)[3], 0);   // centre transparent
      EXPECT_EQ(pixel(px, 0, 0)[3], 0);   // corner transparent
      // Still inside the image for both sizes: the row is 80 - 78 - 2 = 0 for 160, and 60 - 56.5 -
      // 2 = 1.5, cut to 1, for 120.
      EXPECT_LT(pixel(px, c, c - r_outer - 2)[3], 24);  // outside the ring: at most a faint filter edge
    }
  }
}
