// Reading paths that a stored file names: only regular files, never a wait,
// and the Spanish cause of a PDF that cannot be opened.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/pdf_cause.h"
#include "support/support.h"

namespace fs = std::filesystem;

// Each row of one table pairs a path with the content expected or, when the read must fail, with
// its Spanish cause; a last read then tries the size limit.
TEST(RegularFile, OnlyRegularFilesAreReadAndNothingWaits) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "a.txt", "hola");
  testsupport::write_file(dir / "vacio", "");
  fs::create_directory(dir / "carpeta");
  ASSERT_EQ(mkfifo((dir / "tubo").c_str(), 0600), 0);
  fs::create_symlink(dir / "a.txt", dir / "enlace");
  const std::string no_normal = "no es un archivo normal (es una carpeta, un dispositivo o una tubería)";
  struct Caso {
    fs::path ruta;
    // nullopt means the read must fail, so an empty file, which reads as "", stays distinct from a
    // refusal.
    std::optional<std::string> contenido;
    std::string causa;
  } casos[] = {
      {dir / "a.txt", "hola", ""},
      {dir / "enlace", "hola", ""},  // a link to a regular file is that file
      {dir / "vacio", "", ""},
      {dir / "carpeta", std::nullopt, no_normal},
      {dir / "tubo", std::nullopt, no_normal},
      {"/dev/zero", std::nullopt, no_normal},
      {"/dev/urandom", std::nullopt, no_normal},
      {dir / "falta", std::nullopt, "no existe el archivo o la carpeta"},
      {dir / "a.txt" / "x", std::nullopt, "una parte de la ruta no es una carpeta"},
  };
  // SIGALRM is not handled here, so a read that hangs ends the whole test process, not just this
  // test.
  alarm(60);  // a FIFO opened for reading would otherwise wait for ever
  for (const Caso& c : casos) {
    // Starts non-empty so that a failure which leaves the cause unset shows up in the comparison
    // below.
    std::string causa = "sin tocar";
    auto leido = platform::read_regular_file(c.ruta, causa);
    EXPECT_EQ(leido, c.contenido) << c.ruta;
    if (!c.contenido) {
      EXPECT_EQ(causa, c.causa) << c.ruta;
    }
  }
  std::string causa;
  // "hola" has 4 bytes, one over the limit of 3: the read fails instead of returning "hol".
  EXPECT_FALSE(platform::read_regular_file(dir / "a.txt", causa, 3));
  EXPECT_EQ(causa, "el archivo es demasiado grande");
  // Without this the pending alarm could kill a later test in the same process.
  alarm(0);
}

TEST(RegularFile, PdfCausesAreSpanish) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "vacio.pdf", "");
  // The header alone is not enough: with no PDF structure after it, the file counts as damaged.
  testsupport::write_file(dir / "roto.pdf", "%PDF-1.4 nada mas");
  fs::create_directory(dir / "carpeta.pdf");
  struct Caso {
    fs::path ruta;
    std::string causa;
  } casos[] = {
      {dir / "falta.pdf", "no existe el archivo o la carpeta"},
      {dir / "vacio.pdf", "el archivo está vacío"},
      {dir / "roto.pdf", "el archivo está dañado o no es un PDF"},
      {dir / "carpeta.pdf", "no es un archivo normal (es una carpeta, un dispositivo o una tubería)"},
  };
  for (const Caso& c : casos) EXPECT_EQ(platform::pdf_failure_cause(c.ruta), c.causa) << c.ruta;
}
