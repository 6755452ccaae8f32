#pragma once
// Old Word (.doc) and PowerPoint (.ppt) files. Without Office automation on
// this platform, the text comes from antiword and catppt, each run with an
// argument vector (no shell), the path after "--", under a time limit and an
// address-space limit; the child is always reaped.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProgramOutput {
  bool started = false;   // false: the program could not be run (missing)
  bool timed_out = false;
  int exit_status = -1;   // the exit code, -1 when killed by a signal
  std::string out;        // standard output, read to its end
};

// What a helper program may map: far above what the converters need, far
// below what would starve the machine.
constexpr std::uint64_t kHelperAddressSpace = std::uint64_t{1} << 30;

// Runs argv[0] (looked up on PATH) with stdin and stderr on /dev/null and its
// address space limited to `address_space` bytes (0: no limit). Killed (and
// reaped) when it runs longer than `limit`.
ProgramOutput run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          std::uint64_t address_space = kHelperAddressSpace);

// The body text of a .doc file, or nullopt when it cannot be read.
std::optional<std::string> legacy_doc_text(const std::filesystem::path& path);
// The texts of a .ppt file's slides in order, or nullopt when it cannot be read.
std::optional<std::string> legacy_ppt_text(const std::filesystem::path& path);

}  // namespace platform
