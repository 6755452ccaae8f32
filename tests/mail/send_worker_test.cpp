// The send worker against a real SMTP server on loopback (aiosmtpd): the
// message sequences it reports, what the server receives, pause and cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "mail/mail_status.h"
#include "mail/send_run.h"
#include "mail/smtp_test_peer.h"
#include "mail/send_worker.h"

namespace fs = std::filesystem;
using Msg = mail::MailQueueMessage;
using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Turns a message into one line of text so that a whole run can be compared as a list of strings.
// The common prefix "mail_status_" is cut off a row's status, so "mail_status_error" with the
// error "missing_pdf" on row 1 reads "row 1 error missing_pdf". A status shorter than that prefix
// makes substr throw. The error text is added for any status, because a sent row can carry a note
// about copies that did not go out.
std::string show(const Msg& m) {
  switch (m.kind) {
    case Msg::Kind::row: {
      std::string s = "row " + std::to_string(m.index) + " " + m.status.substr(std::string("mail_status_").size());
      if (!m.error.empty()) s += " " + m.error;
      return s;
    }
    case Msg::Kind::progress:
      return "progress " + std::to_string(m.percent);
    case Msg::Kind::done:
      // The three counts are in the order sent, errors, cancelled: "done 2 0 2" is two sent, none
      // in error and two cancelled.
      return "done " + std::to_string(m.sent) + " " + std::to_string(m.errors) + " " + std::to_string(m.cancelled);
  }
  return "?";
}

// Builds one send list entry. The address goes both into the row and into the email field, and no
// pdf is set, so tests with attachments must fill that in themselves.
mail::MailRecipient person(const std::string& name, const std::string& email, const std::string& cc = "",
                           const std::string& bcc = "") {
  mail::MailRecipient r;
  r.row.set("NOMBRE", name);
  r.row.set("CORREO", email);
  r.row.set("CON COPIA", cc);
  r.row.set("CON COPIA OCULTA", bcc);
  r.email = email;
  return r;
}

// The from_email given here turns up again in the tests as an extra envelope recipient, since the
// sender copy is not switched off. Subject and body carry the [NOMBRE] mark, which is replaced
// from the entry's row: "Ana" gives "Hola Ana".
ojson settings(const std::string& host, int port, bool use_tls, const std::string& user = "",
               const std::string& pass = "") {
  return ojson{{"smtp_host", host},
               {"smtp_port", port},
               {"smtp_user", user},
               {"smtp_pass", pass},
               {"from_name", "Remitente"},
               {"from_email", "remitente@example.com"},
               {"use_tls", use_tls},
               {"mail_subject_es", "Hola [NOMBRE]"},
               {"mail_body_es", "Tu documento, [NOMBRE]."}};
}

// One worker on its own thread, with the window's side of the queue.
struct WorkerRun {
  // The queue is declared before the link that is built on it, so it is constructed first and
  // destroyed last.
  shell::Queue<Msg> q;
  mail::MailQueueLink link{q};
  mail::MailWorkerJob job;
  std::thread thread;
  std::vector<Msg> got;

  WorkerRun(std::vector<mail::MailRecipient> list, ojson st, bool with_attachments = false) {
    job.send_list = std::move(list);
    job.st = std::move(st);
    // An arbitrary run number; run() checks that the worker puts it on each message it sends back.
    job.run_id = 41;
    job.with_attachments = with_attachments;
    // These headings must be the same as those person() writes into the row, otherwise the worker
    // would not find the copy columns.
    job.columns = {"NOMBRE", "CORREO", std::nullopt, "CON COPIA", "CON COPIA OCULTA"};
    job.queue = link.box();
  }
  ~WorkerRun() {
    // A std::thread that is destroyed while still joinable ends the whole program, so a run left
    // early by an exception still has to be joined here.
    if (thread.joinable()) thread.join();
  }
  // Starts the worker and takes its messages until "done", calling `on`
  // for each as it arrives.
  void run(const std::function<void(const Msg&)>& on = {}) {
    // std::thread copies the job, so changes to its plain fields after this point no longer reach
    // the worker. The cancel and pause events are held through pointers, which is how a test can
    // still steer the run through r.job.events.
    thread = std::thread(&mail::send_emails_worker, job);
    auto end = std::chrono::steady_clock::now() + 90s;
    // Polls instead of blocking, so that a worker that never reports "done" makes the loop end at
    // the 90 second limit rather than wait on the queue forever.
    while (std::chrono::steady_clock::now() < end) {
      Msg m;
      if (!q.try_get(m)) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      EXPECT_EQ(m.run, 41);
      got.push_back(m);
      // The callback runs on the test's thread while the worker goes on with its own work. What it
      // does to the events takes effect at whatever point the worker has reached by then.
      if (on) on(m);
      if (m.kind == Msg::Kind::done) break;
    }
    // The join comes before the size check: once the worker has ended it can add nothing more, so
    // an empty queue then proves that "done" was the last message.
    thread.join();
    EXPECT_EQ(q.size(), 0u) << "nothing follows done";
  }
  std::vector<std::string> shown() const {
    std::vector<std::string> s;
    for (const auto& m : got) s.push_back(show(m));
    return s;
  }
};

