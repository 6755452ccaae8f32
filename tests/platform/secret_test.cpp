#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "platform/secret.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

TEST(Secret, RoundTripWithAPrivateKeyFile) {
  testsupport::TempDir dir;
  auto [ok, sealed] = platform::protect_secret("contraseña 📧", dir.path());
  ASSERT_TRUE(ok) << sealed;
  EXPECT_TRUE(platform::is_protected_secret(sealed));
  EXPECT_EQ(sealed.find("contrase"), std::string::npos);
  EXPECT_EQ(platform::unprotect_secret(sealed, dir.path()), "contraseña 📧");
  // A fresh nonce each time.
  EXPECT_NE(platform::protect_secret("contraseña 📧", dir.path()).second, sealed);

  struct stat st;
  ASSERT_EQ(lstat((dir / platform::SECRET_KEY_FILE).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  // Another user's key (another folder) cannot open it, and asking makes no key.
  testsupport::TempDir other;
  EXPECT_EQ(platform::unprotect_secret(sealed, other.path()), std::nullopt);
  EXPECT_FALSE(fs::exists(other / platform::SECRET_KEY_FILE));
  EXPECT_EQ(platform::unprotect_secret("texto plano", dir.path()), std::nullopt);
}

TEST(Secret, ConcurrentFirstUseAgreesOnOneKey) {
  testsupport::TempDir dir;
  std::vector<std::string> sealed(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sealed.size(); ++i)
    threads.emplace_back([&, i] { sealed[i] = platform::protect_secret("s" + std::to_string(i), dir.path()).second; });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < sealed.size(); ++i)
    EXPECT_EQ(platform::unprotect_secret(sealed[i], dir.path()), "s" + std::to_string(i)) << sealed[i];
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), platform::SECRET_KEY_FILE);
}

// A damaged key (the wrong size, a folder, a link, a FIFO that would block
// its reader) is set aside whole under a ".corrupt-" name and replaced, so
// saving works again; what it sealed says why it cannot be opened.
TEST(Secret, DamagedKeyIsSetAsideAndReplaced) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"corta", [](const fs::path& k) { testsupport::write_file(k, "short"); }},
      {"carpeta", [](const fs::path& k) { fs::create_directory(k); }},
      {"enlace", [](const fs::path& k) { fs::create_symlink(k.parent_path() / "otra", k); }},
      {"tuberia", [](const fs::path& k) { ASSERT_EQ(::mkfifo(k.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const fs::path key = dir / platform::SECRET_KEY_FILE;
    const std::string old_sealed = platform::protect_secret("vieja", dir.path()).second;
    fs::remove(key);
    c.damage(key);
    const auto r = testsupport::in_child([&] {
      // Reading says the key was replaced; then it is another key's.
      const auto opened = platform::open_secret(old_sealed, dir.path());
      if (opened.plain || opened.why != platform::OpenFailure::key_replaced || opened.set_aside.empty()) return 1;
      if (platform::open_secret(old_sealed, dir.path()).why != platform::OpenFailure::other_key) return 2;
      return 0;
    }, 20);
    EXPECT_EQ(r.status, 0);
    // The entry that was there is kept, as it was.
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("secret.key.corrupt-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    if (std::string(c.name) == "tuberia") EXPECT_TRUE(fs::is_fifo(fs::symlink_status(aside[0])));
    if (std::string(c.name) == "corta") EXPECT_EQ(testsupport::read_file(aside[0]), "short");
    if (std::string(c.name) == "enlace") EXPECT_TRUE(fs::is_symlink(aside[0]));
    if (std::string(c.name) == "carpeta") EXPECT_TRUE(fs::is_directory(aside[0]));
    // The new key is a private regular file, and saving works with it.
    struct stat st {};
    ASSERT_EQ(::lstat(key.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto [ok, sealed] = platform::protect_secret("nueva", dir.path());
    ASSERT_TRUE(ok) << sealed;
    EXPECT_EQ(platform::unprotect_secret(sealed, dir.path()), "nueva");
  }
  // Damaged at the save itself: set aside, replaced, saved.
  testsupport::TempDir dir;
  const fs::path key = dir / platform::SECRET_KEY_FILE;
  ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
  fs::path aside;
  const auto r = testsupport::in_child([&] {
    auto [ok, sealed] = platform::protect_secret("x", dir.path(), &aside);
    return ok && platform::unprotect_secret(sealed, dir.path()) == "x" ? 0 : 1;
  }, 20);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fs::is_regular_file(key));
  int fifos = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) fifos += fs::is_fifo(e.symlink_status());
  EXPECT_EQ(fifos, 1);
}

// A key that is there but cannot be read is not damage: it stays.
TEST(Secret, UnreadableKeyIsAFailureNotDamage) {
  testsupport::TempDir dir;
  const std::string sealed = platform::protect_secret("x", dir.path()).second;
  const fs::path key = dir / platform::SECRET_KEY_FILE;
  ASSERT_EQ(::chmod(key.c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // nobody reaches the key and meets its own mode
  const auto r = testsupport::in_child([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
    return platform::open_secret(sealed, dir.path()).why == platform::OpenFailure::key_unreadable ? 0 : 1;
  }, 20);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fs::file_size(key), 32u);
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), platform::SECRET_KEY_FILE);
}

}  // namespace
