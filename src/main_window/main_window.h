#pragma once
// The main window object. Its members are the main window's shared state; its
// operations live in this folder, one file per job, and leave the work to the
// cores (renamer, mail, matching, shell).
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mail/mail_types.h"
#include "renamer/types.h"
#include "shell/event.h"
#include "tk/tk.h"

namespace fs = std::filesystem;

class REZoreRavuzur {
 public:
  static constexpr const char* APP_NAME = "Varlinde";
  using Values = std::vector<std::pair<std::string, std::string>>;

  explicit REZoreRavuzur(tk::Interp& app);
  REZoreRavuzur(const REZoreRavuzur&) = delete;
  REZoreRavuzur& operator=(const REZoreRavuzur&) = delete;

  // ---- state (construction order) ----
  tk::Interp& app;
  std::string root = ".";  // the root window's path
  std::optional<std::string> _app_icon_tk;
  std::optional<fs::path> folder;
  std::optional<fs::path> excel;
  std::vector<fs::path> selected_smart_files;
  std::vector<renamer::RenamePlanEntry> preview_rows;
  std::optional<fs::path> last_log_file;
  std::string smart_mode_var;    // Tk boolean variable name
  std::string _renaming_mode = "smart";
  std::string smart_column_var;  // Tk text variable name
  std::vector<std::vector<std::pair<std::string, std::string>>> smart_report_rows;
  std::optional<fs::path> smart_report_file;
  int pdf_count = 0;
  int name_count = 0;
  std::string _status_var;  // Tk text variable name
  std::vector<renamer::ParticipantRow> _participants_cache;
  std::map<std::string, std::string> _ui;  // widget key -> widget path

  // Mail state.
  shell::Queue<mail::MailQueueMessage> _mail_q;
  mail::MailQueueLink _mail_q_link{_mail_q};  // the workers' way into _mail_q, cut when the window goes
  bool _mail_sending = false;
  bool _mail_paused = false;
  mail::MailRunEvents _mail_events;  // _mail_pause_event / _mail_cancel_event of the current run
  shell::Event& _mail_pause_event() { return *_mail_events.pause; }
  shell::Event& _mail_cancel_event() { return *_mail_events.cancel; }
  int _mail_run_id = 0;
  std::vector<mail::MailReportRow> _mail_report;
  std::vector<mail::MailRecipient> _mail_send_list;
  std::string _mail_excel_sheet_name;
  std::string _selected_excel_sheet;
  fs::path _mail_reports_dir;
  bool _mail_animating = false;
  int _mail_anim_index = 0;
  std::vector<std::string> _mail_frames{"📧", "📨", "📩"};
  // The table's row ids as last read for the current run, and the table's
  // generation they belong to.
  int _mail_run_generation = -1;
  std::vector<std::string> _mail_run_items;
  std::string _mail_poll_job, _mail_anim_job;  // pending after jobs of the polling and the animation
  // Runs left by "Reiniciar" whose workers still report: followed for their
  // stored reports only, never for the table.
  std::vector<mail::ResetRunReport> _mail_reset_runs;

  // Detected participant columns (exist after the first load).
  std::optional<std::string> name_col, email_col, cc_col, bcc_col, subject_col;
  // Bumped by every refill of the participants table, so a sending run only
  // marks rows of the table it started with.
  int _participants_generation = 0;

  // ---- widgets (paths), built by _build_ui ----
  bool _compact_ui = false;
  std::string logo_tk;
  std::string status_chip;
  std::string _chip_style = "light";
  std::string participants_box, participants_tree;
  std::string btn_template, btn_pick_folder_side, btn_pick_excel_side, btn_email, btn_preview, btn_rename, btn_undo,
      btn_reset, btn_send, btn_pause, btn_cancel, Reporte, btn_certgen, btn_security, btn_support, btn_about;
  std::string smart_mode_check, smart_column_label, smart_column_combo;
  int _progress_circle_size = 160;
  std::string mail_canvas;
  std::string _progress_img;
  std::string _progress_img_id;
  std::string mail_circle_text, mail_circle_sub;
  std::string tree;
  std::string sidebar_canvas, sidebar;

  // ---- construction, texts, reset ----
  std::string get_lang() const { return "es"; }
  void set_lang(const std::string&) {}
  void _apply_i18n();
  void _refresh_table_lang_only();
  void _refresh_participants_lang_only();
  void reset_app();

  // ---- layout and sidebar ----
  void _build_ui();
  void _set_actions_enabled(bool enabled);
  void open_support_dialog();
  void open_about_dialog();

  // ---- status chip ----
  void set_status(const std::string& main_text = "", const renamer::StatusLevel& level = "info",
                  const std::optional<std::string>& key = std::nullopt, const Values& values = {});
  std::string format_status(const std::string& main_text) const;
  void _set_chip_style(const renamer::StatusLevel& level);
  void _refresh_counts();

