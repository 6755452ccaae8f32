// The whole "Enviar correos" command under Xvfb: its refusals and boxes, the
// run it starts, and what the window shows while it goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "mail/send_run.h"
#include "mail/smtp_test_peer.h"
#include "main_window/main_window.h"
#include "shell/settings.h"
#include "support/support.h"
#include "tk/prompts.h"
#include "tk/tk.h"

namespace fs = std::filesystem;

namespace {

// The content is just a PDF header and end marker. That is enough here because the tests check
// file names, attachment names and counts, and do not read a document back.
void touch(const fs::path& p) { testsupport::write_file(p, "%PDF-1.4\n%%EOF\n"); }

}  // namespace

namespace {

// The participants workbook, written by openpyxl.
const char* kWorkbook = R"(
import sys
from openpyxl import Workbook
wb = Workbook()
ws = wb.active
ws.title = "Participantes"
ws.append(["NOMBRE", "CORREO", "CURSO"])
for row in [["Ana", "ana@x.test", "C1"], ["Luis", "luis@x.test", "C1"], ["Eva", "eva@x.test", "C2"],
            ["Marta", "marta@x.test", "C2"]]:
    ws.append(row)
ws = wb.create_sheet("SinCorreo")
ws.append(["NOMBRE", "CURSO"])
ws.append(["Ana", "C1"])
ws = wb.create_sheet("Malos")
ws.append(["NOMBRE", "CORREO"])
ws.append(["Ana", "ana@x"])
ws = wb.create_sheet("Tildes")
ws.append(["NOMBRE", "CORREO"])
for i, n in enumerate(["José", "Ramón", "Iñaki", "Lucía", "Sofía", "Andrés", "Raúl", "Inés", "Óscar", "Jesús",
                       "Begoña", "Zoe"]):
    ws.append([n, "p%d@x.test" % i])
wb.save(sys.argv[1])
)";

// Member order matters, because C++ builds members top to bottom and destroys them in reverse. The
// temporary home and the X server exist before the interpreter connects, and the window `w` goes
// away before the interpreter and the display it was built on.
struct SendWindow {
  testsupport::TempHome home;
  testsupport::Xvfb x{1920, 1080};
  tk::Interp in{true};
  std::shared_ptr<tk::ScriptedPrompts> prompts = std::make_shared<tk::ScriptedPrompts>();
  std::unique_ptr<REZoreRavuzur> w;
  testsupport::TempDir data;
  // Written by the guard timer in send() and not reset there, so once a dialog has been left
  // unanswered, later checks in the same test fail as well. `dialog_shown`, by contrast, starts
  // afresh with each send().
  bool dialog_left_open = false;
  bool dialog_shown = false;

  // The scripted prompts are installed before the window is created, so boxes raised from then on
  // are recorded. A constructor cannot use gtest's ASSERT macros, which return from the function,
  // so a failed Python run is reported by throwing.
  SendWindow() {
    tk::apply_yeti_theme(in);
    tk::set_prompts(prompts);
    w = std::make_unique<REZoreRavuzur>(in);
    in.update();
    auto r = testsupport::python(kWorkbook, {(data / "datos.xlsx").string()});
    if (r.status != 0) throw std::runtime_error(r.err);
    fs::create_directory(data / "pdfs");
    // Luis is deliberately missing, so of the four people in "Participantes" three have a PDF. For
    // "Tildes" all twelve have one, and Zoe's is the one name without an accent or ñ.
    for (const char* n : {"Ana", "Eva", "Marta", "José", "Ramón", "Iñaki", "Lucía", "Sofía", "Andrés", "Raúl", "Inés",
                          "Óscar", "Jesús", "Begoña", "Zoe"})
      touch(data / "pdfs" / (std::string(n) + ".pdf"));
  }
  // The destructor body runs before the members are destroyed, so the global prompts pointer is
  // cleared while the window and interpreter still exist, and the next test does not inherit this
  // one's script.
  ~SendWindow() { tk::set_prompts(nullptr); }

