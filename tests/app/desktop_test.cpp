// What a user sees on a Linux desktop at 1366 x 768 and 1920 x 1080: the UI
// font, whole texts in the chip and the tables, Spanish stock dialogs, and
// no replay of clicks made while the designer had the thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "main_window/window_fixture.h"
#include "designer/document/pdf_page.h"
#include "designer/launch.h"
#include "designer/window/generador_window.h"
#include "mail/mail_status.h"
#include "mail/smtp_dialog.h"
#include "shell/window_fit.h"
#include "tk/ui_font.h"

namespace fs = std::filesystem;

namespace {

struct Hook {
  explicit Hook(std::function<void()> h) { designer::set_startup_hook(std::move(h)); }
  ~Hook() { designer::set_startup_hook(nullptr); }
};

designer::GeneradorWindow* designer_window() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* g = qobject_cast<designer::GeneradorWindow*>(w); g && g->isVisible()) return g;
  return nullptr;
}

// Six documents, a workbook of six participants with long names, renamed by
// position through the options dialog; the MAIL cells then show every state.
struct Renamed : MainWindowFixture {
  testsupport::TempDir docs;
  Renamed(int width, int height) : MainWindowFixture(width, height) {
    unsetenv("QT_QPA_PLATFORM");
    shell::_configurar_ventana_principal(in, ".");  // as the program sizes its window
    in.update();
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) {
      fs::path p = docs / ("documento_escaneado_" + std::to_string(i) + ".pdf");
      testsupport::write_file(p, "x");
      files.push_back(p.string());
    }
    const fs::path book = home.path() / "participantes.xlsx";
    auto r = testsupport::python(
        "import sys, openpyxl\n"
        "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Participantes'\n"
        "ws.append(['NOMBRE', 'CORREO', 'CURSO', 'CIUDAD', 'FECHA'])\n"
        "for i in range(6):\n"
        "    ws.append(['María José Fernández Núñez %d' % i, 'participante%d@ejemplo.com' % i,\n"
        "               'Gestión de proyectos', 'Cochabamba', '2024-05-01'])\n"
        "wb.save(sys.argv[1])\n",
        {book.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    prompts->file_answers = {files, {book.string()}};
    w->pick_folder();
    w->pick_excel();
    prompts->yes_no_answers = {true, true};
    w->rename();
    in.call({w->_rename_options_top + ".f.buttons.continue", "invoke"});
    const mail::MailStatus* states[] = {&mail::kMailPending, &mail::kMailSending, &mail::kMailSent,
                                        &mail::kMailError,   &mail::kMailCancelled, &mail::kMailCancelled};
    auto items = in.split_list(in.call({w->participants_tree, "children", ""}));
    for (size_t i = 0; i < items.size() && i < 6; ++i) {
      in.call({w->participants_tree, "set", items[i], "MAIL", states[i]->cell_text});
      in.call({w->participants_tree, "item", items[i], "-tags", states[i]->tag});
    }
    in.update();
  }
  int number(const tk::Args& words) { return std::stoi(in.call(words)); }
};

std::string size_name(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Every cell of a table fits its column, measured in the font the table draws with.
void expect_cells_fit(tk::Interp& in, const std::string& tree, const std::string& what) {
  std::string style = in.call({tree, "cget", "-style"});
  const std::string font = in.call({"ttk::style", "lookup", style.empty() ? "Treeview" : style, "-font"});
  auto columns = in.split_list(in.call({tree, "cget", "-columns"}));
  for (const auto& item : in.split_list(in.call({tree, "children", ""}))) {
    auto values = in.split_list(in.call({tree, "item", item, "-values"}));
    for (size_t i = 0; i < columns.size() && i < values.size(); ++i) {
      const int need = std::stoi(in.call({"font", "measure", font, values[i]})) + 8;
      const int width = std::stoi(in.call({tree, "column", columns[i], "-width"}));
      EXPECT_LE(need, width) << what << ": '" << values[i] << "' in column " << columns[i];
    }
  }
}

// Every label below `top` is given the room it asks for.
void expect_labels_whole(tk::Interp& in, const std::string& top) {
  for (const auto& c : in.split_list(in.call({"winfo", "children", top}))) {
    if (in.call({"winfo", "class", c}) == "TLabel" && in.call({"winfo", "ismapped", c}) == "1") {
      EXPECT_LE(std::stoi(in.call({"winfo", "reqwidth", c})), std::stoi(in.call({"winfo", "width", c})))
          << c << ": " << in.call({c, "cget", "-text"});
    }
    expect_labels_whole(in, c);
  }
}

// The chip shows its whole line: the room it is given is what it asks for.
void expect_chip_whole(Renamed& f) {
  f.in.update();
  EXPECT_LE(f.number({"winfo", "reqwidth", f.w->status_chip}), f.number({"winfo", "width", f.w->status_chip}))
      << f.chip();
}

// The main window after a rename, the mail dialog, the rename options dialog
// and the designer (whose stock file dialog speaks Spanish), at one screen size.
void check_screen(int width, int height) {
  Renamed f(width, height);
  const std::string size = size_name(width, height);
  auto& in = f.in;
  EXPECT_EQ(in.call({"font", "actual", "{Segoe UI} 10", "-family"}), tk::UI_FONT_SUBSTITUTE);
  ASSERT_EQ(f.chip().rfind("Renombrado · OK: 6 · Errores: 0", 0), 0u) << f.chip();
  expect_chip_whole(f);
  expect_cells_fit(in, f.w->tree, "preview");
  expect_cells_fit(in, f.w->participants_tree, "participants");
  testsupport::screenshot("main_after_rename_" + size + ".png");
  // The longest status line of the main roads.
  f.w->set_status("", "warning", "status_preview_line", {{"ok", "1250"}, {"no", "130"}, {"extra", "120"}});
  expect_chip_whole(f);

  {
    mail::SMTPDialog d(in, ".", [] { return std::string("es"); }, "Varlinde");
    in.update();
    expect_labels_whole(in, d.top);
    testsupport::screenshot("mail_dialog_" + size + ".png");
  }
  in.update();
  f.w->rename();
  ASSERT_FALSE(f.w->_rename_options_top.empty());
  in.update();
  expect_labels_whole(in, f.w->_rename_options_top);
  testsupport::screenshot("rename_options_" + size + ".png");
  in.call({f.w->_rename_options_top + ".f.buttons.cancel", "invoke"});
  in.update();

  QStringList labels, buttons;
  bool shot = false;
  Hook hook([&] {
    QTimer::singleShot(600, [&] {
      designer::GeneradorWindow* g = designer_window();
      if (!g) return;
      testsupport::screenshot("designer_" + size + ".png");
      shot = true;
      QFileDialog dlg(g, "Cargar PDF");
      dlg.setOption(QFileDialog::DontUseNativeDialog);
      dlg.show();
      QApplication::processEvents();
      for (auto* l : dlg.findChildren<QLabel*>()) labels << l->text();
      for (auto* b : dlg.findChildren<QPushButton*>()) buttons << b->text();
      dlg.close();
      g->close();
    });
  });
  in.call({f.w->btn_certgen, "invoke"});
  EXPECT_TRUE(shot);
  EXPECT_TRUE(buttons.contains("Cancelar")) << buttons.join("|").toStdString();
  EXPECT_FALSE(buttons.contains("Cancel")) << buttons.join("|").toStdString();
  EXPECT_FALSE(labels.contains("Look in:")) << labels.join("|").toStdString();
}

}  // namespace

TEST(Desktop, WholeTextsAndSpanishAt1366x768) { check_screen(1366, 768); }
TEST(Desktop, WholeTextsAndSpanishAt1920x1080) { check_screen(1920, 1080); }

// A click on "Gestor de archivos" made while the designer runs opens nothing
// once it has closed; the window still redraws what the designer uncovered.
TEST(Desktop, NoReplayedClickAfterTheDesigner) {
  Renamed f(1366, 768);
  auto& in = f.in;
  int runs = 0, exposes = 0;
  const std::string b = f.w->btn_certgen;
  const int x = f.number({"winfo", "rootx", b}) + 20, y = f.number({"winfo", "rooty", b}) + 8;
  Hook hook([&] {
    ++runs;
    QTimer::singleShot(runs == 1 ? 500 : 100, [&] {
      designer::GeneradorWindow* g = designer_window();
      if (!g) return;
      if (runs == 1) {
        // Moved off the sidebar, as a user's window might be, then a real click on the button.
        g->showNormal();
        g->setGeometry(700, 400, 600, 300);
        QApplication::processEvents();
        auto r = testsupport::run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
        EXPECT_EQ(r.status, 0) << r.err;
      }
      QTimer::singleShot(300, g, [g] { g->close(); });
    });
  });
  in.bind(".", "<Expose>", [&](const tk::Args&) {
    ++exposes;
    return std::string();
  });
  in.call({b, "invoke"});
  EXPECT_EQ(runs, 1);
  EXPECT_GT(exposes, 0);
  in.process_until([] { return false; }, 500);
  EXPECT_EQ(runs, 1);
}

// A library's own words never stand alone in a Spanish message.
TEST(Desktop, LibraryCauseFollowsASpanishSentence) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "roto.pdf", "esto no es un PDF");
  auto r = designer::renderizar_primera_pagina(QString::fromStdString((dir / "roto.pdf").string()));
  ASSERT_FALSE(r.ok);
  const std::string e = r.error.toStdString();
  EXPECT_EQ(e.rfind("El archivo no se pudo leer como PDF (", 0), 0u) << e;
  EXPECT_GT(e.size(), std::string("El archivo no se pudo leer como PDF ().").size()) << e;  // the cause is kept
}
