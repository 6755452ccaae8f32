// The content plan read by a pool of workers: the same plan as one worker
// gives, failures kept to their own file, and nothing left running after it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>

#include "matching/fixtures.h"
#include "matching/read_pool.h"
#include "matching/smart_plan.h"
#include "matching/text_read.h"

using namespace matching;
using testsupport::mfix;

namespace {

std::vector<renamer::ParticipantRow> people(const std::vector<std::string>& names) {
  std::vector<renamer::ParticipantRow> rows;
  for (const auto& n : names) rows.push_back({{{"NOMBRE", n}, {"CORREO", "x@example.com"}}});
  return rows;
}

// Threads of this process.
size_t threads_now() {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) n += e.is_directory();
  return n;
}

// The thread count once joined threads have left /proc (a joined thread can
// stay listed for a moment after pthread_join returns).
size_t threads_settled(size_t expected) {
  size_t n = threads_now();
  for (int i = 0; i < 200 && n != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = threads_now();
  }
  return n;
}

// Processes whose parent is this one, zombies included.
std::vector<std::string> children_now() {
  std::vector<std::string> out;
  const std::string me = std::to_string(::getpid());
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // pid (comm) state ppid ...
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me) out.push_back(pid + " " + state);
  }
  return out;
}

void expect_same_plan(const SmartPlan& a, const SmartPlan& b) {
  EXPECT_EQ(a.entries, b.entries);
  EXPECT_EQ(a.report, b.report);
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(a.ok, b.ok);
  EXPECT_EQ(a.errors, b.errors);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.summary, b.summary);
}

const std::string* cell(const SmartMatchResult& row, const std::string& key) {
  for (const auto& [k, v] : row)
    if (k == key) return &v;
  return nullptr;
}

const SmartMatchResult& row_of(const SmartPlan& plan, const std::string& name) {
  for (const auto& r : plan.report)
    if (*cell(r, "Archivo original") == name) return r;
  throw std::runtime_error("sin fila: " + name);
}

}  // namespace

// Every kind the readers take, scans and animations among them, files that
// fail, and files that share their value: one worker and six give one plan.
TEST(ParallelPlan, SameAsOneWorkerOnEveryKind) {
  testsupport::TempDir d;
  std::vector<fs::path> files;
  for (const char* name :
       {"gs.pdf", "lo_pdf.pdf", "three_pages.pdf", "damaged_middle.pdf", "image_only.pdf", "jose.png", "jose.webp",
        "jose_palette.bmp", "three.tiff", "anim.webp", "blank.png", "broken.png", "pandoc.docx", "pandoc.odt",
        "pandoc.epub", "chapters.epub", "eleven.pptx", "book.xlsx", "book.xls", "sheet.ods", "slides.odp",
        "long.doc", "slides.ppt", "not_a_zip.docx", "laughs.xml", "xxe.xml"}) {
    fs::copy_file(mfix(name), d / name);
    files.push_back(d / name);
  }
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"rosa1.txt", "Para Rosa Vera"},
      {"rosa2.txt", "Entregado a Rosa   Vera."},
      {"tabla.csv", "Nombre,Curso\nCarmen Ruis Diaz,Excel\n"},
      {"pagina.html", "<p>Diploma de Luis Mora &amp; Ana Ruiz</p>"},
      {"roto.pdf", "%PDF-1.4 no es un pdf"},
      {"notas.rtf", "Rosa Vera"},
  };
  for (const auto& [name, text] : texts) {
    testsupport::write_file(d / name, text);
    files.push_back(d / name);
  }
  files.push_back(d / "desaparecido.txt");
  const auto participants = people({"ANA MARIA LOPEZ", "Ana Ruiz", "Luis Mora", "José Pérez", "JOSE PEREZ",
                                    "Rosa Vera", "Carmen Ruiz Díaz", "SEGUNDA", "Diapositiva 3", ""});
  const SmartPlan one = build_smart_plan(files, participants, "NOMBRE", d.path(), _smart_read_file_text, {}, 1);
  const SmartPlan six = build_smart_plan(files, participants, "NOMBRE", d.path(), _smart_read_file_text, {}, 6);
  expect_same_plan(one, six);
  ASSERT_EQ(six.entries.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(six.entries[i].old_path, files[i]);
  // The plan is a real one: a scan named, a shared value planned twice, failures in place.
  EXPECT_EQ(*cell(row_of(six, "jose.png"), "Estado"), "CORRECTO");
  EXPECT_EQ(*cell(row_of(six, "jose.png"), "Valor en Excel"), "José Pérez");
  EXPECT_EQ(*cell(row_of(six, "rosa1.txt"), "Nuevo nombre"), "Rosa Vera.txt");
  EXPECT_EQ(*cell(row_of(six, "rosa2.txt"), "Nuevo nombre"), "Rosa Vera.txt");
  EXPECT_EQ(*cell(row_of(six, "notas.rtf"), "Observación"),
            "No se pudo leer el archivo: Formato no compatible para procesamiento inteligente: .rtf");
  EXPECT_TRUE(cell(row_of(six, "broken.png"), "Observación")->starts_with("No se pudo leer el archivo: No se pudo realizar OCR"));
  EXPECT_TRUE(cell(row_of(six, "roto.pdf"), "Observación")->starts_with("No se pudo leer el archivo: "));
  EXPECT_TRUE(cell(row_of(six, "desaparecido.txt"), "Observación")->starts_with("No se pudo leer el archivo: "));
  EXPECT_EQ(*cell(row_of(six, "pagina.html"), "Valor en Excel"), "Ana Ruiz | Luis Mora");
}

