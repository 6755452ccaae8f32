/*
 * Speaks the client side of SMTP over a Channel, which does the writing and the reading of
 * replies, while Impl pairs each command with its reply and keeps the session's state.
 * open_smtp_connection fills an Impl step by step and wraps it in a SmtpConnection only once the
 * last step has succeeded; an exception on the way becomes the failure description. Later calls
 * share Impl's broken flag: after a failed exchange send_message refuses to start and quit merely
 * closes. The server's capabilities are those of the latest EHLO, so decisions based on them have
 * to follow it.
 */
#include "shell/smtp_connection.h"

#include <openssl/evp.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <stdexcept>

#include "shell/smtp_channel.h"
#include "shell/smtp_connect.h"

namespace shell {

using namespace smtp_internal;

namespace {

// A sentence's closing full stop, unless the text already ends with one.
std::string stop(std::string s) {
  if (s.empty() || s.back() != '.') s += '.';
  return s;
}

std::string base64(std::string_view data) {
  // Four characters for each started group of three bytes, plus one for the terminating zero that
  // EVP_EncodeBlock writes; the resize below drops it. Four bytes of input reserve 4 * 2 + 1 = 9
  // and leave 8.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string upper_ascii(std::string s) {
  // Plain arithmetic on a to z keeps the result independent of the locale and leaves non-ASCII
  // bytes alone.
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// An address we can put between angle brackets without changing the command.
bool safe_address(const std::string& a) {
  // CR and LF fall under the control characters: either could end the command line early.
  // Non-ASCII bytes pass, since send_message checks them separately against SMTPUTF8, and so does
  // an empty address, the null sender.
  return std::none_of(a.begin(), a.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || c == '<' || c == '>';
  });
}

bool ascii_text(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The message's header lines, up to the first empty line.
std::string_view header_block(std::string_view msg) {
  // The CRLF form is searched through the whole message before the bare LF form is tried. With
  // neither, all of the text counts as headers.
  for (std::string_view sep : {"\r\n\r\n", "\n\n"})
    if (size_t end = msg.find(sep); end != std::string_view::npos) return msg.substr(0, end);
  return msg;
}

// Line ends made CRLF, lines starting with "." doubled, the closing dot line.
std::string data_block(std::string_view msg) {
  std::string out;
  out.reserve(msg.size() + msg.size() / 40 + 8);
  // Starts true so that a dot opening the message is doubled too. "a\n.b" comes out as
  // "a\r\n..b\r\n.\r\n".
  bool line_start = true;
  for (size_t i = 0; i < msg.size(); ++i) {
    char c = msg[i];
    if (c == '\r') {
      // In a CRLF pair the CR is dropped and the LF branch writes both characters; a CR on its own
      // counts as a line end.
      if (i + 1 < msg.size() && msg[i + 1] == '\n') continue;
      out += "\r\n";
      line_start = true;
      continue;
    }
    if (c == '\n') {
      out += "\r\n";
      line_start = true;
      continue;
    }
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = false;
  }
  // The closing dot must stand on a line of its own, so an unfinished last line is ended first. An
  // empty message yields just the dot line.
  if (!out.empty() && !line_start) out += "\r\n";
  out += ".\r\n";
  return out;
}

}  // namespace

// The state behind SmtpConnection. ch becomes null on close, and broken, once set, is never
// cleared, so a session that failed cannot be revived. ext keeps the server's own spelling;
// lookups upper-case it.
struct SmtpConnection::Impl {
  std::unique_ptr<Channel> ch;
  std::string host;
  std::string greeting;
  std::vector<std::string> ext;
  bool logged_in = false;
  bool broken = false;

  // Sends one line and waits for its reply. Judging the code is left to the caller, and exceptions
  // from the channel pass through.
  Reply command(const std::string& line) {
    ch->write_all(line + "\r\n");
    return ch->read_reply();
  }

  void ehlo() {
    Reply r = command("EHLO " + ehlo_name(ch->fd()));
    if (r.code != 250) throw Failure("El servidor rechazó el saludo EHLO: " + stop(r.text()));
    // The first line of the reply is the server's greeting, not a keyword. Replacing the whole
    // list also discards what was announced before a TLS upgrade.
    ext.assign(r.lines.begin() + (r.lines.empty() ? 0 : 1), r.lines.end());
  }

