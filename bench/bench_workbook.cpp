// Reads the first sheet of a workbook: timed (best wall and CPU time of
// REPEATS readings in this process, and the most the reader's memory budget
// held), or once with every cell written to OUT
// in the form the benchmark's peers write, so that both sides can be
// checked to give the same cells.
// usage: bench_workbook FILE [REPEATS]
//        bench_workbook --cells FILE OUT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "workbook/workbook.h"

namespace {

// One cell as the peers' scripts write it: a type letter and the value as
// Python prints it; text with backslash, tab and line ends escaped.
std::string cell_form(const workbook::Value& v) {
  using workbook::Type;
  switch (v.type()) {
    case Type::Empty:
      return "";
    case Type::Text: {
      std::string out = "s:";
      for (char c : v.text()) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
      }
      return out;
    }
    case Type::Integer:
      return "i:" + v.integer_text();
    case Type::Real:
      return "f:" + workbook::real_repr(v.real());
    case Type::Boolean:
      return v.boolean() ? "b:True" : "b:False";
    case Type::Error:
      return "e:" + v.error().code;
    case Type::Date:
      return "d:" + workbook::format_date(v.date()) + " 00:00:00";
    case Type::DateTime:
      return "d:" + workbook::format_date(v.date_time().date) + " " + workbook::format_time(v.date_time().time);
    case Type::Time:
      return "t:" + workbook::format_time(v.time());
    case Type::Duration:
      return "td:" + workbook::format_duration(v.duration());
  }
  return "?";
}

// The first sheet, or nothing with the reader's text on standard error;
// `budget_peak` gets the most the reading's memory budget held.
std::optional<workbook::Sheet> first_sheet(const char* file, std::size_t* budget_peak = nullptr) {
  auto wb = workbook::Workbook::open(file);
  if (!wb) {
    std::fprintf(stderr, "%s\n", wb.error().c_str());
    return std::nullopt;
  }
  auto sheet = wb->read_sheet(std::size_t{0});
  if (budget_peak) *budget_peak = wb->memory_peak();
  if (!sheet) {
    std::fprintf(stderr, "%s\n", sheet.error().c_str());
    return std::nullopt;
  }
  return std::move(*sheet);
}

int write_cells(const char* file, const char* out_path) {
  auto sheet = first_sheet(file);
  if (!sheet) return 1;
  std::FILE* out = std::fopen(out_path, "wb");
  if (!out) return 1;
  std::string line;
  for (const auto& row : sheet->rows) {
    line.clear();
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c) line += '\t';
      line += cell_form(row[c]);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--cells") == 0) return write_cells(argv[2], argv[3]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [REPEATS] | --cells FILE OUT\n", argv[0]);
    return 2;
  }
  int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  double best = 1e9, best_cpu = 1e9;
  std::size_t rows = 0, cells = 0, budget_peak = 0;
  for (int i = 0; i < repeats; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    timespec c0;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
    auto sheet = first_sheet(argv[1], &budget_peak);
    if (!sheet) return 1;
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
  std::printf("rows=%zu cells=%zu seconds=%.4f cpu_seconds=%.4f rows_per_second=%.0f budget_peak_mb=%.1f\n", rows,
              cells, best, best_cpu, rows / best, static_cast<double>(budget_peak) / (1 << 20));
  return 0;
}