  // Replaces the stored settings with a complete set for a plain local server: no login and no
  // TLS. The [NOMBRE] placeholders let a test see in the received subject that each message was
  // filled in from its own row, as in "Documento de Marta".
  void settings(const std::string& host, int port) {
    shell::Settings st = {{"smtp_host", host},           {"smtp_port", port},
                          {"smtp_user", ""},             {"smtp_pass", ""},
                          {"from_name", "Remitente"},    {"from_email", "remitente@example.com"},
                          {"use_tls", false},            {"mail_subject_es", "Documento de [NOMBRE]"},
                          {"mail_body_es", "Hola [NOMBRE]"}};
    shell::save_settings("Varlinde", st);
  }
  // Presses "Enviar correos" and answers the send-mode dialog by its buttons.
  // button "" closes the dialog with the window's close button.
  void send(const std::optional<std::string>& sheet, const std::string& button) {
    dialog_shown = false;
    // The timers are set before send_emails() because the dialog is answered from the event loop
    // while that call is still running. If the command is refused before a dialog opens, the
    // callback finds no window or is cancelled below, and `dialog_shown` stays false.
    auto answer = in.after(30, [this, sheet, button] {
      if (!in.widget_exists(mail::kSendModeDialog)) return;
      dialog_shown = true;
      // Without a sheet the dialog keeps its own preselection, which is how a test can observe it.
      // An empty string is different: it clears the choice.
      if (sheet) in.call({mail::kSendModeSheet, "set", *sheet});
      // `wm protocol` with a window and a protocol name returns the registered command, which is
      // then run. This takes the same path as the title bar's close button without needing a
      // window manager.
      if (button.empty())
        in.call({in.call({"wm", "protocol", mail::kSendModeDialog, "WM_DELETE_WINDOW"})});
      else
        in.call({button, "invoke"});
    });
    // A dialog nobody answers must not hang the test.
    auto guard = in.after(8000, [this] {
      // Whether the dialog is still there has to be recorded before it is destroyed; the other way
      // round the flag would always be false.
      dialog_left_open = in.widget_exists(mail::kSendModeDialog);
      in.try_call({"destroy", mail::kSendModeDialog});
    });
    w->send_emails();
    // Both timers are cancelled whatever happened. A leftover one could otherwise fire during a
    // later send() and press a button in, or destroy, a dialog that is not its own.
    in.after_cancel(answer);
    in.after_cancel(guard);
  }
  std::vector<std::string> rows() { return in.split_list(in.call({w->participants_tree, "children", ""})); }
  std::string cell(const std::string& item) { return in.call({w->participants_tree, "set", item, "MAIL"}); }
  std::string tags(const std::string& item) { return in.call({w->participants_tree, "item", item, "-tags"}); }
  // A row counts as marked when it has a tag or any text in its MAIL column. An empty table gives
  // false, so tests that rely on particular rows check their number separately.
  bool any_row_marked() {
    for (const auto& item : rows())
      if (!tags(item).empty() || !cell(item).empty()) return true;
    return false;
  }
  // Counts all entries in the folder, whatever they are. The directory iterator throws if the
  // folder does not exist, so call this after a run that has written a report.
  size_t report_files() {
    fs::path dir = shell::app_data_dir("Varlinde") / "mail_reports";
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
  }
};

}  // namespace

