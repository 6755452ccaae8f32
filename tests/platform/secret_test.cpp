#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(Secret, DamagedKeyIsReportedAndLeftAlone) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / platform::SECRET_KEY_FILE, "short");
  auto [ok, err] = platform::protect_secret("x", dir.path());
  EXPECT_FALSE(ok);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(testsupport::read_file(dir / platform::SECRET_KEY_FILE), "short");
  fs::remove(dir / platform::SECRET_KEY_FILE);
  fs::create_symlink(dir / "elsewhere", dir / platform::SECRET_KEY_FILE);
  EXPECT_FALSE(platform::protect_secret("x", dir.path()).first);
}

}  // namespace
