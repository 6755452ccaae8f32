// Reads the first sheet of a workbook several times and prints the best wall
// and CPU times.
// usage: bench_workbook FILE [REPEATS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "workbook/workbook.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [REPEATS]\n", argv[0]);
    return 2;
  }
  int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  double best = 1e9, best_cpu = 1e9;
  std::size_t rows = 0, cells = 0;
  for (int i = 0; i < repeats; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    timespec c0;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
    auto wb = workbook::Workbook::open(argv[1]);
    if (!wb) {
      std::fprintf(stderr, "%s\n", wb.error().c_str());
      return 1;
    }
    auto sheet = wb->read_sheet(std::size_t{0});
    if (!sheet) {
      std::fprintf(stderr, "%s\n", sheet.error().c_str());
      return 1;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    timespec c1;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
    double cpu = static_cast<double>(c1.tv_sec - c0.tv_sec) + (c1.tv_nsec - c0.tv_nsec) / 1e9;
    if (s < best) best = s;
    if (cpu < best_cpu) best_cpu = cpu;
    rows = sheet->data_row_count();
    cells = 0;
    for (const auto& r : sheet->rows) cells += r.size();
  }
  std::printf("rows=%zu cells=%zu seconds=%.4f cpu_seconds=%.4f rows_per_second=%.0f\n", rows, cells, best, best_cpu,
              rows / best);
  return 0;
}
