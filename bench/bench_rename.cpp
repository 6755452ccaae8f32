// Renames N files with the rename run (log rewritten in batches) and undoes
// them, printing the times and how often the log was written.
// usage: bench_rename DIR N [BATCH]   (DIR: an empty scratch folder)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "renamer/rename_run.h"
#include "renamer/undo.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DIR N\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  const int n = std::atoi(argv[2]);
  fs::create_directories(dir / "work");
  fs::create_directories(dir / "home");
  setenv("HOME", (dir / "home").c_str(), 1);
  std::vector<renamer::RenamePlanEntry> plan;
  for (int i = 0; i < n; ++i) {
    const fs::path old = dir / "work" / ("archivo_" + std::to_string(i) + ".pdf");
    std::ofstream(old) << "pdf " << i;
    plan.push_back({old, dir / "work" / ("Participante " + std::to_string(i) + ".pdf"), "ready"});
  }
  int writes = 0;
  platform::fault_injection::set_hook([&](platform::fault_injection::Step s, const fs::path&) {
    if (s == platform::fault_injection::Step::write) ++writes;
    return 0;
  });
  auto t0 = std::chrono::steady_clock::now();
  const std::size_t batch = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : renamer::LOG_BATCH;
  auto run = renamer::run_renames(renamer::select_pairs(plan), "Varlinde", batch);
  auto t1 = std::chrono::steady_clock::now();
  auto undo = renamer::run_undo(run.log_path);
  auto t2 = std::chrono::steady_clock::now();
  if (run.ok != n || undo.reverted != n) {
    std::fprintf(stderr, "ok=%d reverted=%d\n", run.ok, undo.reverted);
    return 1;
  }
  std::printf("files=%d run_seconds=%.4f undo_seconds=%.4f log_writes=%d log_bytes=%ju\n", n,
              std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count(), writes,
              static_cast<std::uintmax_t>(fs::file_size(run.log_path)));
  return 0;
}
