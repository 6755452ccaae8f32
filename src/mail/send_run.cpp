/*
 * Prepares a sending run before its first message: it pairs names with PDF files, words the
 * question about accented file names, and builds the first report rows. The name tests compare
 * lower-cased text; find_pdf_for_name applies them to one folder listing, and find_participant_pdf
 * calls it once or twice. accent_question relies on positions that accented_entries took from the
 * same list.
 */
#include "mail/send_run.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "shell/settings.h"
#include "shell/text.h"

namespace fs = std::filesystem;

namespace mail {

namespace {

bool ends_with(std::string_view s, std::string_view suf) {
  return s.size() >= suf.size() && s.compare(s.size() - suf.size(), suf.size(), suf) == 0;
}

// The code point at byte offset i of s, or -1.
UChar32 code_point_at(std::string_view s, size_t i) {
  if (i >= s.size()) return -1;
  int32_t off = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(s.data(), off, static_cast<int32_t>(s.size()), c);
  return c;
}

// Letters, digits and the combining marks that change a letter.
bool is_name_char(UChar32 c) {
  // A negative value stands for the end of the text or malformed UTF-8, and either one ends a
  // name.
  if (c < 0) return false;
  // Marks count because an accent may be stored as its own code point: "Jose" followed by U+0301
  // is another name than "Jose".
  const int8_t t = u_charType(c);
  return u_isalnum(c) || t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK || t == U_ENCLOSING_MARK ||
         t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace

bool pdf_name_exact(std::string_view entry_name, std::string_view n) {
  return shell::to_lower(entry_name) == shell::to_lower(n) + ".pdf";
}

bool pdf_name_fits(std::string_view entry_name, std::string_view n) {
  const std::string e = shell::to_lower(entry_name), low = shell::to_lower(n);
  // The 4 is the length of ".pdf"; the size test keeps the name and the extension from sharing
  // characters, so "a.pdf" does not fit the name "a.pdf".
  if (e.size() < low.size() + 4 || e.compare(0, low.size(), low) != 0 || !ends_with(e, ".pdf")) return false;
  if (e.size() == low.size() + 4) return true;  // N + ".pdf"
  // The offset is the length of the lower-cased name, as changing case can change the number of
  // bytes.
  return !is_name_char(code_point_at(e, low.size()));
}

std::optional<fs::path> find_pdf_for_name(const fs::path& folder, std::string_view n) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code dec;
    if (it->is_directory(dec)) continue;
    std::string name = it->path().filename().string();
    if (pdf_name_fits(name, n)) names.push_back(std::move(name));
  }
  if (names.empty()) return std::nullopt;
  // A folder listing has no fixed order, so sorting by bytes makes the choice repeatable: "Ana
  // (1).pdf" is taken before "Ana (2).pdf".
  std::sort(names.begin(), names.end());
  for (const auto& name : names)
    if (pdf_name_exact(name, n)) return folder / name;
  return folder / names.front();
}

std::optional<fs::path> find_participant_pdf(const fs::path& folder, std::string_view raw_name) {
  const std::string raw = shell::trim(raw_name);
  if (!raw.empty())
    if (auto p = find_pdf_for_name(folder, raw)) return p;
  return find_pdf_for_name(folder, shell::sanitize_filename(raw));
}

std::vector<size_t> accented_entries(const std::vector<MailRecipient>& send_list) {
  std::vector<size_t> out;
  for (size_t i = 0; i < send_list.size(); ++i) {
    if (!send_list[i].pdf) continue;
    const std::string stem = send_list[i].pdf->stem().string();
    // A stem that changes when its accents are removed had some.
    if (shell::remove_accents(stem) != stem) out.push_back(i);
  }
  return out;
}

std::string accent_question(const std::vector<MailRecipient>& send_list, const std::vector<size_t>& accented) {
  std::string detail;
  const size_t listed = std::min<size_t>(accented.size(), 8);
  for (size_t i = 0; i < listed; ++i) {
    if (i) detail += "\n";
    // Entries without a PDF never get into accented_entries, which is what allows pdf to be
    // dereferenced here.
    detail += "• " + send_list.at(accented[i]).pdf->filename().string();
  }
  // With 10 files, 8 are listed and the last line counts 2.
  if (accented.size() > 8) detail += "\n• ... y " + std::to_string(accented.size() - 8) + " archivo(s) más";
  return "Se encontraron archivos adjuntos cuyo nombre contiene tildes u otros caracteres acentuados:\n\n" + detail +
         "\n\n¿Deseas enviarlos así, conservando la tilde?\n\nSi eliges No, esos correos NO se enviarán y podrás "
         "quitar la tilde de sus archivos para intentarlo después.";
}

std::vector<MailReportRow> initial_report_rows(const std::vector<MailRecipient>& send_list,
                                               const std::string& name_col) {
  std::vector<MailReportRow> rows;
  rows.reserve(send_list.size());
  for (size_t i = 0; i < send_list.size(); ++i) {
    MailReportRow r;
    // The index is the position in send_list, the same number the worker puts in its row messages,
    // so rows must keep that order.
    r.index = static_cast<int>(i);
    r.nombre = send_list[i].row.get(name_col);
    r.email = send_list[i].email;
    r.pdf = send_list[i].pdf ? send_list[i].pdf->string() : std::string();
    rows.push_back(std::move(r));
  }
  return rows;
}

int run_port(const shell::SmtpAccount& account) {
  if (account.port_missing || account.port_blank) return 0;
  // The worker catches this and gives every row the text as its error.
  if (!account.port) throw std::runtime_error(account.port_error);
  return *account.port;
}

}  // namespace mail
