// The designer's launch: twice from a live Tk main window in one process, and
// the stand-alone start behind its loading splash. Both need a real X display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <clocale>
#include <set>

#include "designer/document/splash.h"
#include "designer/launch.h"
#include "designer/window/dialogs.h"
#include "designer/window/generador_window.h"
#include "qt_env.h"
#include "support/support.h"
#include "tk/tk.h"

using designer::GeneradorWindow;
using designer::ZRSplashCarga;
namespace fs = std::filesystem;

namespace {

// Returns the first visible top-level widget of type W, or null while there is none. Hidden ones
// are skipped, so a window that has been built but not shown does not count.
template <class W>
W* top_level() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<W*>(w); t && t->isVisible()) return t;
  return nullptr;
}

// Ties the hook to a scope. The lambdas refer to locals of the test, so the hook is removed in the
// destructor, also when a failed assertion leaves the test early.
struct Hook {
  explicit Hook(std::function<void()> h) { designer::set_startup_hook(std::move(h)); }
  ~Hook() { designer::set_startup_hook(nullptr); }
};

}  // namespace

TEST(DesignerLaunch, TwiceFromTheTkMainWindowInOneProcess) {
  // Declared first so that the display outlives the Tk interpreter and the Qt windows that use it.
  testsupport::Xvfb x(1920, 1080);
  // With this variable set, Qt would use the named platform plugin instead of choosing one for the
  // real display.
  unsetenv("QT_QPA_PLATFORM");
  tk::Interp in(true);
  in.call({"wm", "title", ".", "principal"});
  in.call({"ttk::label", ".l", "-text", "principal"});
  in.call({"pack", ".l"});
  in.update();
  // A null argument only queries the locale. The returned text may be overwritten by a later call,
  // hence the copy into a string.
  const std::string locale_before = std::setlocale(LC_ALL, nullptr);
  const std::string numeric_before = std::setlocale(LC_NUMERIC, nullptr);

  struct Seen {
    QCoreApplication* app = nullptr;
    bool window = false, maximised = false, archivo = false, fresh = false;
    std::string numeric;
  };
  std::vector<Seen> runs;
  Hook hook([&] {
    runs.emplace_back();
    runs.back().app = QCoreApplication::instance();
    runs.back().numeric = std::setlocale(LC_NUMERIC, nullptr);
    // Polls until the window is on screen, records what it looks like,
    // leaves a mark of this run on it, and closes it.
    auto* poll = new QTimer(qApp);
    // The timer belongs to the application of this run and goes away with it. runs is captured by
    // reference, and its last element is the entry the hook has just added.
    QObject::connect(poll, &QTimer::timeout, [&runs, poll] {
      GeneradorWindow* w = top_level<GeneradorWindow>();
      if (!w) return;
      // Stopped first, so the window is recorded and marked once.
      poll->stop();
      Seen& s = runs.back();
      s.window = true;
      s.maximised = w->isMaximized();
      s.archivo = w->tabs->currentIndex() == 0;
      s.fresh = w->slider_zoom->value() == 100 && !w->cuadricula_visible && w->scene->items().size() == 1;
      // Zoom and grid are moved away from the values that fresh expects. If the second launch
      // reused anything of this window, its own check would fail.
      w->slider_zoom->setValue(150);
      w->btn_mostrar_cuadricula->click();
      // Closing happens from a later event, not inside this callback. With w as context, the call
      // is dropped if the window is already gone.
      QTimer::singleShot(100, w, [w] { w->close(); });
    });
    poll->start(50);
  });

  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(designer::ejecutar_generador());
    // Qt allows one application object at a time, so the first must be gone before the second
    // launch can create its own.
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    // The C locale the main window parses numbers with is left as it was.
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), locale_before);
    // The Tk main window carries on: it exists, answers and runs its timers.
    EXPECT_EQ(in.call({"winfo", "exists", "."}), "1");
    EXPECT_EQ(in.call({".l", "cget", "-text"}), "principal");
    bool ran = false;
    in.after(10, [&] { ran = true; });
    // The timer fires only if Tk events are still processed after Qt has shut down; the wait gives
    // up after 3000 ms.
    EXPECT_TRUE(in.process_until([&] { return ran; }, 3000));
  }
  // Also shows that each launch called the hook exactly once.
  ASSERT_EQ(runs.size(), 2u);
  for (const auto& s : runs) {
    EXPECT_TRUE(s.window);
    EXPECT_TRUE(s.maximised);
    EXPECT_TRUE(s.archivo);
    EXPECT_TRUE(s.fresh);  // nothing of the first run remains
    // Read while the Qt application was alive: its start must not change how the shared process
    // parses and prints numbers.
    EXPECT_EQ(s.numeric, numeric_before);
  }
}

