// The two network operations of the mail settings dialog: the connection test
// and the single e-mail. Both block the window while they run.
#include <new>
#include <stdexcept>

#include "mail/manual_mail.h"
#include "mail/smtp_dialog.h"
#include "mail/smtp_form.h"
#include "shell/smtp_connection.h"
#include "shell/text.h"
#include "shell/tr.h"
#include "tk/busy.h"
#include "tk/prompts.h"
#include "tk/tk.h"

namespace mail {

namespace {

// Each wait on the server: 20 s for the test; the single e-mail waits like
// the other senders.
constexpr double kTestTimeout = 20;
constexpr double kSendTimeout = 30;

}  // namespace

void SMTPDialog::test_smtp_connection() {
  std::string failure;
  try {
    // The port is read before the server, so a bad port wins over an empty server.
    const std::string host = shell::trim(in.get_var(v_host));
    const int port = port_from_text(in.get_var(v_port));
    const std::string user = shell::trim(in.get_var(v_user));
    const std::string password = in.get_var(v_pass);
    const bool use_tls = in.get_var(v_tls) == "1";
    if (host.empty()) {
      tk::prompts().warning("SMTP", "Ingresa el servidor SMTP.", top);
      return;
    }
    shell::SmtpOpenOptions options;
    options.ehlo_on_implicit_tls = false;  // on port 465 the test greets only to log in
    tk::BusyCursor busy(in, top);  // up to 20 s on a silent server
    auto opened = shell::open_smtp_connection(host, port, user, password, use_tls, kTestTimeout, options);
    if (!opened.ok()) {
      failure = opened.failure.text;
    } else {
      auto [ok, error] = opened.connection->quit();
      if (!ok) failure = error;
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty())
    tk::prompts().error("SMTP", "No se pudo conectar.\n\n" + failure, top);
  else
    tk::prompts().info("SMTP", "Conexión SMTP exitosa.\nServidor listo para enviar correos.", top);
}

void SMTPDialog::send_manual_email() {
  std::string failure, not_sent;
  try {
    ManualMail mail;
    const std::string host = shell::trim(in.get_var(v_host));
    const int port = port_from_text(in.get_var(v_port));
    const std::string user = shell::trim(in.get_var(v_user));
    const std::string password = in.get_var(v_pass);
    mail.from_name = shell::trim(in.get_var(v_from_name));
    mail.from_email = shell::trim(in.get_var(v_from_email));
    mail.to = shell::trim(in.get_var(v_to));
    mail.cc = shell::trim(in.get_var(v_cc));
    mail.bcc = shell::trim(in.get_var(v_bcc));
    mail.subject = shell::trim(in.get_var(v_subj));
    mail.body = shell::trim(body_contents());
    if (mail.to.empty()) {
      tk::prompts().warning("Correo", "Debe ingresar un destinatario.", top);
      return;
    }
    mail.signature_image = signature_image;
    mail.signature_size = in.get_var(signature_size);
    mail.attachments = attachments;

    const bool use_tls = in.get_var(v_tls) == "1";
    tk::BusyCursor busy(in, top);  // until the server has answered; released before the box
    auto opened = shell::open_smtp_connection(host, port, user, password, use_tls, kSendTimeout);
    if (!opened.ok()) {
      failure = opened.failure.text;
    } else {
      // The headers depend on whether the server takes UTF-8 addresses.
      mail.smtputf8 = opened.connection->supports_smtputf8();
      const ComposedMail message = build_manual_message(mail);
      for (const auto* left : {&message.to_left_out, &message.copies_left_out})
        for (const auto& piece : *left) not_sent += "\n• " + piece;
      if (message.envelope_to.empty()) {
        opened.connection->close();
        failure = "No se envió el correo: ninguna dirección de Para, CC o CCO se puede enviar." + not_sent;
      } else {
        auto sent = opened.connection->send_message(message.envelope_from, message.envelope_to, message.bytes);
        if (!sent.ok) {
          failure = sent.error + (not_sent.empty() ? std::string() : "\n\nAdemás no se pudo enviar a:" + not_sent);
          opened.connection->close();
        } else {
          // The server has the message: a failing QUIT must not make the user send it again.
          opened.connection->quit();
          for (const auto& refusal : sent.refused) not_sent += "\n• " + refusal;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    failure = "No hay memoria suficiente para enviar el correo.";
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty())
    tk::prompts().error(shell::tr("err_title"), failure, top);
  else
    tk::prompts().info("Correo", "Correo enviado correctamente." +
                                     (not_sent.empty() ? std::string() : "\n\nNo se envió a:" + not_sent), top);
}

}  // namespace mail