// The steps build on one window: workbook, then sheet, then server settings, then folder. Each
// supplies what the previous refusal lacked, so moving a step changes which check answers first.
TEST(SendEmails, EveryRefusalStopsWithItsBoxAndMarksNothing) {
  SendWindow win;
  auto& w = *win.w;
  auto& p = *win.prompts;
  const int run = w._mail_run_id;
  // Gives an empty record when no box has been shown, so a missing box becomes a failed comparison
  // instead of a call to back() on an empty vector.
  auto last_box = [&] { return p.shown.empty() ? tk::ScriptedPrompts::Shown{} : p.shown.back(); };
  // Compares against the run id taken at the start of the test, so a run that began and ended at
  // once would still be noticed even though `_mail_sending` is false again.
  auto nothing_started = [&](const std::string& where) {
    EXPECT_EQ(w._mail_run_id, run) << where;
    EXPECT_FALSE(w._mail_sending) << where;
    EXPECT_FALSE(win.any_row_marked()) << where;
    EXPECT_FALSE(win.dialog_left_open) << where;
  };

  // No workbook: a warning and no dialog.
  win.send("Participantes", mail::kSendModeWith);
  EXPECT_EQ(last_box().kind, "warning");
  EXPECT_EQ(last_box().message,
            "Aún no has seleccionado los datos. Importa el archivo Excel antes de enviar los correos.");
  EXPECT_FALSE(win.dialog_shown);
  nothing_started("sin Excel");

  w.excel = win.data / "datos.xlsx";
  w._selected_excel_sheet = "Tildes";
  const size_t shown = p.shown.size();
  // The dialog preselects the sheet last used; Cancelar and the close button change nothing.
  win.in.after(20, [&] {
    // This look is timed at 20 ms and send() answers at 30 ms, so the dialog is read as it opened,
    // before a button is pressed.
    EXPECT_EQ(win.in.call({mail::kSendModeSheet, "get"}), "Tildes");
    EXPECT_EQ(win.in.call({mail::kSendModeSheet, "cget", "-state"}), "readonly");
    EXPECT_EQ(win.in.call({"wm", "title", mail::kSendModeDialog}), "Modo de envío");
    win.in.update();
    testsupport::screenshot("send_mode_dialog.png");
  });
  win.send(std::nullopt, mail::kSendModeCancel);
  win.send(std::nullopt, "");
  EXPECT_TRUE(win.dialog_shown);
  EXPECT_EQ(p.shown.size(), shown);
  EXPECT_EQ(w._selected_excel_sheet, "Tildes");
  nothing_started("cancelado");

  // An empty message means the text is not compared in the loop. The "Malos" case uses this
  // because its box lists rows; its text is checked by a search after the loop.
  struct Case {
    std::string sheet, button, kind, title, message;
  } cases[] = {
      {"", mail::kSendModeWith, "warning", "Atención",
       "Selecciona la hoja de Excel que se utilizará para enviar los correos."},
      {"SinCorreo", mail::kSendModeWithout, "error", "Error", "No se encontró una columna de correo válida."},
      {"Malos", mail::kSendModeWithout, "error", "No se puede iniciar el envío", ""},
      // Attachments without a working folder.
      {"Participantes", mail::kSendModeWith, "warning", "Atención",
       "Carga los datos en Excel con los correos y asegúrate de haber seleccionado los archivos correctos."},
  };
  for (const auto& c : cases) {
    win.send(c.sheet, c.button);
    EXPECT_EQ(last_box().kind, c.kind) << c.sheet;
    EXPECT_EQ(last_box().title, c.title) << c.sheet;
    if (!c.message.empty()) {
      EXPECT_EQ(last_box().message, c.message) << c.sheet;
    }
    nothing_started(c.sheet);
  }
  // The case after "Malos" ends in a warning, so the last error is still the one from "Malos". Row
  // numbers are those of the sheet: the heading is row 1, so the first participant is "Fila 2".
  EXPECT_NE(p.last("error")->message.find("• Fila 2: Correo mal escrito: ana@x"), std::string::npos);

  // No server configured (the check fills in the defaults and saves them).
  win.send("Participantes", mail::kSendModeWithout);
  EXPECT_EQ(last_box().message, "Configura Email/SMTP primero.");
  nothing_started("sin SMTP");
  EXPECT_TRUE(fs::exists(shell::settings_path("Varlinde")));

  // A stored port out of range, or not a number: a warning over the main
  // window with its cause, not silence.
  for (const auto& [stored, shown] : std::vector<std::pair<shell::Settings, std::string>>{
           {-1, "El puerto SMTP guardado (-1) está fuera del rango válido (0 a 65535)."},
           {70000, "El puerto SMTP guardado (70000) está fuera del rango válido (0 a 65535)."},
           {"99999999999999999999",
            "El puerto SMTP guardado (99999999999999999999) está fuera del rango válido (0 a 65535)."},
           {"abc", "El puerto SMTP guardado no es un número entero: \"abc\"."}}) {
    // Each round starts from a full valid set and then replaces just the port, so nothing but the
    // port can cause the refusal. The twenty-digit text is larger than a 64-bit integer can hold,
    // yet the message must repeat it digit for digit as out of range, not call it a non-number.
    win.settings("127.0.0.1", 25);
    shell::Settings st = shell::load_settings("Varlinde");
    st["smtp_port"] = stored;
    shell::save_settings("Varlinde", st);
    // Old boxes are dropped so that a silent refusal fails the check below instead of passing on
    // the box of the previous round.
    p.shown.clear();
    win.send("Participantes", mail::kSendModeWithout);
    ASSERT_FALSE(p.shown.empty()) << shown;
    EXPECT_EQ(last_box().kind, "warning") << shown;
    EXPECT_EQ(last_box().title, "Atención");
    EXPECT_EQ(last_box().message, shown);
    nothing_started(shown);
  }

  win.settings("127.0.0.1", mailtest::closed_port());
  // A folder where nobody has a PDF.
  testsupport::TempDir other;
  // "Anabel" begins with "Ana", so this also shows that a participant is not matched to a file
  // that merely starts with the same letters.
  touch(other / "Anabel.pdf");
  w.folder = other.path();
  win.send("Participantes", mail::kSendModeWith);
  EXPECT_EQ(last_box().message,
            "Carga los datos en Excel con los correos y asegúrate de haber seleccionado los archivos correctos.");
  nothing_started("sin PDF");

  // Answering No to the confirmation.
  w.folder = win.data / "pdfs";
  // No answer is queued for this question, and the checks below show that the run does not start.
  // The count is 3 because Ana, Eva and Marta have a PDF.
  win.send("Participantes", mail::kSendModeWith);
  EXPECT_EQ(last_box().kind, "yes_no");
  EXPECT_EQ(last_box().title, "Confirmar");
  EXPECT_EQ(last_box().message, "¿Enviar 3 correos ahora?");  // Luis has no PDF
  nothing_started("confirmación");

  // Without attachments no folder is needed and everyone with an address counts.
  w.folder.reset();
  win.send("Participantes", mail::kSendModeWithout);
  EXPECT_EQ(last_box().message, "¿Enviar 4 correos ahora?");
  nothing_started("sin adjuntos");
}

