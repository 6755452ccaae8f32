// Whatever stands at a name in the folder of a content preview — a FIFO, a
// folder, a link to a device, a sparse file of gigabytes, a PDF of very many
// pages — is read or refused on its own, in Spanish, soon and in little
// memory. Each case runs in a child with an address-space cap and an alarm.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <thread>

#include "matching/fixtures.h"
#include "matching/readers/ppt_records.h"
#include "matching/text_read.h"
#include "support/support.h"

using namespace matching;
using testsupport::in_child;
using testsupport::TempDir;

namespace {

// A file of `size` bytes that holds only `head` (the rest is a hole).
void sparse(const fs::path& p, const std::string& head, std::uintmax_t size) {
  testsupport::write_file(p, head);
  fs::resize_file(p, size);
}

// The reader's outcome, from a child capped at 512 MB: ok, then its text or error.
struct Outcome {
  testsupport::ChildResult child;
  bool ok = false;
  std::string text;
};

Outcome read_in_child(const fs::path& file, const fs::path& out, unsigned timeout_s = 30) {
  Outcome o;
  o.child = in_child(
      [&] {
        const ReadResult r = _smart_read_file_text(file);
        testsupport::write_file(out, std::string(r.ok ? "1" : "0") + (r.ok ? r.text : r.error));
        return 0;
      },
      timeout_s, 512ull << 20);
  if (o.child.status == 0) {
    const std::string s = testsupport::read_file(out);
    o.ok = !s.empty() && s[0] == '1';
    o.text = s.substr(1);
  }
  return o;
}

}  // namespace

TEST(ReaderFiles, WhatIsNoRegularFileOrTooLargeIsRefusedAtOnce) {
  TempDir d;
  const auto fifo = d / "tuberia.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* name : {"carpeta.pdf", "carpeta.docx"}) fs::create_directory(d / name);
  for (const char* name : {"cero.txt", "cero.png", "cero.doc"}) fs::create_symlink("/dev/zero", d / name);
  const std::uintmax_t gb8 = 8ull << 30;
  sparse(d / "hueco.txt", "Ana María López ", gb8);
  sparse(d / "hueco.csv", "NOMBRE\nAna\n", gb8);
  sparse(d / "hueco.html", "<html><body><p>Ana", gb8);
  sparse(d / "hueco.xml", "<?xml version=\"1.0\"?><a>", gb8);
  sparse(d / "hueco.pdf", "%PDF-1.4\n", gb8);
  sparse(d / "hueco.png", "\x89PNG\r\n\x1a\n", gb8);
  sparse(d / "hueco.webp",
         std::string("RIFF\xf0\xff\xff\x7fWEBPVP8X\x0a\0\0\0\x02\0\0\0\0\0\0\0\0\0ANIM\x06\0\0\0\0\0\0\0\0\0", 46), gb8);
  const std::string not_regular = "no es un archivo normal (es una carpeta, un dispositivo o una tubería).";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tuberia.txt", "No se pudo abrir el archivo tuberia.txt: " + not_regular},
      {"carpeta.pdf", "No se pudo abrir el archivo carpeta.pdf: " + not_regular},
      {"carpeta.docx", "No se pudo abrir el archivo carpeta.docx: " + not_regular},
      {"cero.txt", "No se pudo abrir el archivo cero.txt: " + not_regular},
      {"cero.png", "No se pudo abrir el archivo cero.png: " + not_regular},
      {"cero.doc", "No se pudo abrir el archivo cero.doc: " + not_regular},
      {"hueco.txt", "El archivo mide más de 256 MB, más de lo que se lee de un archivo de este tipo."},
      {"hueco.csv", "El archivo mide más de 256 MB, más de lo que se lee de un archivo de este tipo."},
      {"hueco.html", "El archivo mide más de 128 MB, más de lo que se lee de un archivo de este tipo."},
      {"hueco.xml", "El archivo mide más de 128 MB, más de lo que se lee de un archivo de este tipo."},
      {"hueco.pdf", "El archivo mide más de 1024 MB, más de lo que se lee de un archivo de este tipo."},
      {"hueco.png", "El archivo mide más de 768 MB, más de lo que se lee de un archivo de este tipo."},
      {"hueco.webp", "El archivo mide más de 768 MB, más de lo que se lee de un archivo de este tipo."},
  };
  const long idle = in_child([] { return 0; }).peak_kb;
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    const auto o = read_in_child(d / name, d / "salida");
    ASSERT_EQ(o.child.status, 0);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.text, error);
    EXPECT_LT(o.child.peak_kb - idle, 32 * 1024);
  }
}

// 100,000 empty pages in one flat page tree (about 5 MB): read in a moment,
// one line a page, where looking every page up from the root took minutes.
TEST(ReaderFiles, APdfOfAHundredThousandPagesIsReadSoon) {
  TempDir d;
  const int n = 100000;
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int k = 0; k < n; ++k) kids += std::to_string(3 + k) + " 0 R ";
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  for (int k = 0; k < n; ++k) object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  testsupport::write_file(d / "paginas.pdf", pdf);
  const auto o = read_in_child(d / "paginas.pdf", d / "out.txt", 120);
  ASSERT_EQ(o.child.status, 0);
  ASSERT_TRUE(o.ok) << o.text;
  EXPECT_EQ(o.text, std::string(n - 1, '\n'));
}

// Workers that open their first old Office files at the same moment (each a
// fresh process, as the program is when a preview starts).
TEST(ReaderFiles, OldOfficeFilesOpenedAtOnceOnFirstUse) {
  for (int round = 0; round < 16; ++round) {
    const auto child = in_child(
        [] {
          std::latch start(8);
          std::vector<std::thread> threads;
          std::atomic<int> read{0};
          for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
              start.arrive_and_wait();
              read += ppt_slide_texts(testsupport::mfix("slides.ppt")).has_value();
            });
          for (auto& t : threads) t.join();
          return read == 8 ? 0 : 3;
        },
        60, 1ull << 30);
    ASSERT_EQ(child.status, 0) << round;
  }
}

// A CSV row of 32 million empty fields reads as its separators, in a
// fraction of the cap (a string object a field took a gigabyte).
TEST(ReaderFiles, ACsvRowOfManyEmptyFields) {
  TempDir d;
  const size_t n = 32u << 20;
  testsupport::write_file(d / "comas.csv", std::string(n, ','));
  const auto o = read_in_child(d / "comas.csv", d / "salida", 60);
  ASSERT_EQ(o.child.status, 0);
  ASSERT_TRUE(o.ok) << o.text.substr(0, 200);
  EXPECT_EQ(o.text.size(), 3 * n);
  EXPECT_EQ(o.text.substr(0, 6), " |  | ");
}
