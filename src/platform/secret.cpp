#include "platform/secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sodium.h>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// The key, wiped when it goes.
struct Key {
  std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string errno_text(const std::string& what, int e) { return what + ": " + system_cause(e); }

bool ready() { return sodium_init() >= 0; }

// Reads the key; (false, text) when it is missing, not a plain file or not a key.
std::pair<bool, std::string> read_key(const fs::path& file, Key& key) {
  Fd f(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (f.fd < 0) return {false, errno_text("No se pudo abrir la clave de protección " + file.string(), errno)};
  struct stat st;
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(key.bytes.size()))
    return {false, "La clave de protección " + file.string() + " está dañada."};
  size_t got = 0;
  while (got < key.bytes.size()) {
    ssize_t n = ::read(f.fd, key.bytes.data() + got, key.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {false, "No se pudo leer la clave de protección " + file.string() + "."};
    got += static_cast<size_t>(n);
  }
  return {true, ""};
}

// Makes a new key and publishes it under its name in one step, never over an
// existing one (when another process got there first, its key is used), so
// nobody ever reads a half-written key.
std::pair<bool, std::string> create_key(const fs::path& file, Key& key) {
  crypto_secretbox_keygen(key.bytes.data());
  bool taken = false;
  std::string err = write_new_file(
      file, std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()), 0600, &taken);
  if (err.empty()) return {true, ""};
  if (taken) return read_key(file, key);
  return {false, "No se pudo crear la clave de protección:\n" + err};
}

}  // namespace

bool is_protected_secret(std::string_view stored) { return stored.starts_with(SECRET_PREFIX); }

std::pair<bool, std::string> protect_secret(std::string_view plain, const fs::path& key_dir) {
  if (!ready()) return {false, "No se pudo iniciar la protección de contraseñas."};
  fs::path file = key_dir / SECRET_KEY_FILE;
  Key key;
  std::pair<bool, std::string> got;
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) got = create_key(file, key);
  else got = read_key(file, key);
  if (!got.first) return got;

  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), box.data(),
                        key.bytes.data());
  std::string b64(sodium_base64_encoded_len(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
  b64.resize(std::strlen(b64.c_str()));
  return {true, std::string(SECRET_PREFIX) + b64};
}

std::optional<std::string> unprotect_secret(std::string_view stored, const fs::path& key_dir) {
  if (!is_protected_secret(stored) || !ready()) return std::nullopt;
  std::string_view b64 = stored.substr(SECRET_PREFIX.size());
  std::vector<unsigned char> box(b64.size());
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != b64.data() + b64.size() || len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return std::nullopt;
  Key key;
  if (!read_key(key_dir / SECRET_KEY_FILE, key).first) return std::nullopt;
  std::string plain(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 box.data() + crypto_secretbox_NONCEBYTES, len - crypto_secretbox_NONCEBYTES,
                                 box.data(), key.bytes.data()) != 0)
    return std::nullopt;
  return plain;
}

}  // namespace platform