using Lines = std::vector<std::string>;

// The messages of a run in which all n entries go out, without the closing "done". Each entry
// gives three lines, so the progress line of entry i is at index 3 * i + 2. For n = 3 the
// percentages are 33, 66 and 100.
Lines sent_sequence(int n) {
  Lines l;
  for (int i = 0; i < n; ++i) {
    l.push_back("row " + std::to_string(i) + " sending");
    l.push_back("row " + std::to_string(i) + " sent");
    l.push_back("progress " + std::to_string(mail::progress_percent(i + 1, n)));
  }
  return l;
}

}  // namespace

TEST(SendWorker, StartTlsWithLoginSendsEachEntryOnceWithItsCopies) {
  mailtest::SmtpPeer peer(
      {.mode = "starttls", .user = "remitente@example.com", .password = "se cret", .auth_required = true});
  ASSERT_TRUE(peer.started()) << peer.log();
  // No user name: the login uses the sender address.
  WorkerRun r({person("Ana", "ana@x.test", "cc@x.test", "oculto@x.test"), person("Luis", "luis@x.test"),
         person("Eva", "eva@x.test")},
        settings("localhost", peer.port(), true, "", "se cret"));
  r.run();
  Lines expected = sent_sequence(3);
  expected.push_back("done 3 0 0");
  EXPECT_EQ(r.shown(), expected);

  auto msgs = peer.messages();
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0]["mail_from"], "remitente@example.com");
  // The envelope order is the participant, the visible copy, the sender's own copy and last the
  // hidden copy. JSON arrays compare in order, so a change of order fails here too.
  EXPECT_EQ(msgs[0]["rcpt_tos"],
            nlohmann::json::parse(R"(["ana@x.test", "cc@x.test", "remitente@example.com", "oculto@x.test"])"));
  EXPECT_EQ(msgs[0]["cc"], "cc@x.test");
  EXPECT_EQ(msgs[0]["subject"], "Hola Ana");
  EXPECT_EQ(msgs[1]["rcpt_tos"], nlohmann::json::parse(R"(["luis@x.test", "remitente@example.com"])"));
  for (const auto& m : msgs) {
    EXPECT_TRUE(m["tls"].get<bool>());
    EXPECT_TRUE(m["authenticated"].get<bool>());
    // The hidden copy must be in the envelope but leave no trace in the headers that the other
    // recipients can read.
    for (const auto& h : m["headers"]) EXPECT_NE(h, "bcc");
  }
  // The server records its events on its own side, so the test waits for the QUIT before it takes
  // the list; otherwise the list could still be growing.
  ASSERT_TRUE(peer.wait_event("QUIT"));
  auto ev = peer.events();
  ASSERT_GE(ev.size(), 4u);
  EXPECT_EQ(ev[0]["event"], "EHLO");
  EXPECT_FALSE(ev[0]["tls"].get<bool>());
  // What was learnt from the first greeting no longer counts once TLS is on, so SMTP has the
  // client greet again. The login must come after this second greeting, when the password travels
  // encrypted.
  EXPECT_EQ(ev[1]["event"], "EHLO");
  EXPECT_TRUE(ev[1]["tls"].get<bool>());
  EXPECT_EQ(ev[2]["event"], "AUTH");
  EXPECT_EQ(ev[2]["login"], "remitente@example.com");
  EXPECT_TRUE(ev[2]["success"].get<bool>());
  // One connection for the run: two greetings only.
  int ehlo = 0;
  // The comparison is a bool, which adds 1 for a greeting and 0 for any other event.
  for (const auto& e : ev) ehlo += e["event"] == "EHLO";
  EXPECT_EQ(ehlo, 2);
}