  // The keyword must be given in upper case and has to match as a whole word: "AUTH PLAIN" and
  // "AUTH=PLAIN" both match AUTH, "AUTHX" does not.
  bool has_ext(const std::string& keyword) const {
    for (const auto& l : ext) {
      std::string u = upper_ascii(l);
      if (u == keyword || u.rfind(keyword + " ", 0) == 0 || u.rfind(keyword + "=", 0) == 0) return true;
    }
    return false;
  }

  // Merges the mechanisms of all AUTH lines into one set, so a server announcing both the "AUTH "
  // and the "AUTH=" form yields no duplicates. "AUTH=LOGIN PLAIN" gives LOGIN and PLAIN.
  std::set<std::string> auth_mechanisms() const {
    std::set<std::string> out;
    for (const auto& l : ext) {
      std::string u = upper_ascii(l);
      if (u.rfind("AUTH", 0) != 0 || u.size() < 5 || (u[4] != ' ' && u[4] != '=')) continue;
      std::istringstream words(u.substr(5));
      std::string w;
      while (words >> w) out.insert(w);
    }
    return out;
  }

  // Prefers PLAIN, falls back to LOGIN, and throws unless the exchange ends in 235, so logged_in
  // is set only after the server has agreed.
  void login(const std::string& user, const std::string& password) {
    if (!has_ext("AUTH"))
      throw Failure("El servidor no ofrece inicio de sesión (AUTH), y se indicaron usuario y contraseña.");
    const auto mechs = auth_mechanisms();
    // PLAIN wants an empty authorization identity, a zero byte, the user, a zero byte and the
    // password. The zero bytes are built by length because a "\0" literal would be read as an
    // empty string.
    const std::string plain_token = base64(std::string(1, '\0') + user + std::string(1, '\0') + password);
    const std::string user_token = base64(user), pass_token = base64(password);
    // The server's reply, with anything of the credentials it might echo
    // blotted out; a further challenge is not shown at all.
    const auto refused = [&](const Reply& r) {
      if (r.code == 334) return Failure("El servidor pidió más datos de inicio de sesión de los esperados (334).");
      std::string text = r.text();
      for (const std::string& secret : {plain_token, pass_token, password}) {
        if (secret.empty()) continue;
        // The search resumes after the three asterisks just written; otherwise a password such as
        // "*" would match its own replacement forever.
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
          text.replace(at, secret.size(), "***");
      }
      return Failure("El servidor rechazó el inicio de sesión: " + stop(text));
    };
    if (mechs.count("PLAIN")) {
      Reply r = command("AUTH PLAIN " + plain_token);
      // A server that does not take the token on the command line answers 334, and gets it again
      // on a line of its own.
      if (r.code == 334) r = command(plain_token);
      if (r.code != 235) throw refused(r);
    } else if (mechs.count("LOGIN")) {
      // The prompts are not always the literal "Username:" and "Password:";
      // the first challenge takes the user, the second the password.
      Reply r = command("AUTH LOGIN");
      if (r.code != 334) throw refused(r);
      r = command(user_token);
      if (r.code != 334) throw refused(r);
      r = command(pass_token);
      if (r.code != 235) throw refused(r);
    } else {
      std::string offered;
      for (const auto& m : mechs) offered += (offered.empty() ? "" : ", ") + m;
      throw Failure("El servidor no ofrece un método de inicio de sesión compatible (PLAIN o LOGIN); ofrece: " +
                    (offered.empty() ? std::string("ninguno") : offered) + ".");
    }
    logged_in = true;
  }

