// The sidebar's security, support, about and template commands, and the
// password check the splash screen hands over to.
#include <exception>

#include "main_window/main_window.h"
#include "shell/security_dialogs.h"
#include "shell/support_dialog.h"
#include "shell/template.h"
#include "shell/text.h"
#include "shell/tr.h"
#include "tk/prompts.h"

// Connects the window's commands to the shell's dialogs, passing the interpreter and the root
// window; saving the template is the one command that reports its own result.
void REZoreRavuzur::check_security_password() { shell::check_security_password(app, root, APP_NAME); }

void REZoreRavuzur::open_security_dialog() { shell::open_security_dialog(app, root, APP_NAME); }

// The dialog object is a temporary, destroyed at the end of this statement, so nothing that must
// last longer can live in it.
void REZoreRavuzur::open_support_dialog() { (void)shell::SupportDialog{app, root, APP_NAME}; }

void REZoreRavuzur::open_about_dialog() { (void)shell::AboutDialog{app, root}; }

// A failed write ends in an error message, not in an exception for the caller.
void REZoreRavuzur::download_template() {
  try {
    const fs::path path = shell::write_template_to_downloads(shell::home_dir());
    tk::prompts().info(shell::tr("done_title"), shell::tr("template_saved", {{"path", path.string()}}), root);
  } catch (const std::exception& e) {
    tk::prompts().error(shell::tr("err_title"), e.what(), root);
  }
}
