#pragma once
// A mail report as a printable PDF list (US Letter, Helvetica), and the names
// proposed for its copies.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_types.h"

namespace mail {

// The value cut to at most `max` characters (code points): longer texts keep
// their first max - 1 characters and end in "…".
std::string shorten(std::string_view value, std::size_t max);

// Text printed in the status column for a row's status key.
std::string report_status_text(const std::string& status_key);

// Writes the report: a head block on every page (title, date, the sheet line
// when sheet_name is not empty, totals, column heads), then one line per row.
// An empty created_at prints the current local time. The folder is created;
// the file appears only when the whole document is written. Throws
// std::runtime_error with a Spanish text on any failure. With replace false
// (a name picked by the free-name rule) nothing there is replaced: a file
// made under that name meanwhile makes it take the next free one. Returns the
// path written.
std::filesystem::path write_mail_report_pdf(const std::filesystem::path& out_path,
                                            const std::vector<MailReportRow>& rows, const std::string& created_at,
                                            const std::string& sheet_name, bool replace = true);

// The sheet part of a copy's name: "Excel" for an empty name, else the name
// with < > : " / \ | ? * made "_" and blanks and dots stripped at both ends.
std::string report_pdf_sheet_part(std::string_view sheet_name);
// The stamp of a stored report: its created_at keeping only ASCII digits and "_".
std::string report_pdf_stamp(std::string_view created_at);
// sheet part + "_Reporte_Envio_" + stamp + ".pdf".
std::string report_pdf_file_name(std::string_view sheet_name, std::string_view stamp);

}  // namespace mail
