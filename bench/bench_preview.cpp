// The content preview as one process, for the preview bench: lists the
// folder's files as the window does (oldest first), reads and matches them
// against the names (one a line, the column "NOMBRE") and prints the plan,
// one JSON array a line: file, new name or "", state, the six report texts;
// then [ok, errors].
// usage: bench_preview FOLDER NAMES.txt WORKERS     (WORKERS 0: one per core, as memory allows)
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "matching/smart_plan.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: " << argv[0] << " FOLDER NAMES.txt WORKERS\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::vector<renamer::ParticipantRow> people;
  std::ifstream names(argv[2]);
  for (std::string line; std::getline(names, line);) people.push_back({{{"NOMBRE", line}}});
  const renamer::FileList files = matching::smart_files({}, folder, std::nullopt);
  if (!files.ok) {
    std::cerr << files.error << "\n";
    return 1;
  }
  const matching::SmartPlan plan = matching::build_smart_plan(files.files, people, "NOMBRE", folder,
                                                              matching::_smart_read_file_text, {},
                                                              static_cast<unsigned>(std::atoi(argv[3])));
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    const auto& e = plan.entries[i];
    nlohmann::json row = {e.old_path.filename().string(), e.new_path ? e.new_path->filename().string() : "", e.state};
    for (const auto& [key, value] : plan.report[i]) row.push_back(value);
    std::cout << row.dump() << "\n";
  }
  std::cout << nlohmann::json{plan.ok, plan.errors}.dump() << "\n";
  return std::cout ? 0 : 1;
}
