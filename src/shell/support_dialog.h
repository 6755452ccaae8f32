#pragma once
// "Soporte Varlinde" (a support ticket mailed to the support address) and
// "Acerca de Varlinde".
#include <string>

#include "shell/text.h"

namespace tk {
class Interp;
}

namespace shell {

inline constexpr size_t SUPPORT_MAX_CHARS = 213;

// The first `max` characters (code points) of text.
std::string first_chars(const std::string& text, size_t max);

// The ticket's body from the four trimmed values.
std::string support_ticket_body(const std::string& name, const std::string& phone, const std::string& email,
                                const std::string& message);

// The support address: the settings key "support_email" (trimmed), or the
// build's default when the key is absent.
std::string support_address(const std::string& app_name = APP_NAME);
// The build's default ("" unless the build gives one).
std::string default_support_address();

// What "Enviar soporte" ends with: the box to show and whether it was sent.
struct SupportOutcome {
  enum class Box { info, warning, error } box = Box::error;
  std::string title, text;
  bool sent = false;
};
// Sends one ticket from the form's raw values (the message cut to its first
// 213 characters, then everything trimmed).
SupportOutcome send_support_ticket(const std::string& name, const std::string& phone, const std::string& email,
                                   const std::string& message, const std::string& app_name = APP_NAME);

class SupportDialog {
 public:
  // Builds and shows the dialog over master; returns at once.
  SupportDialog(tk::Interp& in, const std::string& master, const std::string& app_name = APP_NAME);

  tk::Interp* in;
  std::string app_name;
  std::string top;
  std::string name_var, phone_var, email_var;
  std::string support_text;  // the message's text widget
  std::string send_button;

  void _limit_support_chars() const;
  void _send_support_message() const;
};

class AboutDialog {
 public:
  AboutDialog(tk::Interp& in, const std::string& master);
  std::string top;
};

}  // namespace shell