  // Clears a half-done transaction after a refusal. The reply's code is not examined; an I/O
  // failure only marks the session broken, so the refusal already recorded remains the reported
  // error.
  void reset_quietly() {
    try {
      command("RSET");
    } catch (const IoFailure&) {
      broken = true;
    }
  }
};

SmtpConnection::SmtpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
SmtpConnection::~SmtpConnection() = default;

const std::string& SmtpConnection::greeting() const { return impl_->greeting; }
const std::vector<std::string>& SmtpConnection::extensions() const { return impl_->ext; }
bool SmtpConnection::tls_active() const { return impl_->ch && impl_->ch->tls(); }
bool SmtpConnection::logged_in() const { return impl_->logged_in; }
bool SmtpConnection::usable() const { return impl_->ch && !impl_->broken; }
bool SmtpConnection::supports_smtputf8() const { return impl_->has_ext("SMTPUTF8"); }

// Reports failures in the result instead of throwing. A refusal leaves the session open for the
// next message, whereas an exception marks it broken. The accepted list can be filled even when ok
// is false, for instance when the content is refused, so callers must look at ok first.
SmtpSendResult SmtpConnection::send_message(const std::string& from, const std::vector<std::string>& recipients,
                                            std::string_view message) {
  SmtpSendResult res;
  if (!usable()) {
    res.error = "La conexión con el servidor SMTP ya no está disponible.";
    return res;
  }
  Impl& s = *impl_;
  try {
    if (!safe_address(from)) {
      res.error = "La dirección del remitente no es válida: " + clean_server_text(from) + ".";
      return res;
    }
    const bool utf8 = supports_smtputf8();
    // Only addresses and headers count; non-ASCII text in the body does not ask for SMTPUTF8.
    bool wants_utf8 = !ascii_text(from) || !ascii_text(header_block(message));
    for (const auto& to : recipients) wants_utf8 = wants_utf8 || !ascii_text(to);
    if (!ascii_text(from) && !utf8) {
      res.error = "La dirección del remitente <" + clean_server_text(from) +
                  "> tiene caracteres fuera de ASCII y el servidor no admite direcciones internacionales "
                  "(SMTPUTF8); no se envió el mensaje.";
      return res;
    }
    // The parameter is added only when it is both offered and needed, so an all-ASCII message goes
    // out without it.
    Reply r = s.command("MAIL FROM:<" + from + ">" + (utf8 && wants_utf8 ? " SMTPUTF8" : ""));
    if (r.code != 250) {
      res.error = "El servidor rechazó el remitente <" + from + ">: " + stop(r.text());
      s.reset_quietly();
      return res;
    }
    size_t accepted = 0;
    for (const auto& to : recipients) {
      if (!safe_address(to)) {
        res.refused.push_back("<" + clean_server_text(to) + ">: dirección no válida");
        continue;
      }
      if (!utf8 && !ascii_text(to)) {
        res.refused.push_back("<" + clean_server_text(to) +
                              ">: tiene caracteres fuera de ASCII y el servidor no admite direcciones "
                              "internacionales (SMTPUTF8)");
        continue;
      }
      r = s.command("RCPT TO:<" + to + ">");
      // 251 means the user is not local but the server will forward the message, which counts as
      // accepted.
      if (r.code == 250 || r.code == 251) {
        ++accepted;
        res.accepted.push_back(to);
      } else
        res.refused.push_back("<" + to + ">: " + r.text());
    }
    // An empty recipient list ends here as well. MAIL FROM has already been accepted by then,
    // hence the reset.
    if (accepted == 0) {
      std::string all;
      for (const auto& x : res.refused) all += (all.empty() ? "" : "; ") + x;
      res.error = recipients.empty() ? std::string("El mensaje no tiene destinatarios.")
                                     : "El servidor rechazó todos los destinatarios: " + stop(all);
      s.reset_quietly();
      return res;
    }
    r = s.command("DATA");
    if (r.code != 354) {
      res.error = "El servidor no aceptó el envío del mensaje (DATA): " + stop(r.text());
      s.reset_quietly();
      return res;
    }
    // Written straight to the channel because data_block already ends with the dot line; command
    // would add another line end after it.
    s.ch->write_all(data_block(message));
    r = s.ch->read_reply();
    // No RSET here: the final reply to DATA ends the transaction, even when it is a refusal.
    if (r.code != 250) {
      res.error = "El servidor rechazó el mensaje: " + stop(r.text());
      return res;
    }
    res.ok = true;
    return res;
  } catch (const IoFailure& e) {
    // After a failure in mid-exchange it is unknown how much the server received, so the session
    // cannot carry on.
    s.broken = true;
    res.error = e.what();
  } catch (const std::exception& e) {
    s.broken = true;
    res.error = e.what();
  }
  res.ok = false;
  return res;
}

// Only a failed exchange gives false; the code of the server's reply to QUIT is not checked.
std::pair<bool, std::string> SmtpConnection::quit() {
  if (!impl_->ch) return {false, "La conexión con el servidor SMTP ya estaba cerrada."};
  std::pair<bool, std::string> out{true, ""};
  if (impl_->broken) {
    out = {false, "La conexión con el servidor SMTP ya no está disponible."};
  } else {
    try {
      impl_->command("QUIT");
    } catch (const std::exception& e) {
      out = {false, e.what()};
    }
  }
  close();
  return out;
}

// Can be called repeatedly: once the channel is gone, only the flag is set again.
void SmtpConnection::close() {
  if (impl_->ch) impl_->ch->close();
  impl_->ch.reset();
  impl_->broken = true;
}

SmtpOpenResult open_smtp_connection(const std::string& host, int port, const std::string& user,
                                    const std::string& password, bool use_tls, double timeout_seconds,
                                    const SmtpOpenOptions& options) {
  SmtpOpenResult out;
  try {
    if (host.empty()) throw Failure("No se indicó el servidor SMTP.");
    std::string h = host;
    int p = port;
    if (p == 0) {
      // No port configured: "name:port" gives it, else the standard port.
      if (std::count(h.begin(), h.end(), ':') == 1) {
        // "mail.example.org:587" becomes that name and port 587. An IPv6 address has several
        // colons, so it stays whole and gets port 25.
        size_t colon = h.find(':');
        std::string part = h.substr(colon + 1);
        size_t a = part.find_first_not_of(" \t"), b = part.find_last_not_of(" \t");
        part = a == std::string::npos ? std::string() : part.substr(a, b - a + 1);
        // Five digits at most keep stoi within int; a value such as 99999 passes here and is
        // turned down by the range check below.
        if (part.empty() || part.size() > 5 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
          throw Failure("El puerto indicado en «" + host + "» no es numérico.");
        h = h.substr(0, colon);
        p = std::stoi(part);
        if (h.empty()) throw Failure("No se indicó el servidor SMTP.");
      } else {
        p = 25;
      }
    }
    if (p < 1 || p > 65535) throw Failure("El puerto SMTP " + std::to_string(p) + " no es válido.");
    // Written as a negation so that NaN is replaced too, along with zero and negative values.
    if (!(timeout_seconds > 0)) timeout_seconds = 0.001;
    // Tests the configured port, not p, so "name:465" with port 0 still starts as a plain
    // connection.
    const bool implicit_tls = port == 465;
    const std::string peer = h + ":" + std::to_string(p);

    auto impl = std::make_unique<SmtpConnection::Impl>();
    impl->host = h;
    int fd = connect_any(h, p, timeout_seconds, peer);
    impl->ch = std::make_unique<Channel>(fd, timeout_seconds, peer);
    // With implicit TLS the server sends its greeting only inside the encrypted stream, so the
    // handshake must come before the first read.
    if (implicit_tls) impl->ch->start_tls(h);

    Reply g = impl->ch->read_reply();
    for (const auto& l : g.lines)
      impl->greeting += (impl->greeting.empty() ? "" : "\n") + std::to_string(g.code) + " " + l;
    if (g.code != 220) throw Failure("El servidor rechazó la conexión: " + stop(g.text()));

    const bool login = !user.empty() && !password.empty();
    if (!implicit_tls || options.ehlo_on_implicit_tls || login) impl->ehlo();
    // With use_tls the upgrade comes before the login, and a server that lacks or refuses STARTTLS
    // ends the attempt before any credentials are sent.
    if (!implicit_tls && use_tls) {
      if (!impl->has_ext("STARTTLS"))
        throw Failure("El servidor " + peer + " no ofrece STARTTLS y la configuración pide usar TLS.");
      Reply r = impl->command("STARTTLS");
      if (r.code != 220) throw Failure("El servidor rechazó STARTTLS: " + stop(r.text()));
      impl->ch->start_tls(h);
      impl->ehlo();
    }
    if (login) impl->login(user, password);
    // make_unique cannot reach the private constructor; this function can, being a friend.
    out.connection.reset(new SmtpConnection(std::move(impl)));
  } catch (const Failure& f) {
    out.failure = {f.what(), f.unresolved};
  } catch (const std::exception& e) {
    out.failure = {std::string("No se pudo abrir la conexión SMTP: ") + e.what(), false};
  }
  return out;
}

}  // namespace shell
