#pragma once
// Old Word (.doc) and PowerPoint (.ppt) files. Without Office automation on
// this platform, the text comes from antiword and catppt, each run with an
// argument vector (no shell), the path after "--", under one deadline for its
// whole life, an output bound and an address-space limit; the child and what
// it started are killed and the child reaped on every path.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProgramOutput {
  bool started = false;   // false: the program could not be run (missing)
  bool timed_out = false;        // killed at the deadline
  bool output_exceeded = false;  // killed for writing more than the bound
  int exit_status = -1;   // the exit code; -1 when killed (by us or a signal)
  std::string out;        // standard output, read to its end (or to the kill)
};

// What a helper program may map: far above what the converters need, far
// below what would starve the machine.
constexpr std::uint64_t kHelperAddressSpace = std::uint64_t{1} << 30;
// What a helper may write: far more text than any document holds.
constexpr std::size_t kHelperOutput = std::size_t{64} << 20;

// Runs argv[0] (looked up on PATH) with stdin and stderr on /dev/null and its
// address space limited to `address_space` bytes (0: no limit), in a process
// group of its own. `limit` covers its whole life, output and end: past it,
// or past max_output bytes of output, it is killed with everything it
// started. It is always reaped before the call returns.
ProgramOutput run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          std::uint64_t address_space = kHelperAddressSpace,
                          std::size_t max_output = kHelperOutput);

// The body text of a .doc file, or nullopt when it cannot be read.
std::optional<std::string> legacy_doc_text(const std::filesystem::path& path);
// The texts of a .ppt file's slides in order, or nullopt when it cannot be read.
std::optional<std::string> legacy_ppt_text(const std::filesystem::path& path);

}  // namespace platform
