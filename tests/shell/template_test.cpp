// The participants template, read back by openpyxl.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "shell/template.h"
#include "support/support.h"

namespace fs = std::filesystem;

// The second call finds the first name taken and must pick the next free one. The first file is
// then described by openpyxl as JSON, and the checks below compare that description.
TEST(Template, ReadBackByOpenpyxlAndFreeNames) {
  testsupport::TempHome home;
  fs::create_directories(home.path() / "Downloads");
  const fs::path first = shell::write_template_to_downloads(home.path());
  const fs::path second = shell::write_template_to_downloads(home.path());
  EXPECT_EQ(first, home.path() / "Downloads" / "Plantilla_datos.xlsx");
  EXPECT_EQ(second, home.path() / "Downloads" / "Plantilla_datos (1).xlsx");

  // The type names are reported beside the values because JSON alone would hide which Python type
  // openpyxl gave to each cell.
  auto r = testsupport::python(R"PY(
import json, sys
from openpyxl import load_workbook
wb = load_workbook(sys.argv[1])
ws = wb.active
def side(c):
    b = c.border
    return [b.left.style, b.right.style, b.top.style, b.bottom.style]
out = {
    "sheets": wb.sheetnames, "max_row": ws.max_row, "max_col": ws.max_column,
    "row1": [c.value for c in ws[1]], "row2": [c.value for c in ws[2]],
    "row2_types": [type(c.value).__name__ for c in ws[2]],
    "fill1": [[c.fill.patternType, c.fill.fgColor.rgb] for c in ws[1]],
    "fill2": [c.fill.patternType for c in ws[2]],
    "bold": [[c.font.b for c in ws[1]], [c.font.b for c in ws[2]]],
    "borders": [side(c) for c in ws[1]] + [side(c) for c in ws[2]],
    "widths": [ws.column_dimensions[l].width for l in "ABCDEFGH"],
    "frozen": ws.freeze_panes,
}
print(json.dumps(out, ensure_ascii=False))
)PY",
                               {first.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["sheets"], nlohmann::json::array({"XXXXXX"}));
  EXPECT_EQ(j["max_row"], 2);
  EXPECT_EQ(j["max_col"], 8);
  // The blank at the end of "Cantidad solicitada " is part of the heading, and the comparison is
  // exact.
  EXPECT_EQ(j["row1"], nlohmann::json::parse(R"(["Usuario", "Correo destinatario", "Tipo de proceso",
      "Empresa/Institución", "Cantidad solicitada ", "Con copia", "Con copia oculta", "Asunto"])"));
  EXPECT_EQ(j["row2"][2], "Expediente en proceso");
  EXPECT_EQ(j["row2"][3], "Empresa X");
  // The quantity is stored as text, so it reads back as "40" and not as the number 40.
  EXPECT_EQ(j["row2"][4], "40");
  EXPECT_EQ(j["row2"][7], "Juicio por desacato");
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(j["row2_types"][c], "str") << c;
    // openpyxl gives colours as ARGB: FF is the alpha and D9D9D9 the grey.
    EXPECT_EQ(j["fill1"][c], nlohmann::json::parse(R"(["solid", "FFD9D9D9"])")) << c;
    EXPECT_TRUE(j["fill2"][c].is_null()) << c;
    EXPECT_EQ(j["bold"][0][c], true) << c;
    // Compared with true rather than false, so a font with no bold flag at all (null) passes too.
    EXPECT_NE(j["bold"][1][c], true) << c;
    EXPECT_EQ(j["widths"][c], 20.0) << c;
  }
  for (const auto& b : j["borders"]) EXPECT_EQ(b, nlohmann::json::parse(R"(["thin", "thin", "thin", "thin"])"));
  EXPECT_TRUE(j["frozen"].is_null());
  // The sample addresses look like addresses.
  for (int c : {1, 5, 6}) EXPECT_NE(j["row2"][c].get<std::string>().find('@'), std::string::npos);
}

TEST(Template, NoDownloadsFolderWritesNothing) {
  testsupport::TempHome home;
  try {
    shell::write_template_to_downloads(home.path());
    // FAIL returns from the test and throws nothing the handler below would catch.
    FAIL() << "wrote without a Downloads folder";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Downloads"), std::string::npos) << e.what();
  }
  // The missing folder must not be created as a side effect of the refusal.
  EXPECT_FALSE(fs::exists(home.path() / "Downloads"));
}

