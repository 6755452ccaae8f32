#pragma once
// Old Word (.doc) and PowerPoint (.ppt) files. Without Office automation on
// this platform, the text comes from antiword and catppt, each run with an
// argument vector (no shell), the path after "--", under a time limit; the
// child is always reaped.
#include <chrono>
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

// Runs argv[0] (looked up on PATH) with stdin and stderr on /dev/null.
// Killed (and reaped) when it runs longer than `limit`.
ProgramOutput run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The body text of a .doc file, or nullopt when it cannot be read.
std::optional<std::string> legacy_doc_text(const std::filesystem::path& path);
// The texts of a .ppt file's slides in order, or nullopt when it cannot be read.
std::optional<std::string> legacy_ppt_text(const std::filesystem::path& path);

}  // namespace platform
