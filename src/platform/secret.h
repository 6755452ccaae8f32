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
// failure's text). The key file is created in key_dir when missing; a
// damaged one (not a regular file: a folder, a link, a FIFO; or the wrong
// size) is first set aside under "secret.key.corrupt-<time>", whose name
// goes to set_aside.
std::pair<bool, std::string> protect_secret(std::string_view plain, const std::filesystem::path& key_dir,
                                            std::filesystem::path* set_aside = nullptr);

// Why a stored value gives no plain text.
enum class OpenFailure {
  none,
  not_protected,   // an old plain value, used as it is
  no_key,          // there is no key file
  key_replaced,    // the key was damaged: set aside and replaced by a new one
  key_unreadable,  // the key could not be read (permission, the disk)
  other_key,       // sealed with another key, or the text is damaged
};
struct OpenedSecret {
  std::optional<std::string> plain;
  OpenFailure why = OpenFailure::none;
  std::filesystem::path set_aside;  // key_replaced: where the damaged key went
};
// Opens a protected value. A missing key is not created; a damaged one is
// set aside and replaced (what it sealed cannot be opened any more).
OpenedSecret open_secret(std::string_view stored, const std::filesystem::path& key_dir);

// The plain text of open_secret, or nullopt.
std::optional<std::string> unprotect_secret(std::string_view stored, const std::filesystem::path& key_dir);

}  // namespace platform
