// The window side of a run under Xvfb: queue messages applied to the report
// rows and the participants table, the end of a run, pause, cancel, reset.
#include <gtest/gtest.h>

#include <filesystem>

#include "mail/mail_status.h"
#include "main_window/main_window.h"
#include "shell/settings.h"
#include "support/support.h"
#include "tk/prompts.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
using Msg = mail::MailQueueMessage;

namespace {

struct Window {
  testsupport::TempHome home;
  testsupport::Xvfb x{1920, 1080};
  tk::Interp in{true};
  std::shared_ptr<tk::ScriptedPrompts> prompts = std::make_shared<tk::ScriptedPrompts>();
  std::unique_ptr<REZoreRavuzur> w;
  Window() {
    tk::apply_yeti_theme(in);
    tk::set_prompts(prompts);
    w = std::make_unique<REZoreRavuzur>(in);
    in.update();
  }
  ~Window() { tk::set_prompts(nullptr); }

  // A table of n participants (three columns) and a run whose send list holds
  // the participants at `positions`, set up as the start of a run leaves it.
  void fake_run(int n, const std::vector<int>& positions) {
    std::vector<renamer::ParticipantRow> rows;
    for (int i = 0; i < n; ++i) {
      renamer::ParticipantRow r;
      r.set("NOMBRE", "P" + std::to_string(i));
      r.set("CORREO", "p" + std::to_string(i) + "@x.co");
      r.set("CURSO", "C");
      rows.push_back(r);
    }
    w->name_col = "NOMBRE";
    w->email_col = "CORREO";
    w->populate_participants_table(rows);
    w->_mail_send_list.clear();
    for (int p : positions) {
      mail::MailRecipient r;
      r.row = rows[p];
      r.email = r.row.get("CORREO");
      r.participant_index = p;
      w->_mail_send_list.push_back(r);
    }
    w->_mail_report.clear();
    for (size_t i = 0; i < positions.size(); ++i) {
      mail::MailReportRow rr;
      rr.index = static_cast<int>(i);
      rr.nombre = w->_mail_send_list[i].row.get("NOMBRE");
      rr.email = w->_mail_send_list[i].email;
      w->_mail_report.push_back(rr);
    }
    w->_mail_run_items = in.split_list(in.call({w->participants_tree, "children", ""}));
    for (const auto& item : w->_mail_run_items) {
      in.call({w->participants_tree, "set", item, "MAIL", mail::kMailPending.cell_text});
      in.call({w->participants_tree, "item", item, "-tags", mail::kMailPending.tag});
    }
    w->_mail_run_generation = w->_participants_generation;
    w->_bump_mail_run();
    w->_mail_sending = true;
    w->_mail_events = mail::MailRunEvents{};
    for (const auto& b : {w->btn_send, w->Reporte}) in.call({b, "configure", "-state", "disabled"});
  }
  std::string cell(int row) {
    auto items = in.split_list(in.call({w->participants_tree, "children", ""}));
    return in.call({w->participants_tree, "set", items.at(row), "MAIL"});
  }
  std::string tags(int row) {
    auto items = in.split_list(in.call({w->participants_tree, "children", ""}));
    return in.call({w->participants_tree, "item", items.at(row), "-tags"});
  }
  std::string text(const std::string& widget) { return in.call({widget, "cget", "-text"}); }
  std::string state(const std::string& widget) { return in.call({widget, "cget", "-state"}); }
  size_t report_files() {
    fs::path dir = shell::app_data_dir("Varlinde") / "mail_reports";
    return fs::exists(dir) ? static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})) : 0;
  }
};

}  // namespace

