#pragma once
// Plain data that crosses the main window's subsystems.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/participant_row.h"

namespace renamer {

// One participant (shared with the mail core, which sits beside this one).
using ParticipantRow = shell::ParticipantRow;

// One row of a rename plan.
struct RenamePlanEntry {
  std::filesystem::path old_path;
  std::optional<std::filesystem::path> new_path;
  std::string state;  // "ready" or "error"
  bool operator==(const RenamePlanEntry&) const = default;
};

// One problem found by the e-mail column check before a sending run: the
// sheet row of the faulty cell (the first data row is 2), or none for a
// problem of the whole file, sheet or column; and the message shown.
struct EmailCellError {
  std::optional<int> row;
  std::string message;
  bool operator==(const EmailCellError&) const = default;
};

// Levels of the status chip, given as text: "info", "secondary", "success",
// "warning", "danger" (any other text shows like "info").
using StatusLevel = std::string;

}  // namespace renamer
