// The closest-value search of the content mode on one text and many values.
// usage: bench_match TEXT_FILE VALUES_FILE   (values one per line)
// Prints the time and the result as JSON fields.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "matching/match.h"
#include "matching/normalize.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TEXT_FILE VALUES_FILE\n", argv[0]);
    return 2;
  }
  std::ifstream tf(argv[1]);
  std::string text((std::istreambuf_iterator<char>(tf)), std::istreambuf_iterator<char>());
  std::ifstream vf(argv[2]);
  std::vector<std::string> values;
  for (std::string line; std::getline(vf, line);)
    if (!line.empty()) values.push_back(line);
  auto t0 = std::chrono::steady_clock::now();
  const std::string normalized = matching::_smart_normalize(text);
  auto r = matching::_smart_find_closest_value(normalized, values);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("seconds=%.4f\t%s\t%s\t%.17g\n", s, r.best_pdf.c_str(), r.best_excel.c_str(), r.best_score);
  return 0;
}
