#pragma once
// Text, file-name and path helpers shared by every subsystem.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

inline constexpr const char* APP_NAME = "Varlinde";
// Characters never kept in a cleaned file name.
inline constexpr std::string_view INVALID_CHARS = "\\/:*?\"<>|";

// Whitespace as Python's str.isspace sees it; the one predicate used everywhere.
bool is_space(char32_t c);
std::string trim(std::string_view s);
// Every run of whitespace made one blank (no trimming).
std::string collapse_whitespace(std::string_view s);

std::string remove_accents(std::string_view s);
std::string sanitize_filename(std::string_view name);
std::string norm_key(std::string_view s);
// Full Unicode case mappings in the root locale.
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);

std::filesystem::path unique_path(const std::filesystem::path& target);
std::filesystem::path logs_dir(const std::string& app_name = APP_NAME);
std::filesystem::path new_log_path(const std::string& app_name = APP_NAME);
std::optional<std::filesystem::path> latest_log_path(const std::string& app_name = APP_NAME);

// The user's home folder: $HOME when set and not empty, else the account's
// entry. Throws when neither gives one.
std::filesystem::path home_dir();
// The current local time in strftime form.
std::string local_timestamp(const char* format = "%Y%m%d_%H%M%S");

// Cleaned text of a spreadsheet cell given as its text form (nullopt for a
// missing value): trimmed; fallback when empty or "nan" in any case.
std::string excel_text(const std::optional<std::string>& v, std::string_view fallback = "No aplica");
std::string excel_email(const std::optional<std::string>& v);
// A cell as "%Y-%m-%d": a date value directly; a text "YYYY-MM-DD" unchanged,
// "D/M/Y" (or with hyphens, years below 100 in 2000-2099) read day first;
// anything else, an impossible date included, gives "".
std::string normalize_date_str(const std::optional<std::string>& v);
std::string normalize_date_str(const std::chrono::year_month_day& date);
// The participants template's 13 column headers, each mapped to itself, in order.
std::vector<std::pair<std::string, std::string>> template_headers_for_lang();

}  // namespace shell
