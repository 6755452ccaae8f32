// "Enviar correos": the checks before a run, the send list with each
// participant's PDF, the questions, and the start of the run.
#include <algorithm>
#include <thread>

#include "mail/mail_settings.h"
#include "mail/mail_status.h"
#include "mail/send_run.h"
#include "main_window/main_window.h"
#include "shell/text.h"
#include "shell/tr.h"
#include "tk/prompts.h"

// Takes the sending command from its checks to a running worker thread. send_emails goes through
// the workbook, the mode and sheet, the addresses, the SMTP account and the participants, and
// returns at the first obstacle without starting a run. What is left is a send list, which
// _start_mail_run turns into a run: it resets the table and the run state, and only then detaches
// the worker with its own copies. From there the two sides meet in the message queue, which a
// timer polls, and in the run's events.
nlohmann::ordered_json REZoreRavuzur::_get_smtp_conf() {
  std::string save_failure;
  nlohmann::ordered_json st = mail::get_smtp_conf(APP_NAME, &save_failure);
  if (!save_failure.empty()) tk::prompts().error(shell::tr("err_title"), save_failure, root);
  return st;
}

void REZoreRavuzur::send_emails() {
  const std::string L = get_lang();
  // _start_mail_run sets this flag, so the command does nothing while a run is under way.
  if (_mail_sending) return;
  auto t = [&](const char* key) { return shell::tr(L, key); };
  tk::Prompts& ask = tk::prompts();
  try {
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined counts as missing instead of
    // throwing.
    if (!excel || !fs::exists(*excel, ec)) {
      ask.warning(t("warn_title"),
                  "Aún no has seleccionado los datos. Importa el archivo Excel antes de enviar los correos.", root);
      return;
    }
    auto choice = _ask_send_mode();
    // No choice means the dialog was cancelled or closed, which needs no message.
    if (!choice) return;
    const std::string sheet = shell::trim(choice->second);
    if (sheet.empty()) {
      ask.warning(t("warn_title"), "Selecciona la hoja de Excel que se utilizará para enviar los correos.", root);
      return;
    }
    // Caught here so that the cause is shown; the outer catch would end the command in silence.
    try {
      _select_excel_sheet(sheet, true);
    } catch (const std::exception& e) {
      ask.error(t("err_title"), e.what(), root);
      return;
    }
    auto errors = _validar_correos_excel(sheet);
    if (!errors.empty()) {
      _mostrar_errores_correos_excel(errors);
      return;
    }
    const bool with_attachments = choice->first;
    // The folder matters only for attachments; a run without them goes on when none is chosen.
    if (with_attachments && (!folder || !fs::is_directory(*folder, ec))) {
      ask.warning(t("warn_title"), t("send_need"), root);
      return;
    }

    // The account is read out just for the checks below; the whole settings object travels on to
    // the worker.
    nlohmann::ordered_json settings = _get_smtp_conf();
    const shell::SmtpAccount account = shell::read_smtp_account(settings, shell::PasswordForm::clear);
    int port = 0;
    try {
      port = mail::run_port(account);
    } catch (const std::exception& e) {
      // A stored port out of range or not a number: its cause, not silence.
      ask.warning(t("warn_title"), e.what(), root);
      return;
    }
    if (account.host.empty() || port <= 0 || account.from_email.empty()) {
      ask.warning(t("warn_title"), t("send_missing_smtp"), root);
      return;
    }

    std::vector<renamer::ParticipantRow> participants;
    try {
      participants = load_participants();
    } catch (const std::exception& e) {
      ask.error(t("err_title"), e.what(), root);
      return;
    }
    const std::string email_column = email_col.value_or("");
    const std::string name_column = name_col.value_or("");
    std::vector<mail::MailRecipient> send_list;
    // participant_index is the position among all participants, not in send_list, and the two part
    // ways after a skip: if the second of three has no address, the list's entries 0 and 1 carry
    // the indices 0 and 2.
    for (size_t i = 0; i < participants.size(); ++i) {
      mail::MailRecipient r;
      r.row = participants[i];
      r.email = shell::trim(r.row.get(email_column));
      r.participant_index = static_cast<int>(i);
      if (r.email.empty()) continue;
      if (with_attachments) {
        r.pdf = mail::find_participant_pdf(*folder, r.row.get(name_column));
        // A participant whose PDF is not found is left out without a message; only a list that
        // ends up empty is reported.
        if (!r.pdf || !fs::exists(*r.pdf, ec)) continue;
      }
      send_list.push_back(std::move(r));
    }
    if (send_list.empty()) {
      ask.warning(t("warn_title"), t(with_attachments ? "send_need" : "send_need_email_only"), root);
      return;
    }

    if (with_attachments) {
      const auto accented = mail::accented_entries(send_list);
      // Answering yes keeps the accented files in the run; answering no takes them out and goes on
      // with the rest.
      if (!accented.empty() && !ask.yes_no(mail::kAccentTitle, mail::accent_question(send_list, accented), root)) {
        std::vector<mail::MailRecipient> kept;
        // Walks both lists in step, which relies on accented holding ascending positions in
        // send_list. With accented = {1, 3} and four recipients, entries 0 and 2 are kept.
        size_t next = 0;
        for (size_t i = 0; i < send_list.size(); ++i) {
          if (next < accented.size() && accented[next] == i) {
            ++next;
            continue;
          }
          kept.push_back(std::move(send_list[i]));
        }
        send_list = std::move(kept);
        if (send_list.empty()) {
          ask.warning(t("warn_title"),
                      "No hay correos pendientes para enviar. Los archivos con tildes quedaron sin enviar hasta que "
                      "corrijas sus nombres.",
                      root);
          return;
        }
        ask.info("Envío parcial",
                 "Se excluyeron " + std::to_string(accented.size()) +
                     " correo(s) cuyos adjuntos tienen tildes. Los demás correos continuarán normalmente.",
                 root);
      }
    }

    // Asked last, so the number shown is that of the final list, after every exclusion.
    if (!ask.yes_no(t("confirm_title"), shell::tr("send_confirm", {{"n", std::to_string(send_list.size())}}), root))
      return;
    _start_mail_run(std::move(send_list), std::move(settings), L, with_attachments);
  } catch (...) {
    // Unexpected failures (a hand-edited settings file, a vanished widget)
    // end the command without a run.
  }
}

