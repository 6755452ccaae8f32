#pragma once
// The main window's Spanish texts, looked up by key, with named placeholders
// such as {path} and {n} that the caller fills.
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

using TrTexts = std::map<std::string, std::string, std::less<>>;
// Language code to its texts. One language, "es"; built once, never changed.
using TrTable = std::map<std::string, TrTexts, std::less<>>;
const TrTable& TR();

// Values for named placeholders, by name.
class TrValues {
 public:
  TrValues() = default;
  TrValues(std::initializer_list<std::pair<std::string, std::string>> values) : values_(values) {}
  TrValues(const std::vector<std::pair<std::string, std::string>>& values) : values_(values) {}
  TrValues(const std::map<std::string, std::string>& values) : values_(values.begin(), values.end()) {}
  // The value given under name, or nullptr.
  const std::string* find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

// The raw text stored under key (placeholders still in braces), or key itself,
// unchanged, when the table has no such entry.
std::string tr(std::string_view key);
// The same; lang plays no part, every language gets the Spanish text.
std::string tr(std::string_view lang, std::string_view key);
// The text of key with each {name} replaced by the value given under name.
std::string tr(std::string_view key, const TrValues& values);

// Replaces every {name} in text by its value. A placeholder without a value
// stays as written, so a forgotten value shows instead of breaking the message.
// Inserted values are not scanned again.
std::string format_named(std::string_view text, const TrValues& values);

}  // namespace shell