// A reader that fails in one worker, in any way, marks its own file only.
TEST(ParallelPlan, AFailingReaderStaysWithItsFile) {
  testsupport::TempDir d;
  std::vector<fs::path> files;
  for (int i = 0; i < 40; ++i) {
    const std::string kind = i % 7 == 3 ? "lanza" : i % 11 == 5 ? "memoria" : i % 13 == 8 ? "falla" : "bien";
    files.push_back(d / (kind + std::to_string(i) + ".txt"));
    testsupport::write_file(files.back(), "Constancia de Persona " + std::to_string(i % 10));
  }
  const FileReader reader = [](const fs::path& p) -> ReadResult {
    const std::string name = p.filename().string();
    if (name.starts_with("lanza")) throw std::runtime_error("El lector se detuvo.");
    if (name.starts_with("memoria")) throw std::bad_alloc();
    if (name.starts_with("falla")) return {false, "", "Archivo dañado."};
    return _smart_read_file_text(p);
  };
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back("Persona " + std::to_string(i));
  const SmartPlan one = build_smart_plan(files, people(names), "NOMBRE", d.path(), reader, {}, 1);
  const SmartPlan many = build_smart_plan(files, people(names), "NOMBRE", d.path(), reader, {}, 5);
  expect_same_plan(one, many);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = files[i].filename().string();
    const std::string& note = *cell(many.report[i], "Observación");
    if (name.starts_with("lanza"))
      EXPECT_EQ(note, "No se pudo leer el archivo: El lector se detuvo.");
    else if (name.starts_with("memoria"))
      EXPECT_EQ(note, "No se pudo leer el archivo: No hay memoria suficiente para leer el archivo.");
    else if (name.starts_with("falla"))
      EXPECT_EQ(note, "No se pudo leer el archivo: Archivo dañado.");
    else
      EXPECT_EQ(*cell(many.report[i], "Nuevo nombre"), "Persona " + std::to_string(i % 10) + ".txt") << name;
  }
}

