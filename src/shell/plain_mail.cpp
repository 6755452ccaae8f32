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

// The longest word written as it is: one that fits a folded line. Longer
// ones are encoded, so they can be folded.
constexpr size_t kMaxPlainWord = 77;

// RFC 2047 encoded words (42 bytes give 56 base64 characters, 68 in all),
// split between whole UTF-8 characters, after a blank where there is one
// (some readers show a blank between encoded words of a name), and parted
// by blanks.
std::string encode_words(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t end = i, take = 0, after_blank = i;
    while (end < s.size()) {
      size_t len = 1;
      unsigned char c = static_cast<unsigned char>(s[end]);
      if (c >= 0xF0) len = 4;
      else if (c >= 0xE0) len = 3;
      else if (c >= 0xC0) len = 2;
      if (take + len > 42) break;
      take += len;
      end += len;
      if (c == ' ') after_blank = end;
    }
    if (end < s.size() && after_blank > i) end = after_blank;
    if (end == i) end = std::min(s.size(), i + 1);
    if (!out.empty()) out += ' ';
    out += "=?utf-8?b?" + base64(s.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

bool has_long_word(const std::string& s) {
  size_t run = 0;
  for (char c : s) {
    run = (c == ' ' || c == '\t') ? 0 : run + 1;
    if (run > kMaxPlainWord) return true;
  }
  return false;
}

// "Name: value" folded before blanks at 78 columns; unfolding gives the
// value back as it was.
std::string header_line(const std::string& name, const std::string& value) {
  std::string out = name + ":";
  size_t line = out.size();
  size_t i = 0;
  bool first = true;
  while (i < value.size() || first) {
    size_t w = i;
    while (w < value.size() && value[w] == ' ') ++w;
    size_t e = w;
    while (e < value.size() && value[e] != ' ') ++e;
    const std::string ws = (first ? std::string(" ") : std::string()) + value.substr(i, w - i);
    const std::string word = value.substr(w, e - w);
    if (!first && line + ws.size() + word.size() > 78) {
      out += "\r\n";
      line = 0;
    }
    out += ws + word;
    line += ws.size() + word.size();
    first = false;
    i = e;
  }
  return out + "\r\n";
}

}  // namespace

std::string format_address(const std::string& name, const std::string& address) {
  const std::string addr = one_line(address);
  const std::string n = one_line(name);
  if (n.empty()) return addr;
  std::string shown;
  if (!is_ascii(n) || has_long_word(n)) {
    // Word by word: the words that need it are encoded, each run of them
    // as one phrase, the others stay as typed.
    auto plain = [](const std::string& w) {
      return is_ascii(w) && w.size() <= kMaxPlainWord && w.find_first_of("()<>@,;:\\\".[]=?") == std::string::npos;
    };
    std::vector<std::string> words;
    for (size_t i = 0; i <= n.size();) {
      const size_t e = std::min(n.find(' ', i), n.size());
      words.push_back(n.substr(i, e - i));
      i = e + 1;
    }
    for (size_t i = 0; i < words.size();) {
      if (plain(words[i])) {
        shown += (shown.empty() ? "" : " ") + words[i++];
        continue;
      }
      std::string run = words[i++];
      while (i < words.size() && !plain(words[i])) run += " " + words[i++];
      shown += (shown.empty() ? "" : " ") + encode_words(run);
    }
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
                               const std::string& body, const std::string& sender) {
  std::string m;
  for (const auto& [name, value] : headers) {
    std::string v = one_line(value);
    // Only the subject is free text; the other values are addresses as given.
    if (name == "Subject" && (!is_ascii(v) || has_long_word(v))) v = encode_words(v);
    m += header_line(name, v);
  }
  m += "Date: " + mail_date(std::chrono::system_clock::now()) + "\r\n";
  const size_t at = sender.rfind('@');
  m += "Message-ID: " + message_id_at(at == std::string::npos ? std::string() : sender.substr(at + 1)) + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=\"utf-8\"\r\n";
  m += "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string b = base64(body);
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
  for (char c : domain)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
  if (!ok) domain = "localhost";
  static std::mutex m;
  static std::random_device rd;
  std::string id;
  {
    std::lock_guard<std::mutex> l(m);
    for (int i = 0; i < 4; ++i) {
      char buf[9];
      std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(rd()));
      id += buf;
    }
  }
  return "<" + id + "@" + domain + ">";
}

SmtpAccount read_smtp_account(const Settings& st_in, PasswordForm password) {
  static const Settings empty = Settings::object();
  const Settings& st = st_in.is_object() ? st_in : empty;
  SmtpAccount a;
  a.host = trim(setting_text(st, "smtp_host"));
  a.user = trim(setting_text(st, "smtp_user"));
  const std::string pass = setting_text(st, "smtp_pass");
  a.password = password == PasswordForm::stored ? unprotect_password(pass) : pass;
  a.from_name = trim(setting_text(st, "from_name", "KOLVENTRA"));
  a.from_email = trim(setting_text(st, "from_email"));
  // A stored null keeps TLS on, the safe reading of a value no form writes.
  auto tls = st.find("use_tls");
  a.use_tls = tls == st.end() || tls->is_null() || value_truth(*tls);
  auto it = st.find("smtp_port");
  auto out_of_range = [&](const std::string& shown) {
    a.port_error = "El puerto SMTP guardado (" + shown + ") está fuera del rango válido (0 a 65535).";
  };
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