TEST(SendWorker, ImplicitTlsOnPort465AttachesEachPdfAndReportsMissingOnes) {
  testsupport::TempDir d;
  for (const char* f : {"Ana.pdf", "Luis.pdf", "Eva.pdf"}) testsupport::write_file(d / f, "%PDF-1.4\n%%EOF\n");
  auto free = mailtest::free_loopback_465();
  if (!free) GTEST_SKIP() << "no loopback address can listen on port 465 here";
  const std::string addr = *free;
  auto peer = std::make_unique<mailtest::SmtpPeer>(
      mailtest::PeerOptions{.mode = "implicit", .host = addr, .port = 465, .user = "u", .password = "p"});
  ASSERT_TRUE(peer->started()) << peer->log();
  // The third entry has an address of blanks, which must count as missing. It has no pdf either,
  // yet the expected report is missing_email, so the address is checked before the attachment.
  auto a = person("Ana", "ana@x.test"), b = person("Luis", "luis@x.test"), c = person("Sin", "  "),
       e = person("Eva", "eva@x.test");
  a.pdf = d / "Ana.pdf";
  b.pdf = d / "Luis.pdf";
  e.pdf = d / "Eva.pdf";
  fs::remove(d / "Luis.pdf");  // deleted after the send list was built
  // use_tls off: port 465 is TLS anyway.
  WorkerRun r({a, b, c, e}, settings(addr, 465, false, "u", "p"), true);
  r.run();
  // Entries that fail these checks give no "sending" line but do count towards progress: after the
  // second of four entries it stands at 50. The run goes on after each of them, and the last entry
  // is still sent.
  EXPECT_EQ(r.shown(), (Lines{"row 0 sending", "row 0 sent", "progress 25", "row 1 error missing_pdf", "progress 50",
                              "row 2 error missing_email", "progress 75", "row 3 sending", "row 3 sent",
                              "progress 100", "done 2 2 0"}));
  auto msgs = peer->messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0]["attachments"], nlohmann::json::parse(R"(["Ana.pdf"])"));
  EXPECT_EQ(msgs[1]["attachments"], nlohmann::json::parse(R"(["Eva.pdf"])"));
  ASSERT_TRUE(peer->wait_event("QUIT"));
  auto ev = peer->events();
  EXPECT_EQ(ev[0]["event"], "EHLO");
  EXPECT_TRUE(ev[0]["tls"].get<bool>());
}

TEST(SendWorker, FailedConnectionMarksEveryEntryInError) {
  // With nobody listening on this port the connection fails at once, before any entry is taken up.
  const int port = mailtest::closed_port();
  {
    WorkerRun r({person("A", "a@x.test"), person("B", "b@x.test"), person("C", "c@x.test")},
          settings("127.0.0.1", port, false));
    r.run();
    // Three rows, one progress line and "done" make five messages. No row passes through
    // "sending", and all three carry the same text because the one failed connection is the cause
    // for all of them.
    ASSERT_EQ(r.got.size(), 5u);
    const std::string text = r.got[0].error;
    EXPECT_FALSE(text.empty());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(r.got[i].index, i);
      EXPECT_EQ(r.got[i].status, "mail_status_error");
      EXPECT_EQ(r.got[i].error, text);
    }
    EXPECT_EQ(show(r.got[3]), "progress 100");
    EXPECT_EQ(show(r.got[4]), "done 0 3 0");
  }
  {
    // With an empty list the failed connection shows up just in the "progress 0" line, which a run
    // with a working connection and an empty list does not report.
    WorkerRun r({}, settings("127.0.0.1", port, false));
    r.run();
    EXPECT_EQ(r.shown(), (Lines{"progress 0", "done 0 0 0"}));
  }
  {
    // An empty host and a port that is not a number fail the same way.
    ojson st = settings("", port, false);
    WorkerRun r({person("A", "a@x.test")}, st);
    r.run();
    EXPECT_EQ(r.got.size(), 3u);
    ojson st2 = settings("127.0.0.1", 0, false);
    // Replaces the number by text in the settings, where JSON allows either. The worker must turn
    // this into an ordinary row error, not let an exception escape from its thread, which would
    // end the program.
    st2["smtp_port"] = "abc";
    WorkerRun r2({person("A", "a@x.test")}, st2);
    r2.run();
    ASSERT_EQ(r2.got.size(), 3u);
    EXPECT_EQ(r2.got[0].status, "mail_status_error");
    EXPECT_EQ(show(r2.got[2]), "done 0 1 0");
  }
}

