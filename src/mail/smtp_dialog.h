#pragma once
// "Email / SMTP": the modal dialog that edits the mail settings, tests the
// server and sends a single e-mail with attachments and a signature image.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/settings.h"

namespace tk {
class Interp;
}

namespace mail {

// Widget classes in which the Delete key edits text.
bool is_text_field_class(const std::string& widget_class);

class SMTPDialog {
 public:
  // Builds and shows the dialog on `master` and takes the application's input.
  SMTPDialog(tk::Interp& interp, const std::string& master, std::function<std::string()> get_lang_callable,
             const std::string& app_name);
  // Destroys the window when it still exists.
  ~SMTPDialog();
  SMTPDialog(const SMTPDialog&) = delete;
  SMTPDialog& operator=(const SMTPDialog&) = delete;

  void _apply_i18n();
  void on_save();
  void test_smtp_connection();
  void send_manual_email();
  void select_attachments();
  void clear_attachments();
  void remove_attachment(size_t index);
  void refresh_attachments_panel();
  void select_signature();
  void on_signature_size_changed();
  void delete_signature();
  // Throws when the image cannot be read; the callers decide what the user sees.
  void render_signature();

  // ---- state ----
  tk::Interp& in;
  std::string top;  // the dialog's window path
  std::function<std::string()> get_lang;
  std::string app_name;
  std::string L;
  bool _compact_ui = false;
  std::map<std::string, std::string> _ui;  // name -> widget path
  shell::Settings settings;                // as loaded and filled in at opening

  // Tk variables (names).
  std::string v_host, v_port, v_user, v_pass, v_from_name, v_from_email, v_tls, v_copy_sender, v_subj, v_to, v_cc,
      v_bcc, signature_size;

  std::string signature_image;
  int signature_width = 250;
  int signature_height = 90;
  std::string signature_preview;  // photo image name, "" when none
  std::vector<std::string> attachments;

  // Widgets (paths).
  std::string to_entry, cc_entry, bcc_entry, subject_entry, body_text, attachments_frame, attachments_list,
      btn_attach, btn_remove_attach, btn_signature, cmb_signature_size, lbl_attach, lbl_signature, btn_send_manual;

  // The body editor's characters (embedded previews are not text).
  std::string body_contents();

 private:
  void build(const std::string& master);
  void build_layout();
  void release() noexcept;
  std::string command(std::function<void()> fn);
  void tooltip(const std::string& widget, const std::string& text);

  std::vector<std::string> commands_;       // every Tcl command this dialog registered
  std::vector<std::string> row_commands_;   // the attachment rows' buttons now shown
  std::vector<std::string> stale_row_commands_;
  std::vector<std::string> variables_;
  std::string tip_after_;  // pending tool tip
};

}  // namespace mail
