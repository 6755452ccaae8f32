#pragma once
// One participant of the workbook, as the renamer reads it and the mail
// core sends to it.
#include <string>
#include <utility>
#include <vector>

namespace shell {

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

}  // namespace shell
