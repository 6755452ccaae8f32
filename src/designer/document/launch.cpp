// The designer's two ways in: from the main window (same process, same
// thread, inside a Tk button command) and stand-alone for a project file.
#include "designer/launch.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>
#include <clocale>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "designer/document/splash.h"
#include "designer/document/temp_copies.h"
#include "designer/window/dialogs.h"
#include "designer/window/generador_window.h"

namespace designer {

namespace {

namespace fs = std::filesystem;

std::function<void()>& hook() {
  static std::function<void()> h;
  return h;
}

std::vector<std::string> argumentos_proceso() {
  std::vector<std::string> args;
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) args.push_back("varlinde");
  return args;
}

std::string ruta_absoluta(const std::string& ruta) {
  std::string s = ruta;
  if (s == "~" || s.rfind("~/", 0) == 0) {
    if (const char* home = std::getenv("HOME"); home && *home) s = std::string(home) + s.substr(1);
  }
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(s), ec);
  if (ec) abs = fs::path(s);
  return abs.lexically_normal().string();
}

QString texto_error(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return QString::fromUtf8(ex.what());
  } catch (...) {
  }
  return "error desconocido";
}

// One run's objects; they live for one call of ejecutar_generador.
struct Ejecucion {
  std::unique_ptr<GeneradorWindow> ventana;
  QPointer<ZRSplashCarga> splash;  // deletes itself when it closes
  std::string ruta;
};

void cargar_proyecto_inicial(Ejecucion& run) {
  // The splash stays on top of everything: a message of the opening would
  // hide behind it, so it goes first.
  auto cerrar_splash = [&run] {
    if (run.splash) run.splash->cerrar();
  };
  try {
    if (run.ventana) run.ventana->abrir_proyecto(QString::fromStdString(run.ruta), cerrar_splash);
  } catch (...) {
    cerrar_splash();
    dialogs().critical(run.ventana.get(), "Error",
                       "No se pudo abrir el proyecto:\n" + texto_error(std::current_exception()));
  }
  try {
    if (run.ventana) run.ventana->tabs->setCurrentIndex(1);
  } catch (...) {
  }
  cerrar_splash();
}

void iniciar_generador_directo(Ejecucion& run) {
  try {
    run.ventana = std::make_unique<GeneradorWindow>();
    run.ventana->showMaximized();
  } catch (...) {
    const QString why = texto_error(std::current_exception());
    run.ventana.reset();
    if (run.splash) run.splash->cerrar();
    dialogs().critical(nullptr, "Error", "No se pudo abrir el diseñador:\n" + why);
    return;
  }
  run.ruta = ruta_absoluta(run.ruta);
  QTimer::singleShot(120, run.ventana.get(), [&run] { cargar_proyecto_inicial(run); });
}

}  // namespace

void set_startup_hook(std::function<void()> h) { hook() = std::move(h); }

bool ejecutar_generador(const std::string& project_path) {
  // One application object at a time: a run inside another would abort.
  if (QCoreApplication::instance()) return false;
  std::vector<std::string> args = argumentos_proceso();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());

  // The application object sets the process's C locale from the environment;
  // the main window around it (and its number parsing) must not see that.
  const char* locale_now = std::setlocale(LC_ALL, nullptr);
  const std::string locale_before = locale_now ? locale_now : "C";
  const char* numeric_now = std::setlocale(LC_NUMERIC, nullptr);
  const std::string numeric_before = numeric_now ? numeric_now : "C";
  struct RestoreLocale {
    const std::string& all;
    ~RestoreLocale() { std::setlocale(LC_ALL, all.c_str()); }
  } restore{locale_before};  // runs after the application object is gone

  QApplication app(argc, argv.data());
  std::setlocale(LC_NUMERIC, numeric_before.c_str());
  QApplication::setStyle("Fusion");
  // Qt's own dialogs and buttons in Spanish, whatever the environment says.
  usar_espanol_en_qt(app);
  // Copies a designer that ended without closing left behind.
  limpiar_copias_huerfanas();
  bool ok = true;
  {
    Ejecucion run;
    run.ruta = project_path;
    try {
      if (!project_path.empty()) {
        run.splash = new ZRSplashCarga();
        run.splash->mostrar_archivo(QString::fromStdString(project_path));
        if (QScreen* s = QGuiApplication::primaryScreen())
          run.splash->move(s->availableGeometry().center() - run.splash->rect().center());
        run.splash->show();
        QApplication::processEvents();
        QTimer::singleShot(3000, Qt::PreciseTimer, &app, [&run] { iniciar_generador_directo(run); });
      } else {
        run.ventana = std::make_unique<GeneradorWindow>();
        run.ventana->showMaximized();
      }
    } catch (...) {
      dialogs().critical(nullptr, "Error", "No se pudo abrir el diseñador:\n" + texto_error(std::current_exception()));
      ok = false;
    }
    if (ok) {
      if (hook()) hook()();
      QApplication::exec();
    }
    run.ventana.reset();
    if (run.splash) delete run.splash.data();
  }
  return ok;
}

bool abrir_zr_por_asociacion(const std::string& path) {
  ejecutar_generador(ruta_absoluta(path));
  return true;
}

}  // namespace designer
