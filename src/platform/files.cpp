#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace platform {
namespace {

fault_injection::Hook& hook() {
  static fault_injection::Hook h;
  return h;
}

int injected(fault_injection::Step step, const fs::path& p) {
  auto& h = hook();
  return h ? h(step, p) : 0;
}

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// A path with a zero byte would silently name something else (its text ends
// there for the system).
bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

// The longest name most file systems take, in bytes.
constexpr std::size_t NAME_MAX_BYTES = 255;

// "<prefix>XXXXXX<suffix>" created O_EXCL. open() applies the umask (or the
// folder's default ACL) to mode, as for any new file of the user's.
int make_temp(const fs::path& dir, std::string_view prefix, std::string_view suffix, mode_t mode,
              fs::path& out) {
  static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char rnd[6];
    ssize_t got;
    do got = ::getrandom(rnd, sizeof rnd, 0);
    while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof rnd)) return -1;
    std::string name(prefix);
    for (unsigned char b : rnd) name += letters[b % (sizeof letters - 1)];
    name += suffix;
    const fs::path p = dir / name;
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      out = p;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

fs::path folder_of(const fs::path& p) {
  fs::path dir = p.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// The temporary name beside target: hidden, and short enough for the file
// system even when the target's own name is near the limit.
std::string temp_prefix(const fs::path& target) {
  std::string name = target.filename().string();
  constexpr std::size_t room = NAME_MAX_BYTES - std::string_view(".").size() - std::string_view(".tmp-XXXXXX").size();
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    name.resize(cut);
  }
  return "." + name + ".tmp-";
}

std::string save_failure(const fs::path& path, int err) {
  return "No se pudo guardar el archivo " + quoted(path) + ": " + system_cause(err);
}

bool is_private(mode_t mode) { return (mode & 077) == 0; }

// Where a save to path writes: path itself, or, when it is a symbolic link,
// the file the chain of links names (which need not exist yet), so the link
// stays and the file it names gets the new content, as an editor saves it.
// A link is followed only to a regular file or to a free name: what a link
// names elsewhere (a device, a pipe, a folder) is never replaced.
// Empty, or the refusal (ELOOP for a loop or a chain too long).
std::string through_links(const fs::path& path, fs::path& out) {
  out = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(out.c_str(), &st) != 0) return {};
    if (!S_ISLNK(st.st_mode)) {
      if (hops == 0 || S_ISREG(st.st_mode)) return {};
      return "No se pudo guardar el archivo " + quoted(path) + ": el enlace lleva a " + quoted(out) +
             ", que no es un archivo normal (es una carpeta, un dispositivo o una tubería)";
    }
    std::error_code ec;
    const fs::path to = fs::read_symlink(out, ec);
    if (ec) return save_failure(path, ec.value());
    out = to.is_absolute() ? to : out.parent_path() / to;
  }
  return save_failure(path, ELOOP);
}

// What the regular file about to be replaced asks of the new one: its mode
// (unless the new file is private), or a refusal when it is read-only: the
// user may not write it, or its mode gives nobody the right to (the one rule
// for every writer, also for root, whom the system lets write anything).
// Anything else at the target (nothing, a folder) asks nothing.
struct Replaced {
  std::string refusal;
  std::optional<mode_t> mode;
};
Replaced replaced_file(const fs::path& target, mode_t mode) {
  Replaced r;
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return r;
  int e = injected(fault_injection::Step::access, target);
  if (e == 0 && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) e = errno;
  if (e == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) e = EACCES;
  if (e == EACCES || e == EPERM) {
    r.refusal = "No se pudo guardar el archivo " + quoted(target) + ": el archivo es de solo lectura";
    return r;
  }
  if (!is_private(mode)) r.mode = st.st_mode & 0777;
  return r;
}

// The kept mode set on the new file (open() masked it with the umask).
int keep_mode(int fd, const std::optional<mode_t>& kept) {
  if (kept && ::fchmod(fd, *kept) != 0) return errno;
  return 0;
}

std::error_code errc(int e) { return {e, std::generic_category()}; }

