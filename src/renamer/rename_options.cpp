/*
 * Picks the starting sheet and column for the rename options and checks the final choice.
 * Remembered values are used only when the given lists still contain them, otherwise the first
 * entry is offered.
 */
#include "renamer/rename_options.h"

#include <algorithm>

#include "shell/text.h"

namespace renamer {

std::string initial_sheet(const std::vector<std::string>& sheet_names, const std::string& selected_sheet) {
  if (std::find(sheet_names.begin(), sheet_names.end(), selected_sheet) != sheet_names.end()) return selected_sheet;
  return sheet_names.empty() ? std::string() : sheet_names.front();
}

std::string initial_column(const std::vector<std::string>& columns, std::string_view stored_column) {
  const std::string current = shell::trim(stored_column);
  if (std::find(columns.begin(), columns.end(), current) != columns.end()) return current;
  return columns.empty() ? std::string() : columns.front();
}

std::optional<Box> continue_check(std::string_view sheet_text, std::string_view column_text) {
  // The sheet is tested first, so when both are blank only its warning is shown.
  if (shell::trim(sheet_text).empty()) return Box{BoxKind::warning, "warn_title", NEED_SHEET_MSG};
  if (shell::trim(column_text).empty()) return Box{BoxKind::warning, "warn_title", NEED_COLUMN_MSG};
  return std::nullopt;
}

}  // namespace renamer
