#include "platform/pdf_cause.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace platform {

std::string pdf_failure_cause(const std::filesystem::path& path) {
  std::string cause;
  int fd = open_regular_file(path, cause);
  if (fd < 0) return cause;
  struct stat st {};
  const bool empty = ::fstat(fd, &st) == 0 && st.st_size == 0;
  ::close(fd);
  if (empty) return "el archivo está vacío";
  return "el archivo está dañado o no es un PDF";
}

}  // namespace platform
