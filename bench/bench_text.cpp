// Text extraction for the content-mode benches, one job per process so that
// the script times whole processes on both sides.
// usage: bench_text pdf FILE                    prints the PDF's text
//        bench_text ocr IMAGE PSM               prepares the image and recognises it once
//                                               (engine load included), prints the text
//        bench_text prepare IMAGE OUT.pgm       writes the prepared image, for the peer
//        bench_text warm IMAGE PSM RUNS TEXT    with the engine loaded: one warm-up, then RUNS
//                                               timed passes of ours (prepare and recognise)
//                                               and of Tesseract's own API on the prepared
//                                               image; prints "ours S" / "tesseract S" lines,
//                                               writes both texts to TEXT.ours / TEXT.tesseract
#include <tesseract/baseapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "matching/readers/ocr.h"
#include "matching/text_read.h"

namespace {

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

matching::GreyImage prepared(const char* path) { return matching::prepare_frame(matching::load_frames(path).at(0)); }

bool write_pgm(const matching::GreyImage& g, const char* path) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << g.width << " " << g.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(g.px.data()), static_cast<std::streamsize>(g.px.size()));
  return static_cast<bool>(out);
}

// Warm-up, then `runs` timed calls; returns the last result.
std::string timed(const char* label, int runs, const std::function<std::string()>& job) {
  std::string text = job();
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    text = job();
    std::printf("%s %.6f\n", label, since(t0));
  }
  return text;
}

int warm(const char* image, int psm, int runs, const std::string& out) {
  const std::string ours = timed("ours", runs, [&] {
    auto text = matching::ocr_engine()->recognise(prepared(image), "spa+eng", psm);
    return text ? *text : std::string("\x01failed");
  });
  // The peer: Tesseract's API alone on the pixels ours recognises.
  const matching::GreyImage g = prepared(image);
  tesseract::TessBaseAPI api;
  api.SetVariable("debug_file", "/dev/null");
  if (api.Init(nullptr, "spa+eng") != 0) return 1;
  api.SetPageSegMode(static_cast<tesseract::PageSegMode>(psm));
  const std::string peer = timed("tesseract", runs, [&] {
    api.SetImage(g.px.data(), g.width, g.height, 1, g.width);
    char* t = api.GetUTF8Text();
    std::string s = t ? t : "";
    delete[] t;
    return s;
  });
  std::ofstream(out + ".ours", std::ios::binary) << ours;
  std::ofstream(out + ".tesseract", std::ios::binary) << peer;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "pdf") == 0) {
    std::cout << matching::_smart_read_pdf_text(argv[2]);
    return std::cout ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "ocr") == 0) {
    auto text = matching::ocr_engine()->recognise(prepared(argv[2]), "spa+eng", std::atoi(argv[3]));
    if (!text) return 1;
    std::cout << *text;
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "prepare") == 0) return write_pgm(prepared(argv[2]), argv[3]) ? 0 : 1;
  if (argc == 6 && std::strcmp(argv[1], "warm") == 0)
    return warm(argv[2], std::atoi(argv[3]), std::max(1, std::atoi(argv[4])), argv[5]);
  std::fprintf(stderr, "usage: %s pdf FILE | ocr IMAGE PSM | prepare IMAGE OUT.pgm | warm IMAGE PSM RUNS TEXT\n",
               argv[0]);
  return 2;
}
