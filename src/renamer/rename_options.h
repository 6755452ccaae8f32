#pragma once
// The choices of the rename options dialog, apart from its widgets.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "renamer/rename_plan.h"

namespace renamer {

inline constexpr const char* NEED_EXCEL_MSG = "Selecciona un archivo Excel válido antes de renombrar.";
inline constexpr const char* NEED_SHEET_MSG = "Selecciona la hoja de Excel que se utilizará.";

// The sheet shown at opening: the selected sheet when the workbook has it,
// else the first sheet ("" without sheets).
std::string initial_sheet(const std::vector<std::string>& sheet_names, const std::string& selected_sheet);

// The column offered after a sheet is loaded: the stored column (trimmed)
// when the sheet has it, else the first column ("" without columns).
std::string initial_column(const std::vector<std::string>& columns, std::string_view stored_column);

// The warning box "Continuar" answers with, or none when sheet and column are
// chosen (both trimmed by the caller's check here).
std::optional<Box> continue_check(std::string_view sheet_text, std::string_view column_text);

// "smart" for the content mode, "basic" for the positional one.
inline std::string renaming_mode(bool smart) { return smart ? "smart" : "basic"; }

}  // namespace renamer
