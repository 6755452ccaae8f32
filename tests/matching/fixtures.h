#pragma once
// The files the reader tests read, written by outside programs (LibreOffice,
// pandoc, Ghostscript, reportlab, Pillow).
#include <filesystem>
#include <functional>
#include <string>

#include "support/generated_fixtures.h"
#include "support/support.h"

namespace testsupport {

inline std::filesystem::path matching_fixtures() {
  static const std::filesystem::path dir = generated_fixtures(
      "matching", std::filesystem::path(VARLINDE_SOURCE_DIR) / "tests/matching/make_fixtures.py");
  return dir;
}

inline std::filesystem::path mfix(const std::string& name) { return matching_fixtures() / name; }

// Hostile inputs run through testsupport::in_child with an address-space
// cap, so a runaway allocation ends the child, not the suite.
inline constexpr unsigned long long kChildMemory = 2ull << 30;

}  // namespace testsupport
