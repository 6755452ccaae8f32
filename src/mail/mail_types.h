#pragma once
// What the mail worker and the window exchange.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/participant_row.h"
#include "shell/event.h"

namespace mail {

// ("row", run, index, status key, error), ("progress", run, percent) or
// ("done", run, sent, errors, cancelled).
struct MailQueueMessage {
  enum class Kind { row, progress, done };
  Kind kind = Kind::row;
  int run = 0;
  int index = 0;
  std::string status;
  std::string error;
  int percent = 0;
  int sent = 0;
  int errors = 0;
  int cancelled = 0;

  static MailQueueMessage row_msg(int run, int index, std::string status, std::string error = {}) {
    MailQueueMessage m;
    m.kind = Kind::row;
    m.run = run;
    m.index = index;
    m.status = std::move(status);
    m.error = std::move(error);
    return m;
  }
  static MailQueueMessage progress_msg(int run, int percent) {
    MailQueueMessage m;
    m.kind = Kind::progress;
    m.run = run;
    m.percent = percent;
    return m;
  }
  static MailQueueMessage done_msg(int run, int sent, int errors, int cancelled) {
    MailQueueMessage m;
    m.kind = Kind::done;
    m.run = run;
    m.sent = sent;
    m.errors = errors;
    m.cancelled = cancelled;
    return m;
  }
  bool operator==(const MailQueueMessage&) const = default;
};

// One entry of a sending run.
struct MailRecipient {
  shell::ParticipantRow row;
  std::optional<std::filesystem::path> pdf;
  std::string email;
  // Position of the participant in the list the send list was built from,
  // which is also its row in the participants table; -1 when unknown.
  int participant_index = -1;
};

// One row of a run's report (keys idx, name, email, pdf, status_key, error).
struct MailReportRow {
  int index = 0;
  std::string nombre;
  std::string email;
  std::string pdf;
  std::string status;
  std::string error;
  // Members of a saved row beyond the six above, kept as they were read.
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
};

// A run left by "Reiniciar" while its worker still reports: its rows and
// its stored report, kept up to date until the worker's "done".
struct ResetRunReport {
  int run_id = 0;
  std::vector<MailReportRow> rows;
  std::filesystem::path file;
  std::string created_at;
  std::string excel_sheet_name;
};

// One saved report as loaded from its file.
struct LoadedMailReport {
  std::filesystem::path path;
  std::string created_at;
  std::string excel_sheet_name;
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  int total = 0;
  int sent = 0;
  int errors = 0;
  int cancelled = 0;
};

// The two events of one run. Every run gets its own pair, so a worker left
// behind by a reset can never be released by a later run.
struct MailRunEvents {
  std::shared_ptr<shell::Event> pause = std::make_shared<shell::Event>(true);
  std::shared_ptr<shell::Event> cancel = std::make_shared<shell::Event>(false);
};

// A worker's way into the window's queue. The window may go while a worker
// is still sending (the program ends, a test ends): the window then cuts the
// box and later messages go nowhere.
class MailPostBox {
 public:
  explicit MailPostBox(shell::Queue<MailQueueMessage>* q) : q_(q) {}
  void put(MailQueueMessage m) {
    std::lock_guard<std::mutex> l(m_);
    if (q_) q_->put(std::move(m));
  }
  void cut() {
    std::lock_guard<std::mutex> l(m_);
    q_ = nullptr;
  }

 private:
  std::mutex m_;
  shell::Queue<MailQueueMessage>* q_;
};

// Owned by the window beside its queue; cuts the box when the window goes.
class MailQueueLink {
 public:
  explicit MailQueueLink(shell::Queue<MailQueueMessage>& q) : box_(std::make_shared<MailPostBox>(&q)) {}
  ~MailQueueLink() { box_->cut(); }
  MailQueueLink(const MailQueueLink&) = delete;
  MailQueueLink& operator=(const MailQueueLink&) = delete;
  std::shared_ptr<MailPostBox> box() const { return box_; }

 private:
  std::shared_ptr<MailPostBox> box_;
};

}  // namespace mail

namespace mail {

// The main window's column roles, copied for a run when it starts.
struct MailColumnRoles {
  std::string name_col;
  std::string email_col;
  std::optional<std::string> subject_col;
  std::optional<std::string> cc_col;
  std::optional<std::string> bcc_col;
};

// Everything a run's worker gets at its start; it shares only `queue` and
// `events` with the window.
struct MailWorkerJob {
  std::vector<MailRecipient> send_list;
  nlohmann::ordered_json st = nlohmann::ordered_json::object();  // settings snapshot, plain password
  std::string L = "es";
  int run_id = 0;
  bool with_attachments = false;
  MailColumnRoles columns;
  std::shared_ptr<MailPostBox> queue;
  MailRunEvents events;
};

}  // namespace mail
