/*
 * Writes the report rows to a temporary workbook and moves it over the target only once every cell
 * and the closing have succeeded. Failures come back as text, and on an early return the
 * AtomicFile's destructor removes the temporary file.
 */
#include "matching/smart_report.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>

#include "platform/files.h"
#include "shell/text.h"
#include "shell/xlsx_errors.h"

namespace matching {

std::string write_smart_report(const std::filesystem::path& path, const std::vector<SmartMatchResult>& rows) {
  std::vector<std::string> keys;
  for (const auto& row : rows)
    for (const auto& [k, v] : row)
      if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  // Written beside the target and moved over it, so a failed write leaves no half file.
  platform::AtomicFile file(path);
  if (!file.ok()) return file.error();
  lxw_workbook* wb = workbook_new(file.temp_path().c_str());
  if (!wb) return "No se pudo crear el libro del reporte.";
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
  lxw_format* head = workbook_add_format(wb);
  format_set_bold(head);
  format_set_border(head, LXW_BORDER_THIN);
  format_set_align(head, LXW_ALIGN_CENTER);
  format_set_align(head, LXW_ALIGN_VERTICAL_TOP);
  // The first failed write stops both loops and is the error reported, ahead of one from closing.
  lxw_error err = LXW_NO_ERROR;
  for (size_t c = 0; c < keys.size() && err == LXW_NO_ERROR; ++c)
    err = worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), keys[c].c_str(), head);
  for (size_t r = 0; r < rows.size() && err == LXW_NO_ERROR; ++r)
    for (const auto& [k, v] : rows[r]) {
      if (v.empty()) continue;
      const size_t c = static_cast<size_t>(std::find(keys.begin(), keys.end(), k) - keys.begin());
      // Row 0 holds the header, so result 0 goes to row 1; the column is the key's position in
      // keys.
      err = worksheet_write_string(ws, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c), v.c_str(), nullptr);
      if (err != LXW_NO_ERROR) break;
    }
  // Cleared so that the value saved after closing is not left over from an earlier call. Closing
  // runs even after a failed write, since it also frees the workbook.
  errno = 0;
  const lxw_error closed = workbook_close(wb);
  const int close_errno = errno;
  const std::string failed = "No se pudo guardar el reporte \"" + path.string() + "\": ";
  if (err != LXW_NO_ERROR) return failed + shell::xlsxwriter_cause(err, 0);
  if (closed != LXW_NO_ERROR) return failed + shell::xlsxwriter_cause(closed, close_errno);
  return file.commit();
}

}  // namespace matching
