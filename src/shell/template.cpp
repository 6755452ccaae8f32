/*
 * Writes a one-sheet workbook with a header row and a sample row, and finds the folder where the
 * desktop keeps downloads. Both public writers hand an AtomicFile to write_template, which fills
 * its temporary path through libxlsxwriter, and they commit only after it returns, so a failed
 * workbook is not committed. One commits to the path it was given, the other under a free name in
 * the downloads folder. Failures surface as std::runtime_error.
 */
#include "shell/template.h"

#include <xlsxwriter.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <stdexcept>

#include "platform/files.h"
#include "shell/text.h"
#include "shell/xlsx_errors.h"

namespace fs = std::filesystem;

namespace shell {

namespace {

using Row = std::array<const char*, 8>;

const std::map<std::string, std::string>& sheet_titles() {
  static const std::map<std::string, std::string> t{{"es", "XXXXXX"}};
  return t;
}

// The column order must match samples(), since write_template pairs the two rows by index.
const std::map<std::string, Row>& headers() {
  static const std::map<std::string, Row> t{
      {"es",
       {"Usuario", "Correo destinatario", "Tipo de proceso", "Empresa/Institución", "Cantidad solicitada ",
        "Con copia", "Con copia oculta", "Asunto"}}};
  return t;
}

const std::map<std::string, Row>& samples() {
  static const std::map<std::string, Row> t{
      {"es",
       {"María Fernanda López Ramírez", "maria.lopez@ejemplo.com", "Expediente en proceso", "Empresa X", "40",
        "supervisor@ejemplo.com", "archivo@ejemplo.com", "Juicio por desacato"}}};
  return t;
}

// An unknown language falls back to "es", so each map must keep that entry or at() throws. The
// result refers into the map, which therefore has to outlive it.
template <class Map>
const typename Map::mapped_type& for_lang(const Map& m, const std::string& lang) {
  auto it = m.find(lang);
  return it != m.end() ? it->second : m.at("es");
}

// libxlsxwriter adds Excel's cell padding to a width; this gives 20 in the file.
constexpr double kWidthInFile20 = 135.0 / 7.0;

// The workbook written through file's temporary path; the caller commits.
void write_template(const std::string& lang, platform::AtomicFile& file) {
  if (!file.ok()) throw std::runtime_error(file.error());
  lxw_workbook* wb = workbook_new(file.temp_path().c_str());
  if (!wb) throw std::runtime_error("No se pudo crear la plantilla: " + file.target().string());
  lxw_worksheet* ws = workbook_add_worksheet(wb, for_lang(sheet_titles(), lang).c_str());
  lxw_format* head = workbook_add_format(wb);
  format_set_pattern(head, LXW_PATTERN_SOLID);
  format_set_fg_color(head, 0xD9D9D9);
  format_set_border(head, LXW_BORDER_THIN);
  format_set_bold(head);
  lxw_format* cell = workbook_add_format(wb);
  format_set_border(cell, LXW_BORDER_THIN);
  const Row& h = for_lang(headers(), lang);
  const Row& s = for_lang(samples(), lang);
  // A missing sheet is recorded, not thrown, because wb still has to be released by workbook_close
  // below. With err set, both loops are skipped.
  lxw_error err = ws ? LXW_NO_ERROR : LXW_ERROR_MEMORY_MALLOC_FAILED;
  for (lxw_col_t c = 0; c < h.size() && err == LXW_NO_ERROR; ++c) {
    err = worksheet_write_string(ws, 0, c, h[c], head);
    if (err == LXW_NO_ERROR) err = worksheet_write_string(ws, 1, c, s[c], cell);
  }
  // One column entry each, as readers look columns up one by one.
  for (lxw_col_t c = 0; c < h.size() && err == LXW_NO_ERROR; ++c)
    err = worksheet_set_column(ws, c, c, kWidthInFile20, nullptr);
  const bool written = err == LXW_NO_ERROR;
  // workbook_close writes the file and frees wb, so it runs even after a failed cell. Clearing
  // errno first keeps an older value from being reported as the cause.
  errno = 0;
  const lxw_error closed = workbook_close(wb);
  const int close_errno = errno;
  // The first error wins; it gets 0 because the errno saved at closing does not belong to it.
  if (!written) throw std::runtime_error("No se pudo guardar la plantilla: " + xlsxwriter_cause(err, 0));
  if (closed != LXW_NO_ERROR)
    throw std::runtime_error("No se pudo guardar la plantilla: " + xlsxwriter_cause(closed, close_errno));
}

}  // namespace

void export_excel_template(const std::string& lang, const fs::path& out_path) {
  platform::AtomicFile file(out_path);
  write_template(lang, file);
  if (std::string e = file.commit(); !e.empty()) throw std::runtime_error(e);
}

namespace {

// The value of one "XDG_DOWNLOAD_DIR=..." line of user-dirs.dirs, read the
// way the desktop's own libraries read it: a double-quoted path, absolute or
// starting with "$HOME"; backslash takes the next character as it is.
std::optional<fs::path> download_dir_line(std::string_view line, const fs::path& home) {
  // line is a view held by value, so eating from its front leaves the caller's text alone.
  auto skip_blanks = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip_blanks();
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR";
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  skip_blanks();
  // Also refuses longer names such as XDG_DOWNLOAD_DIRS, which pass the prefix test.
  if (line.empty() || line.front() != '=') return std::nullopt;
  line.remove_prefix(1);
  skip_blanks();
  if (line.empty() || line.front() != '"') return std::nullopt;
  line.remove_prefix(1);
  bool relative = false;
  // "$HOME/Descargas" leaves Descargas to be joined to home, "$HOME" alone gives home itself, and
  // "$HOMEX" is refused.
  if (line.starts_with("$HOME")) {
    relative = true;
    line.remove_prefix(5);
    if (!line.empty() && line.front() == '/')
      line.remove_prefix(1);
    else if (!line.empty() && line.front() != '"')
      return std::nullopt;
  } else if (line.empty() || line.front() != '/') {
    return std::nullopt;
  }
  std::string value;
  for (std::size_t i = 0; i < line.size() && line[i] != '"'; ++i) {
    // An escaped quote is consumed here, before the loop's test can take it for the closing one.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  if (!relative) return fs::path(value);
  return value.empty() ? home : home / value;
}

}  // namespace

fs::path downloads_dir(const fs::path& home) {
  fs::path config = home / ".config";
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask.
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') config = c;
  std::string cause;
  // A settings file of a few lines; anything odd leaves the usual folder.
  if (auto text = platform::read_regular_file(config / "user-dirs.dirs", cause, 1u << 20)) {
    std::optional<fs::path> found;
    std::string_view rest = *text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      // A line that does not parse leaves found as it was. Without a final newline end is npos, so
      // substr takes the rest and the loop ends.
      if (auto d = download_dir_line(rest.substr(0, end), home)) found = d;  // the last line wins
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    if (found) return *found;
  }
  return home / "Downloads";
}

fs::path write_template_to_downloads(const fs::path& home) {
  // The free name is only a proposal: a file made there meanwhile is kept.
  platform::AtomicFile file(unique_path(downloads_dir(home) / "Plantilla_datos.xlsx"));
  write_template("es", file);
  if (std::string e = file.commit_under_free_name(); !e.empty()) throw std::runtime_error(e);
  // Asked of file after the commit, because the name first proposed may not be the one used.
  return file.target();
}

}  // namespace shell
