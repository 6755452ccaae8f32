#pragma once
// The content report workbook written after a content rename.
#include <filesystem>
#include <string>
#include <vector>

#include "matching/smart_plan.h"

namespace matching {

// Writes the rows as an .xlsx file: sheet "Sheet1", a bold, thin-bordered,
// centred and top-aligned header row of the keys in first-seen order, then
// one row of texts per result. Replaces a file of that name. Returns "" on
// success, else the failure's description.
std::string write_smart_report(const std::filesystem::path& path, const std::vector<SmartMatchResult>& rows);

}  // namespace matching