TEST(MailPolling, RowsGoToTheirParticipantsRowsAndDoneEndsTheRun) {
  Window win;
  auto& w = *win.w;
  // Participants 1 and 3 were left out of the send list.
  win.fake_run(5, {0, 2, 4});
  const int run = w._mail_run_id;
  w._mail_q.put(Msg::row_msg(run, 0, "mail_status_sending"));
  w._mail_q.put(Msg::row_msg(run, 1, "mail_status_sending"));
  w._poll_mail_queue();
  EXPECT_EQ(win.cell(0), "🔵 ENVIANDO");
  EXPECT_EQ(win.tags(0), "mail_sending");
  EXPECT_EQ(win.cell(1), "🟡 PENDIENTE");
  EXPECT_EQ(win.cell(2), "🔵 ENVIANDO");
  // The other columns keep their values; MAIL is the fourth.
  auto items = win.in.split_list(win.in.call({w.participants_tree, "children", ""}));
  EXPECT_EQ(win.in.split_list(win.in.call({w.participants_tree, "item", items[2], "-values"})),
            (tk::Args{"P2", "p2@x.co", "C", "🔵 ENVIANDO"}));

  w._mail_q.put(Msg::row_msg(run, 0, "mail_status_sent"));
  w._mail_q.put(Msg::progress_msg(run, 33));
  w._mail_q.put(Msg::row_msg(run, 1, "mail_status_error", "550 rechazado"));
  w._mail_q.put(Msg::row_msg(run, 2, "mail_status_weird"));  // an unknown key shows as error
  w._mail_q.put(Msg::progress_msg(run, 100));
  // Messages of another run change nothing.
  w._mail_q.put(Msg::row_msg(run - 1, 0, "mail_status_cancelled"));
  w._mail_q.put(Msg::done_msg(run - 1, 9, 9, 9));
  w._mail_q.put(Msg::done_msg(run, 1, 2, 0));
  w._mail_q.put(Msg::row_msg(run, 0, "mail_status_cancelled"));  // drained after done, still applied
  w._poll_mail_queue();

  EXPECT_EQ(win.cell(0), "⚫ CANCELADO");
  EXPECT_EQ(win.cell(2), "🔴 ERROR");
  EXPECT_EQ(win.tags(2), "mail_error");
  EXPECT_EQ(win.cell(4), "🔴 ERROR");
  EXPECT_EQ(win.cell(1), "🟡 PENDIENTE");
  EXPECT_EQ(win.cell(3), "🟡 PENDIENTE");
  EXPECT_EQ(w._mail_report[1].status, "mail_status_error");
  EXPECT_EQ(w._mail_report[1].error, "550 rechazado");
  EXPECT_EQ(w._mail_report[2].status, "mail_status_weird");
  EXPECT_EQ(win.in.call({w.mail_canvas, "itemcget", w.mail_circle_text, "-text"}), "100%");
  EXPECT_EQ(win.in.call({w.mail_canvas, "itemcget", w.mail_circle_sub, "-text"}), "Enviando\n3/3");
  EXPECT_FALSE(w._mail_sending);
  EXPECT_FALSE(w._mail_animating);
  EXPECT_TRUE(w._mail_pause_event().is_set());
  for (const auto& b : {w.btn_send, w.btn_pause, w.btn_cancel, w.Reporte}) EXPECT_EQ(win.state(b), "normal");
  EXPECT_EQ(win.text(w.btn_pause), "Pausar");
  ASSERT_EQ(win.prompts->count("info"), 1u);
  EXPECT_EQ(win.prompts->last("info")->title, "Información");
  EXPECT_EQ(win.prompts->last("info")->message, "Correos enviados: 1\nErrores: 2");
  EXPECT_EQ(win.report_files(), 1u);
  // The report was saved when "done" was applied, before the late row.
  auto reports = w._load_persistent_mail_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rows[0]["status_key"], "mail_status_sent");
  EXPECT_EQ(w._mail_report[0].status, "mail_status_cancelled");
  EXPECT_EQ(w._mail_poll_job, "");  // the chain ended
  // Each state's row colour is the one its tag sets on the table.
  for (const auto* st : {&mail::kMailPending, &mail::kMailSending, &mail::kMailSent, &mail::kMailError,
                         &mail::kMailCancelled})
    EXPECT_EQ(win.in.call({w.participants_tree, "tag", "configure", st->tag, "-background"}), st->colour) << st->tag;
}

TEST(MailPolling, RefilledTableIsLeftAloneAndCancelledTotals) {
  Window win;
  auto& w = *win.w;
  win.fake_run(3, {0, 1, 2});
  const int run = w._mail_run_id;
  // The workbook is imported again while the run goes on.
  w.populate_participants_table({renamer::ParticipantRow{{{"NOMBRE", "Otro"}, {"CORREO", "o@x.co"}}}});
  w._mail_q.put(Msg::row_msg(run, 0, "mail_status_sent"));
  w._mail_q.put(Msg::row_msg(run, 1, "mail_status_cancelled"));
  w._mail_q.put(Msg::row_msg(run, 2, "mail_status_cancelled"));
  w._mail_q.put(Msg::done_msg(run, 1, 0, 2));
  w._poll_mail_queue();
  EXPECT_EQ(win.cell(0), "");
  EXPECT_EQ(win.tags(0), "");
  EXPECT_EQ(w._mail_report[0].status, "mail_status_sent");
  EXPECT_EQ(w._mail_report[2].status, "mail_status_cancelled");
  EXPECT_EQ(win.prompts->last("info")->message, "Correos enviados: 1\nErrores: 0\nCancelados: 2");
}