TEST(SendEmails, AccentedAttachmentsAreListedAndCanBeLeftOut) {
  SendWindow win;
  auto& w = *win.w;
  auto& p = *win.prompts;
  win.settings("127.0.0.1", mailtest::closed_port());
  w.excel = win.data / "datos.xlsx";
  w.folder = win.data / "pdfs";
  // Answers are used up in order. Between the two questions comes an information box that needs no
  // answer, so the boxes are the accent question at 0, the notice at 1 and the confirmation at 2.
  p.yes_no_answers = {false, false};  // leave the accented ones out, then do not send
  win.send("Tildes", mail::kSendModeWith);
  ASSERT_EQ(p.count("yes_no"), 2u);
  const auto& q = p.shown[0];
  EXPECT_EQ(q.title, "Atención: nombres con tildes");
  EXPECT_NE(q.message.find("• José.pdf\n• Ramón.pdf\n• Iñaki.pdf\n• Lucía.pdf\n• Sofía.pdf\n• Andrés.pdf\n"
                           "• Raúl.pdf\n• Inés.pdf\n• ... y 3 archivo(s) más\n\n"),
            std::string::npos)
      << q.message;
  // The list stops after eight names. Eleven of the twelve attachments have an accent or ñ, so 11
  // - 8 = 3 are summed up, and Óscar, the ninth, is the first one not named. Leaving out all
  // eleven leaves Zoe, hence one message in the confirmation.
  EXPECT_EQ(q.message.find("Óscar"), std::string::npos);
  EXPECT_EQ(p.shown[1].kind, "info");
  EXPECT_EQ(p.shown[1].title, "Envío parcial");
  EXPECT_EQ(p.shown[1].message,
            "Se excluyeron 11 correo(s) cuyos adjuntos tienen tildes. Los demás correos continuarán normalmente.");
  EXPECT_EQ(p.shown[2].message, "¿Enviar 1 correos ahora?");
  EXPECT_FALSE(w._mail_sending);
}