TEST(Template, AFileMadeUnderTheFreeNameMeanwhileIsKept) {
  testsupport::TempHome home;
  const fs::path downloads = home.path() / "Downloads";
  fs::create_directories(downloads);
  // Another program saves a file under the picked name after the name search.
  platform::fault_injection::set_hook([&](platform::fault_injection::Step s, const fs::path& p) {
    // The hook acts at the write step for the picked name, and only while no file is there, so the
    // user's file is made once and after the name was chosen.
    if (s == platform::fault_injection::Step::write && p == downloads / "Plantilla_datos.xlsx" && !fs::exists(p))
      testsupport::write_file(p, "del usuario");
    return 0;
  });
  fs::path written;
  try {
    written = shell::write_template_to_downloads(home.path());
  } catch (...) {
    // The hook refers to the local downloads path, so it must be removed on both ways out, before
    // that path is destroyed.
    platform::fault_injection::set_hook({});
    throw;
  }
  platform::fault_injection::set_hook({});
  EXPECT_EQ(written, downloads / "Plantilla_datos (1).xlsx");
  EXPECT_EQ(testsupport::read_file(downloads / "Plantilla_datos.xlsx"), "del usuario");
  // An xlsx file is a ZIP archive, and those begin with "PK".
  EXPECT_EQ(testsupport::read_file(written).substr(0, 2), "PK");
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(downloads)) ++n;
  // Just the user's file and the template: a temporary file left behind would make three.
  EXPECT_EQ(n, 2u);
}

TEST(Template, AFullDiskGivesTheSpanishCause) {
  testsupport::SmallDisk disk(256 * 1024);
  const fs::path target = disk.path() / "Plantilla_datos.xlsx";
  // The earlier template is written before the disk is filled, while there is still room for it.
  testsupport::write_file(target, "anterior");
  disk.fill();
  try {
    shell::export_excel_template("es", target);
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "No se pudo guardar la plantilla: no queda espacio en el disco");
  }
  // The failed export must leave the old file whole, so the target may not be truncated before the
  // new content is stored.
  EXPECT_EQ(testsupport::read_file(target), "anterior");
  // A partial file left by the failed export would raise this count above two.
  EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), fs::directory_iterator()), 2);
}

TEST(Template, DownloadsFolderIsTheDesktopsOne) {
  testsupport::TempHome home;
  const fs::path h = home.path();
  const char* had_config = std::getenv("XDG_CONFIG_HOME");
  // Copied, because the pointer from getenv may no longer be valid once the environment changes.
  const std::string old_config = had_config ? had_config : "";
  // Without the variable the file is looked for in .config under the given home.
  unsetenv("XDG_CONFIG_HOME");
  fs::create_directories(h / ".config");
  EXPECT_EQ(shell::downloads_dir(h), h / "Downloads");  // no user-dirs.dirs

  struct Case {
    std::string file;
    fs::path want;
  };
  // The test creates none of these folders, so the result depends on the text alone. A final slash
  // is dropped, \" inside the quotes is a plain quote, and $HOME and the key count only as whole
  // words: $HOMEX and XDG_DOWNLOAD_DIRS fall back to Downloads.
  const std::vector<Case> cases{
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n",
       h / "Descargas"},
      {"  XDG_DOWNLOAD_DIR = \"/srv/descargas/\"\n", "/srv/descargas"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/uno\"\nXDG_DOWNLOAD_DIR=\"$HOME/dos\"\n", h / "dos"},  // the last line wins
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", h},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Mis \\\"bajadas\\\"\"\n", h / "Mis \"bajadas\""},
      {"XDG_DOWNLOAD_DIR=$HOME/Descargas\n", h / "Downloads"},       // not quoted
      {"XDG_DOWNLOAD_DIR=\"Descargas\"\n", h / "Downloads"},         // neither absolute nor $HOME
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/Descargas\"\n", h / "Downloads"},
      {"XDG_DOWNLOAD_DIRS=\"$HOME/otra\"\n", h / "Downloads"},
  };
  for (const auto& c : cases) {
    // The file is replaced before each call, so an answer remembered from an earlier call would
    // fail here.
    testsupport::write_file(h / ".config" / "user-dirs.dirs", c.file);
    EXPECT_EQ(shell::downloads_dir(h), c.want) << c.file;
  }

  // XDG_CONFIG_HOME names the folder of the file; a FIFO there is not waited on.
  testsupport::TempDir config;
  testsupport::write_file(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  // The file in .config still holds the last case, which gives Downloads, so this name can only
  // come from the new folder.
  EXPECT_EQ(shell::downloads_dir(h), h / "Téléchargements");
  // mkfifo fails if the name exists, so the regular file goes first.
  fs::remove(config / "user-dirs.dirs");
  ASSERT_EQ(::mkfifo((config / "user-dirs.dirs").c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer comes; here none does, and the call
  // must return the default instead of hanging.
  EXPECT_EQ(shell::downloads_dir(h), h / "Downloads");

  // The environment belongs to the whole process, so later tests need it back; a variable that was
  // unset is unset again, not left empty.
  if (had_config) setenv("XDG_CONFIG_HOME", old_config.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}
