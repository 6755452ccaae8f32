// The window side of a sending run: the queue drained every 50 ms, the
// recipients' states on the report rows and the participants table, and the
// end of the run.
#include <algorithm>

#include "mail/mail_status.h"
#include "mail/report_store.h"
#include "main_window/main_window.h"
#include "shell/text.h"
#include "shell/tr.h"
#include "tk/prompts.h"

void REZoreRavuzur::_poll_mail_queue() {
  _mail_poll_job.clear();
  mail::MailQueueMessage m;
  while (_mail_q.try_get(m)) {
    // Messages of a run the window has given up (reset, newer run) never
    // reach the table; a run left by a reset still completes its report.
    if (m.run != _mail_run_id) {
      mail::apply_to_reset_run(_mail_reset_runs, m);
      continue;
    }
    switch (m.kind) {
      case mail::MailQueueMessage::Kind::progress:
        _mail_progress_set(m.percent);
        break;
      case mail::MailQueueMessage::Kind::row:
        _apply_mail_row(m);
        break;
      case mail::MailQueueMessage::Kind::done:
        _finish_mail_run(m);
        break;
    }
  }
  if (_mail_sending || !_mail_reset_runs.empty()) _mail_poll_job = app.after(50, [this] { _poll_mail_queue(); });
}

void REZoreRavuzur::_apply_mail_row(const mail::MailQueueMessage& m) {
  if (m.index >= 0 && static_cast<size_t>(m.index) < _mail_report.size()) {
    _mail_report[m.index].status = m.status;
    _mail_report[m.index].error = m.error;
  }
  try {
    if (m.index < 0 || static_cast<size_t>(m.index) >= _mail_send_list.size() ||
        static_cast<size_t>(m.index) >= _mail_report.size())
      return;
    const mail::MailRecipient& entry = _mail_send_list[m.index];
    const int p = entry.participant_index;
    // The table may have been filled again since the run started: the row at
    // the entry's position is marked only while it shows the same participant
    // (same name, same address), so another workbook's row never is.
    if (p < 0 || static_cast<size_t>(p) >= _participants_cache.size()) return;
    const renamer::ParticipantRow& shown = _participants_cache[p];
    if (shown.get(name_col.value_or("")) != _mail_report[m.index].nombre ||
        shell::trim(shown.get(email_col.value_or(""))) != entry.email)
      return;
    if (_mail_run_generation != _participants_generation) {
      _mail_run_items = app.split_list(app.call({participants_tree, "children", ""}));
      _mail_run_generation = _participants_generation;
    }
    if (static_cast<size_t>(p) >= _mail_run_items.size()) return;
    const std::string& item = _mail_run_items[p];
    const mail::MailStatus& st = mail::mail_status(m.status);
    auto columns = app.split_list(app.call({participants_tree, "cget", "-columns"}));
    auto it = std::find(columns.begin(), columns.end(), "MAIL");
    if (it != columns.end()) {
      const size_t pos = static_cast<size_t>(it - columns.begin());
      auto values = app.split_list(app.call({participants_tree, "item", item, "-values"}));
      if (values.size() > pos) {
        values[pos] = st.cell_text;
        app.call({participants_tree, "item", item, "-values", app.make_list(values)});
      }
    }
    app.call({participants_tree, "item", item, "-tags", app.make_list({st.tag})});
  } catch (...) {
  }
}

void REZoreRavuzur::_finish_mail_run(const mail::MailQueueMessage& m) {
  _mail_animating = false;
  _mail_sending = false;
  _mail_paused = false;
  _mail_pause_event().set();
  try {
    app.call({btn_send, "configure", "-state", "normal"});
    app.call({btn_pause, "configure", "-state", "normal", "-text", shell::tr("btn_pause")});
    app.call({btn_cancel, "configure", "-state", "normal"});
    app.call({Reporte, "configure", "-state", "normal"});
  } catch (...) {
  }
  _save_persistent_mail_report();
  const shell::TrValues values{{"ok", std::to_string(m.sent)},
                               {"err", std::to_string(m.errors)},
                               {"cancelled", std::to_string(m.cancelled)}};
  const std::string text = shell::tr(m.cancelled != 0 ? "send_done_cancelled" : "send_done", values);
  tk::prompts().info(shell::tr("info_title"), text, root);
}
