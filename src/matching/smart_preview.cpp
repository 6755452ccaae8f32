// Renaming by content. Text extraction and matching are not built yet, so the
// content mode says so instead of producing a plan.
#include "renamer/main_window.h"
#include "shell/tr.h"
#include "tk/prompts.h"

void REZoreRavuzur::_smart_preview() {
  tk::prompts().warning(shell::tr("warn_title"),
                        "Todavía no se puede preparar un plan por contenido de los archivos.\n\n"
                        "Elige «Renombramiento básico» en las opciones de «Renombrar» para renombrar por posición.",
                        root);
}

std::vector<fs::path> REZoreRavuzur::list_smart_files() { return {}; }

std::optional<fs::path> REZoreRavuzur::_smart_save_report() { return std::nullopt; }
