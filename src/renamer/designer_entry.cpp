// "Gestor de archivos": the designer runs in this thread until its window
// closes; Tk handles no events meanwhile and picks up where it left off.
#include "designer/launch.h"
#include "renamer/main_window.h"

void REZoreRavuzur::open_certgen_dialog() { designer::ejecutar_generador(); }