void REZoreRavuzur::_start_mail_run(std::vector<mail::MailRecipient> send_list, nlohmann::ordered_json st,
                                    const std::string& L, bool with_attachments) {
  // 1. Every table row pending, also those of participants left out.
  auto columns = app.split_list(app.call({participants_tree, "cget", "-columns"}));
  const auto mail_col = std::find(columns.begin(), columns.end(), "MAIL");
  std::vector<std::string> items = app.split_list(app.call({participants_tree, "children", ""}));
  for (const auto& item : items) {
    // Without a MAIL column the rows still get the pending tag below; just the cell text is
    // skipped.
    if (mail_col != columns.end()) {
      const size_t pos = static_cast<size_t>(mail_col - columns.begin());
      auto values = app.split_list(app.call({participants_tree, "item", item, "-values"}));
      // A row with fewer values than the column's position is left as it is: MAIL at position 3
      // needs at least four values.
      if (values.size() > pos) {
        values[pos] = mail::kMailPending.cell_text;
        app.call({participants_tree, "item", item, "-values", app.make_list(values)});
      }
    }
    app.call({participants_tree, "item", item, "-tags", app.make_list({mail::kMailPending.tag})});
  }
  // The row ids are kept with the table's generation, which clear_participants_table raises, so
  // ids from a table emptied since can be told apart.
  _mail_run_items = std::move(items);
  _mail_run_generation = _participants_generation;

  // 2.-7.
  _bump_mail_run();
  // Read after the bump, so this run's messages carry the new number and not that of an earlier
  // run.
  const int run_id = _mail_run_id;
  _clear_mail_queue();
  // Copied, not moved: the report rows and the worker's job still need send_list.
  _mail_send_list = send_list;
  _mail_report = mail::initial_report_rows(send_list, name_col.value_or(""));
  _mail_sending = true;
  _mail_animating = true;
  _mail_anim_index = 0;
  _animate_mail_icon();
  _mail_paused = false;
  // 8. Events of this run's own: whatever an earlier worker still does, it
  // keeps obeying its own cancelled pair.
  _mail_events = mail::MailRunEvents{};

  // 9.
  try {
    // A widget that cannot be configured does not stop the run, though the calls after it in this
    // block are skipped.
    app.call({btn_send, "configure", "-state", "disabled"});
    app.call({btn_pause, "configure", "-state", "normal", "-text", shell::tr(L, "btn_pause")});
    app.call({btn_cancel, "configure", "-state", "normal"});
    app.call({Reporte, "configure", "-state", "disabled"});
  } catch (...) {
  }

  // 10.
  if (!_mail_poll_job.empty()) app.after_cancel(_mail_poll_job);
  _mail_poll_job = app.after(50, [this] { _poll_mail_queue(); });

  // 11. The worker gets copies of everything it reads; it shares only the
  // queue and this run's events.
  mail::MailWorkerJob job;
  job.send_list = std::move(send_list);
  job.st = std::move(st);
  job.L = L;
  job.run_id = run_id;
  job.with_attachments = with_attachments;
  job.columns = {name_col.value_or(""), email_col.value_or(""), subject_col, cc_col, bcc_col};
  job.queue = _mail_q_link.box();
  job.events = _mail_events;
  // Counted before the job is moved into the thread, because the failure branch can no longer rely
  // on job.send_list.
  const size_t total = job.send_list.size();
  try {
    std::thread(&REZoreRavuzur::_send_emails_worker, std::move(job)).detach();
  } catch (const std::exception& e) {
    // No thread: the run ends at once, every recipient in error.
    for (size_t i = 0; i < total; ++i)
      _mail_q.put(mail::MailQueueMessage::row_msg(run_id, static_cast<int>(i), mail::kMailError.key, e.what()));
    // The failure takes the same queue as a normal run, so the poll ends it in the usual way. With
    // three recipients: error rows 0 to 2, progress 100, then done with 0, 3, 0.
    _mail_q.put(mail::MailQueueMessage::progress_msg(run_id, total ? 100 : 0));
    _mail_q.put(mail::MailQueueMessage::done_msg(run_id, 0, static_cast<int>(total), 0));
  }
}
