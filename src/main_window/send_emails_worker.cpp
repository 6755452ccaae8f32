// The thread body of a sending run: the mail core's worker, which touches
// nothing of the window.
#include <utility>

#include "mail/send_worker.h"
#include "main_window/main_window.h"

void REZoreRavuzur::_send_emails_worker(mail::MailWorkerJob job) { mail::send_emails_worker(std::move(job)); }