std::error_code raw_move_no_replace(const fs::path& from, const fs::path& to) {
  if (has_nul(from) || has_nul(to)) return errc(EINVAL);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int e = errno;
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return errc(e);
  return detail::move_by_link(from, to);
}

int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// The temporary file written, synced and closed, or an errno (the temporary
// file is gone then).
int write_temp(const fs::path& target, std::string_view bytes, mode_t mode, const std::optional<mode_t>& kept,
               fs::path& temp) {
  if (has_nul(target)) return EINVAL;
  int fd = make_temp(folder_of(target), temp_prefix(target), "", mode, temp);
  if (fd < 0) return errno;
  int e = keep_mode(fd, kept);
  if (e == 0) e = injected(fault_injection::Step::write, target);
  if (e == 0) e = write_all(fd, bytes);
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) ::unlink(temp.c_str());
  return e;
}

// A file a library wrote made durable before it is put in place; 0 or an errno.
int sync_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  const int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

}  // namespace

std::string system_cause(int err) {
  switch (err) {
    case 0: return "sin error";
    case ENOENT: return "no existe el archivo o la carpeta";
    case EACCES: return "permiso denegado";
    case EPERM: return "operación no permitida";
    case EEXIST: return "ya existe un archivo o una carpeta con ese nombre";
    case ENOSPC: return "no queda espacio en el disco";
    case EDQUOT: return "se superó la cuota de disco";
    case EROFS: return "el disco es de solo lectura";
    case ENAMETOOLONG: return "el nombre es demasiado largo";
    case ENOTDIR: return "una parte de la ruta no es una carpeta";
    case EISDIR: return "es una carpeta";
    case EXDEV: return "no se puede mover a otra unidad";
    case EBUSY: return "el archivo o la carpeta está en uso";
    case ETXTBSY: return "el archivo está en uso";
    case ELOOP: return "demasiados enlaces simbólicos en la ruta";
    case EIO: return "error de lectura o escritura en el disco";
    case EMFILE:
    case ENFILE: return "hay demasiados archivos abiertos";
    case ENOTEMPTY: return "la carpeta no está vacía";
    case EINVAL: return "el nombre o la ruta no son válidos";
    case EILSEQ: return "el nombre contiene caracteres no válidos";
    case EMLINK: return "demasiados enlaces";
    case ENOMEM: return "no hay memoria suficiente";
    case EFBIG: return "el archivo es demasiado grande";
    case ENXIO:
    case ENODEV: return "el dispositivo no está disponible";
    case ETIMEDOUT: return "se agotó el tiempo de espera";
    // The system's own text is English: the number alone.
    default: return "error del sistema " + std::to_string(err);
  }
}

std::string system_cause(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return system_cause(ec.value());
  return "error " + std::to_string(ec.value()) + " de " + ec.category().name();
}

