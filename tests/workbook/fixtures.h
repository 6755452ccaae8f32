#pragma once
// The workbooks written by outside programs (openpyxl, LibreOffice) for the
// reader and participants tests.
#include <filesystem>
#include <string>

#include "support/generated_fixtures.h"

namespace testsupport {

inline std::filesystem::path workbook_fixtures() {
  static const std::filesystem::path dir = generated_fixtures(
      "workbooks", std::filesystem::path(VARLINDE_SOURCE_DIR) / "tests/workbook/make_fixtures.py");
  return dir;
}

inline std::filesystem::path workbook_fixture(const std::string& name) { return workbook_fixtures() / name; }

}  // namespace testsupport