TEST(SendWorker, EmptyListOpensAndClosesTheConnection) {
  mailtest::SmtpPeer peer;
  ASSERT_TRUE(peer.started()) << peer.log();
  WorkerRun r({}, settings("127.0.0.1", peer.port(), false));
  r.run();
  EXPECT_EQ(r.shown(), (Lines{"done 0 0 0"}));
  // The connection is opened and closed in the proper way even though there is nothing to send, so
  // a wrong server would be noticed with an empty list as well.
  ASSERT_TRUE(peer.wait_event("QUIT"));
  EXPECT_EQ(peer.events()[0]["event"], "EHLO");
  EXPECT_TRUE(peer.messages().empty());
}

TEST(SendWorker, PercentagesTruncateTheDoubleProduct) {
  // 29 / 50 is stored as slightly less than 0.58, so times 100 it is 57.99... and is cut to 57.
  // Multiplying before dividing would give exactly 58, so both the order of the operations and the
  // truncation are fixed here.
  EXPECT_EQ(mail::progress_percent(29, 50), 57);
  EXPECT_EQ(mail::progress_percent(29, 100), 28);
  // n / n is exactly 1, so the last entry must bring the bar to 100 for any length of list.
  for (int n = 1; n <= 1000; ++n) EXPECT_EQ(mail::progress_percent(n, n), 100) << n;
}

// Pause and cancel against a server that takes 0.25 s for each message.
namespace {

enum class Act { cancel_before, cancel_during_second, cancel_while_paused, cancel_during_last, pause_and_resume };

// Runs four entries and acts on the events when certain messages arrive. The server's delay keeps
// the worker busy with an entry long enough for the test to see "sending" and act before that
// entry is finished.
void pause_cancel_case(Act act, const Lines& expected, size_t expected_mails) {
  mailtest::SmtpPeer peer({.delay = 0.25});
  ASSERT_TRUE(peer.started()) << peer.log();
  WorkerRun r({person("A", "a@x.test"), person("B", "b@x.test"), person("C", "c@x.test"), person("D", "d@x.test")},
        settings("127.0.0.1", peer.port(), false));
  auto& ev = r.job.events;
  // Set before the thread starts, so the worker finds the cancel already there when it comes to
  // the first entry.
  if (act == Act::cancel_before) ev.cancel->set();
  // Stays true for the cases that never pause, so the check after the run means something for the
  // two pausing cases alone.
  bool quiet_while_paused = true;
  r.run([&](const Msg& m) {
    const std::string s = show(m);
    if (act == Act::cancel_during_second && s == "row 1 sending") ev.cancel->set();
    if (act == Act::cancel_during_last && s == "row 3 sending") ev.cancel->set();
    // The pause event works the other way round from its name: cleared means hold, set means go
    // on. It is cleared while the second of four entries is being sent, so that entry still
    // finishes and reports "progress 50".
    if ((act == Act::cancel_while_paused || act == Act::pause_and_resume) && s == "row 1 sending") ev.pause->clear();
    if ((act == Act::cancel_while_paused || act == Act::pause_and_resume) && s == "progress 50") {
      // The worker now waits before the third entry.
      std::this_thread::sleep_for(400ms);
      // A worker that had not stopped would have queued "row 2 sending" during the 400 ms wait. An
      // empty queue at this point shows that it is really holding.
      quiet_while_paused = r.q.size() == 0;
      if (act == Act::cancel_while_paused) ev.cancel->set();  // as the cancel button: cancel, then release
      // The release comes after the cancel. The other way round, the worker could wake, see no
      // cancel yet and start on the third entry.
      ev.pause->set();
    }
  });
  EXPECT_TRUE(quiet_while_paused);
  EXPECT_EQ(r.shown(), expected);
  EXPECT_EQ(peer.messages().size(), expected_mails);
  // The connection is closed with QUIT in every case.
  EXPECT_TRUE(peer.wait_event("QUIT"));
}

}  // namespace