  // ---- start-up protection, template ----
  void open_security_dialog();
  void check_security_password();
  void download_template();

  // ---- participants ----
  // Loads one sheet of `excel` as participants. Throws std::runtime_error
  // whose text is the Spanish message to show.
  std::vector<renamer::ParticipantRow> load_participants(bool require_email = true,
                                                         const std::optional<std::string>& sheet_name = std::nullopt);
  std::vector<std::string> _get_excel_sheet_names();
  // Throws like load_participants; leaves the table untouched on failure.
  std::vector<renamer::ParticipantRow> _select_excel_sheet(const std::string& sheet_name, bool require_email = false);
  static std::optional<std::string> detect_email_column(const std::vector<std::string>& columns);
  static std::optional<std::string> detect_cc_column(const std::vector<std::string>& columns);
  static std::optional<std::string> detect_bcc_column(const std::vector<std::string>& columns);
  static std::optional<std::string> detect_subject_column(const std::vector<std::string>& columns);
  std::vector<renamer::EmailCellError> _validar_correos_excel(const std::string& sheet_name);
  void _mostrar_errores_correos_excel(const std::vector<renamer::EmailCellError>& errors);
  void pick_excel();
  void toggle_smart_mode();
  void _refresh_smart_columns();
  void clear_participants_table();
  void populate_participants_table(const std::vector<renamer::ParticipantRow>& participants);
  void _autosize_tree_columns(const std::string& treeview, int max_width = 520, int min_width = 70);
  void _autosize_participants_columns();

  // ---- files, plans, rename, undo ----
  void pick_folder();
  void clear_table();
  void preview();
  void _basic_preview();
  void rename(bool from_dialog = false);
  void undo();
  void _abrir_opciones_renombrar();
  std::string _rename_options_top;  // the open options dialog, "" when none

  // ---- mail ----
  void send_emails();
  void toggle_pause_emails();
  void cancel_emails();
  void open_smtp_dialog();
  void open_mail_reports_manager();
  void _reset_mail_ui(bool invalidate_workers = true);
  std::string _draw_progress_image(double percent);
  void _show_progress_image(double percent);
  void _mail_progress_set(double percent);
  void _animate_mail_icon();
  void _bump_mail_run();
  void _clear_mail_queue();
  void _poll_mail_queue();
  void _save_report_before_reset();
  // The settings snapshot of a run: the mail keys filled in (and saved), the plain password.
  nlohmann::ordered_json _get_smtp_conf();
  // Body of a run's thread (mail::send_emails_worker); touches nothing of the window.
  static void _send_emails_worker(mail::MailWorkerJob job);
  // The send-mode dialog: (with attachments, sheet), or nullopt when closed without a mode.
  std::optional<std::pair<bool, std::string>> _ask_send_mode();
  void _start_mail_run(std::vector<mail::MailRecipient> send_list, nlohmann::ordered_json st, const std::string& L,
                       bool with_attachments);
  void _apply_mail_row(const mail::MailQueueMessage& m);
  void _finish_mail_run(const mail::MailQueueMessage& m);
  // Mail report store.
  fs::path _mail_reports_path();
  std::optional<fs::path> _save_persistent_mail_report();
  std::vector<mail::LoadedMailReport> _load_persistent_mail_reports();
  std::vector<mail::MailReportRow> _mail_report_rows_from_saved(const mail::LoadedMailReport& report);
  // Mail report PDF, downloads and deletions. `parent` is the window the
  // prompts belong to (the reports manager; the root when empty).
  std::string _current_report_sheet_name;  // sheet printed by the next PDF, empty at rest
  void _write_mail_report_pdf(const fs::path& out_path,
                              const std::optional<std::vector<mail::MailReportRow>>& report_rows = std::nullopt,
                              const std::optional<std::string>& created_at = std::nullopt);
  void _download_saved_mail_report(const mail::LoadedMailReport& report, const std::string& parent = "");
  void _download_all_saved_mail_reports(const std::vector<mail::LoadedMailReport>& reports,
                                        const std::string& parent = "");
  void _delete_all_saved_mail_reports(const std::vector<mail::LoadedMailReport>& reports,
                                      const std::function<void()>& refresh, const std::string& parent = "");
  void _delete_saved_mail_report(const mail::LoadedMailReport& report, const std::function<void()>& refresh,
                                 const std::string& parent = "");
  void download_mail_report_pdf();

  // ---- designer ----
  void open_certgen_dialog();

  // ---- content matching ----
  void _smart_preview();
  std::vector<fs::path> list_smart_files();
  std::optional<fs::path> _smart_save_report();

  // Widget helpers.
  void _set_state(const std::string& widget, const std::string& state);
  std::string _tree_heading_text(const std::string& treeview, const std::string& column);
};
