// The report PDF as the window writes it, and the downloads and deletions of
// stored reports offered by the reports manager.
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "mail/report_pdf.h"
#include "main_window/main_window.h"
#include "platform/files.h"
#include "shell/text.h"
#include "shell/tr.h"
#include "tk/prompts.h"

namespace {

// Writes mail reports as PDF files and deletes stored ones, for the main window and for the
// reports manager. Downloads ask for a destination, derive a file name from sheet and time stamp,
// write the PDF and then show a box. A single PDF gets its sheet name through the window field
// _current_report_sheet_name, filled just for the writing, whereas the bulk download passes the
// name directly. Deletions count a missing file as success and call the given refresh callback so
// that the caller can reload its list.
const std::vector<tk::FileType> kPdfTypes{{"PDF", {"*.pdf"}}};

// The sheet name the PDF prints is handed over in a field of the window; it
// is emptied again however the writing ends.
class SheetNameHandOver {
 public:
  // Holds a reference to the field, so the field has to outlive this object. The destructor
  // empties it and does not restore an earlier value, so two hand-overs must not be nested.
  SheetNameHandOver(std::string& field, const std::string& value) : field_(field) { field_ = value; }
  ~SheetNameHandOver() { field_.clear(); }
  SheetNameHandOver(const SheetNameHandOver&) = delete;
  SheetNameHandOver& operator=(const SheetNameHandOver&) = delete;

 private:
  std::string& field_;
};

// A file already gone counts as deleted.
bool remove_report_file(const fs::path& p) {
  // With an error_code the removal reports failure without throwing, so the caller can count it
  // and go on to the next file.
  std::error_code ec;
  fs::remove(p, ec);
  return !ec || ec == std::errc::no_such_file_or_directory;
}

}  // namespace

void REZoreRavuzur::_write_mail_report_pdf(const fs::path& out_path,
                                           const std::optional<std::vector<mail::MailReportRow>>& report_rows,
                                           const std::optional<std::string>& created_at) {
  // Without rows the current report of the window is written, and without a date an empty string
  // is passed. The sheet name comes from the field, so the caller must fill it first.
  mail::write_mail_report_pdf(out_path, report_rows ? *report_rows : _mail_report, created_at.value_or(""),
                              _current_report_sheet_name);
}

void REZoreRavuzur::_download_saved_mail_report(const mail::LoadedMailReport& report, const std::string& parent) {
  // An empty parent means the main window owns the boxes.
  const std::string owner = parent.empty() ? root : parent;
  try {
    std::string stamp = mail::report_pdf_stamp(report.created_at);
    // A stored date that gives no stamp is replaced by the present time in the file name only; the
    // PDF still receives the report's own created_at.
    if (stamp.empty()) stamp = shell::local_timestamp("%Y%m%d_%H%M%S");
    const std::string path = tk::prompts().save_file(
        "", kPdfTypes, mail::report_pdf_file_name(report.excel_sheet_name, stamp), ".pdf", owner);
    // An empty path means no destination was chosen, so nothing is written and no box appears.
    if (path.empty()) return;
    {
      // The block empties the field before the box opens, and also when the writing throws.
      SheetNameHandOver sheet(_current_report_sheet_name, report.excel_sheet_name);
      _write_mail_report_pdf(path, _mail_report_rows_from_saved(report), report.created_at);
    }
    tk::prompts().info(shell::tr("info_title"), shell::tr("report_saved", {{"path", path}}), owner);
  } catch (const std::exception& e) {
    tk::prompts().error(shell::tr("err_title"), e.what(), owner);
  }
}

