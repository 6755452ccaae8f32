// One round of the rename run (log rewritten in batches) over N files and its
// undo, in DIR (an empty scratch folder): the files and the log's home are
// made there first and synced, untimed. Prints "run S" and "undo S", then "log_writes W"
// and "log_bytes B" (the last log's size), and writes the folder's listing
// after the run and after the undo to DIR/after_run.txt and DIR/after_undo.txt.
// The script runs one process per round, taking turns with its peers.
// usage: bench_rename DIR N [BATCH]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "renamer/rename_run.h"
#include "renamer/undo.h"

namespace fs = std::filesystem;

namespace {

double seconds(std::chrono::steady_clock::time_point t0, std::chrono::steady_clock::time_point t1) {
  return std::chrono::duration<double>(t1 - t0).count();
}

void write_names(const fs::path& folder, const fs::path& out) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::ofstream f(out);
  for (const auto& n : names) f << n << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DIR N [BATCH]\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  const int n = std::atoi(argv[2]);
  const std::size_t batch = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : renamer::LOG_BATCH;
  fs::create_directories(dir / "home");
  setenv("HOME", (dir / "home").c_str(), 1);
  int writes = 0;
  platform::fault_injection::set_hook([&](platform::fault_injection::Step s, const fs::path&) {
    if (s == platform::fault_injection::Step::write) ++writes;
    return 0;
  });
  const fs::path work = dir / "files";
  fs::create_directories(work);
  std::vector<renamer::RenamePlanEntry> plan;
  for (int i = 0; i < n; ++i) {
    const fs::path old = work / ("archivo_" + std::to_string(i) + ".pdf");
    std::ofstream(old) << "pdf " << i;
    plan.push_back({old, work / ("Participante " + std::to_string(i) + ".pdf"), "ready"});
  }
  // The new files on disk before the clock starts, as a user's files are.
  platform::sync_folder(work);
  auto t0 = std::chrono::steady_clock::now();
  auto run = renamer::run_renames(renamer::select_pairs(plan), "Varlinde", batch);
  auto t1 = std::chrono::steady_clock::now();
  write_names(work, dir / "after_run.txt");
  auto t2 = std::chrono::steady_clock::now();
  auto undo = renamer::run_undo(run.log_path);
  auto t3 = std::chrono::steady_clock::now();
  if (run.ok != n || undo.reverted != n) {
    std::fprintf(stderr, "ok=%d reverted=%d\n", run.ok, undo.reverted);
    return 1;
  }
  write_names(work, dir / "after_undo.txt");
  std::printf("run %.6f\nundo %.6f\nlog_writes %d\nlog_bytes %ju\n", seconds(t0, t1), seconds(t2, t3), writes,
              static_cast<std::uintmax_t>(fs::file_size(run.log_path)));
  return 0;
}