TEST(SendWorkerPauseCancel, CancelBeforeTheFirstEntry) {
  pause_cancel_case(Act::cancel_before,
                    {"row 0 cancelled", "row 1 cancelled", "row 2 cancelled", "row 3 cancelled", "done 0 0 4"}, 0);
}

TEST(SendWorkerPauseCancel, CancelDuringAnEntryFinishesIt) {
  // sent_sequence(2) counts against a list of two and gives 50 and 100, while this list has four
  // entries. The two progress lines, at index 2 and 5, are therefore replaced below by 25 and 50.
  // Cancelled rows bring no progress line of their own.
  Lines l = sent_sequence(2);
  l.insert(l.end(), {"row 2 cancelled", "row 3 cancelled", "done 2 0 2"});
  // Progress is of the whole list.
  l[2] = "progress 25";
  l[5] = "progress 50";
  pause_cancel_case(Act::cancel_during_second, l, 2);
}

TEST(SendWorkerPauseCancel, CancelWhilePausedTakesUpNoFurtherEntry) {
  Lines l = {"row 0 sending", "row 0 sent", "progress 25", "row 1 sending", "row 1 sent", "progress 50",
             "row 2 cancelled", "row 3 cancelled", "done 2 0 2"};
  pause_cancel_case(Act::cancel_while_paused, l, 2);
}

TEST(SendWorkerPauseCancel, CancelAfterTheLastEntryWasTakenUp) {
  // The cancel arrives when no entry is left to skip, so the result is that of a run without it:
  // four sent and none cancelled.
  Lines l = sent_sequence(4);
  l.push_back("done 4 0 0");
  pause_cancel_case(Act::cancel_during_last, l, 4);
}

TEST(SendWorkerPauseCancel, PauseHoldsBeforeTheNextEntryAndResumeSendsEachOnce) {
  // The pause must leave no trace in the messages: nothing lost, repeated or out of order compared
  // with an uninterrupted run.
  Lines l = sent_sequence(4);
  l.push_back("done 4 0 0");
  pause_cancel_case(Act::pause_and_resume, l, 4);
}

TEST(SendWorker, RefusedParticipantIsAnErrorEvenWhenTheCopyIsAccepted) {
  mailtest::SmtpPeer peer({.refuse = {"ana@x.test", "cc-malo@x.test"}});
  ASSERT_TRUE(peer.started()) << peer.log();
  // The sender copy is on by default; a refused Cc beside an accepted To is still sent.
  WorkerRun r({person("Ana", "ana@x.test"), person("Luis", "luis@x.test", "cc-malo@x.test; cc@x.test")},
              settings("127.0.0.1", peer.port(), false));
  r.run();
  const Lines got = r.shown();
  ASSERT_EQ(got.size(), 7u) << testing::PrintToString(got);
  EXPECT_EQ(got[0], "row 0 sending");
  // rfind with position 0 is a test for a prefix. The wording up to the reply code is checked
  // exactly, and the server's own text is looked for separately below.
  EXPECT_EQ(got[1].rfind("row 0 error El servidor rechazó al destinatario <ana@x.test>: 550", 0), 0u) << got[1];
  EXPECT_NE(got[1].find("destinatario rechazado por la prueba"), std::string::npos) << got[1];
  // The row is sent, and its report names the copy that did not go out.
  EXPECT_EQ((Lines{got.begin() + 2, got.end()}),
            (Lines{"progress 50", "row 1 sending",
                   "row 1 sent No se envió copia a <cc-malo@x.test>: 550 5.1.1 <cc-malo@x.test>: destinatario "
                   "rechazado por la prueba.",
                   "progress 100", "done 1 1 0"}));
  auto msgs = peer.messages();
  ASSERT_EQ(msgs.size(), 2u);
  // The mail for the first row did go out, but to the sender alone. That is why the server holds
  // two messages although the worker counts one sent and one error.
  EXPECT_EQ(msgs[0]["rcpt_tos"], nlohmann::json::parse(R"(["remitente@example.com"])"));
  EXPECT_EQ(msgs[1]["rcpt_tos"], nlohmann::json::parse(R"(["luis@x.test", "cc@x.test", "remitente@example.com"])"));
}

