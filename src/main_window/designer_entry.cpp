// "Gestor de archivos": the designer runs in this thread until its window
// closes; Tk handles no events meanwhile and picks up where it left off.
#include "designer/launch.h"
#include "main_window/main_window.h"

void REZoreRavuzur::open_certgen_dialog() {
  designer::ejecutar_generador();
  // Clicks and keys that reached the frozen main window must not run now
  // (a second designer, a send, the close box); its redraws still happen.
  app.discard_input_events();
}
