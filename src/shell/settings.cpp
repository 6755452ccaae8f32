#include "shell/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <unicode/utf8.h>

#include "platform/files.h"
#include "platform/secret.h"
#include "shell/python_float.h"

namespace fs = std::filesystem;

namespace shell {

namespace {

constexpr const char* SETTINGS_FILE = "settings.json";

struct WriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A JSON string as Python writes it with ensure_ascii off: characters as
// themselves, quote, backslash and control characters escaped.
void put_string(const std::string& s, std::string& out) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t len = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c < 0) throw WriteError("La configuración contiene un texto que no es UTF-8 válido.");
  }
  out += '"';
  for (char ch : s) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(ch)));
          out += esc;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// The layout of Python's json.dumps(obj, indent=2, ensure_ascii=False).
void put_value(const Settings& j, std::string& out, int depth) {
  auto newline = [&](int d) {
    out += '\n';
    out.append(static_cast<size_t>(2 * d), ' ');
  };
  switch (j.type()) {
    case Settings::value_t::null: out += "null"; break;
    case Settings::value_t::boolean: out += j.get<bool>() ? "true" : "false"; break;
    case Settings::value_t::number_integer: out += std::to_string(j.get<std::int64_t>()); break;
    case Settings::value_t::number_unsigned: out += std::to_string(j.get<std::uint64_t>()); break;
    case Settings::value_t::number_float: {
      auto f = shell::python_float(j.get<double>());
      if (!f) throw WriteError("La configuración contiene un número no finito.");
      out += *f;
      break;
    }
    case Settings::value_t::string: put_string(j.get_ref<const std::string&>(), out); break;
    case Settings::value_t::array: {
      if (j.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& v : j) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        put_value(v, out, depth + 1);
      }
      newline(depth);
      out += ']';
      break;
    }
    case Settings::value_t::object: {
      if (j.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (const auto& [k, v] : j.items()) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        put_string(k, out);
        out += ": ";
        put_value(v, out, depth + 1);
      }
      newline(depth);
      out += '}';
      break;
    }
    default: throw WriteError("La configuración contiene un valor que no se puede escribir como JSON.");
  }
}

enum class Stored { missing, object, unreadable };

// What is at the store's path: nothing, an object (into out), or something
// that is not a readable JSON object (bad JSON, a byte-order mark, an array...).
Stored read_store(const fs::path& path, Settings& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return Stored::missing;
  std::ifstream f(path, std::ios::binary);
  if (!f) return Stored::unreadable;
  std::stringstream ss;
  ss << f.rdbuf();
  if (f.bad()) return Stored::unreadable;
  std::string text = ss.str();
  // Python's reader refuses the mark; nlohmann would skip it.
  if (text.starts_with("\xEF\xBB\xBF")) return Stored::unreadable;
  Settings parsed = Settings::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return Stored::unreadable;
  out = std::move(parsed);
  return Stored::object;
}

// The store holds the mail settings: private to the user, as before.
constexpr mode_t STORE_MODE = 0600;

}  // namespace

fs::path app_data_dir(const std::string& app_name) {
  const char* appdata = std::getenv("APPDATA");
  fs::path dir = (appdata && *appdata) ? fs::path(appdata) / app_name : home_dir() / ("." + app_name);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    throw std::runtime_error("No se pudo crear la carpeta de datos \"" + dir.string() + "\": " +
                             platform::system_cause(ec));
  return dir;
}

fs::path settings_path(const std::string& app_name) { return app_data_dir(app_name) / SETTINGS_FILE; }

Settings load_settings(const std::string& app_name) {
  fs::path path = settings_path(app_name);
  Settings data = Settings::object();
  try {
    read_store(path, data);
  } catch (const std::exception&) {
    data = Settings::object();
  }
  return data;
}

std::pair<bool, std::string> save_settings(const std::string& app_name, const Settings& data) {
  if (!data.is_object()) return {false, "La configuración debe ser un objeto JSON."};
  std::string text;
  try {
    put_value(data, text, 0);
  } catch (const std::exception& e) {
    return {false, std::string("No se pudo guardar la configuración:\n") + e.what()};
  }
  try {
    fs::path path = settings_path(app_name);
    // What the user had must not vanish unseen: a store that cannot be read
    // is kept beside it before the first save replaces it.
    Settings old;
    if (read_store(path, old) == Stored::unreadable) {
      std::string bytes, err;
      try {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::ios_base::failure("open");
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      } catch (const std::exception&) {
        err = "No se pudo leer el archivo \"" + path.string() + "\".";
      }
      // Another process may take the free name first: then the next one.
      for (int attempt = 0; err.empty() && attempt < 10; ++attempt) {
        fs::path copy =
            unique_path(path.parent_path() / (path.filename().string() + ".corrupt-" + local_timestamp()));
        bool taken = false;
        err = platform::write_new_file(copy, bytes, STORE_MODE, &taken);
        if (!taken) break;
        err.clear();
      }
      if (!err.empty())
        return {false, "No se pudo guardar una copia del archivo de configuración ilegible " + path.string() +
                           ":\n" + err};
    }
    if (std::string err = platform::write_file_atomically(path, text, STORE_MODE); !err.empty())
      return {false, "No se pudo guardar la configuración:\n" + err};
    return {true, ""};
  } catch (const std::exception& e) {
    return {false, std::string("No se pudo guardar la configuración:\n") + e.what()};
  }
}

std::pair<bool, std::string> try_protect_password(const std::string& plain) {
  if (plain.empty()) return {true, ""};
  try {
    auto [ok, text] = platform::protect_secret(plain, app_data_dir(APP_NAME));
    if (!ok) return {false, "No se pudo proteger la contraseña:\n" + text};
    return {true, text};
  } catch (const std::exception& e) {
    return {false, std::string("No se pudo proteger la contraseña:\n") + e.what()};
  }
}

std::string protect_password(const std::string& plain) {
  auto [ok, text] = try_protect_password(plain);
  if (!ok) throw std::runtime_error(text);
  return text;
}

std::string unprotect_password(const std::string& stored) {
  if (!is_protected_password(stored)) return stored;
  try {
    return platform::unprotect_secret(stored, app_data_dir(APP_NAME)).value_or("");
  } catch (const std::exception&) {
    return "";
  }
}

bool is_protected_password(const std::string& stored) { return platform::is_protected_secret(stored); }

std::string setting_text(const Settings& st, const char* key, const std::string& fallback) {
  if (!st.is_object()) return fallback;
  auto it = st.find(key);
  if (it == st.end() || it->is_null()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  return it->dump(-1, ' ', false, Settings::error_handler_t::replace);
}

bool value_truth(const Settings& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_null()) return false;
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();
}

long long whole_number(const Settings& v) {
  if (v.is_number_unsigned())
    return static_cast<long long>(std::min<unsigned long long>(v.get<unsigned long long>(), 1ULL << 40));
  return v.get<long long>();
}

bool setting_truth(const Settings& st, const char* key, bool fallback) {
  if (!st.is_object()) return fallback;
  auto it = st.find(key);
  return it == st.end() ? fallback : value_truth(*it);
}

}  // namespace shell
