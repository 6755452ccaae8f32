// "Importar datos" through the real main window: how long the Tk loop is
// blocked while a workbook is read and the participants table filled.
// usage: bench_import FILE [REPEATS]   (needs DISPLAY; uses a throw-away HOME)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "main_window/main_window.h"
#include "tk/prompts.h"
#include "tk/tk.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [REPEATS]\n", argv[0]);
    return 2;
  }
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  char home[] = "/tmp/varlinde-bench-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("HOME", home, 1);
  unsetenv("APPDATA");
  double best = 1e9, draw = 0;
  std::size_t rows = 0;
  {
    tk::Interp in(true);
    tk::apply_yeti_theme(in);
    auto prompts = std::make_shared<tk::ScriptedPrompts>();
    tk::set_prompts(prompts);
    REZoreRavuzur w(in);
    in.update();
    for (int i = 0; i < repeats; ++i) {
      prompts->file_answers = {{std::filesystem::absolute(argv[1]).string()}};
      auto t0 = std::chrono::steady_clock::now();
      w.pick_excel();
      auto t1 = std::chrono::steady_clock::now();
      in.update();
      auto t2 = std::chrono::steady_clock::now();
      if (prompts->count("error")) {
        std::fprintf(stderr, "%s\n", prompts->last("error")->message.c_str());
        return 1;
      }
      double s = std::chrono::duration<double>(t1 - t0).count();
      if (s < best) {
        best = s;
        draw = std::chrono::duration<double>(t2 - t1).count();
      }
      rows = w._participants_cache.size();
    }
    tk::set_prompts(nullptr);
  }
  std::filesystem::remove_all(home);
  std::printf("rows=%zu blocked_seconds=%.4f then_drawing_seconds=%.4f\n", rows, best, draw);
  return 0;
}
