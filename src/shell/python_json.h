#pragma once
// JSON the way the program's files hold it: text in the layout of Python's
// json.dumps, and a reader that refuses what Python's reader could not take
// (nesting past its recursion limit) before building any of it, so no file
// can exhaust the stack or the memory of the program that opens it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// ---- writing ----

struct JsonDumpsForm {
  int indent = 2;                  // blanks per level; every member and element on a line of its own
  bool ensure_ascii = false;       // true: everything outside printable ASCII as \uXXXX escapes
  std::string_view line_end = "\n";
  // Python's allow_nan: infinities and NaN written as Infinity, -Infinity and
  // NaN (which the reader takes back with python_numbers) instead of refused.
  bool allow_nan = false;
  // Starts the Spanish failure texts: "<subject> contiene un número no finito."
  std::string_view subject = "El documento";
};

// What a value that JSON cannot hold (invalid UTF-8 text, a NaN or infinite
// number) throws; what() is Spanish.
struct JsonWriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// json.dumps(value, indent=form.indent, ensure_ascii=form.ensure_ascii) with
// the lines ended by form.line_end; no line end after the last character.
std::string python_json_dumps(const nlohmann::ordered_json& value, const JsonDumpsForm& form);

// ---- reading ----

// Python's own reader gives up near 1,000 levels; no file of the program
// nests beyond a handful.
inline constexpr std::size_t JSON_MAX_DEPTH = 512;

struct JsonRead {
  // too_costly: the values would take more memory than the reader allows.
  enum class Status { ok, missing, not_a_file, too_large, unreadable, not_json, too_deep, too_costly };
  Status status = Status::ok;
  std::size_t cost_limit = 0;  // too_costly: the bound, in bytes
  std::string cause;     // missing, unreadable: the system's cause, in Spanish
  std::size_t byte = 0;  // not_json: the byte near which the text stops being JSON
  nlohmann::ordered_json value;
  bool ok() const { return status == Status::ok; }
};

struct JsonReadOptions {
  bool allow_bom = false;
  std::size_t max_depth = JSON_MAX_DEPTH;
  // What the values built may cost in memory (a charge per value and per
  // character); past it the parse stops with too_costly.
  std::size_t max_cost = SIZE_MAX;
  // Read what Python's json module reads beyond strict JSON: NaN, Infinity,
  // -Infinity, and numbers past a double's range (1e999) as infinities.
  bool python_numbers = false;
  // Read a lone surrogate escape ("\ud800"), which Python keeps in its text,
  // as U+FFFD instead of refusing the whole text.
  bool python_texts = false;
};

// Strict JSON: one value and nothing after it. A byte-order mark is refused
// as Python refuses it unless allow_bom; arrays and objects nested deeper
// than max_depth stop the parse before they are built.
JsonRead parse_json(std::string_view text, bool allow_bom = false, std::size_t max_depth = JSON_MAX_DEPTH);
JsonRead parse_json(std::string_view text, const JsonReadOptions& options);

// The same on a whole file, which must be a regular file (opened without
// blocking, so a FIFO or a device does not hang the reader) of at most
// max_bytes.
JsonRead read_json_file(const std::filesystem::path& path, std::size_t max_bytes, bool allow_bom = false);
JsonRead read_json_file(const std::filesystem::path& path, std::size_t max_bytes, const JsonReadOptions& options);

// The failure of a read as a Spanish sentence ("" for none).
std::string json_read_failure(const JsonRead& r);

}  // namespace shell