// Several files are really read at once, and when the plan is built no
// worker, recognition thread or helper program is left.
TEST(ParallelPlan, WorkersRunAtOnceAndAllEnd) {
  testsupport::TempDir d;
  std::vector<fs::path> files;
  for (const char* name : {"long.doc", "slides.ppt", "jose.png", "three.tiff", "gs.pdf", "pandoc.docx"})
    for (int copy = 0; copy < 2; ++copy) {
      files.push_back(d / (std::to_string(copy) + name));
      fs::copy_file(mfix(name), files.back());
    }
  const size_t threads_before = threads_now();
  const auto children_before = children_now();
  std::mutex m;
  std::condition_variable cv;
  int inside = 0, most_inside = 0;
  size_t most_threads = 0;
  const FileReader reader = [&](const fs::path& p) {
    {
      // The first two files each wait (bounded) until the other has begun.
      std::unique_lock lk(m);
      most_inside = std::max(most_inside, ++inside);
      cv.notify_all();
      if (p == files[0] || p == files[1])
        cv.wait_for(lk, std::chrono::seconds(30), [&] { return most_inside >= 2; });
      most_threads = std::max(most_threads, threads_now());
    }
    ReadResult r = _smart_read_file_text(p);
    std::lock_guard lk(m);
    --inside;
    return r;
  };
  const SmartPlan plan =
      build_smart_plan(files, people({"José Pérez", "Ana Ruiz"}), "NOMBRE", d.path(), reader, {}, 4);
  EXPECT_GE(most_inside, 2);
  EXPECT_GE(most_threads, threads_before + 2);
  EXPECT_EQ(threads_settled(threads_before), threads_before);
  EXPECT_EQ(children_now(), children_before);
  ASSERT_EQ(plan.report.size(), files.size());
  for (const auto& row : plan.report) EXPECT_EQ(cell(row, "Observación")->find("No se pudo leer"), std::string::npos);
}

TEST(ReadPool, OrderFailuresLookAheadAndEarlyEnd) {
  // Each index runs once; a job's exception comes out of its own wait.
  {
    std::vector<int> runs(60, 0);
    std::atomic<size_t> waiting{0};
    std::atomic<bool> too_far{false};
    constexpr size_t ahead = 3;
    ReadPool pool(
        runs.size(), 4,
        [&](size_t i) {
          if (i > waiting.load() + ahead) too_far = true;
          ++runs[i];
          if (i == 7) throw std::runtime_error("siete");
        },
        ahead);
    for (size_t i = 0; i < runs.size(); ++i) {
      waiting = i;
      if (i == 7) {
        EXPECT_THROW(pool.wait(i), std::runtime_error);
      } else {
        pool.wait(i);
      }
      waiting = i + 1;
      EXPECT_EQ(runs[i], 1) << i;
    }
    EXPECT_FALSE(too_far.load());
  }
  // Ended after the first result: the jobs not started never start, every thread is joined.
  const size_t before = threads_now();
  std::atomic<int> started{0};
  {
    ReadPool pool(1000, 4, [&](size_t) {
      ++started;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(pool.threads(), 4u);
    pool.wait(0);
  }
  EXPECT_LE(started.load(), 1 + 4 * 4);
  EXPECT_EQ(threads_settled(before), before);
  // Workers: at least one, never more than the files.
  EXPECT_EQ(read_workers(1), 1u);
  EXPECT_GE(read_workers(100), 1u);
  EXPECT_LE(read_workers(3), 3u);
}

// Jobs listed first start first; the one the caller waits for starts even
// when the listed ones already fill the look-ahead.
TEST(ReadPool, ListedJobsFirstAndTheAwaitedOneAlwaysStarts) {
  std::mutex m;
  std::vector<size_t> starts;
  std::vector<int> runs(10, 0);
  ReadPool pool(
      runs.size(), 1,
      [&](size_t i) {
        std::lock_guard lk(m);
        starts.push_back(i);
        ++runs[i];
      },
      1, {9, 8});
  for (int tries = 0; tries < 3000; ++tries) {
    {
      std::lock_guard lk(m);
      if (!starts.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard lk(m);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], 9u);
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    pool.wait(i);
    EXPECT_EQ(runs[i], 1) << i;
  }
}
