// The worker of a sending run: one SMTP connection, one message per
// recipient, every step reported through the queue. It runs on its own
// thread and touches nothing of the window.
#include <algorithm>
#include <chrono>
#include <thread>

#include "mail/compose.h"
#include "mail/mail_status.h"
#include "mail/send_run.h"
#include "mail/send_worker.h"
#include "shell/plain_mail.h"
#include "shell/settings.h"
#include "shell/smtp_connection.h"
#include "shell/text.h"

namespace {

using Msg = mail::MailQueueMessage;

constexpr double kTimeoutSeconds = 30.0;
constexpr auto kPauseBetweenEntries = std::chrono::milliseconds(20);

// What the run has reported so far, kept outside the body so that the
// last-resort "done" can carry it.
struct Counts {
  int ok = 0, err = 0, cancelled = 0;
};

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : "; ") + i;
  return out;
}

void run_worker(mail::MailWorkerJob& job, Counts& counts) {
  mail::MailPostBox& q = *job.queue;
  shell::Event& pause = *job.events.pause;
  shell::Event& cancel = *job.events.cancel;
  const int run = job.run_id;
  const auto& list = job.send_list;
  const int total = static_cast<int>(list.size());
  int& ok = counts.ok;
  int& err = counts.err;
  int& cancelled = counts.cancelled;
  int processed = 0;

  // 1.-3. Composition values, then the one connection of the run.
  std::unique_ptr<shell::SmtpConnection> conn;
  std::string failure;
  mail::MailComposeContext ctx;
  try {
    ctx = mail::make_mail_compose_context(job.st, job.columns, job.L);
    const shell::SmtpAccount a = shell::read_smtp_account(job.st, shell::PasswordForm::clear);
    const int port = mail::run_port(a);
    const std::string user = a.user.empty() ? a.from_email : a.user;
    auto opened = shell::open_smtp_connection(a.host, port, user, a.password, a.use_tls, kTimeoutSeconds);
    if (opened.ok()) {
      conn = std::move(opened.connection);
      ctx.smtputf8 = conn->supports_smtputf8();
    } else
      failure = opened.failure.text.empty() ? "No se pudo conectar con el servidor SMTP." : opened.failure.text;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!conn) {
    for (int i = 0; i < total; ++i) q.put(Msg::row_msg(run, i, mail::kMailError.key, failure));
    q.put(Msg::progress_msg(run, total > 0 ? 100 : 0));
    q.put(Msg::done_msg(run, 0, total, 0));
    return;
  }

  // 4. The entries.
  for (int idx = 0; idx < total; ++idx) {
    if (cancel.is_set()) break;
    pause.wait();
    if (cancel.is_set()) break;
    ++processed;
    const mail::MailRecipient& entry = list[idx];
    const std::string address = shell::trim(entry.email);
    std::error_code ec;
    if (address.empty()) {
      ++err;
      q.put(Msg::row_msg(run, idx, mail::kMailError.key, "missing_email"));
    } else if (job.with_attachments && (!entry.pdf || !std::filesystem::exists(*entry.pdf, ec))) {
      ++err;
      q.put(Msg::row_msg(run, idx, mail::kMailError.key, "missing_pdf"));
    } else {
      try {
        mail::MailRecipient addressed = entry;
        addressed.email = address;
        mail::ComposedMail m = mail::_build_mail_message(ctx, addressed, job.with_attachments);
        if (m.to_addresses.empty())
          throw std::runtime_error(
              "No se envió el mensaje: " +
              (m.to_left_out.empty() ? "«" + address + "» no es una dirección de correo válida" : joined(m.to_left_out)) +
              ".");
        q.put(Msg::row_msg(run, idx, mail::kMailSending.key));
        shell::SmtpSendResult r = conn->send_message(m.envelope_from, m.envelope_to, m.bytes);
        if (!r.ok) throw std::runtime_error(r.error.empty() ? "El servidor no aceptó el mensaje." : r.error);
        auto is_participant = [&](const std::string& a) {
          return std::find(m.to_addresses.begin(), m.to_addresses.end(), a) != m.to_addresses.end();
        };
        // The copies may have gone out, but the participant got nothing:
        // the row says which copies went, so a second sending is a choice.
        for (const auto& to : m.to_addresses) {
          if (std::find(r.accepted.begin(), r.accepted.end(), to) != r.accepted.end()) continue;
          std::string why = "<" + to + ">";
          for (const auto& refusal : r.refused)
            if (refusal.rfind("<" + to + ">", 0) == 0) why = refusal;
          std::string copies;
          for (const auto& a : r.accepted)
            if (!is_participant(a)) copies += (copies.empty() ? "" : ", ") + ("<" + a + ">");
          std::string text = "El servidor rechazó al destinatario " + why;
          if (!copies.empty())
            text += (text.ends_with(".") ? " " : ". ") + std::string("Las copias sí se enviaron a ") + copies +
                    "; si vuelves a enviar esta fila, las recibirán otra vez.";
          throw std::runtime_error(text);
        }
        // The participant has it; what did not go out is named in the row.
        std::vector<std::string> copies = m.copies_left_out;
        for (const auto& refusal : r.refused) {
          const bool participant = std::any_of(m.to_addresses.begin(), m.to_addresses.end(), [&](const auto& to) {
            return refusal.rfind("<" + to + ">", 0) == 0;
          });
          if (!participant) copies.push_back(refusal);
        }
        std::string copies_not_sent;
        auto name = [&](const char* lead, const std::string& l) {
          copies_not_sent += (copies_not_sent.empty() ? "" : " ") + std::string(lead) + l + (l.ends_with(".") ? "" : ".");
        };
        for (const auto& l : m.to_left_out) name("No se envió a ", l);
        for (const auto& l : copies) name("No se envió copia a ", l);
        ++ok;
        q.put(Msg::row_msg(run, idx, mail::kMailSent.key, copies_not_sent));
      } catch (const std::exception& e) {
        ++err;
        q.put(Msg::row_msg(run, idx, mail::kMailError.key, e.what()));
      }
    }
    q.put(Msg::progress_msg(run, mail::progress_percent(idx + 1, total)));
    std::this_thread::sleep_for(kPauseBetweenEntries);
  }

  // 5.-7.
  if (cancel.is_set() && total > 0) {
    for (int i = processed; i < total; ++i) q.put(Msg::row_msg(run, i, mail::kMailCancelled.key));
    cancelled = total - processed;
  }
  try {
    conn->quit();
  } catch (...) {
  }
  q.put(Msg::done_msg(run, ok, err, cancelled));
}

}  // namespace

void mail::send_emails_worker(mail::MailWorkerJob job) {
  if (!job.queue) return;
  Counts counts;
  try {
    run_worker(job, counts);
  } catch (...) {
    // Nothing may leave the thread; the run still ends with its "done",
    // which keeps what was already reported and counts the rest as errors.
    const int total = static_cast<int>(job.send_list.size());
    const int rest = std::max(0, total - counts.ok - counts.err - counts.cancelled);
    job.queue->put(Msg::done_msg(job.run_id, counts.ok, counts.err + rest, counts.cancelled));
  }
}
