// The content report written by libxlsxwriter: a failure keeps the old file.
#include "matching/smart_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "support/support.h"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

TEST(SmartReport, AFullDiskGivesTheSpanishCause) {
  testsupport::SmallDisk disk(256 * 1024);
  const fs::path target = disk.path() / "Reporte.xlsx";
  write_file(target, "anterior");
  // Filled only after the old report exists, so the new one has no room to be written.
  disk.fill();
  EXPECT_EQ(matching::write_smart_report(target, {{{"Archivo original", "a.pdf"}, {"Estado", "CORRECTO"}}}),
            "No se pudo guardar el reporte \"" + target.string() + "\": no queda espacio en el disco");
  EXPECT_EQ(read_file(target), "anterior");
  // The old report and one other entry; a third would be a partly written file left behind by the
  // failed save.
  EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), fs::directory_iterator()), 2);
}
