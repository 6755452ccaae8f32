/*
 * Builds the support form and the about box as Tk windows, and turns a filled form into one mail
 * sent over SMTP. A click on the send button cuts the message to the limit, reads the raw fields
 * and passes them to send_support_ticket, whose SupportOutcome says which box to show and whether
 * the form may close. The form's contents live in Tk variables and the text widget, not in the C++
 * object, so the callbacks need only names and an interpreter that outlives the windows.
 */
#include "shell/support_dialog.h"

#include "shell/mail_headers.h"
#include "shell/plain_mail.h"
#include "shell/settings.h"
#include "shell/smtp_connection.h"
#include "shell/window_fit.h"
#include "tk/busy.h"
#include "tk/prompts.h"
#include "tk/tk.h"

#ifndef VARLINDE_SUPPORT_EMAIL
#define VARLINDE_SUPPORT_EMAIL ""
#endif

namespace shell {

namespace {

constexpr double kMailTimeout = 30;

// Judged from the first byte alone: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. ASCII and stray
// continuation bytes give 1, so a loop stepping by this value moves forward on malformed text too.
size_t utf8_length(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// The braces keep the two-word family name one element of the list Tk reads as a font: "{Segoe UI}
// 15 bold".
std::string font(int size, bool bold = false) {
  std::string f = "{Segoe UI} " + std::to_string(size);
  return bold ? f + " bold" : f;
}

}  // namespace

// Steps over whole sequences so that valid text is not cut inside a character: with max 2, "año"
// keeps 3 bytes, one for a and two for ñ.
std::string first_chars(const std::string& text, size_t max) {
  size_t i = 0, n = 0;
  while (i < text.size() && n < max) {
    i += utf8_length(static_cast<unsigned char>(text[i]));
    ++n;
  }
  // A sequence broken off at the end of text can push i past the size.
  return text.substr(0, std::min(i, text.size()));
}

std::string support_ticket_body(const std::string& name, const std::string& phone, const std::string& email,
                                const std::string& message) {
  return "\n        Nuevo mensaje de soporte Varlinde\n\n        Nombre:\n        " + name +
         "\n\n        Teléfono:\n        " + phone + "\n\n        Email:\n        " + email +
         "\n\n        Mensaje:\n        " + message + "\n        ";
}

std::string default_support_address() { return trim(VARLINDE_SUPPORT_EMAIL); }

std::string support_address(const std::string& app_name) {
  Settings st = load_settings(app_name);
  // A key that is present but not a string gives an empty result, not the default;
  // send_support_ticket then reports a missing address.
  if (!st.is_object() || !st.contains("support_email")) return default_support_address();
  const auto& v = st["support_email"];
  return v.is_string() ? trim(v.get<std::string>()) : std::string();
}

// The message, the account and the addresses are checked before the connection is opened, so a bad
// setting is reported without waiting for the server. Only the last return has sent true.
SupportOutcome send_support_ticket(const std::string& name, const std::string& phone, const std::string& email,
                                   const std::string& message_raw, const std::string& app_name) {
  using Box = SupportOutcome::Box;
  // Cut first, trim second: leading blanks count towards the limit, and a message of blanks only
  // is refused as empty.
  const std::string message = trim(first_chars(message_raw, SUPPORT_MAX_CHARS));
  if (message.empty()) return {Box::warning, "Soporte", "Escribe un mensaje.", false};
  const std::string failed = "No se pudo enviar el mensaje.\n\n";
  // The Tk callback that calls this has no handler of its own, so exceptions become an error box
  // here.
  try {
    const SmtpAccount a = read_smtp_account(load_settings(app_name));
    if (!a.port) return {Box::error, "SMTP", failed + a.port_error, false};
    if (a.host.empty()) return {Box::warning, "SMTP", "Configura primero el correo SMTP.", false};
    const std::string to = support_address(app_name);
    if (to.empty())
      return {Box::error, "SMTP",
              failed + "No hay una dirección de soporte configurada (clave \"support_email\" de la configuración).",
              false};
    const std::optional<std::string> sender = read_sender(a.from_email);
    if (!sender)
      return {Box::error, "SMTP",
              failed + "La dirección del remitente «" + a.from_email + "» no es una dirección de correo válida.",
              false};
    // The support address is read like every recipients text.
    const AddressReading support = read_address_list(to);
    // One unreadable piece refuses the whole text, so a ticket does not go to only some of the
    // configured mailboxes.
    if (support.mailboxes.empty() || !support.unread.empty())
      return {Box::error, "SMTP",
              failed + "La dirección de soporte configurada («" + to + "») no es una dirección de correo válida.",
              false};
    auto opened = open_smtp_connection(a.host, *a.port, a.user, a.password, a.use_tls, kMailTimeout);
    if (!opened.ok()) return {Box::error, "SMTP", failed + opened.failure.text, false};
    // Becomes true only when the server supports SMTPUTF8 and the sender or at least one support
    // mailbox needs it.
    bool utf8 = false;
    if (opened.connection->supports_smtputf8()) {
      utf8 = needs_smtputf8(*sender);
      for (const auto& b : support.mailboxes) utf8 = utf8 || needs_smtputf8(b.address);
    }
    const std::string ticket = plain_text_message(
        {PlainHeader::subject("Nuevo ticket de soporte Varlinde"),
         PlainHeader::mailboxes("From", {{"", *sender}}), PlainHeader::mailboxes("To", support.mailboxes)},
        support_ticket_body(trim(name), trim(phone), trim(email), message), *sender, utf8);
    std::vector<std::string> recipients;
    for (const auto& b : support.mailboxes) recipients.push_back(ascii_domain_address(b.address));
    auto sent = opened.connection->send_message(ascii_domain_address(*sender), recipients, ticket);
    if (!sent.ok) return {Box::error, "SMTP", failed + sent.error, false};  // dropped without QUIT
    // The server took the ticket: a failed QUIT must not make the user send it twice.
    opened.connection->quit();
  } catch (const std::exception& e) {
    return {Box::error, "SMTP", failed + e.what(), false};
  }
  return {Box::info, "Soporte", "Mensaje enviado correctamente.", true};
}

SupportDialog::SupportDialog(tk::Interp& in_, const std::string& master, const std::string& app_name_)
    : in(&in_), app_name(app_name_) {
  tk::Interp& I = in_;
  top = tk::child_path(master, "support");
  I.call({"toplevel", top});
  I.call({"wm", "title", top, "Soporte Varlinde"});
  const bool compact = is_compact_screen(I, top);
  if (compact)
    _fit_tk_window(I, top, 520, 650, 500, 600, 40, 72);
  else
    _fit_tk_window(I, top, 560, 720, 520, 650, 40, 72);
  I.call({"wm", "resizable", top, "0", "0"});
  // Tk refuses a grab while the window is not viewable, so this goes through try_call, unlike the
  // calls that build the form.
  I.try_call({"wm", "transient", top, master});
  I.try_call({"grab", "set", top});

  const std::string f = top + ".f";
  I.call({"ttk::frame", f, "-padding", compact ? "14" : "18"});
  I.call({"pack", f, "-fill", "both", "-expand", "1"});
  I.call({"ttk::label", f + ".title", "-text", "Soporte técnico", "-font", font(15, true)});
  I.call({"pack", f + ".title", "-anchor", "w", "-pady", "0 14"});
  name_var = I.new_var("", "sup_name");
  phone_var = I.new_var("", "sup_phone");
  email_var = I.new_var("", "sup_email");
  // The table points at the members, so the variables need their names before it is read. The
  // counter i keeps widget paths distinct, from .l0 and .e0 to .l2 and .e2.
  const std::pair<const char*, const std::string*> fields[] = {
      {"Nombre", &name_var}, {"Teléfono", &phone_var}, {"Email", &email_var}};
  int i = 0;
  for (const auto& [label, var] : fields) {
    const std::string l = f + ".l" + std::to_string(i), e = f + ".e" + std::to_string(i);
    I.call({"ttk::label", l, "-text", label});
    I.call({"pack", l, "-anchor", "w"});
    I.call({"ttk::entry", e, "-textvariable", *var, "-width", "46"});
    I.call({"pack", e, "-anchor", "w", "-pady", "2 10"});
    ++i;
  }
  I.call({"ttk::label", f + ".lm", "-text", "Mensaje"});
  I.call({"pack", f + ".lm", "-anchor", "w"});
  support_text = f + ".message";
  I.call({"text", support_text, "-height", compact ? "6" : "8", "-width", compact ? "42" : "46", "-font", font(10),
          "-background", "#ffffff", "-foreground", "#111111", "-insertbackground", "#111111", "-relief", "solid",
          "-borderwidth", "2", "-highlightthickness", "2", "-highlightbackground", "#d0d7de", "-highlightcolor",
          "#0096c7", "-padx", "8", "-pady", "6"});
  I.call({"pack", support_text, "-anchor", "w", "-pady", "4 14"});

  I.call({"ttk::style", "configure", "Support.TButton", "-font", font(9, true), "-background", "#5C8A73",
          "-foreground", "white", "-borderwidth", "0", "-padding", "10 6"});
  I.call({"ttk::style", "map", "Support.TButton", "-background", I.make_list({"active", "#6C9B84"})});
  const std::string row = f + ".buttons";
  I.call({"ttk::frame", row});
  I.call({"pack", row, "-fill", "x", "-pady", "8 0"});
  // The callbacks hold this copy, so they keep working after the SupportDialog object is gone. It
  // must be taken after top, the three variables and support_text are set, because later
  // assignments do not reach it.
  const SupportDialog self = *this;
  send_button = row + ".send";
  I.call({"ttk::button", send_button, "-text", "Enviar soporte", "-style", "Support.TButton", "-width", "22",
          "-command", I.create_command([self] { self._send_support_message(); })});
  I.call({"pack", send_button, "-side", "left"});
  const std::string t = top;
  I.call({"ttk::button", row + ".close", "-text", "Cerrar", "-style", tk::bootstyle("TButton", "secondary-outline"),
          "-width", "18", "-command", I.create_command([&in_, t] {
            in_.try_call({"grab", "release", t});
            in_.try_call({"destroy", t});
          })});
  I.call({"pack", row + ".close", "-side", "right"});
  // On release the typed character is already in the widget and can be counted.
  I.bind(support_text, "<KeyRelease>", [self](const tk::Args&) {
    self._limit_support_chars();
    return std::string();
  });
}

void SupportDialog::_limit_support_chars() const {
  // "end-1c" leaves out the newline a Tk text widget keeps at its end, which would count as a
  // character.
  const std::string text = in->call({support_text, "get", "1.0", "end-1c"});
  const std::string keep = first_chars(text, SUPPORT_MAX_CHARS);
  // keep is a prefix of text, so equal byte sizes mean nothing was cut.
  if (keep.size() == text.size()) return;
  // Tcl counts a character beyond U+FFFF as two.
  size_t tcl_chars = 0;
  // With one emoji among the 213 kept characters the index is 214; using 213 would delete one
  // position too early.
  for (size_t i = 0; i < keep.size(); i += utf8_length(static_cast<unsigned char>(keep[i])))
    tcl_chars += utf8_length(static_cast<unsigned char>(keep[i])) == 4 ? 2 : 1;
  in->call({support_text, "delete", "1.0 + " + std::to_string(tcl_chars) + " chars", "end"});
}

void SupportDialog::_send_support_message() const {
  // A paste with the mouse releases no key: the limit is applied here too.
  _limit_support_chars();
  // The lambda's scope ends the life of busy before a box opens. The sending runs inside this
  // call, so the window does not respond until it returns.
  const SupportOutcome r = [&] {
    tk::BusyCursor busy(*in, top);  // up to the server's time-out; released before the box
    return send_support_ticket(in->get_var(name_var), in->get_var(phone_var), in->get_var(email_var),
                               in->call({support_text, "get", "1.0", "end-1c"}), app_name);
  }();
  auto& p = tk::prompts();
  switch (r.box) {
    case SupportOutcome::Box::info: p.info(r.title, r.text, top); break;
    case SupportOutcome::Box::warning: p.warning(r.title, r.text, top); break;
    case SupportOutcome::Box::error: p.error(r.title, r.text, top); break;
  }
  // After a failure the form stays with its text for another try, and takes the grab again if the
  // window still exists once the box is closed.
  if (r.sent) {
    in->try_call({"grab", "release", top});
    in->try_call({"destroy", top});
  } else if (in->widget_exists(top)) {
    in->try_call({"grab", "set", top});
  }
}

// The close handler captures the path by value, so the AboutDialog object may go while its window
// is open; the interpreter, captured by reference, may not.
AboutDialog::AboutDialog(tk::Interp& in, const std::string& master) {
  top = tk::child_path(master, "about");
  in.call({"toplevel", top});
  in.call({"wm", "title", top, "Acerca de Varlinde"});
  in.call({"wm", "geometry", top, "560x430"});
  in.call({"wm", "resizable", top, "0", "0"});
  in.try_call({"wm", "transient", top, master});
  in.try_call({"grab", "set", top});
  const std::string f = top + ".f";
  in.call({"ttk::frame", f, "-padding", "24"});
  in.call({"pack", f, "-fill", "both", "-expand", "1"});
  const std::string header = f + ".header";
  in.call({"ttk::frame", header});
  in.call({"pack", header, "-fill", "x", "-pady", "0 18"});
  in.call({"ttk::label", header + ".name", "-text", "Varlinde Versión 1.0.0", "-font", font(20, true), "-foreground",
           "#0B78A5"});
  in.call({"pack", header + ".name", "-anchor", "w"});
  in.call({"ttk::label", header + ".tagline", "-text", "Sistema Inteligente de Gestión Documental.", "-font",
           font(11)});
  in.call({"pack", header + ".tagline", "-anchor", "w", "-pady", "4 0"});
  in.call({"ttk::separator", f + ".sep", "-orient", "horizontal"});
  in.call({"pack", f + ".sep", "-fill", "x", "-pady", "0 18"});
  const std::string t = top;
  in.call({"ttk::button", f + ".close", "-text", "Cerrar", "-style", tk::bootstyle("TButton", "primary"), "-width",
           "12", "-command", in.create_command([&in, t] {
             in.try_call({"grab", "release", t});
             in.try_call({"destroy", t});
           })});
  in.call({"pack", f + ".close", "-anchor", "e", "-pady", "28 0"});
}

}  // namespace shell
