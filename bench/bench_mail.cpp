// Mass-sending benchmark: one run of N recipients through the send worker to
// an SMTP server on loopback. Prints the run's rate and the share of the
// 20 ms pause after each recipient.
// usage: bench_mail PORT [N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mail/send_worker.h"
#include "shell/event.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [N]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int n = argc > 2 ? std::atoi(argv[2]) : 1000;

  shell::Queue<mail::MailQueueMessage> q;
  mail::MailQueueLink link(q);
  mail::MailWorkerJob job;
  job.st = {{"smtp_host", "127.0.0.1"}, {"smtp_port", port},          {"smtp_user", ""},
            {"smtp_pass", ""},          {"from_name", "Remitente"},   {"from_email", "remitente@example.com"},
            {"use_tls", false},         {"send_copy_sender", false},  {"mail_subject_es", "Documento de [NOMBRE]"},
            {"mail_body_es", "Hola [NOMBRE],\n\nadjunto encontrará su documento.\n\nSaludos."}};
  job.columns = {"NOMBRE", "CORREO", std::nullopt, std::nullopt, std::nullopt};
  job.run_id = 1;
  job.queue = link.box();
  for (int i = 0; i < n; ++i) {
    mail::MailRecipient r;
    r.row.set("NOMBRE", "Participante " + std::to_string(i));
    r.row.set("CORREO", "persona" + std::to_string(i) + "@example.com");
    r.email = r.row.get("CORREO");
    r.participant_index = i;
    job.send_list.push_back(std::move(r));
  }

  auto t0 = std::chrono::steady_clock::now();
  mail::send_emails_worker(job);  // on this thread: it returns after "done"
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  mail::MailQueueMessage m, done;
  size_t messages = 0;
  while (q.try_get(m)) {
    ++messages;
    if (m.kind == mail::MailQueueMessage::Kind::done) done = m;
  }
  const double sleep_share = n * 0.020 / secs;
  std::printf("recipients=%d sent=%d errors=%d queue_messages=%zu seconds=%.3f messages_per_second=%.1f "
              "sleep_share=%.1f%% without_sleep_per_second=%.1f\n",
              n, done.sent, done.errors, messages, secs, done.sent / secs, 100 * sleep_share,
              secs > n * 0.020 ? done.sent / (secs - n * 0.020) : 0.0);
  return done.sent == n ? 0 : 1;
}
