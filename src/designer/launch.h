#pragma once
// The designer's entry points as plain C++ (no Qt types), so the Tk side can
// call them without including Qt headers.
#include <functional>
#include <string>

namespace designer {

// Runs the designer in this process and thread: a QApplication (style "Fusion")
// for this opening, a new window shown maximised, its event loop until the
// window closes. With a project path (the stand-alone start) the loading splash
// comes first and the window follows 3 s later. Returns true once the window
// closed; false when the designer could not be opened (reported to the user)
// or another Qt application object is alive.
bool ejecutar_generador(const std::string& project_path = "");

// The stand-alone start for a project file named on the command line: the
// path ("~" expanded, absolute, normalised) goes to ejecutar_generador.
bool abrir_zr_por_asociacion(const std::string& path);

// Runs once the application object of each later run exists, just before its
// event loop starts (tests drive the designer from here). Empty: none.
void set_startup_hook(std::function<void()> hook);

}  // namespace designer
