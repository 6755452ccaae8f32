// Why a PDF could not be read, from what MuPDF says where it says it: a
// password it cannot supply, memory it could not get; the rest from the file.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <fstream>

#include "matching/text_read.h"
#include "support/support.h"

using namespace matching;
using testsupport::TempDir;

namespace {

std::string failure_of(const fs::path& p) {
  try {
    const std::string t = _smart_read_pdf_text(p);
    return "read: " + t;
  } catch (const ReadError& e) {
    return e.what();
  }
}

// Bytes of address space the process holds now.
unsigned long long address_space_now() {
  std::ifstream in("/proc/self/status");
  std::string key;
  unsigned long long kb = 0;
  while (in >> key)
    if (key == "VmSize:") {
      in >> kb;
      break;
    }
  return kb * 1024;
}

}  // namespace

TEST(PdfCause, PasswordMemoryAndTheRestFromTheFile) {
  TempDir d;
  auto py = testsupport::python(
      "import sys\n"
      "from reportlab.pdfgen import canvas\n"
      "from reportlab.lib import pdfencrypt\n"
      "d = sys.argv[1]\n"
      "for name, user in (('cerrado.pdf', 'clave'), ('abierto.pdf', '')):\n"
      "    enc = pdfencrypt.StandardEncryption(user, ownerPassword='dueno', strength=128)\n"
      "    c = canvas.Canvas(d + '/' + name, encrypt=enc); c.drawString(72, 700, 'Constancia de Ana Ruiz')\n"
      "    c.showPage(); c.save()\n"
      "open(d + '/roto.pdf', 'wb').write(b'%PDF-1.4 no es un documento')\n"
      "open(d + '/vacio.pdf', 'wb').close()\n",
      {d.path().string()});
  ASSERT_EQ(py.status, 0) << py.err;
  EXPECT_EQ(failure_of(d / "cerrado.pdf"), "No se pudo abrir el PDF: está protegido con contraseña.");
  // An empty user password is tried by MuPDF itself: the text reads.
  EXPECT_NE(failure_of(d / "abierto.pdf").find("read: Constancia de Ana Ruiz"), std::string::npos);
  EXPECT_EQ(failure_of(d / "roto.pdf"), "No se pudo abrir el PDF: el archivo está dañado o no es un PDF.");
  EXPECT_EQ(failure_of(d / "vacio.pdf"), "No se pudo abrir el PDF: el archivo está vacío.");
  // Without the memory: children whose address space may grow by a little
  // only (the heap's free space given back first). What MuPDF reports as
  // memory is said so; the rest reads or fails in Spanish.
  int told_memory = 0;
  for (unsigned long long extra : {0ull, 16ull << 10, 48ull << 10, 96ull << 10, 192ull << 10, 1ull << 20}) {
    const auto message = d / "mensaje.txt";
    const auto child = testsupport::in_child(
        [&] {
          malloc_trim(0);
          const rlimit cap{address_space_now() + extra, RLIM_INFINITY};
          setrlimit(RLIMIT_AS, &cap);
          const std::string m = failure_of(d / "abierto.pdf");
          const rlimit free{RLIM_INFINITY, RLIM_INFINITY};
          setrlimit(RLIMIT_AS, &free);
          std::ofstream(message) << m;
          return 0;
        },
        60);
    ASSERT_EQ(child.status, 0) << extra;
    const std::string m = testsupport::read_file(message);
    EXPECT_TRUE(m.rfind("read: ", 0) == 0 || m.rfind("No se pudo ", 0) == 0) << m;
    told_memory += m.find("PDF: no hay memoria suficiente para leerlo.") != std::string::npos;
  }
  EXPECT_GT(told_memory, 0);
}