TEST(SendWorker, InternationalAddressGoesOnlyUnderSmtpUtf8) {
  const std::string typed = "maría@ñandú.example";
  {
    mailtest::SmtpPeer peer({.smtputf8 = true});
    ASSERT_TRUE(peer.started()) << peer.log();
    // Three needs side by side: a local part outside ASCII, which takes SMTPUTF8; a domain outside
    // ASCII, which can be written in ASCII form; and a plain participant whose copies are
    // international.
    WorkerRun r({person("María", typed), person("Ana", "ana@ñandú.example"),
                 person("Luis", "luis@x.test", "Cé <cé@x.test>", "bé@x.test")},
                settings("127.0.0.1", peer.port(), false));
    r.run();
    Lines expected = sent_sequence(3);
    expected.push_back("done 3 0 0");
    EXPECT_EQ(r.shown(), expected);
    auto msgs = peer.messages();
    ASSERT_EQ(msgs.size(), 3u);
    // UTF-8 copies reach the envelope; the Cc header shows the address as an address.
    EXPECT_EQ(msgs[2]["rcpt_tos"], nlohmann::json({"luis@x.test", "cé@x.test", "remitente@example.com", "bé@x.test"}));
    EXPECT_EQ(msgs[2]["cc_mailboxes"], nlohmann::json::parse(R"([["Cé", "cé@x.test"]])"));
    EXPECT_TRUE(msgs[2]["defects"].empty()) << msgs[2]["defects"];
    // The domain travels in its ASCII form; the local part as UTF-8.
    EXPECT_EQ(msgs[0]["rcpt_tos"], nlohmann::json({"maría@xn--and-6ma2c.example", "remitente@example.com"}));
    EXPECT_TRUE(msgs[0]["smtputf8"].get<bool>());
    EXPECT_EQ(msgs[0]["to_read"], typed);
    EXPECT_TRUE(msgs[0]["defects"].empty()) << msgs[0]["defects"];
    // Without need, no SMTPUTF8 and ASCII headers.
    EXPECT_EQ(msgs[1]["rcpt_tos"], nlohmann::json({"ana@xn--and-6ma2c.example", "remitente@example.com"}));
    EXPECT_FALSE(msgs[1]["smtputf8"].get<bool>());
    EXPECT_EQ(msgs[1]["to_read"], "ana@xn--and-6ma2c.example");
    // The body names just the person, "Ana", so a "ñ" in the raw message could come from nothing
    // but an address left in its original form.
    EXPECT_EQ(peer.message_data(1).find("ñ"), std::string::npos);
  }
  {
    mailtest::SmtpPeer peer;
    ASSERT_TRUE(peer.started()) << peer.log();
    WorkerRun r({person("María", typed), person("Luis", "luis@x.test", "Cé <cé@x.test>, cc@x.test", "bé@x.test")},
                settings("127.0.0.1", peer.port(), false));
    r.run();
    const Lines got = r.shown();
    ASSERT_EQ(got.size(), 6u) << testing::PrintToString(got);
    // The first row is refused before anything is sent for it, so it has no "sending" line. That
    // is why six messages are expected here and not seven.
    EXPECT_EQ(got[0], "row 0 error No se envió el mensaje: <" + typed +
                          ">: tiene caracteres fuera de ASCII y el servidor no admite direcciones internacionales "
                          "(SMTPUTF8).");
    // The participant has it: the row is sent and names each copy that could not go out.
    const std::string no_utf8 =
        ">: tiene caracteres fuera de ASCII y el servidor no admite direcciones internacionales (SMTPUTF8).";
    EXPECT_EQ((Lines{got.begin() + 1, got.end()}),
              (Lines{"progress 50", "row 1 sending",
                     "row 1 sent No se envió copia a <cé@x.test" + no_utf8 + " No se envió copia a <bé@x.test" +
                         no_utf8,
                     "progress 100", "done 1 1 0"}));
    // The server never hears of the UTF-8 addresses, and the header leaves them out: the message stays 7-bit.
    auto msgs = peer.messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0]["rcpt_tos"], nlohmann::json({"luis@x.test", "cc@x.test", "remitente@example.com"}));
    EXPECT_EQ(msgs[0]["cc_mailboxes"], nlohmann::json::parse(R"([["", "cc@x.test"]])"));
    const std::string data = peer.message_data(0);
    // The headers end at the first empty line. The body is left out because the check below
    // concerns the headers alone.
    const std::string head = data.substr(0, data.find("\r\n\r\n"));
    // char may be signed, and then the bytes of a UTF-8 letter are negative and would pass as less
    // than 0x80. The cast makes them 128 or more, so they fail as intended.
    EXPECT_TRUE(std::all_of(head.begin(), head.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
    for (const auto& e : peer.events())
      if (e["event"] == "RCPT") { EXPECT_EQ(e["address"].get<std::string>().find("í"), std::string::npos) << e; }
  }
}


