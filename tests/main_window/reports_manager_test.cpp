// The reports manager under Xvfb with scripted prompts: paging, the buttons'
// states, deleting, and the downloads and deletions it hands on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "main_window/window_fixture.h"
#include "mail/report_store.h"
#include "platform/files.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

struct Manager : MainWindowFixture {
  std::vector<fs::path> files;  // oldest first
  std::string dlg;

  // n stored reports of the sheets "Hoja 0" .. "Hoja n-1", one second apart,
  // the last one the newest; report i has i + 1 rows.
  void store(int n) {
    const fs::path dir = w->_mail_reports_path();
    const auto base = std::chrono::system_clock::now() - std::chrono::hours(1);
    for (int i = 0; i < n; ++i) {
      std::vector<mail::MailReportRow> rows(static_cast<size_t>(i + 1));
      for (int k = 0; k <= i; ++k) {
        rows[k].index = k;
        rows[k].nombre = "P" + std::to_string(k);
        rows[k].email = "p" + std::to_string(k) + "@x.co";
        rows[k].status = k == 0 ? "mail_status_sent" : k == 1 ? "mail_status_error" : "mail_status_cancelled";
      }
      const auto t = base + std::chrono::seconds(i);
      fs::path p = mail::write_mail_report(dir, rows, "Hoja " + std::to_string(i), [t] { return t; });
      fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(i));
      files.push_back(p);
    }
  }
  // Opens a manager and returns its window.
  std::string open() {
    w->open_mail_reports_manager();
    in.update();
    std::string found;
    for (const auto& c : in.split_list(in.call({"winfo", "children", "."})))
      if (c.rfind(".mail_reports", 0) == 0) found = c;
    return dlg = found;
  }
  std::string tree() { return dlg + ".f.tree"; }
  std::string button(const std::string& name) {
    return name == "close" ? dlg + ".f.actions.close"
           : name == "prev" || name == "next" ? dlg + ".f.paging." + name
                                              : dlg + ".f.actions." + name;
  }
  void press(const std::string& name) {
    in.call({button(name), "invoke"});
    in.update();
  }
  std::string state(const std::string& name) { return in.call({button(name), "cget", "-state"}); }
  std::string page() { return in.get_var(in.call({dlg + ".f.paging.page", "cget", "-textvariable"})); }
  tk::Args rows() { return in.split_list(in.call({tree(), "children", ""})); }
  tk::Args cells(const std::string& id) { return in.split_list(in.call({tree(), "item", id, "-values"})); }
  void choose_size(const std::string& size) {
    const std::string combo = dlg + ".f.paging.size";
    in.set_var(in.call({combo, "cget", "-textvariable"}), size);
    in.call({"event", "generate", combo, "<<ComboboxSelected>>"});
    in.update();
  }
  void select(const tk::Args& ids) { in.call({tree(), "selection", "set", in.make_list(ids)}); }
};

std::string digits(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// The PDF's text with every run of blanks made one.
std::string pdf_text(const fs::path& pdf) {
  return std::regex_replace(testsupport::run({"pdftotext", "-layout", pdf.string(), "-"}).out, std::regex(" +"), " ");
}

}  // namespace

