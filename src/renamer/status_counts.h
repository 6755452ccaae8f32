#pragma once
#include <filesystem>

namespace renamer {
// Data rows below the header row of the workbook's first sheet; 0 when it cannot be read.
int count_first_sheet_rows(const std::filesystem::path& workbook);
}
