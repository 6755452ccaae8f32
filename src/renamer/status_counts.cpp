#include "renamer/status_counts.h"

#include "workbook/workbook.h"

namespace renamer {

int count_first_sheet_rows(const std::filesystem::path& path) {
  auto wb = workbook::Workbook::open(path);
  if (!wb || wb->sheet_names().empty()) return 0;
  auto sheet = wb->read_sheet(std::size_t{0});
  if (!sheet) return 0;
  return static_cast<int>(sheet->data_row_count());
}

}  // namespace renamer