TEST(SendEmails, AcceptedRunShowsEveryStateLiveAndEndsWithItsReport) {
  SendWindow win;
  auto& w = *win.w;
  auto& p = *win.prompts;
  mailtest::SmtpPeer peer({.delay = 0.2});  // each message takes a moment, so the sending state shows
  ASSERT_TRUE(peer.started()) << peer.log();
  win.settings("127.0.0.1", peer.port());
  w.excel = win.data / "datos.xlsx";
  w.folder = win.data / "pdfs";
  p.yes_no_answers = {true};
  win.send("Participantes", mail::kSendModeWith);
  ASSERT_TRUE(w._mail_sending);
  EXPECT_EQ(win.in.call({w.btn_send, "cget", "-state"}), "disabled");
  EXPECT_EQ(win.in.call({w.Reporte, "cget", "-state"}), "disabled");
  EXPECT_EQ(win.in.call({w.btn_pause, "cget", "-text"}), "Pausar");
  auto items = win.rows();
  ASSERT_EQ(items.size(), 4u);
  // Luis is marked as pending too, although he has no PDF and will not be sent a message. His row
  // keeps this state to the end of the run.
  for (const auto& item : items) {
    EXPECT_EQ(win.cell(item), "🟡 PENDIENTE");
    EXPECT_EQ(win.tags(item), "mail_pending");
  }
  // Every distinct (cell, tag) each row shows while the run goes on.
  std::vector<std::vector<std::string>> seen(items.size());
  std::set<std::string> headings;
  bool ok = win.in.process_until(
      [&] {
        for (size_t i = 0; i < items.size(); ++i) {
          std::string s = win.cell(items[i]) + " " + win.tags(items[i]);
          // A state is stored only when it differs from the last one, so repeated polls of an
          // unchanged row add nothing. A state shorter than the gap between two polls would be
          // missed, which is why the server delays each message.
          if (seen[i].empty() || seen[i].back() != s) seen[i].push_back(s);
        }
        headings.insert(w._tree_heading_text(w.participants_tree, "MAIL"));
        return p.count("info") > 0;
      },
      60000);
  ASSERT_TRUE(ok);
  const std::vector<std::string> sent = {"🟡 PENDIENTE mail_pending", "🔵 ENVIANDO mail_sending",
                                         "🟢 ENVIADO mail_sent"};
  EXPECT_EQ(seen[0], sent);
  EXPECT_EQ(seen[1], std::vector<std::string>{"🟡 PENDIENTE mail_pending"});  // Luis has no PDF
  EXPECT_EQ(seen[2], sent);
  EXPECT_EQ(seen[3], sent);
  EXPECT_TRUE(headings.count("📨")) << "the heading is animated";
  EXPECT_EQ(p.last("info")->message, "Correos enviados: 3\nErrores: 0");
  EXPECT_EQ(win.in.call({w.mail_canvas, "itemcget", w.mail_circle_text, "-text"}), "100%");
  // The total is the three messages to send, not the four table rows, so progress reaches 100%
  // without Luis.
  EXPECT_EQ(win.in.call({w.mail_canvas, "itemcget", w.mail_circle_sub, "-text"}), "Enviando\n3/3");
  for (const auto& b : {w.btn_send, w.btn_pause, w.btn_cancel, w.Reporte})
    EXPECT_EQ(win.in.call({b, "cget", "-state"}), "normal");
  // The condition is never true, so this simply runs the event loop for the given time, letting
  // the heading's animation stop and restore its normal icon.
  win.in.process_until([] { return false; }, 400);
  EXPECT_EQ(w._tree_heading_text(w.participants_tree, "MAIL"), "📧");

  ASSERT_EQ(win.report_files(), 1u);
  auto reports = w._load_persistent_mail_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].excel_sheet_name, "Participantes");
  EXPECT_EQ(reports[0].total, 3);
  EXPECT_EQ(reports[0].sent, 3);
  // The report holds the recipients and not the whole sheet: Luis is absent, so Eva, third in the
  // sheet, is at index 1. Likewise Marta's is the third message the server got.
  EXPECT_EQ(reports[0].rows[1]["name"], "Eva");
  EXPECT_EQ(reports[0].rows[1]["pdf"], (win.data / "pdfs" / "Eva.pdf").string());
  auto msgs = peer.messages();
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0]["attachments"], nlohmann::json::parse(R"(["Ana.pdf"])"));
  EXPECT_EQ(msgs[2]["to"], "marta@x.test");
  EXPECT_EQ(msgs[2]["subject"], "Documento de Marta");
}

