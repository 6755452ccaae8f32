// The window's side of the mail report store.
#include <iostream>

#include "mail/report_store.h"
#include "renamer/main_window.h"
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
// states its worker has already posted that no polling pass has applied yet
// (the reset discards the queue next).
void REZoreRavuzur::_save_report_before_reset() {
  mail::MailQueueMessage m;
  while (_mail_q.try_get(m)) {
    if (m.run != _mail_run_id || m.kind != mail::MailQueueMessage::Kind::row) continue;
    if (m.index >= 0 && static_cast<size_t>(m.index) < _mail_report.size()) {
      _mail_report[m.index].status = m.status;
      _mail_report[m.index].error = m.error;
    }
  }
  _save_persistent_mail_report();
}