namespace {

int open_regular(const fs::path& path, std::string& cause, ReadRefusal& why) {
  cause.clear();
  why = ReadRefusal::none;
  auto refuse = [&](ReadRefusal r, std::string text) {
    why = r;
    cause = std::move(text);
    return -1;
  };
  if (has_nul(path)) return refuse(ReadRefusal::failed, system_cause(EINVAL));
  const std::string not_regular = "no es un archivo normal (es una carpeta, un dispositivo o una tubería)";
  // Anything but a regular file is refused before it is opened (opening some
  // devices has effects); the descriptor is checked again against a swap.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int e = errno;
    return refuse(e == ENOENT || e == ENOTDIR ? ReadRefusal::missing : ReadRefusal::failed, system_cause(e));
  }
  if (!S_ISREG(st.st_mode)) return refuse(ReadRefusal::not_regular, not_regular);
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return refuse(ReadRefusal::failed, system_cause(errno));
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse(ReadRefusal::not_regular, not_regular);
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int open_regular_file(const fs::path& path, std::string& cause) {
  ReadRefusal why;
  return open_regular(path, cause, why);
}

std::optional<std::string> read_regular_file(const fs::path& path, std::string& cause, std::uintmax_t max_bytes,
                                             ReadRefusal* why_out) {
  ReadRefusal why_here;
  ReadRefusal& why = why_out ? *why_out : why_here;
  int fd = open_regular(path, cause, why);
  if (fd < 0) return std::nullopt;
  auto refuse = [&](ReadRefusal r, int err) -> std::optional<std::string> {
    why = r;
    cause = system_cause(err);
    ::close(fd);
    return std::nullopt;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(ReadRefusal::failed, errno);
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return refuse(ReadRefusal::too_large, EFBIG);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return refuse(ReadRefusal::failed, errno);
    }
    if (n == 0) break;
    // Never more than the bound is taken, should the file grow while read.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return refuse(ReadRefusal::too_large, EFBIG);
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

// Moves a complete temporary file to target without replacing anything. A
// name taken meanwhile means another program writes here too: the next free
// variant of the name first asked for is taken (bounded), and target says
// which. moved tells whether the temporary file is gone.
std::string place_without_replacing(const fs::path& temp, fs::path& target, bool& moved) {
  const fs::path wanted = target;
  for (int attempt = 0;; ++attempt) {
    if (int e = injected(fault_injection::Step::write, target)) return save_failure(target, e);
    std::error_code ec = raw_move_no_replace(temp, target);
    if (!ec) break;
    if (ec != std::errc::file_exists || attempt >= 100) return save_failure(target, ec.value());
    std::string why;
    auto next = free_name(wanted, why);
    if (!next) return why;
    target = *next;
  }
  moved = true;
  if (int e = sync_folder(folder_of(target))) return save_failure(target, e);
  return {};
}

}  // namespace

std::string write_file_atomically(const fs::path& path, std::string_view bytes, mode_t mode) {
  if (has_nul(path)) return save_failure(path, EINVAL);
  fs::path file;
  if (std::string why = through_links(path, file); !why.empty()) return why;
  const Replaced old = replaced_file(file, mode);
  if (!old.refusal.empty()) return old.refusal;
  fs::path temp;
  if (int e = write_temp(file, bytes, mode, old.mode, temp)) return save_failure(path, e);
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return save_failure(path, e);
  }
  if (int e = sync_folder(folder_of(file))) return save_failure(path, e);
  return {};
}

std::string write_new_file(const fs::path& path, std::string_view bytes, mode_t mode, bool* taken) {
  if (taken) *taken = false;
  fs::path temp;
  if (int e = write_temp(path, bytes, mode, std::nullopt, temp)) return save_failure(path, e);
  std::error_code ec = raw_move_no_replace(temp, path);
  if (ec) {
    ::unlink(temp.c_str());
    if (taken && ec == std::errc::file_exists) *taken = true;
    return save_failure(path, ec.value());
  }
  if (int e = sync_folder(folder_of(path))) return save_failure(path, e);
  return {};
}

AtomicFile::AtomicFile(fs::path target, mode_t mode) : target_(std::move(target)) {
  if (has_nul(target_)) {
    error_ = save_failure(target_, EINVAL);
    return;
  }
  if (std::string why = through_links(target_, file_); !why.empty()) {
    error_ = std::move(why);
    return;
  }
  const Replaced old = replaced_file(file_, mode);
  if (!old.refusal.empty()) {
    error_ = old.refusal;
    return;
  }
  int fd = make_temp(folder_of(file_), temp_prefix(file_), "", mode, temp_);
  if (fd < 0) {
    error_ = save_failure(target_, errno);
    return;
  }
  const int e = keep_mode(fd, old.mode);
  ::close(fd);
  if (e != 0) error_ = save_failure(target_, e);
}

AtomicFile::~AtomicFile() {
  if (!done_ && !temp_.empty()) ::unlink(temp_.c_str());
}

std::string AtomicFile::commit() {
  if (!error_.empty()) return error_;
  if (done_) return {};
  if (int e = injected(fault_injection::Step::write, target_)) return error_ = save_failure(target_, e);
  if (int e = sync_file(temp_)) return error_ = save_failure(target_, e);
  if (::rename(temp_.c_str(), file_.c_str()) != 0) return error_ = save_failure(target_, errno);
  done_ = true;
  if (int e = sync_folder(folder_of(file_))) return error_ = save_failure(target_, e);
  return {};
}

