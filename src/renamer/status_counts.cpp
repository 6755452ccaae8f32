#include "renamer/status_counts.h"

#include "workbook/workbook.h"

namespace renamer {

// A load that has just read the first sheet left its count behind, so the
// chip does not read the workbook a second time.
int count_first_sheet_rows(const std::filesystem::path& path) {
  auto rows = workbook::data_row_count(path, 0);
  return rows ? static_cast<int>(*rows) : 0;
}

}  // namespace renamer
