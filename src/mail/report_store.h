#pragma once
// The mail report files: one JSON file per finished sending run in the
// "mail_reports" folder. Only the report of a run left by "Reiniciar" is
// written again, as its worker reports its last rows.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mail/mail_types.h"

namespace mail {

using ReportClock = std::chrono::system_clock;

// Local time as "%Y%m%d_%H%M%S_%f" (six digits of microseconds).
std::string report_stamp(ReportClock::time_point t);
// Local time as "%Y-%m-%d %H:%M:%S".
std::string report_created_at(ReportClock::time_point t);
// "Reporte_Envio_" + stamp + ".json".
std::string report_file_name(ReportClock::time_point t);
// Whether a folder entry's name is a report's ("Reporte_Envio_*.json").
bool is_report_file_name(const std::string& name);

// The file's whole text: members created_at, excel_sheet_name, rows; indent 2,
// non-ASCII characters written as they are, no line break after the last brace.
std::string report_json_text(const std::string& created_at, const std::string& excel_sheet_name,
                             const std::vector<MailReportRow>& rows);

// Writes `rows` as a new report in `dir`, atomically, and returns its path.
// Throws std::exception on any failure. `now` reads the clock (twice: the
// file name, then created_at).
std::filesystem::path write_mail_report(const std::filesystem::path& dir, const std::vector<MailReportRow>& rows,
                                        const std::string& excel_sheet_name,
                                        const std::function<ReportClock::time_point()>& now = ReportClock::now);

// Replaces the report `file` with `rows`, keeping its created_at and sheet
// name: the report of a run left by "Reiniciar" follows its worker to the
// end. Throws std::runtime_error on failure.
void rewrite_mail_report(const std::filesystem::path& file, const std::string& created_at,
                         const std::string& excel_sheet_name, const std::vector<MailReportRow>& rows);

// Applies a message of a run in `runs` to that run's rows and rewrites its
// report; "done" ends the following of that run. False when the message
// belongs to none of them. A failed rewrite is logged, never thrown.
bool apply_to_reset_run(std::vector<ResetRunReport>& runs, const MailQueueMessage& m);

// One report file, or nullopt when it cannot be read, is not a regular file,
// is bigger than any run leaves, is not valid UTF-8 JSON (a byte-order mark
// counts as invalid, and so does nesting past the reader's bound), or its
// rows are not a list of objects.
std::optional<LoadedMailReport> read_mail_report(const std::filesystem::path& file);
// Every readable report in `dir`, newest modification time first (equal times
// keep the listing order). Throws when the folder cannot be listed or a
// listed file's time cannot be read.
std::vector<LoadedMailReport> load_mail_reports(const std::filesystem::path& dir);

// Report rows made from a loaded report, for the PDF writer. Throws
// std::runtime_error for a row that is not an object or an idx that is neither
// a number nor a text of decimal digits.
std::vector<MailReportRow> report_rows_from_saved(const LoadedMailReport& report);

// Writes bytes to a temporary file beside `target` and renames it over the
// target, so a failed write leaves no partial file. Throws on failure.
void write_file_atomically(const std::filesystem::path& target, const std::string& bytes);

}  // namespace mail