namespace {

// What users type into a copy column, and what must come of it: the
// mailboxes the envelope carries (exactly those a reader finds in the
// written headers) and the pieces the row names.
struct CopyCase {
  std::string cell;
  Lines copies;
  // Just the part that differs from case to case; the test adds "No se envió copia a " before it
  // and a full stop after it.
  Lines named;
};

const std::vector<CopyCase>& copy_cases() {
  static const std::vector<CopyCase> c = {
      {"\"Ana \\\"la Jefa\\\" Ruiz\" <copia@x.test>", {"copia@x.test"}, {}},
      {"\"C:\\\\Ventas\" <t9@x.test>", {"t9@x.test"}, {}},
      {"a@x.test b@x.test", {"a@x.test", "b@x.test"}, {}},
      {"a@x.test\tb@x.test", {"a@x.test", "b@x.test"}, {}},
      {"Ana <a@x.test> Luis <b@x.test>", {"a@x.test", "b@x.test"}, {}},
      {"a@x.test | b@x.test", {}, {"«a@x.test | b@x.test»: no es una dirección de correo válida"}},
      {"ana maria@x.test", {}, {"«ana maria@x.test»: no es una dirección de correo válida"}},
      {"<a@x.test, b@x.test", {"a@x.test", "b@x.test"}, {}},
      {"\"abc, d@x.test", {}, {"«\"abc, d@x.test»: no es una dirección de correo válida"}},
      {"José Núñez <jn@x.test>, maría@x.test",
       {"jn@x.test"},
       {"<maría@x.test>: tiene caracteres fuera de ASCII y el servidor no admite direcciones internacionales "
        "(SMTPUTF8)"}},
  };
  return c;
}

}  // namespace