std::string AtomicFile::commit_under_free_name() {
  if (!error_.empty()) return error_;
  if (done_) return {};
  if (int e = sync_file(temp_)) return error_ = save_failure(target_, e);
  return error_ = place_without_replacing(temp_, target_, done_);
}

std::string write_file_under_free_name(fs::path& path, std::string_view bytes, mode_t mode) {
  if (has_nul(path)) return save_failure(path, EINVAL);
  fs::path temp;
  if (int e = write_temp(path, bytes, mode, std::nullopt, temp)) return save_failure(path, e);
  bool moved = false;
  std::string error = place_without_replacing(temp, path, moved);
  if (!moved) ::unlink(temp.c_str());
  return error;
}

namespace detail {

std::error_code move_by_link(const fs::path& from, const fs::path& to) {
  // A hard link fails on an existing target, then the old name goes. The
  // entry itself is linked, never its link target.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return errc(errno);
  if (::unlink(from.c_str()) != 0) {
    int u = errno;
    ::unlink(to.c_str());
    return errc(u);
  }
  return {};
}

}  // namespace detail

std::error_code move_no_replace(const fs::path& from, const fs::path& to) {
  if (int e = injected(fault_injection::Step::move, from)) return errc(e);
  return raw_move_no_replace(from, to);
}

std::string move_failure(const fs::path& from, const fs::path& to, const std::error_code& ec) {
  return "No se pudo renombrar " + quoted(from) + " a " + quoted(to) + ": " + system_cause(ec);
}

int sync_folder(const fs::path& dir) {
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return errno;
  int rc = ::fsync(dfd) == 0 ? 0 : errno;
  ::close(dfd);
  // Some file systems cannot sync folders; the rename itself already happened.
  return rc == EINVAL ? 0 : rc;
}

bool entry_exists(const fs::path& p, std::error_code& ec) {
  ec.clear();
  if (has_nul(p)) {
    ec = errc(EINVAL);
    return false;
  }
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0) return true;
  int e = errno;
  if (e == ENOENT || e == ENOTDIR || e == ELOOP || e == ENAMETOOLONG || e == EILSEQ || e == EINVAL) return false;
  ec = errc(e);
  return false;
}

std::optional<fs::path> free_name(const fs::path& target, std::string& error, unsigned long limit) {
  error.clear();
  if (has_nul(target)) {
    error = "No se puede usar el nombre " + quoted(target) + ": contiene un carácter nulo.";
    return std::nullopt;
  }
  auto free_at = [&](const fs::path& p) -> std::optional<bool> {
    std::error_code ec;
    bool there = entry_exists(p, ec);
    if (ec) {
      error = "No se pudo comprobar si el nombre " + quoted(p) + " está libre: " + system_cause(ec);
      return std::nullopt;
    }
    return !there;
  };
  fs::path t = (!target.has_filename() && target.has_relative_path()) ? target.parent_path() : target;
  auto first = free_at(t);
  if (!first) return std::nullopt;
  if (*first) return t;
  std::string name = t.filename().string();
  std::size_t dot = name.rfind('.');
  std::string stem = name, suffix;
  // A leading or trailing full stop does not start a suffix (".env", "acta.").
  if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
    stem = name.substr(0, dot);
    suffix = name.substr(dot);
  }
  const fs::path folder = t.parent_path();
  for (unsigned long n = 1; n <= limit; ++n) {
    fs::path candidate = folder / (stem + " (" + std::to_string(n) + ")" + suffix);
    auto f = free_at(candidate);
    if (!f) return std::nullopt;
    if (*f) return candidate;
  }
  error = "No hay un nombre libre para " + quoted(t) + ": ya existen las variantes numeradas de la 1 a la " +
          std::to_string(limit) + ".";
  return std::nullopt;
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

namespace fault_injection {
void set_hook(Hook h) { hook() = std::move(h); }
}  // namespace fault_injection

}  // namespace platform
