// Text extraction timings for the content mode.
// usage: bench_text pdf FILE...        all pages of every file, prints seconds
//        bench_text ocr IMAGE PSM      one recognition pass of a prepared image
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "matching/readers/ocr.h"
#include "matching/text_read.h"

namespace {
double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "pdf") == 0) {
    auto t0 = std::chrono::steady_clock::now();
    size_t chars = 0;
    for (int i = 2; i < argc; ++i) chars += matching::_smart_read_pdf_text(argv[i]).size();
    std::printf("files=%d bytes=%zu seconds=%.4f\n", argc - 2, chars, since(t0));
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "ocr") == 0) {
    const int psm = std::atoi(argv[3]);
    auto t0 = std::chrono::steady_clock::now();
    auto frames = matching::load_frames(argv[2]);
    matching::GreyImage g = matching::prepare_frame(frames.at(0));
    const double prep = since(t0);
    // The engine is loaded once per process; its first run includes the load.
    auto t1 = std::chrono::steady_clock::now();
    auto first = matching::ocr_engine()->recognise(g, "spa+eng", psm);
    const double with_load = since(t1);
    auto t2 = std::chrono::steady_clock::now();
    auto second = matching::ocr_engine()->recognise(g, "spa+eng", psm);
    const double warm = since(t2);
    if (!first || !second) return 1;
    std::printf("prepare=%.4f first_pass=%.4f warm_pass=%.4f chars=%zu\n", prep, with_load, warm, second->size());
    return 0;
  }
  std::fprintf(stderr, "usage: %s pdf FILE... | ocr IMAGE PSM\n", argv[0]);
  return 2;
}