// ---- a re-import or "Reiniciar" while a slow server takes the messages ----
namespace {

// It has four rows, as many as "Participantes", but none of the same people. A state placed by row
// position alone would therefore mark a stranger and be caught.
const char* kOtherWorkbook = R"(
import sys
from openpyxl import Workbook
wb = Workbook()
ws = wb.active
ws.title = "Otros"
ws.append(["NOMBRE", "CORREO"])
for row in [["Zoe", "zoe@x.test"], ["Iker", "iker@x.test"], ["Noa", "noa@x.test"], ["Leo", "leo@x.test"]]:
    ws.append(row)
wb.save(sys.argv[1])
)";

// Starts a run without attachments over the four participants of "Participantes".
void start_slow_run(SendWindow& win, const mailtest::SmtpPeer& peer) {
  // One queued answer is enough, because without attachments there is no accent question and the
  // confirmation is the only one. No folder is set either, so Luis is included and four messages
  // go out. The call returns while the run is still going.
  win.settings("127.0.0.1", peer.port());
  win.w->excel = win.data / "datos.xlsx";
  win.prompts->yes_no_answers = {true};
  win.send("Participantes", mail::kSendModeWithout);
}

// Waits until the row at `pos` of the table shows `cell`.
bool wait_cell(SendWindow& win, size_t pos, const std::string& cell) {
  // The rows are fetched again at each poll, since an import may replace them and old item ids
  // would then be invalid. The size check covers a table that is shorter than `pos` for a moment.
  return win.in.process_until(
      [&] {
        auto items = win.rows();
        return items.size() > pos && win.cell(items[pos]) == cell;
      },
      30000);
}

}  // namespace

