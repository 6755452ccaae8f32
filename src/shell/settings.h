#pragma once
// The per-user settings store: one flat JSON object in "settings.json" in the
// per-user data folder. Every writer loads the whole object, changes its own
// keys and saves the whole object.
#include <filesystem>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/text.h"

namespace shell {

using Settings = nlohmann::ordered_json;

// $APPDATA/<app>, or ~/.<app> when APPDATA is unset or empty; created when missing.
std::filesystem::path app_data_dir(const std::string& app_name = APP_NAME);
std::filesystem::path settings_path(const std::string& app_name = APP_NAME);

// The stored object; an empty object when the file is missing or unreadable.
Settings load_settings(const std::string& app_name = APP_NAME);
// Writes the whole store atomically. Returns (true, "") or (false, the failure's text).
std::pair<bool, std::string> save_settings(const std::string& app_name, const Settings& data);

// Text of a stored value: a string as it is, `fallback` for a missing or null
// value (or a store that is no object), other values in their JSON form.
std::string setting_text(const Settings& st, const char* key, const std::string& fallback = "");
// Python's bool() of a value: false for null, false, 0, "" and empty lists or objects.
bool value_truth(const Settings& v);
// Python's bool(st.get(key, fallback)): a stored null is false.
bool setting_truth(const Settings& st, const char* key, bool fallback);
// A stored whole number (signed or unsigned JSON integer) as long long; an
// unsigned value past 2^40 reads as 2^40, which every range check refuses.
long long whole_number(const Settings& v);

// The protected form stored under "smtp_pass" ("" for an empty password).
std::string protect_password(const std::string& plain);
// The plain password from a stored value: protected values are opened, an old
// plain value is returned unchanged, a protected value that cannot be opened
// gives "".
std::string unprotect_password(const std::string& stored);
bool is_protected_password(const std::string& stored);
// What the user must be told about a stored protected password that cannot
// be opened (its key gone, damaged or another's: it reads as ""), so that it
// is typed again; "" when it opens or is a plain value. A damaged key is set
// aside and replaced on the way, so that the next save works.
std::string stored_password_notice(const std::string& stored);

// protect_password without the throw: (true, protected form) or (false, the
// failure's text). protect_password throws std::runtime_error with that text,
// since a password that cannot be protected must never be stored as it is.
std::pair<bool, std::string> try_protect_password(const std::string& plain);

}  // namespace shell
