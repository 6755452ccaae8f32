/*
 * Maps MuPDF error codes to a fault and a fault to its Spanish cause, opening the file itself only
 * when the fault is unknown.
 */
#include "platform/pdf_cause.h"

#include <mupdf/fitz.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace platform {

PdfFault pdf_fault_from_code(int code) {
#if FZ_VERSION_MAJOR == 1 && FZ_VERSION_MINOR < 24
  if (code == FZ_ERROR_MEMORY) return PdfFault::out_of_memory;
#else
  // Newer MuPDF names unsupported features; memory is a system error there.
  if (code == FZ_ERROR_UNSUPPORTED) return PdfFault::unsupported;
#endif
  return PdfFault::unknown;
}

std::string pdf_failure_cause(const std::filesystem::path& path, PdfFault fault) {
  switch (fault) {
    case PdfFault::out_of_memory: return "no hay memoria suficiente para leerlo";
    case PdfFault::password: return "está protegido con contraseña";
    case PdfFault::unsupported: return "usa funciones de PDF que el lector no admite";
    case PdfFault::unknown: break;
  }
  std::string cause;
  // A missing, forbidden or non-regular file ends here, with the cause open_regular_file has set.
  int fd = open_regular_file(path, cause);
  if (fd < 0) return cause;
  struct stat st {};
  // If fstat fails, empty stays false and the answer is the damaged-file text; st_size 0 gives the
  // empty-file one.
  const bool empty = ::fstat(fd, &st) == 0 && st.st_size == 0;
  ::close(fd);
  if (empty) return "el archivo está vacío";
  return "el archivo está dañado o no es un PDF";
}

}  // namespace platform
