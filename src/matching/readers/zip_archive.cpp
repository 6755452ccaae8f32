/*
 * Opens a ZIP file through libzip, lists its members and inflates single ones into memory, turning
 * libzip's error codes into Spanish ReadError messages. A lookup by name goes through an index
 * built from the full listing at the first has or read and kept for the object's life. Each read
 * then checks the stated size, inflates in blocks and counts the bytes against a limit per member
 * and one for the whole object. That index and the running total change inside const methods
 * without a lock, so one object must not be used by two threads at once.
 */
#include "matching/readers/zip_archive.h"

#include <algorithm>
#include <cerrno>

#include "matching/text_read.h"
#include "platform/files.h"

namespace matching {

namespace {

// libzip's texts are English; the report tells the user in Spanish.
std::string zip_cause(zip_error_t* e) {
  // The system code is an errno value only when the error's system type is ZIP_ET_SYS; for other
  // types it must not go to system_cause, hence the type test further down.
  const int sys = zip_error_code_system(e);
  switch (zip_error_code_zip(e)) {
    case ZIP_ER_NOZIP: return "el archivo está dañado o no es de ese tipo";
    case ZIP_ER_INCONS:
    case ZIP_ER_EOF:
    case ZIP_ER_CRC:
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA: return "el archivo está dañado o incompleto";
    case ZIP_ER_MULTIDISK: return "es un archivo ZIP dividido en varias partes";
    case ZIP_ER_COMPNOTSUPP: return "usa un método de compresión no compatible";
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return "está protegido con contraseña";
    case ZIP_ER_MEMORY: return platform::system_cause(ENOMEM);
    case ZIP_ER_NOENT: return platform::system_cause(ENOENT);
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
      if (zip_error_system_type(e) == ZIP_ET_SYS && sys != 0) return platform::system_cause(sys);
      // Without a usable errno, a failed open gets a general text and the read, seek and tell
      // errors are reported as EIO.
      return zip_error_code_zip(e) == ZIP_ER_OPEN ? "no se pudo abrir el archivo" : platform::system_cause(EIO);
    default: return "error " + std::to_string(zip_error_code_zip(e)) + " de la biblioteca ZIP";
  }
}

// For zip_open, which gives a bare code instead of an error object. For system errors
// zip_error_init_with_code takes the current errno, so this must run before another call can
// change it.
std::string zip_cause(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string s = zip_cause(&e);
  zip_error_fini(&e);
  return s;
}

std::string too_large(const std::string& name) {
  return "El archivo contiene un elemento comprimido demasiado grande para leerlo (" + name + ").";
}

std::string too_much() {
  // The shift turns bytes into MB: 1 << 30 gives 1024.
  return "El archivo contiene más de " + std::to_string(ZipArchive::kMaxInflated >> 20) +
         " MB de datos comprimidos, demasiado para leerlo.";
}

}  // namespace

ZipArchive::ZipArchive(const std::filesystem::path& path) {
  int code = 0;
  z_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!z_) throw ReadError("No es un archivo ZIP válido: " + zip_cause(code));
}

ZipArchive::~ZipArchive() {
  // Discarding closes the archive without writing anything back. After a failed open the
  // constructor has thrown, so this destructor does not run.
  if (z_) zip_discard(z_);
}

std::vector<std::string> ZipArchive::names() const {
  zip_int64_t n = zip_get_num_entries(z_, 0);
  if (n < 0) throw ReadError("No se pudo listar el contenido del archivo ZIP.");
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(z_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    // Throwing instead of skipping keeps each position in the list equal to libzip's index, which
    // last_index relies on.
    if (!name) throw ReadError("No se pudo listar el contenido del archivo ZIP.");
    out.emplace_back(name);
  }
  return out;
}

const std::map<std::string, zip_uint64_t>& ZipArchive::last_index() const {
  if (!last_) {
    const auto listed = names();
    std::map<std::string, zip_uint64_t> m;
    // A later member overwrites an earlier one of the same name: with a.xml at 0 and 3, the index
    // holds 3.
    for (size_t i = 0; i < listed.size(); ++i) m[listed[i]] = i;
    last_ = std::move(m);
  }
  return *last_;
}

bool ZipArchive::has(const std::string& name) const { return last_index().count(name) > 0; }

std::string ZipArchive::read(const std::string& name) const {
  const auto& index = last_index();
  const auto found = index.find(name);
  if (found == index.end()) throw ReadError("El archivo ZIP no contiene " + name + ".");
  const zip_uint64_t idx = found->second;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z_, idx, 0, &st) != 0) throw ReadError("No se pudo leer " + name + " del archivo ZIP.");
  // A stated size over the cap is refused at once; a smaller one may lie, so
  // the bytes actually inflated are counted too.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxMember) throw MemberTooLarge(too_large(name));
  zip_file_t* f = zip_fopen_index(z_, idx, 0);
  if (!f) throw ReadError("No se pudo abrir " + name + " del archivo ZIP: " + zip_cause(zip_get_error(z_)));
  std::string out;
  constexpr std::uint64_t kFirstReserve = 16ull << 20;
  // The stated size is only a hint, so at most 16 MiB is reserved on its word; larger members grow
  // as their bytes arrive.
  if (st.valid & ZIP_STAT_SIZE) out.reserve(static_cast<size_t>(std::min<std::uint64_t>(st.size, kFirstReserve)));
  char buf[65536];
  for (;;) {
    zip_int64_t got = zip_fread(f, buf, sizeof buf);
    if (got < 0) {
      std::string cause = zip_cause(zip_file_get_error(f));
      zip_fclose(f);
      throw ReadError("No se pudo leer " + name + " del archivo ZIP: " + cause);
    }
    if (got == 0) break;
    const size_t need = out.size() + static_cast<size_t>(got);
    // The total is never reset, so repeated reads of one member count each time, as do the bytes
    // of reads that fail later.
    inflated_ += static_cast<std::uint64_t>(got);
    // Checked before the block is appended, so out never exceeds kMaxMember; a member of exactly
    // 256 MiB still passes. If both limits are passed at once, the message names the member.
    if (need > kMaxMember || inflated_ > kMaxInflated) {
      zip_fclose(f);
      throw MemberTooLarge(need > kMaxMember ? too_large(name) : too_much());
    }
    // Grown by hand so the buffer never passes the cap.
    if (need > out.capacity())
      out.reserve(static_cast<size_t>(std::min<std::uint64_t>(kMaxMember, std::max<size_t>(need, 2 * out.capacity()))));
    out.append(buf, static_cast<size_t>(got));
  }
  zip_fclose(f);
  return out;
}

}  // namespace matching