TEST(MailPolling, RunNumberQueueDrainAndAnimationChain) {
  Window win;
  auto& w = *win.w;
  w._mail_run_id = 999999999;
  w._bump_mail_run();
  EXPECT_EQ(w._mail_run_id, 1000000000);
  w._bump_mail_run();
  EXPECT_EQ(w._mail_run_id, 1);
  for (int i = 0; i < 100; ++i) w._mail_q.put(Msg::progress_msg(1, i));
  w._clear_mail_queue();
  EXPECT_EQ(w._mail_q.size(), 0u);
  w._clear_mail_queue();

  // Four steps show the three frames and start again; one chain only, even
  // when a new run calls the first step while a tick is pending.
  w._mail_animating = true;
  w._mail_anim_index = 0;
  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    w._animate_mail_icon();
    seen.push_back(w._tree_heading_text(w.participants_tree, "MAIL"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"📧", "📨", "📩", "📧"}));
  EXPECT_EQ(w._mail_anim_index, 1);
  const std::string job = w._mail_anim_job;
  EXPECT_FALSE(job.empty());
  // Only the one job of the chain is pending.
  EXPECT_EQ(win.in.call({"after", "info"}).find(job) != std::string::npos, true);
  w._mail_animating = false;
  w._animate_mail_icon();
  EXPECT_EQ(w._mail_anim_job, "");
  EXPECT_EQ(w._tree_heading_text(w.participants_tree, "MAIL"), "📧");
}

TEST(MailPauseCancel, ActOnlyDuringARunAndThroughTheRunsEvents) {
  Window win;
  auto& w = *win.w;
  // No run: nothing changes.
  w.toggle_pause_emails();
  w.cancel_emails();
  EXPECT_FALSE(w._mail_paused);
  EXPECT_TRUE(w._mail_pause_event().is_set());
  EXPECT_FALSE(w._mail_cancel_event().is_set());
  EXPECT_EQ(win.text(w.btn_pause), "Pausar");

  win.fake_run(2, {0, 1});
  w.toggle_pause_emails();
  EXPECT_TRUE(w._mail_paused);
  EXPECT_FALSE(w._mail_pause_event().is_set());
  EXPECT_EQ(win.text(w.btn_pause), "Reanudar");
  w.toggle_pause_emails();
  EXPECT_TRUE(w._mail_pause_event().is_set());
  EXPECT_EQ(win.text(w.btn_pause), "Pausar");
  w.toggle_pause_emails();
  w.cancel_emails();
  EXPECT_TRUE(w._mail_cancel_event().is_set());
  EXPECT_TRUE(w._mail_pause_event().is_set());  // a paused worker is released
  EXPECT_EQ(win.text(w.btn_pause), "Reanudar");  // until "done"
  w.cancel_emails();
  EXPECT_TRUE(w._mail_cancel_event().is_set());
}

TEST(MailReset, DuringARunSavesTheRowsSoFarAndDetachesTheWorker) {
  Window win;
  auto& w = *win.w;
  win.fake_run(3, {0, 1, 2});
  const int run = w._mail_run_id;
  w._mail_q.put(Msg::row_msg(run, 0, "mail_status_sent"));
  w._mail_q.put(Msg::progress_msg(run, 33));
  w._poll_mail_queue();
  w.toggle_pause_emails();
  auto events = w._mail_events;
  w._mail_q.put(Msg::row_msg(run, 1, "mail_status_sent"));  // posted, not yet applied: still recorded
  w._mail_q.put(Msg::row_msg(run - 1, 2, "mail_status_sent"));  // an older run's: not this run's record
  w.reset_app();

  EXPECT_TRUE(events.cancel->is_set());
  EXPECT_TRUE(events.pause->is_set());
  EXPECT_EQ(w._mail_run_id, run + 1);
  EXPECT_FALSE(w._mail_sending);
  EXPECT_FALSE(w._mail_paused);
  EXPECT_EQ(w._mail_q.size(), 0u);
  EXPECT_TRUE(w._mail_report.empty());
  EXPECT_TRUE(w._mail_send_list.empty());
  EXPECT_EQ(win.in.call({w.mail_canvas, "itemcget", w.mail_circle_text, "-text"}), "0%");
  EXPECT_EQ(win.in.call({w.mail_canvas, "itemcget", w.mail_circle_sub, "-text"}), "");
  for (const auto& b : {w.btn_send, w.btn_pause, w.btn_cancel, w.Reporte}) EXPECT_EQ(win.state(b), "normal");
  EXPECT_EQ(win.text(w.btn_pause), "Pausar");
  EXPECT_EQ(win.prompts->count("info"), 0u);
  // The record of what was sent is kept.
  auto reports = w._load_persistent_mail_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].total, 3);
  EXPECT_EQ(reports[0].sent, 2);
  // A late message of the old worker is dropped.
  w._mail_q.put(Msg::done_msg(run, 1, 0, 2));
  w._poll_mail_queue();
  EXPECT_EQ(win.prompts->count("info"), 0u);
  // A reset without a run saves nothing.
  w.reset_app();
  EXPECT_EQ(w._load_persistent_mail_reports().size(), 1u);
}

TEST(MailReportStore, EmptyRunWritesNoFile) {
  Window win;
  auto& w = *win.w;
  EXPECT_FALSE(w._save_persistent_mail_report());
  EXPECT_EQ(win.report_files(), 0u);
  EXPECT_TRUE(w._load_persistent_mail_reports().empty());
}