// Re-imports a workbook once the first row is sent, and waits for the end.
void reimport_during_run(bool same_file) {
  // The ASSERT macros need a function that returns void, and on failure they leave this helper
  // alone. The tests below do nothing after calling it, so they need no check of their own.
  SendWindow win;
  auto& w = *win.w;
  mailtest::SmtpPeer peer({.delay = 0.3});
  ASSERT_TRUE(peer.started()) << peer.log();
  start_slow_run(win, peer);
  ASSERT_TRUE(w._mail_sending);
  ASSERT_TRUE(wait_cell(win, 0, "🟢 ENVIADO"));

  fs::path again = win.data / "datos.xlsx";
  if (!same_file) {
    again = win.data / "otros.xlsx";
    auto r = testsupport::python(kOtherWorkbook, {again.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  win.prompts->file_answers.push_back({again.string()});
  w.pick_excel();
  ASSERT_EQ(win.rows().size(), 4u);
  ASSERT_TRUE(w._mail_sending) << "the run goes on";
  ASSERT_TRUE(win.in.process_until([&] { return win.prompts->count("info") > 0; }, 60000));
  // Four for either workbook: the run keeps the recipients it started with, whatever table is on
  // show.
  EXPECT_EQ(win.prompts->last("info")->message, "Correos enviados: 4\nErrores: 0");
  EXPECT_EQ(peer.messages().size(), 4u);
  auto items = win.rows();
  if (same_file) {
    // Every row whose state came after the re-import shows it.
    for (size_t i = 1; i < items.size(); ++i) {
      EXPECT_EQ(win.cell(items[i]), "🟢 ENVIADO") << i;
      EXPECT_EQ(win.tags(items[i]), "mail_sent") << i;
    }
  } else {
    EXPECT_FALSE(win.any_row_marked());
  }
}

TEST(SendEmails, ReimportOfTheSameWorkbookDuringARunKeepsShowingStates) { reimport_during_run(true); }

TEST(SendEmails, ReimportOfAnotherWorkbookDuringARunMarksNoneOfItsRows) { reimport_during_run(false); }

TEST(SendEmails, ResetDuringARunLeavesAReportWithEveryRowsFinalState) {
  SendWindow win;
  auto& w = *win.w;
  mailtest::SmtpPeer peer({.delay = 0.3});
  ASSERT_TRUE(peer.started()) << peer.log();
  start_slow_run(win, peer);
  ASSERT_TRUE(w._mail_sending);
  // The second message is on its way to the server when the window is reset.
  ASSERT_TRUE(wait_cell(win, 1, "🔵 ENVIANDO"));
  w.reset_app();
  // The window stops counting itself as sending at once, while the message already in flight is
  // still being finished in the background. The report therefore has to be polled for, not read
  // here.
  EXPECT_FALSE(w._mail_sending);

  auto final_state = [](const std::string& key) {
    return key == "mail_status_sent" || key == "mail_status_error" || key == "mail_status_cancelled";
  };
  std::vector<mail::LoadedMailReport> reports;
  const bool settled = win.in.process_until(
      [&] {
        reports = w._load_persistent_mail_reports();
        // The table is empty after the reset, so the stored report is the place to follow the old
        // run. A row without a status key reads as empty text and counts as unfinished.
        if (reports.size() != 1 || reports[0].rows.size() != 4) return false;
        for (const auto& row : reports[0].rows)
          if (!final_state(row.value("status_key", ""))) return false;
        return true;
      },
      30000);
  ASSERT_TRUE(settled) << (reports.empty() ? std::string("no report") : reports[0].rows.dump());
  // What the report calls sent is exactly what the server took.
  auto msgs = peer.messages();
  std::vector<std::string> sent, received;
  for (const auto& row : reports[0].rows)
    if (row["status_key"] == "mail_status_sent") sent.push_back(row["email"]);
  for (const auto& m : msgs) received.push_back(m["to"]);
  // The vectors are compared with their order, so this also requires the server to have received
  // the messages in report order, with none twice.
  EXPECT_EQ(sent, received);
  EXPECT_EQ(reports[0].rows[1]["status_key"], "mail_status_sent") << "the message in flight at the reset";
  // Row 2 is left unchecked because its outcome depends on when the worker notices the reset; the
  // comparison above still covers it if it was sent. Row 3 is far enough behind to be cancelled.
  EXPECT_EQ(reports[0].rows[3]["status_key"], "mail_status_cancelled");
  // Nothing of the old run reached the emptied table or a box, and the
  // following ends with the worker.
  EXPECT_FALSE(win.any_row_marked());
  EXPECT_EQ(win.prompts->count("info"), 0u);
  EXPECT_TRUE(win.in.process_until([&] { return w._mail_reset_runs.empty(); }, 5000));
}