TEST(SendWorker, EnvelopeIsWhatTheHeadersShowAndTheRestIsNamed) {
  // A server that refuses 8-bit headers outside SMTPUTF8: a copy that cannot
  // go out must not make the participant's message 8-bit.
  mailtest::SmtpPeer peer({.refuse_8bit = true});
  ASSERT_TRUE(peer.started()) << peer.log();
  std::vector<mail::MailRecipient> list;
  // Entry i gets the participant p<i>@x.test and the copy cell of case i, so the rows, the
  // received messages and the cases can all be matched by the same index.
  for (size_t i = 0; i < copy_cases().size(); ++i)
    list.push_back(person("P" + std::to_string(i), "p" + std::to_string(i) + "@x.test", copy_cases()[i].cell));
  WorkerRun r(list, settings("127.0.0.1", peer.port(), false));
  r.run();
  Lines rows;
  for (const auto& m : r.got)
    if (m.kind == Msg::Kind::row && m.status == mail::kMailSent.key) rows.push_back(m.error);
  // Just the sent rows were collected. If one case ended in error the later rows would move up by
  // one and be compared with the wrong case, so the count has to match before any of them is
  // looked at.
  ASSERT_EQ(rows.size(), copy_cases().size()) << testing::PrintToString(r.shown());
  auto msgs = peer.messages();
  ASSERT_EQ(msgs.size(), copy_cases().size());
  for (size_t i = 0; i < copy_cases().size(); ++i) {
    const CopyCase& c = copy_cases()[i];
    SCOPED_TRACE(c.cell);
    const std::string participant = "p" + std::to_string(i) + "@x.test";
    Lines header{participant};
    header.insert(header.end(), c.copies.begin(), c.copies.end());
    // Both of Python's readers find in To and Cc what the envelope holds.
    EXPECT_EQ(msgs[i]["compat_addresses"].get<Lines>(), header);
    Lines shown;
    // Each mailbox is a pair of name and address; the name is left out of the comparison.
    for (const auto& box : msgs[i]["to_mailboxes"]) shown.push_back(box[1]);
    // The Cc value is null when no copy was usable, as in the case with "|", and then there is
    // nothing to go through.
    if (!msgs[i]["cc_mailboxes"].is_null())
      for (const auto& box : msgs[i]["cc_mailboxes"]) shown.push_back(box[1]);
    EXPECT_EQ(shown, header);
    Lines envelope = header;
    // The sender's copy is in the envelope but not in the headers, so it is added after they have
    // been compared.
    envelope.push_back("remitente@example.com");
    EXPECT_EQ(msgs[i]["rcpt_tos"].get<Lines>(), envelope);
    EXPECT_TRUE(msgs[i]["defects"].empty()) << msgs[i]["defects"];
    std::string named;
    // Joins the expected notes with one space between them. A case without named pieces leaves the
    // text empty, so its row must carry no note at all.
    for (const auto& n : c.named) named += (named.empty() ? "" : " ") + ("No se envió copia a " + n + ".");
    EXPECT_EQ(rows[i], named);
  }
}

TEST(SendWorker, RefusedParticipantRowNamesTheCopiesThatWentOut) {
  mailtest::SmtpPeer peer({.refuse = {"ana@x.test"}});
  ASSERT_TRUE(peer.started()) << peer.log();
  WorkerRun r({person("Ana", "ana@x.test", "jefa@x.test")}, settings("127.0.0.1", peer.port(), false));
  r.run();
  ASSERT_EQ(r.got.size(), 4u) << testing::PrintToString(r.shown());
  const std::string text = r.got[1].error;
  EXPECT_EQ(r.got[1].status, mail::kMailError.key);
  // Whoever repeats the row after this error would send the copies a second time, so the text has
  // to list those already delivered, the sender's own among them.
  EXPECT_NE(text.find("Las copias sí se enviaron a <jefa@x.test>, <remitente@example.com>"), std::string::npos)
      << text;
  EXPECT_EQ(show(r.got[3]), "done 0 1 0");
}

TEST(SendWorker, AMailboxNamedTwiceGoesOutOnceAndTheRowIsSent) {
  // The participant twice (the domain in another letter case), again in CC,
  // and the sender's own copy also typed in CCO.
  mailtest::SmtpPeer peer;
  ASSERT_TRUE(peer.started()) << peer.log();
  WorkerRun r({person("Ana", "ana@x.test, Ana <ana@X.TEST>", "ana@x.test", "remitente@EXAMPLE.com")},
              settings("127.0.0.1", peer.port(), false));
  r.run();
  EXPECT_EQ(r.shown(), (Lines{"row 0 sending", "row 0 sent", "progress 100", "done 1 0 0"}));
  auto msgs = peer.messages();
  ASSERT_EQ(msgs.size(), 1u);
  // Domains are compared without regard to case and the first spelling is kept. The sender's copy
  // comes before the hidden ones, so the lower-case form stays. The repeats are dropped silently:
  // the sent row above has no note.
  EXPECT_EQ(msgs[0]["rcpt_tos"].get<Lines>(), (Lines{"ana@x.test", "remitente@example.com"}));
}
