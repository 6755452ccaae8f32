// Mass-sending benchmark: one run of N recipients through the send worker to
// an SMTP server on loopback. Prints the run's rate and the share of the
// 20 ms pause after each recipient. With "nopause" the worker's pauses are
// skipped (counted, not slept), so the run's own cost shows.
// usage: bench_mail PORT [N] [nopause]
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mail/send_worker.h"
#include "shell/event.h"

namespace {
bool skip_pause = false;
int pauses_skipped = 0;
}  // namespace

// The worker pauses with std::this_thread::sleep_for, which calls nanosleep;
// this program's own definition takes the place of the C library's.
extern "C" int nanosleep(const struct timespec* req, struct timespec* rem) {
  if (skip_pause && req->tv_sec == 0 && req->tv_nsec == 20'000'000) {
    ++pauses_skipped;
    return 0;
  }
  if (int e = clock_nanosleep(CLOCK_REALTIME, 0, req, rem)) {
    errno = e;
    return -1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [N]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int n = argc > 2 ? std::atoi(argv[2]) : 1000;
  skip_pause = argc > 3 && std::strcmp(argv[3], "nopause") == 0;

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
  const double slept = skip_pause ? 0.0 : n * 0.020;
  std::printf("recipients=%d sent=%d errors=%d queue_messages=%zu seconds=%.3f messages_per_second=%.1f "
              "sleep_share=%.1f%% without_sleep_per_second=%.1f pauses_skipped=%d\n",
              n, done.sent, done.errors, messages, secs, done.sent / secs, 100 * slept / secs,
              secs > slept ? done.sent / (secs - slept) : 0.0, pauses_skipped);
  return done.sent == n && pauses_skipped == (skip_pause ? n : 0) ? 0 : 1;
}
