// Text extraction for the content-mode benches, one job per process so that
// the script times whole processes on both sides.
// usage: bench_text pdf FILE               prints the PDF's text
//        bench_text image IMAGE            prints the image's text as the content mode reads it
//                                          (frames, preparation, both recognitions; engine load included)
//        bench_text prepare IMAGE OUT.pgm  writes the prepared first frame, for the peers
//        bench_text warm IMAGE RUNS TEXT   engines loaded once: three sides in three processes
//                                          take turns, one warm-up each, then RUNS rounds: ours
//                                          (the image reader), Tesseract's API with both passes
//                                          one after the other, and with both at once (two
//                                          threads), the peers on the prepared image. Prints
//                                          "SIDE SECONDS" and "load L" (one a round) lines and
//                                          writes each side's last text to TEXT.SIDE
#include <sys/wait.h>
#include <unistd.h>

#include <tesseract/baseapi.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "matching/readers/ocr.h"
#include "matching/text_read.h"

namespace {

using Job = std::function<std::optional<std::string>()>;

matching::GreyImage prepared(const char* path) { return matching::prepare_frame(matching::load_frames(path).at(0)); }

bool write_pgm(const matching::GreyImage& g, const char* path) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << g.width << " " << g.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(g.px.data()), static_cast<std::streamsize>(g.px.size()));
  return static_cast<bool>(out);
}

std::optional<std::string> read_image(const char* image) {
  try {
    return matching::_smart_read_image_text(image);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return std::nullopt;
  }
}

std::unique_ptr<tesseract::TessBaseAPI> engine(int psm) {
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  api->SetVariable("debug_file", "/dev/null");
  if (api->Init(nullptr, "spa+eng") != 0) return nullptr;
  api->SetPageSegMode(static_cast<tesseract::PageSegMode>(psm));
  return api;
}

std::optional<std::string> recognise(tesseract::TessBaseAPI& api, const matching::GreyImage& g, int psm) {
  api.SetPageSegMode(static_cast<tesseract::PageSegMode>(psm));
  api.SetImage(g.px.data(), g.width, g.height, 1, g.width);
  char* t = api.GetUTF8Text();
  api.Clear();
  if (!t) return std::nullopt;
  std::string s = t;
  delete[] t;
  return s;
}

// The two passes' texts in the reader's order, one line apart.
std::optional<std::string> joined(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return std::nullopt;
  return *a + "\n" + *b;
}

// The peers' jobs, made in the process that runs them (engines loaded there).
Job one_after_the_other(const char* image) {
  auto g = std::make_shared<matching::GreyImage>(prepared(image));
  std::shared_ptr<tesseract::TessBaseAPI> api = engine(6);
  if (!api) return {};
  return [g, api]() { return joined(recognise(*api, *g, 6), recognise(*api, *g, 11)); };
}

Job both_at_once(const char* image) {
  auto g = std::make_shared<matching::GreyImage>(prepared(image));
  std::shared_ptr<tesseract::TessBaseAPI> a = engine(6), b = engine(11);
  if (!a || !b) return {};
  return [g, a, b]() {
    std::optional<std::string> t11;
    std::thread other([&] { t11 = recognise(*b, *g, 11); });
    std::optional<std::string> t6 = recognise(*a, *g, 6);
    other.join();
    return joined(t6, t11);
  };
}

double timed(const Job& job, std::optional<std::string>& text) {
  const auto t0 = std::chrono::steady_clock::now();
  text = job();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// A side in its own process: it runs its job each time it is told to (one
// byte on `go`), answers with the seconds on `done`, and writes its last text
// when `go` closes. Nothing of the other sides runs in it.
struct Child {
  const char* name;
  pid_t pid = -1;
  int go = -1, done = -1;
};

[[noreturn]] void serve(const Job& job, int go, int done, const std::string& out) {
  std::optional<std::string> text;
  char c;
  while (read(go, &c, 1) == 1) {
    const double s = timed(job, text);
    if (!text) _exit(1);
    if (write(done, &s, sizeof s) != static_cast<ssize_t>(sizeof s)) _exit(1);
  }
  _exit(text && write_text(out, *text) ? 0 : 1);
}

// `earlier`: the sides started before, whose pipe ends the new process must
// not hold (a held `go` would never close for them).
bool start(Child& c, const std::function<Job()>& make, const std::string& out, const std::vector<Child*>& earlier) {
  int go[2], done[2];
  if (pipe(go) != 0 || pipe(done) != 0) return false;
  c.pid = fork();
  if (c.pid < 0) return false;
  if (c.pid == 0) {
    close(go[1]);
    close(done[0]);
    for (const Child* e : earlier) {
      close(e->go);
      close(e->done);
    }
    Job job;
    try {
      job = make();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", c.name, e.what());
    }
    if (!job) _exit(1);
    serve(job, go[0], done[1], out);
  }
  close(go[0]);
  close(done[1]);
  c.go = go[1];
  c.done = done[0];
  return true;
}

int warm(const char* image, int runs, const std::string& out) {
  std::signal(SIGPIPE, SIG_IGN);  // a side that died is reported, not this process killed
  // The peers' processes are made before this one loads anything.
  std::array<Child, 2> peers{Child{"api_one_after_the_other"}, Child{"api_both_at_once"}};
  const std::array<std::function<Job()>, 2> makers{[image] { return one_after_the_other(image); },
                                                   [image] { return both_at_once(image); }};
  std::vector<Child*> started;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    if (!start(peers[i], makers[i], out + "." + peers[i].name, started)) return 1;
    started.push_back(&peers[i]);
  }
  const Job ours = [image] { return read_image(image); };
  std::optional<std::string> ours_text;
  bool ok = true;
  for (int r = 0; r <= runs && ok; ++r) {  // round 0 is the warm-up
    const double s = timed(ours, ours_text);
    if (!ours_text) ok = false;
    if (ok && r > 0) std::printf("ours %.6f\n", s);
    for (auto& c : peers) {
      double t = 0;
      if (!ok || write(c.go, "g", 1) != 1 || read(c.done, &t, sizeof t) != static_cast<ssize_t>(sizeof t)) {
        if (ok) std::fprintf(stderr, "%s: no result\n", c.name);
        ok = false;
        break;
      }
      if (r > 0) std::printf("%s %.6f\n", c.name, t);
    }
    double load[1];
    if (ok && r > 0 && getloadavg(load, 1) == 1) std::printf("load %.2f\n", load[0]);
    std::fflush(stdout);
  }
  for (auto& c : peers) {
    close(c.go);
    close(c.done);
    int status = 0;
    if (waitpid(c.pid, &status, 0) != c.pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s: its process failed\n", c.name);
      ok = false;
    }
  }
  return ok && write_text(out + ".ours", *ours_text) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "pdf") == 0) {
    std::cout << matching::_smart_read_pdf_text(argv[2]);
    return std::cout ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "image") == 0) {
    auto text = read_image(argv[2]);
    if (!text) return 1;
    std::cout << *text;
    return std::cout ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "prepare") == 0) return write_pgm(prepared(argv[2]), argv[3]) ? 0 : 1;
  if (argc == 5 && std::strcmp(argv[1], "warm") == 0) return warm(argv[2], std::max(1, std::atoi(argv[3])), argv[4]);
  std::fprintf(stderr, "usage: %s pdf FILE | image IMAGE | prepare IMAGE OUT.pgm | warm IMAGE RUNS TEXT\n", argv[0]);
  return 2;
}
