#pragma once
// The worker of a sending run, on whatever thread calls it.
#include "mail/mail_types.h"

namespace mail {

// Sends the job's list over one connection, every step reported through the
// job's queue; the run always ends with its "done", and nothing is thrown.
void send_emails_worker(MailWorkerJob job);

}  // namespace mail
