/*
 * Builds a complete plain-text message as one string and reads the mail settings into an
 * SmtpAccount. A message is put together in order: the caller's headers, the fixed headers with
 * the current date and a fresh Message-ID, a blank line, then the body in base64. The account
 * reader goes through the settings once and tells apart a port that is missing, blank or unusable.
 * A bad port is recorded in port_error instead of thrown, so the caller decides what to do with
 * it.
 */
#include "shell/plain_mail.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <stdexcept>

#include "shell/text.h"

namespace shell {

namespace {

std::string base64(const std::string& bytes) {
  // sodium_init returns 1 when the library is already set up, so repeated calls are fine and just
  // a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium no pudo iniciarse");
  // The length libsodium asks for includes a closing NUL: three bytes need 5 characters here and
  // leave 4 after the resize, and an empty input needs 1 and leaves none.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

std::string plain_text_message(const std::vector<PlainHeader>& headers, const std::string& body,
                               const std::string& sender, bool utf8) {
  std::string m;
  for (const auto& h : headers)
    m += h.unstructured ? text_header(h.name, h.text, utf8) : mailbox_header(h.name, h.boxes, utf8);
  m += "Date: " + mail_date(std::chrono::system_clock::now()) + "\r\n";
  m += "Message-ID: " + new_message_id(sender) + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=\"utf-8\"\r\n";
  m += "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string b = base64(body);
  // MIME allows at most 76 characters on a base64 line, which is 57 bytes of body. A body of 58
  // bytes encodes to 80 characters and goes out as lines of 76 and 4; an empty body writes no
  // line.
  for (size_t i = 0; i < b.size(); i += 76) m += b.substr(i, 76) + "\r\n";
  return m;
}

std::string mail_date(std::chrono::system_clock::time_point t) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // tm_gmtoff is in seconds east of UTC. The sign is split off so that the division and the
  // remainder work on a positive number: -12600 gives off = -210 and a = 210, written "-0330".
  const long off = tm.tm_gmtoff / 60;
  const long a = off < 0 ? -off : off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday % 7], tm.tm_mday,
                months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, off < 0 ? '-' : '+',
                a / 60, a % 60);
  return buf;
}

std::string message_id_at(std::string_view ascii_domain) {
  std::string domain(ascii_domain);
  bool ok = !domain.empty();
  // One character outside letters, digits, "-" and "." rejects the whole domain, so a ">" or a
  // line break can never reach the header.
  for (char c : domain)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
  if (!ok) domain = "localhost";
  // The random source is shared by all callers, and the standard does not promise that it can be
  // called from several threads at once; hence the lock.
  static std::mutex m;
  static std::random_device rd;
  std::string id;
  {
    std::lock_guard<std::mutex> l(m);
    for (int i = 0; i < 4; ++i) {
      char buf[9];
      // The zero padding keeps the id at 32 hex digits, four draws of eight, whatever the values
      // drawn.
      std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(rd()));
      id += buf;
    }
  }
  return "<" + id + "@" + domain + ">";
}

SmtpAccount read_smtp_account(const Settings& st_in, PasswordForm password) {
  static const Settings empty = Settings::object();
  // Settings that are not an object are read as an empty one, so the defaults apply in one place.
  // Both sides are lvalues, so nothing is copied.
  const Settings& st = st_in.is_object() ? st_in : empty;
  SmtpAccount a;
  a.host = trim(setting_text(st, "smtp_host"));
  a.user = trim(setting_text(st, "smtp_user"));
  // The password is the one text not trimmed, since blanks at its ends may belong to it.
  const std::string pass = setting_text(st, "smtp_pass");
  a.password = password == PasswordForm::stored ? unprotect_password(pass) : pass;
  a.from_name = trim(setting_text(st, "from_name", "KOLVENTRA"));
  a.from_email = trim(setting_text(st, "from_email"));
  a.use_tls = use_tls_setting(st);
  auto it = st.find("smtp_port");
  auto out_of_range = [&](const std::string& shown) {
    a.port_error = "El puerto SMTP guardado (" + shown + ") está fuera del rango válido (0 a 65535).";
  };
  // Just a missing key falls back to 465. A null or blank value leaves the port empty, with its
  // own flag and an error text.
  if (it == st.end()) {
    a.port = 465;
    a.port_missing = true;
  } else if (it->is_null()) {
    a.port_blank = true;
    a.port_error = "El puerto SMTP guardado no es un número entero.";
  } else if (it->is_number_integer() || it->is_number_unsigned()) {
    const long long v = whole_number(*it);
    if (v >= 0 && v <= 65535) a.port = static_cast<int>(v);
    else out_of_range(it->dump());
  } else if (it->is_number_float()) {
    const double d = it->get<double>();
    // A float counts when its value is whole: 587.0 gives 587, 587.5 is no whole number, and
    // 70000.0 is reported as out of range. The test for finite comes first because an infinity
    // equals its own floor.
    if (std::isfinite(d) && d == std::floor(d) && d >= 0 && d <= 65535)
      a.port = static_cast<int>(d);
    else if (std::isfinite(d) && d == std::floor(d))
      out_of_range(it->dump());
    else
      a.port_error = "El puerto SMTP guardado no es un número entero.";
  } else if (it->is_string()) {
    const std::string s = trim(it->get<std::string>());
    a.port_blank = s.empty();
    const bool digits = !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    // The length is tested before std::stoi, which would throw on a long run of digits; five
    // digits reach 99999 at most. Signs and inner blanks fail the digit test above, so "+587" is
    // not accepted.
    if (digits && s.size() <= 5 && std::stoi(s) <= 65535)
      a.port = std::stoi(s);
    else if (digits)
      out_of_range(s);
    else
      a.port_error = "El puerto SMTP guardado no es un número entero: \"" + s + "\".";
  } else {
    a.port_error = "El puerto SMTP guardado no es un número entero.";
  }
  return a;
}

}  // namespace shell

namespace shell {

// Settings that are not an object give the same answer as an object without the key: TLS on.
bool use_tls_setting(const Settings& st) {
  // A stored null keeps TLS on, the safe reading of a value no form writes.
  if (!st.is_object()) return true;
  auto tls = st.find("use_tls");
  return tls == st.end() || tls->is_null() || value_truth(*tls);
}

}  // namespace shell
