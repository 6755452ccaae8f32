#include "shell/plain_mail.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>

#include "shell/text.h"

namespace shell {

namespace {

bool is_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string base64(const std::string& bytes) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium no pudo iniciarse");
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A header value never carries a line break: it could start a header of its own.
std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

// RFC 2047 encoded words of at most 75 characters, split between whole UTF-8 characters.
std::string encode_words(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t end = i, take = 0;
    while (end < s.size()) {
      size_t len = 1;
      unsigned char c = static_cast<unsigned char>(s[end]);
      if (c >= 0xF0) len = 4;
      else if (c >= 0xE0) len = 3;
      else if (c >= 0xC0) len = 2;
      if (take + len > 45) break;  // 45 bytes give 60 base64 characters
      take += len;
      end += len;
    }
    if (end == i) end = std::min(s.size(), i + 1);
    if (!out.empty()) out += "\r\n ";
    out += "=?utf-8?b?" + base64(s.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

std::string header_value(const std::string& v) {
  std::string s = one_line(v);
  return is_ascii(s) ? s : encode_words(s);
}

std::string rfc5322_date() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S %z", &tm);
  // %a and %b follow the C locale, which the program never changes.
  return buf;
}

}  // namespace

std::string format_address(const std::string& name, const std::string& address) {
  const std::string addr = one_line(address);
  const std::string n = one_line(name);
  if (n.empty()) return addr;
  std::string shown;
  if (!is_ascii(n)) {
    shown = encode_words(n);
  } else if (n.find_first_of("()<>@,;:\\\".[]") != std::string::npos) {
    shown = "\"";
    for (char c : n) {
      if (c == '"' || c == '\\') shown += '\\';
      shown += c;
    }
    shown += "\"";
  } else {
    shown = n;
  }
  return shown + " <" + addr + ">";
}

std::string plain_text_message(const std::vector<std::pair<std::string, std::string>>& headers,
                               const std::string& body) {
  std::string m;
  for (const auto& [name, value] : headers) m += name + ": " + header_value(value) + "\r\n";
  m += "Date: " + rfc5322_date() + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=\"utf-8\"\r\n";
  m += "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string b = base64(body);
  for (size_t i = 0; i < b.size(); i += 76) m += b.substr(i, 76) + "\r\n";
  return m;
}

SmtpAccount read_smtp_account(const Settings& st_in) {
  static const Settings empty = Settings::object();
  const Settings& st = st_in.is_object() ? st_in : empty;
  SmtpAccount a;
  a.host = trim(setting_text(st, "smtp_host"));
  a.user = trim(setting_text(st, "smtp_user"));
  a.password = unprotect_password(setting_text(st, "smtp_pass"));
  a.from_name = trim(setting_text(st, "from_name", "KOLVENTRA"));
  a.from_email = trim(setting_text(st, "from_email"));
  a.use_tls = setting_truth(st, "use_tls", true);
  auto it = st.find("smtp_port");
  auto out_of_range = [&](const std::string& shown) {
    a.port_error = "El puerto SMTP guardado (" + shown + ") está fuera del rango válido (0 a 65535).";
  };
  if (it == st.end()) {
    a.port = 465;
  } else if (it->is_number_integer() || it->is_number_unsigned()) {
    const long long v = whole_number(*it);
    if (v >= 0 && v <= 65535) a.port = static_cast<int>(v);
    else out_of_range(it->dump());
  } else if (it->is_number_float()) {
    const double d = it->get<double>();
    if (std::isfinite(d) && d == std::floor(d) && d >= 0 && d <= 65535)
      a.port = static_cast<int>(d);
    else if (std::isfinite(d) && d == std::floor(d))
      out_of_range(it->dump());
    else
      a.port_error = "El puerto SMTP guardado no es un número entero.";
  } else if (it->is_string()) {
    const std::string s = trim(it->get<std::string>());
    const bool digits = !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    if (digits && s.size() <= 5 && std::stoi(s) <= 65535)
      a.port = std::stoi(s);
    else if (digits)
      out_of_range(one_line(s));
    else
      a.port_error = "El puerto SMTP guardado no es un número entero: \"" + one_line(s) + "\".";
  } else {
    a.port_error = "El puerto SMTP guardado no es un número entero.";
  }
  return a;
}

}  // namespace shell