TEST(DesignerLaunch, StandAloneShowsTheSplashThenTheWindow) {
  testsupport::Xvfb x(1920, 1080);
  testsupport::TempHome home;
  unsetenv("QT_QPA_PLATFORM");
  fs::create_directories(home.path() / "Cursos");
  // Not a usable project: the opening reports it and the window stays.
  testsupport::write_file(home.path() / "Cursos" / "curso.zr", "{}");
  // The error dialog is recorded here instead of opening a modal window that would wait for a
  // click.
  auto dialogs = std::make_shared<designer::ScriptedDialogs>();
  designer::set_dialogs(dialogs);

  // -1 means not seen yet. The poll uses it to record each moment once.
  struct Timeline {
    qint64 window_at = -1, splash_gone_at = -1;
    bool splash_first = false, splash_over_window = false, herramientas = false, maximised = false;
    QString file_name;
    std::set<QString> glyphs;
  } t;
  QElapsedTimer clock;
  Hook hook([&] {
    // Times count from the hook, not from the start of the test.
    clock.start();
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [&t, &clock, poll] {
      ZRSplashCarga* splash = top_level<ZRSplashCarga>();
      GeneradorWindow* w = top_level<GeneradorWindow>();
      if (splash) {
        t.glyphs.insert(splash->indicador->text());
        t.file_name = splash->nombre->text();
        // Counts only before the first sight of the main window, so a splash that appeared
        // together with it or later would leave this false.
        if (!w && t.window_at < 0) t.splash_first = true;
      }
      if (w && t.window_at < 0) {
        t.window_at = clock.elapsed();
        t.splash_over_window = splash != nullptr;
        t.maximised = w->isMaximized();
      }
      // The window is closed only after the splash has gone, so the whole handover is observed
      // before the launch returns.
      if (w && !splash && t.splash_gone_at < 0) {
        t.splash_gone_at = clock.elapsed();
        t.herramientas = w->tabs->currentIndex() == 1;
        poll->stop();
        w->close();
      }
    });
    // Polling every 10 ms is much finer than the 90 ms spinner step, so no glyph should slip by
    // between two looks.
    poll->start(10);
  });

  // The path has a tilde and a detour through the parent folder, while the splash must show just
  // the file name.
  EXPECT_TRUE(designer::abrir_zr_por_asociacion("~/Cursos/../Cursos/curso.zr"));
  EXPECT_TRUE(t.splash_first);
  EXPECT_EQ(t.file_name, "curso.zr");
  EXPECT_EQ(t.glyphs, (std::set<QString>{"◐", "◓", "◑", "◒"}));  // the spinner turned
  // Polling can notice the window late but not early, so a lower bound does not depend on the
  // speed of the machine.
  EXPECT_GE(t.window_at, 2990);
  EXPECT_TRUE(t.splash_over_window);
  EXPECT_TRUE(t.maximised);
  EXPECT_GT(t.splash_gone_at, t.window_at);
  EXPECT_TRUE(t.herramientas);
  // Checked before last() is used, and it also rules out a second report of the same failure.
  ASSERT_EQ(dialogs->count("critical"), 1u);
  EXPECT_TRUE(dialogs->last("critical")->text.startsWith("No se pudo abrir el proyecto:\n"));
  designer::set_dialogs(nullptr);
}

TEST(DesignerLaunch, SplashSpinnerAndFileName) {
  designertest::QtApp app;
  ZRSplashCarga splash;
  EXPECT_EQ(splash.size(), QSize(360, 210));
  EXPECT_TRUE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(splash._timer->interval(), 90);
  EXPECT_TRUE(splash._timer->isActive());
  EXPECT_EQ(splash.indicador->text(), "◐");
  QStringList seen;
  // The steps are called by hand and no event loop runs in between, so the active timer cannot add
  // its own. The first call shows the starting glyph again, and the fifth wraps round to it.
  for (int i = 0; i < 6; ++i) {
    splash._animar();
    seen << splash.indicador->text();
  }
  EXPECT_EQ(seen, (QStringList{"◐", "◓", "◑", "◒", "◐", "◓"}));
  EXPECT_TRUE(splash.nombre->text().isEmpty());
  splash.mostrar_archivo("/home/ana/Cursos/un nombre de curso bastante largo.zr");
  EXPECT_EQ(splash.nombre->text(), "un nombre de curso bastante largo.zr");
  // The label wraps because a long name may not fit on one line of the 360-pixel splash.
  EXPECT_TRUE(splash.nombre->wordWrap());
}
