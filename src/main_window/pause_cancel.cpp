// Pause, resume and cancel of a sending run: they act on the worker only
// through the run's two events, between recipients.
#include "main_window/main_window.h"
#include "shell/tr.h"

void REZoreRavuzur::toggle_pause_emails() {
  if (!_mail_sending) return;
  _mail_paused = !_mail_paused;
  if (_mail_paused) {
    _mail_pause_event().clear();
    app.try_call({btn_pause, "configure", "-text", shell::tr("btn_resume")});
  } else {
    _mail_pause_event().set();
    app.try_call({btn_pause, "configure", "-text", shell::tr("btn_pause")});
  }
}

void REZoreRavuzur::cancel_emails() {
  if (!_mail_sending) return;
  // Cancel first: a worker released from its pause must find the request.
  _mail_cancel_event().set();
  _mail_pause_event().set();
}
