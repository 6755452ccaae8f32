#include "platform/secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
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

enum class KeyRead { ok, missing, damaged, failed };

// Reads the key through the regular-file rule: never waits (a FIFO in its
// place cannot hang the program), never follows a link. Anything but a
// regular file of the key's size is damaged; a key that cannot be read for
// another reason (permission, the disk) is a failure, not damage.
KeyRead read_key(const fs::path& file, Key& key, std::string& why) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    const int e = errno;
    why = errno_text("No se pudo abrir la clave de protección " + file.string(), e);
    return e == ENOENT ? KeyRead::missing : KeyRead::failed;
  }
  const std::string damaged = "La clave de protección " + file.string() + " está dañada.";
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(key.bytes.size())) {
    why = damaged;
    return KeyRead::damaged;
  }
  Fd f(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (f.fd < 0) {
    const int e = errno;
    why = errno_text("No se pudo abrir la clave de protección " + file.string(), e);
    return e == ELOOP ? KeyRead::damaged : e == ENOENT ? KeyRead::missing : KeyRead::failed;
  }
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(key.bytes.size())) {
    why = damaged;
    return KeyRead::damaged;
  }
  size_t got = 0;
  while (got < key.bytes.size()) {
    ssize_t n = ::read(f.fd, key.bytes.data() + got, key.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = "No se pudo leer la clave de protección " + file.string() + ".";
      return n == 0 ? KeyRead::damaged : KeyRead::failed;
    }
    got += static_cast<size_t>(n);
  }
  return KeyRead::ok;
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
  if (taken) {
    std::string why;
    if (read_key(file, key, why) == KeyRead::ok) return {true, ""};
    return {false, why};
  }
  return {false, "No se pudo crear la clave de protección:\n" + err};
}

std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  char buf[32] = "0";
  if (localtime_r(&now, &tm)) std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

// Moves a damaged key aside under "secret.key.corrupt-<time>" (the first free
// name), so that nothing is lost and a new key can take its place. The name
// it got, or empty with why set. A key another thread moved first is fine.
fs::path set_key_aside(const fs::path& file, std::string& why) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    auto aside = free_name(file.parent_path() / (file.filename().string() + ".corrupt-" + local_stamp()), why);
    if (!aside) return {};
    const std::error_code ec = move_no_replace(file, *aside);
    if (!ec) return *aside;
    if (ec == std::errc::no_such_file_or_directory) return {};
    if (ec != std::errc::file_exists) {
      why = move_failure(file, *aside, ec);
      return {};
    }
  }
  why = "No se pudo apartar la clave de protección dañada " + file.string() + ".";
  return {};
}

// The key of key_dir: read, or made when there is none or it is damaged
// (the damaged one set aside first, its new name in set_aside).
std::pair<bool, std::string> usable_key(const fs::path& key_dir, Key& key, fs::path* set_aside) {
  const fs::path file = key_dir / SECRET_KEY_FILE;
  std::string why;
  switch (read_key(file, key, why)) {
    case KeyRead::ok: return {true, ""};
    case KeyRead::failed: return {false, why};
    case KeyRead::missing: break;
    case KeyRead::damaged: {
      why.clear();
      fs::path aside = set_key_aside(file, why);
      if (!why.empty()) return {false, why};
      if (set_aside && !aside.empty()) *set_aside = aside;
      break;
    }
  }
  return create_key(file, key);
}

}  // namespace

bool is_protected_secret(std::string_view stored) { return stored.starts_with(SECRET_PREFIX); }

std::pair<bool, std::string> protect_secret(std::string_view plain, const fs::path& key_dir, fs::path* set_aside) {
  if (!ready()) return {false, "No se pudo iniciar la protección de contraseñas."};
  Key key;
  auto got = usable_key(key_dir, key, set_aside);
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

OpenedSecret open_secret(std::string_view stored, const fs::path& key_dir) {
  OpenedSecret out;
  if (!is_protected_secret(stored)) {
    out.why = OpenFailure::not_protected;
    return out;
  }
  if (!ready()) {
    out.why = OpenFailure::key_unreadable;
    return out;
  }
  std::string_view b64 = stored.substr(SECRET_PREFIX.size());
  std::vector<unsigned char> box(b64.size());
  size_t len = 0;
  const char* end = nullptr;
  const bool text_ok = sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &len, &end,
                                         sodium_base64_VARIANT_ORIGINAL) == 0 &&
                       end == b64.data() + b64.size() &&
                       len >= crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
  Key key;
  const fs::path file = key_dir / SECRET_KEY_FILE;
  std::string why;
  switch (read_key(file, key, why)) {
    case KeyRead::ok: break;
    case KeyRead::missing: out.why = OpenFailure::no_key; return out;
    case KeyRead::failed: out.why = OpenFailure::key_unreadable; return out;
    case KeyRead::damaged: {
      // What it sealed is lost with it; it is kept aside all the same, and a
      // new key takes its place so that the next save works.
      out.why = OpenFailure::key_replaced;
      std::string err;
      out.set_aside = set_key_aside(file, err);
      Key fresh;
      if (err.empty()) create_key(file, fresh);
      return out;
    }
  }
  if (!text_ok) {
    out.why = OpenFailure::other_key;
    return out;
  }
  std::string plain(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 box.data() + crypto_secretbox_NONCEBYTES, len - crypto_secretbox_NONCEBYTES,
                                 box.data(), key.bytes.data()) != 0) {
    out.why = OpenFailure::other_key;
    return out;
  }
  out.plain = std::move(plain);
  return out;
}

std::optional<std::string> unprotect_secret(std::string_view stored, const fs::path& key_dir) {
  return open_secret(stored, key_dir).plain;
}

}  // namespace platform