TEST(MailReportsManager, PagingAndButtonStates) {
  Manager m;
  m.open();
  ASSERT_FALSE(m.dlg.empty());
  EXPECT_EQ(m.in.call({"wm", "title", m.dlg}), "Reportes de envíos de correos");
  EXPECT_EQ(m.page(), "Página 1 de 1");
  EXPECT_TRUE(m.rows().empty());
  for (const char* b : {"prev", "next", "download", "download_all", "delete", "delete_all"})
    EXPECT_EQ(m.state(b), "disabled") << b;
  EXPECT_EQ(m.state("close"), "normal");
  m.press("close");
  EXPECT_FALSE(m.in.widget_exists(m.dlg));

  m.store(23);
  m.open();
  m.in.call({"raise", m.dlg});
  m.in.update();
  testsupport::screenshot("mail_reports_manager.png");
  EXPECT_EQ(m.page(), "Página 1 de 3");
  EXPECT_EQ(m.rows(), (tk::Args{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  // Newest first: the last stored report, 23 rows of which one sent and one error.
  auto newest = m.cells("0");
  ASSERT_EQ(newest.size(), 6u);
  EXPECT_EQ(newest[1], "Hoja 22");
  EXPECT_EQ((tk::Args{newest[2], newest[3], newest[4], newest[5]}), (tk::Args{"23", "1", "1", "21"}));
  EXPECT_EQ(m.state("prev"), "disabled");
  for (const char* b : {"next", "download", "download_all", "delete", "delete_all"}) EXPECT_EQ(m.state(b), "normal");

  m.select({"1", "2"});
  m.press("next");
  EXPECT_EQ(m.page(), "Página 2 de 3");
  EXPECT_EQ(m.rows().front(), "10");
  m.press("next");
  EXPECT_EQ(m.rows(), (tk::Args{"20", "21", "22"}));
  EXPECT_EQ(m.state("next"), "disabled");
  m.press("prev");
  m.press("prev");
  EXPECT_EQ(m.in.call({m.tree(), "selection"}), "");  // a selection does not outlive its page

  m.choose_size("5");
  EXPECT_EQ(m.page(), "Página 1 de 5");
  for (int i = 0; i < 6; ++i) m.press("next");
  EXPECT_EQ(m.page(), "Página 5 de 5");
  EXPECT_EQ(m.rows(), (tk::Args{"20", "21", "22"}));
  m.choose_size("5");  // the size already shown still goes back to page 1
  EXPECT_EQ(m.page(), "Página 1 de 5");
  m.choose_size("20");
  EXPECT_EQ(m.page(), "Página 1 de 2");
  EXPECT_EQ(m.rows().size(), 20u);
}

TEST(MailReportsManager, DeleteSelectedRemovesExactlyThose) {
  Manager m;
  m.store(23);
  const std::string other = m.open();
  m.open();
  m.press("delete");
  ASSERT_TRUE(m.prompts->last("info"));
  EXPECT_EQ(m.prompts->last("info")->message, "Selecciona un reporte.");

  // Rows 1 and 3 are the 22nd and 20th stored reports.
  m.select({"3", "1"});
  m.prompts->yes_no_answers = {false};
  m.press("delete");
  for (const auto& f : m.files) EXPECT_TRUE(fs::exists(f));
  m.prompts->yes_no_answers = {true};
  m.press("delete");
  EXPECT_EQ(m.prompts->last("yes_no")->message,
            "¿Deseas eliminar el reporte seleccionado?\n\nEsta acción no se puede deshacer.");
  EXPECT_EQ(m.prompts->count("yes_no"), 2u);
  for (size_t i = 0; i < m.files.size(); ++i) EXPECT_EQ(fs::exists(m.files[i]), i != 21 && i != 19) << i;
  EXPECT_EQ(m.page(), "Página 1 de 3");
  EXPECT_EQ(m.cells("1")[1], "Hoja 20");

  // The other window still lists the deleted reports; deleting one there again
  // passes without a word and its reload shows the folder as it is.
  m.dlg = other;
  EXPECT_EQ(m.cells("1")[1], "Hoja 21");
  m.select({"1"});
  m.prompts->yes_no_answers = {true};
  const size_t shown = m.prompts->shown.size();
  m.press("delete");
  EXPECT_EQ(m.prompts->shown.size(), shown + 1);  // the question only
  EXPECT_EQ(m.page(), "Página 1 de 3");
  EXPECT_EQ(m.rows().size(), 10u);
  EXPECT_EQ(m.cells("1")[1], "Hoja 20");
}

TEST(MailReportsManager, DownloadsSelectedAndAll) {
  Manager m;
  m.store(23);
  m.open();
  testsupport::TempDir out;

  // Three rows selected: only the topmost is written.
  m.select({"4", "2", "7"});
  const fs::path chosen = out / "uno.pdf";
  m.prompts->file_answers = {{chosen.string()}};
  m.press("download");
  ASSERT_TRUE(m.prompts->last("save_file"));
  const auto stored = mail::read_mail_report(m.files[20]);
  ASSERT_TRUE(stored);
  EXPECT_EQ(m.prompts->last("save_file")->message, "Hoja 20_Reporte_Envio_" + digits(stored->created_at) + ".pdf");
  ASSERT_TRUE(m.prompts->last("info"));
  EXPECT_EQ(m.prompts->last("info")->title, "Información");
  EXPECT_EQ(m.prompts->last("info")->message, "Reporte guardado en:\n" + chosen.string());
  const std::string text = pdf_text(chosen);
  EXPECT_NE(text.find("Nombre de hoja: Hoja 20"), std::string::npos) << text;
  EXPECT_NE(text.find("ENVIADO: 1 ERROR: 1 CANCELADO: 19"), std::string::npos) << text;
  EXPECT_TRUE(m.w->_current_report_sheet_name.empty());
  // Cancelling the save dialog writes nothing and says nothing.
  m.prompts->shown.clear();
  m.press("download");
  EXPECT_EQ(m.prompts->shown.size(), 1u);

  // "Descargar todos" into a folder that already holds one of the names.
  const auto newest = mail::read_mail_report(m.files.back());
  ASSERT_TRUE(newest);
  const std::string stamp = digits(newest->created_at);
  const std::string taken = "Hoja 22_Reporte_Envio_" + stamp + ".pdf";
  testsupport::write_file(out / taken, "mine");
  m.prompts->file_answers = {{out.path().string()}};
  m.press("download_all");
  EXPECT_EQ(m.prompts->last("directory")->title, "Selecciona la carpeta para guardar los reportes");
  EXPECT_EQ(m.prompts->last("info")->message, "Se descargaron 23 reportes.");
  EXPECT_EQ(testsupport::read_file(out / taken), "mine");
  const fs::path copy = out / ("Hoja 22_Reporte_Envio_" + stamp + " (1).pdf");
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_NE(pdf_text(copy).find("Nombre de hoja: Hoja 22"), std::string::npos);
  size_t pdfs = 0;
  for (const auto& e : fs::directory_iterator(out.path())) pdfs += e.path().extension() == ".pdf";
  EXPECT_EQ(pdfs, 1u + 1u + 23u);  // uno.pdf, the file already there and the 23 copies
}

TEST(MailReportsManager, DownloadAllKeepsAFileMadeUnderItsNameMeanwhile) {
  Manager m;
  testsupport::TempDir out;
  m.store(2);
  auto reports = m.w->_load_persistent_mail_reports();
  ASSERT_EQ(reports.size(), 2u);
  // Another program saves a file under the first copy's free name after the
  // name search, right before the copy is put in place.
  fs::path planted;
  platform::fault_injection::set_hook([&](platform::fault_injection::Step s, const fs::path& p) {
    if (s == platform::fault_injection::Step::write && planted.empty() && p.parent_path() == out.path()) {
      planted = p;
      testsupport::write_file(p, "del usuario");
    }
    return 0;
  });
  m.prompts->file_answers = {{out.path().string()}};
  m.w->_download_all_saved_mail_reports(reports);
  platform::fault_injection::set_hook({});
  ASSERT_FALSE(planted.empty());
  EXPECT_EQ(m.prompts->last("info")->message, "Se descargaron 2 reportes.");
  EXPECT_EQ(testsupport::read_file(planted), "del usuario");
  const fs::path copy = planted.parent_path() / (planted.stem().string() + " (1).pdf");
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_NE(pdf_text(copy).find("Nombre de hoja: "), std::string::npos);
  size_t pdfs = 0;
  for (const auto& e : fs::directory_iterator(out.path())) pdfs += e.path().extension() == ".pdf";
  EXPECT_EQ(pdfs, 3u);  // the planted file and both copies
}

TEST(MailReportsManager, DownloadFailureAndDeleteAll) {
  Manager m;
  testsupport::TempDir out;
  m.store(2);
  auto reports = m.w->_load_persistent_mail_reports();
  ASSERT_EQ(reports.size(), 2u);

  // A folder answer that is a file: the Spanish cause, and the hand-over field empty again.
  testsupport::write_file(out / "file", "x");
  m.prompts->file_answers = {{(out / "file").string()}};
  m.w->_download_all_saved_mail_reports(reports);
  ASSERT_TRUE(m.prompts->last("error"));
  EXPECT_EQ(m.prompts->last("error")->message.rfind("No se pudo crear la carpeta", 0), 0u)
      << m.prompts->last("error")->message;
  EXPECT_FALSE(m.prompts->last("info"));
  EXPECT_TRUE(m.w->_current_report_sheet_name.empty());

  // Deleting all: an empty list asks nothing; "no" keeps everything; a report
  // that cannot go is counted and the rest are deleted; refresh comes last.
  int refreshed = 0;
  auto refresh = [&] { ++refreshed; };
  m.w->_delete_all_saved_mail_reports({}, refresh);
  EXPECT_FALSE(m.prompts->last("yes_no"));
  m.prompts->yes_no_answers = {false};
  m.w->_delete_all_saved_mail_reports(reports, refresh);
  EXPECT_EQ(refreshed, 0);
  EXPECT_TRUE(fs::exists(reports[0].path));
  EXPECT_EQ(m.prompts->last("yes_no")->message,
            "¿Deseas eliminar los 2 reportes guardados?\n\nEsta acción no se puede deshacer.");

  mail::LoadedMailReport stuck1, stuck2, gone;
  stuck1.path = out / "stuck1";
  stuck2.path = out / "stuck2";
  gone.path = out / "gone.json";
  fs::create_directories(stuck1.path / "x");
  fs::create_directories(stuck2.path / "x");
  auto list = reports;
  list.insert(list.begin() + 1, {stuck1, gone, stuck2});
  m.prompts->yes_no_answers = {true};
  m.prompts->on_prompt = [&](const tk::ScriptedPrompts::Shown& s) {
    if (s.kind == "warning") {
      EXPECT_EQ(refreshed, 0);
    }
  };
  m.w->_delete_all_saved_mail_reports(list, refresh);
  EXPECT_EQ(m.prompts->last("yes_no")->message,
            "¿Deseas eliminar los 5 reportes guardados?\n\nEsta acción no se puede deshacer.");
  ASSERT_TRUE(m.prompts->last("warning"));
  EXPECT_EQ(m.prompts->last("warning")->message, "No se pudieron eliminar 2 reportes.");
  EXPECT_EQ(refreshed, 1);
  EXPECT_FALSE(fs::exists(reports[0].path));
  EXPECT_FALSE(fs::exists(reports[1].path));

  // One that cannot go, alone: the cause in Spanish, not the system's English.
  m.w->_delete_saved_mail_report(stuck1, refresh);
  ASSERT_TRUE(m.prompts->last("error"));
  EXPECT_EQ(m.prompts->last("error")->message,
            "No se pudo eliminar el reporte \"" + stuck1.path.string() + "\": la carpeta no está vacía");
  EXPECT_EQ(refreshed, 1);
}

TEST(MailReportsManager, CurrentRunDownload) {
  Manager m;
  testsupport::TempDir out;
  // No rows of a run: the manager opens instead of a file dialog.
  m.w->download_mail_report_pdf();
  m.in.update();
  EXPECT_FALSE(m.prompts->last("save_file"));
  bool opened = false;
  for (const auto& c : m.in.split_list(m.in.call({"winfo", "children", "."})))
    opened |= c.rfind(".mail_reports", 0) == 0;
  EXPECT_TRUE(opened);

  mail::MailReportRow r;
  r.index = 4;
  r.nombre = "María Ñúñez";
  r.email = "m@x.co";
  r.status = "mail_status_sent";
  m.w->_mail_report = {r};
  m.w->_mail_excel_sheet_name = "Año 2024";
  m.prompts->file_answers = {{(out / "run.pdf").string()}};
  m.w->download_mail_report_pdf();
  ASSERT_TRUE(m.prompts->last("save_file"));
  EXPECT_TRUE(std::regex_match(m.prompts->last("save_file")->message,
                               std::regex(R"(Año 2024_Reporte_Envio_\d{8}_\d{6}\.pdf)")))
      << m.prompts->last("save_file")->message;
  const std::string text = pdf_text(out / "run.pdf");
  EXPECT_NE(text.find("Nombre de hoja: Año 2024"), std::string::npos) << text;
  EXPECT_NE(text.find("María Ñúñez"), std::string::npos) << text;
  EXPECT_NE(text.find("5 María Ñúñez m@x.co ENVIADO"), std::string::npos);
  EXPECT_TRUE(m.w->_current_report_sheet_name.empty());
}
