// The sidebar's "Configurar correo".
#include <exception>

#include "mail/smtp_dialog.h"
#include "main_window/main_window.h"
#include "shell/tr.h"
#include "tk/prompts.h"

void REZoreRavuzur::open_smtp_dialog() {
  try {
    mail::SMTPDialog dialog(app, root, [this] { return get_lang(); }, APP_NAME);
    // Returns once the dialog window is gone; events keep flowing meanwhile.
    app.try_call({"tkwait", "window", dialog.top});
  } catch (const std::exception& e) {
    tk::prompts().error(shell::tr("err_title"), std::string("No se pudo abrir la configuración de correo:\n") + e.what(),
                        root);
  }
}