void REZoreRavuzur::_download_all_saved_mail_reports(const std::vector<mail::LoadedMailReport>& reports,
                                                     const std::string& parent) {
  if (reports.empty()) return;
  const std::string owner = parent.empty() ? root : parent;
  // One try covers the whole loop: the first report that fails ends the download with an error
  // box. PDFs already written stay in the folder.
  try {
    const std::string folder =
        tk::prompts().directory("Selecciona la carpeta para guardar los reportes", "", owner);
    if (folder.empty()) return;
    for (size_t i = 0; i < reports.size(); ++i) {
      const auto& report = reports[i];
      std::string stamp = mail::report_pdf_stamp(report.created_at);
      if (stamp.empty()) {
        char n[24];
        // Without a usable date the position in the list stands in for it, counted from 1 and
        // padded: the third report gets "003". Names in one batch thus stay apart, where the
        // current time could repeat.
        std::snprintf(n, sizeof n, "%03zu", i + 1);
        stamp = n;
      }
      // The free name is only a proposal: a file made there meanwhile is kept.
      const fs::path target =
          shell::unique_path(fs::path(folder) / mail::report_pdf_file_name(report.excel_sheet_name, stamp));
      mail::write_mail_report_pdf(target, _mail_report_rows_from_saved(report), report.created_at,
                                  report.excel_sheet_name, false);
    }
    tk::prompts().info(shell::tr("info_title"),
                       "Se descargaron " + std::to_string(reports.size()) + " reportes.", owner);
  } catch (const std::exception& e) {
    tk::prompts().error(shell::tr("err_title"), e.what(), owner);
  }
}

void REZoreRavuzur::_delete_all_saved_mail_reports(const std::vector<mail::LoadedMailReport>& reports,
                                                   const std::function<void()>& refresh, const std::string& parent) {
  if (reports.empty()) return;
  const std::string owner = parent.empty() ? root : parent;
  if (!tk::prompts().yes_no(shell::tr("confirm_title"),
                            "¿Deseas eliminar los " + std::to_string(reports.size()) +
                                " reportes guardados?\n\nEsta acción no se puede deshacer.",
                            owner))
    return;
  // Failures are counted instead of ending the loop, so the remaining files are still tried and a
  // single box reports the total.
  int failures = 0;
  for (const auto& report : reports)
    if (!remove_report_file(report.path)) ++failures;
  if (failures > 0)
    tk::prompts().warning(shell::tr("warn_title"),
                          "No se pudieron eliminar " + std::to_string(failures) + " reportes.", owner);
  // Runs after partial failures too, since some files may be gone. The callback may be empty.
  if (refresh) refresh();
}

void REZoreRavuzur::_delete_saved_mail_report(const mail::LoadedMailReport& report,
                                              const std::function<void()>& refresh, const std::string& parent) {
  try {
    std::error_code ec;
    fs::remove(report.path, ec);
    // Thrown only to reach the catch below, which shows the box. The refresh is skipped in that
    // case.
    if (ec && ec != std::errc::no_such_file_or_directory)
      throw std::runtime_error("No se pudo eliminar el reporte \"" + report.path.string() +
                               "\": " + platform::system_cause(ec));
    if (refresh) refresh();
  } catch (const std::exception& e) {
    tk::prompts().error(shell::tr("err_title"), e.what(), parent.empty() ? root : parent);
  }
}

void REZoreRavuzur::download_mail_report_pdf() {
  // With no current report to write, the stored ones are offered instead.
  if (_mail_report.empty()) {
    open_mail_reports_manager();
    return;
  }
  try {
    const std::string path =
        tk::prompts().save_file("", kPdfTypes,
                                mail::report_pdf_file_name(_mail_excel_sheet_name,
                                                           shell::local_timestamp("%Y%m%d_%H%M%S")),
                                ".pdf", root);
    if (path.empty()) return;
    {
      // The rows come from _mail_report by default, so the sheet name handed over is the one
      // belonging to that same report.
      SheetNameHandOver sheet(_current_report_sheet_name, _mail_excel_sheet_name);
      _write_mail_report_pdf(path);
    }
    tk::prompts().info(shell::tr("info_title"), shell::tr("report_saved", {{"path", path}}), root);
  } catch (const std::exception& e) {
    tk::prompts().error(shell::tr("err_title"), e.what(), root);
  }
}
