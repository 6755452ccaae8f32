#pragma once
// Per-user protection of stored secrets such as the SMTP password. Windows
// binds this to the user's logon; here it is a random key in a file only the
// user can read, kept in the user's data folder, and libsodium's secret box.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// Marks protected text, so an old plain value can be told apart.
inline constexpr std::string_view SECRET_PREFIX = "vlsec1:";
// The key file's name inside the folder given to the functions below.
inline constexpr const char* SECRET_KEY_FILE = "secret.key";

bool is_protected_secret(std::string_view stored);

// (true, SECRET_PREFIX + Base64 of nonce and sealed bytes), or (false, the
// failure's text). The key file is created in key_dir when missing.
std::pair<bool, std::string> protect_secret(std::string_view plain, const std::filesystem::path& key_dir);

// The plain text; nullopt when stored is not protected text or cannot be
// opened (no key, another key, damaged text). Never creates a key.
std::optional<std::string> unprotect_secret(std::string_view stored, const std::filesystem::path& key_dir);

}  // namespace platform
