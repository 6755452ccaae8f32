#pragma once
// The pure parts of preparing a sending run: the PDF lookup, the accent
// question, the first report rows and the reading of the settings checked
// before a run.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mail/mail_types.h"
#include "shell/plain_mail.h"

namespace mail {

// Path of the send-mode dialog and of its parts, so it can be driven by path.
inline constexpr const char* kSendModeDialog = ".send_mode";
inline constexpr const char* kSendModeSheet = ".send_mode.f.sheet";
inline constexpr const char* kSendModeWith = ".send_mode.f.with";
inline constexpr const char* kSendModeWithout = ".send_mode.f.without";
inline constexpr const char* kSendModeCancel = ".send_mode.f.cancel";

// Whether a folder entry's name belongs to the name N: letter case ignored,
// it is N + ".pdf", or it begins with N, ends with ".pdf", and the character
// after N is not a letter or digit ("Ana (1).pdf" fits Ana, "Anabel.pdf" does not).
bool pdf_name_fits(std::string_view entry_name, std::string_view n);
// Whether it is exactly N + ".pdf", letter case ignored.
bool pdf_name_exact(std::string_view entry_name, std::string_view n);
// The PDF of name N directly inside `folder`: an exact name wins, else the
// first fitting entry in name order; nullopt when none fits or the folder
// cannot be listed. Sub-folders are neither searched nor taken.
std::optional<std::filesystem::path> find_pdf_for_name(const std::filesystem::path& folder, std::string_view n);
// The PDF of a participant whose name cell is `raw_name`: first under the
// trimmed name, then under its cleaned file-name form.
std::optional<std::filesystem::path> find_participant_pdf(const std::filesystem::path& folder,
                                                          std::string_view raw_name);

// Positions of the entries whose PDF file name (without its last extension)
// carries accents.
std::vector<size_t> accented_entries(const std::vector<MailRecipient>& send_list);
// The question asked about them: the first 8 file names and a count of the rest.
std::string accent_question(const std::vector<MailRecipient>& send_list, const std::vector<size_t>& accented);
inline constexpr const char* kAccentTitle = "Atención: nombres con tildes";

// The run's first report rows, one per entry, status and error empty.
std::vector<MailReportRow> initial_report_rows(const std::vector<MailRecipient>& send_list,
                                               const std::string& name_col);

// The percentage after `done` of `total` entries: the quotient first, in
// double precision, times 100, truncated (29 of 50 gives 57).
inline int progress_percent(int done, int total) {
  return total > 0 ? static_cast<int>((static_cast<double>(done) / total) * 100) : 0;
}

// The port a sending run connects to: 0 (none configured) when smtp_port is
// missing or blank. Throws std::runtime_error for a value that is not a port.
int run_port(const shell::SmtpAccount& account);

}  // namespace mail
