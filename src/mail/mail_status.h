#pragma once
// The five states of one recipient's e-mail and how each is shown.
#include <string>
#include <string_view>

namespace mail {

struct MailStatus {
  const char* key;        // status key, also the report's status_key
  const char* cell_text;  // MAIL cell of the participants table
  const char* tag;        // row tag of the participants table
  const char* colour;     // that tag's row background
};

inline constexpr MailStatus kMailPending{"mail_status_pending", "\U0001F7E1 PENDIENTE", "mail_pending", "#e5f044"};
inline constexpr MailStatus kMailSending{"mail_status_sending", "\U0001F535 ENVIANDO", "mail_sending", "#b4ccf2"};
inline constexpr MailStatus kMailSent{"mail_status_sent", "\U0001F7E2 ENVIADO", "mail_sent", "#5fe98f"};
inline constexpr MailStatus kMailError{"mail_status_error", "\U0001F534 ERROR", "mail_error", "#e55151"};
inline constexpr MailStatus kMailCancelled{"mail_status_cancelled", "\u26AB CANCELADO", "mail_cancelled", "#898989"};

// The state of a status key; an unknown key shows as the error state.
inline const MailStatus& mail_status(std::string_view key) {
  for (const MailStatus* s : {&kMailPending, &kMailSending, &kMailSent, &kMailError, &kMailCancelled})
    if (key == s->key) return *s;
  return kMailError;
}

}  // namespace mail
