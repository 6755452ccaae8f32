#pragma once
// Plain data that crosses the main window's subsystems.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace renamer {

// One participant: column name -> cell text, in column order. The first column
// is the participant's name.
struct ParticipantRow {
  std::vector<std::pair<std::string, std::string>> cells;

  const std::string* find(const std::string& column) const {
    for (const auto& [k, v] : cells)
      if (k == column) return &v;
    return nullptr;
  }
  // The cell text, or "" when the column is absent.
  std::string get(const std::string& column) const {
    const std::string* v = find(column);
    return v ? *v : std::string();
  }
  void set(const std::string& column, std::string value) {
    for (auto& [k, v] : cells)
      if (k == column) {
        v = std::move(value);
        return;
      }
    cells.emplace_back(column, std::move(value));
  }
  bool operator==(const ParticipantRow&) const = default;
};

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
