// Entry point: the designer alone for a project file named on the command
// line, otherwise the themed Tk root and the main window.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "designer/launch.h"
#include "main_window/main_window.h"
#include "shell/splash.h"
#include "shell/window_fit.h"
#include "tk/prompts.h"
#include "tk/tk.h"
#include "tk/ui_font.h"

namespace {

// The one main window, kept for the root window's life (`_varlinde_main_window`).
std::unique_ptr<REZoreRavuzur> g_main_window;

void iniciar_programa(tk::Interp& app) {
  try {
    g_main_window = std::make_unique<REZoreRavuzur>(app);
  } catch (const std::exception& e) {
    // A half-built window must not stay usable.
    tk::prompts().error("Error", std::string("No se pudo iniciar la ventana principal:\n") + e.what());
    app.try_call({"destroy", "."});
  }
}

}  // namespace

int main(int argc, char** argv) {
  // "Segoe UI" stands for a free font of close metrics in both toolkits.
  tk::map_ui_font();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto project = shell::find_project_argument(args)) {
    designer::abrir_zr_por_asociacion(project->string());
    std::fflush(nullptr);
    std::_Exit(0);
  }
  std::unique_ptr<tk::Interp> app;
  try {
    app = std::make_unique<tk::Interp>(true);
    tk::apply_yeti_theme(*app);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  shell::_configurar_ventana_principal(*app, ".");
  std::unique_ptr<shell::SplashScreen> splash;
  try {
    splash = std::make_unique<shell::SplashScreen>(*app, ".", []() -> std::function<void()> {
      if (!g_main_window) return {};
      return [] { g_main_window->check_security_password(); };
    });
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  app->after(100, [&] { iniciar_programa(*app); });
  app->mainloop();
  // A sending run's worker may still be inside an SMTP exchange: end the
  // process without waiting for it or running destructors under it.
  std::fflush(nullptr);
  std::_Exit(0);
}
