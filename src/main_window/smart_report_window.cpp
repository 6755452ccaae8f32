// The content report of the window: where it goes and what is kept of it.
#include <iostream>

#include "main_window/main_window.h"
#include "matching/smart_report.h"
#include "shell/text.h"
#include "shell/tr.h"

std::optional<fs::path> REZoreRavuzur::_smart_save_report() {
  if (smart_report_rows.empty()) return std::nullopt;
  std::string error;
  fs::path path;
  if (!folder || folder->empty()) {
    error = "no hay una carpeta de trabajo";
  } else {
    path = *folder / shell::tr("smart_report_filename", {{"stamp", shell::local_timestamp("%Y%m%d_%H%M%S")}});
    error = matching::write_smart_report(path, smart_report_rows);
  }
  if (!error.empty()) {
    std::cout << "ERROR GUARDANDO REPORTE INTELIGENTE: " << error << std::endl;
    return std::nullopt;
  }
  smart_report_file = path;
  return path;
}
