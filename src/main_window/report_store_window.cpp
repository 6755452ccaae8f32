// The window's side of the mail report store.
#include <iostream>

#include "mail/report_store.h"
#include "main_window/main_window.h"
#include "shell/settings.h"

fs::path REZoreRavuzur::_mail_reports_path() {
  fs::path dir = shell::app_data_dir(APP_NAME) / "mail_reports";
  fs::create_directories(dir);
  return dir;
}

std::optional<fs::path> REZoreRavuzur::_save_persistent_mail_report() {
  if (_mail_report.empty()) return std::nullopt;
  try {
    return mail::write_mail_report(_mail_reports_path(), _mail_report, _mail_excel_sheet_name);
  } catch (const std::exception& e) {
    std::cout << "No se pudo guardar el reporte persistente: " << e.what() << std::endl;
  } catch (...) {
    std::cout << "No se pudo guardar el reporte persistente: error desconocido" << std::endl;
  }
  return std::nullopt;
}

std::vector<mail::LoadedMailReport> REZoreRavuzur::_load_persistent_mail_reports() {
  try {
    return mail::load_mail_reports(_mail_reports_path());
  } catch (const std::exception& e) {
    std::cout << "No se pudieron cargar los reportes persistentes: " << e.what() << std::endl;
  } catch (...) {
    std::cout << "No se pudieron cargar los reportes persistentes: error desconocido" << std::endl;
  }
  return {};
}

std::vector<mail::MailReportRow> REZoreRavuzur::_mail_report_rows_from_saved(const mail::LoadedMailReport& report) {
  return mail::report_rows_from_saved(report);
}

// "Reiniciar" during a run keeps what the run has done so far, also the
// states its worker has already posted that no polling pass has applied yet;
// the worker is stopped before its next recipient, and what it still
// reports (the message in flight, the cancelled rest) is written to the same
// report as it comes in.
void REZoreRavuzur::_save_report_before_reset() {
  mail::MailQueueMessage m;
  bool worker_done = false;
  while (_mail_q.try_get(m)) {
    if (m.run != _mail_run_id) {
      mail::apply_to_reset_run(_mail_reset_runs, m);
      continue;
    }
    if (m.kind == mail::MailQueueMessage::Kind::done) worker_done = true;
    if (m.kind != mail::MailQueueMessage::Kind::row) continue;
    if (m.index >= 0 && static_cast<size_t>(m.index) < _mail_report.size()) {
      _mail_report[m.index].status = m.status;
      _mail_report[m.index].error = m.error;
    }
  }
  const std::optional<fs::path> file = _save_persistent_mail_report();
  if (!file || worker_done) return;
  const auto saved = mail::read_mail_report(*file);
  if (!saved) return;
  _mail_reset_runs.push_back({_mail_run_id, _mail_report, *file, saved->created_at, _mail_excel_sheet_name});
  if (_mail_poll_job.empty()) _mail_poll_job = app.after(50, [this] { _poll_mail_queue(); });
}
