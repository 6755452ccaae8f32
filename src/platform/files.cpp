#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace fs = std::filesystem;

namespace platform {
namespace {

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// mkostemps wants a writable buffer; the X's are replaced in place.
int make_temp(const fs::path& dir, std::string_view prefix, std::string_view suffix, mode_t mode,
              fs::path& out) {
  std::string tmpl = (dir / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);  // O_EXCL, 0600
  if (fd < 0) return -1;
  if (mode != 0600 && ::fchmod(fd, mode) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(name.data());
    errno = e;
    return -1;
  }
  out = fs::path(name.data());
  return fd;
}

int sync_folder(const fs::path& dir) {
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return errno;
  int rc = ::fsync(dfd) == 0 ? 0 : errno;
  ::close(dfd);
  // Some file systems cannot sync folders; the rename itself already happened.
  return rc == EINVAL ? 0 : rc;
}

fs::path folder_of(const fs::path& p) {
  fs::path dir = p.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

std::string save_failure(const fs::path& path, int err) {
  return "No se pudo guardar el archivo " + quoted(path) + ": " + system_cause(err);
}

}  // namespace

std::string system_cause(int err) { return std::generic_category().message(err); }

std::string write_file_atomically(const fs::path& path, std::string_view bytes, mode_t mode) {
  AtomicFile file(path, mode);
  if (!file.ok()) return file.error();
  int fd = ::open(file.temp_path().c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return save_failure(path, errno);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return save_failure(path, e);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return save_failure(path, errno);
  return file.commit();
}

AtomicFile::AtomicFile(fs::path target, mode_t mode) : target_(std::move(target)) {
  int fd = make_temp(folder_of(target_), "." + target_.filename().string() + ".tmp-", "", mode, temp_);
  if (fd < 0) {
    error_ = save_failure(target_, errno);
    return;
  }
  ::close(fd);
}

AtomicFile::~AtomicFile() {
  if (!done_ && !temp_.empty()) ::unlink(temp_.c_str());
}

std::string AtomicFile::commit() {
  if (!error_.empty()) return error_;
  if (done_) return {};
  int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return error_ = save_failure(target_, errno);
  int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (rc != 0) return error_ = save_failure(target_, rc);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return error_ = save_failure(target_, errno);
  done_ = true;
  if (int e = sync_folder(folder_of(target_))) return error_ = save_failure(target_, e);
  return {};
}

std::error_code move_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int e = errno;
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return {e, std::generic_category()};
  // No RENAME_NOREPLACE here: a hard link fails on an existing target, then
  // the old name goes. The entry itself is linked, never its link target.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return {errno, std::generic_category()};
  if (::unlink(from.c_str()) != 0) {
    int u = errno;
    ::unlink(to.c_str());
    return {u, std::generic_category()};
  }
  return {};
}

fs::path create_temp_file(const fs::path& dir, std::string_view prefix, std::string_view suffix,
                          std::string& error) {
  fs::path out;
  int fd = make_temp(dir, prefix, suffix, 0600, out);
  if (fd < 0) {
    error = "No se pudo crear un archivo temporal en " + quoted(dir) + ": " + system_cause(errno);
    return {};
  }
  ::close(fd);
  error.clear();
  return out;
}

fs::path private_temp_dir(std::string& error) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  fs::path dir = base / ("varlinde-" + std::to_string(::getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "No se pudo crear la carpeta temporal " + quoted(dir) + ": " + system_cause(errno);
    return {};
  }
  // An existing entry must be our own private folder, not a link or another user's.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 0077) != 0) {
    error = "La carpeta temporal " + quoted(dir) + " no es segura.";
    return {};
  }
  error.clear();
  return dir;
}

}  // namespace platform
