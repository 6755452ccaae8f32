#pragma once
// The files the reader tests read, written by outside programs (LibreOffice,
// pandoc, Ghostscript, reportlab, Pillow).
#include <filesystem>
#include <string>

#include "support/generated_fixtures.h"

namespace testsupport {

inline std::filesystem::path matching_fixtures() {
  static const std::filesystem::path dir = generated_fixtures(
      "matching", std::filesystem::path(VARLINDE_SOURCE_DIR) / "tests/matching/make_fixtures.py");
  return dir;
}

inline std::filesystem::path mfix(const std::string& name) { return matching_fixtures() / name; }

}  // namespace testsupport
