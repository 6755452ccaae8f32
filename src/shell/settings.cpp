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
#include <stdexcept>
#include <vector>

#include "platform/files.h"
#include "platform/secret.h"
#include "shell/python_json.h"

namespace fs = std::filesystem;

namespace shell {

namespace {

constexpr const char* SETTINGS_FILE = "settings.json";

// Far beyond any store the program writes (a few KB); a bigger file is not
// read at all. What its values may cost is bounded apart: a file of tiny
// values would otherwise take twenty times its size at every start.
constexpr std::size_t MAX_STORE_BYTES = 16u << 20;
constexpr std::size_t MAX_STORE_COST = 64u << 20;

// Read and written as Python's json module does: 1e999 is an infinity, and
// an infinity is written back as Infinity, which reads again; a lone
// surrogate escape, which UTF-8 cannot hold, reads as U+FFFD.
constexpr JsonReadOptions STORE_READ{.max_cost = MAX_STORE_COST, .python_numbers = true, .python_texts = true};

enum class Stored { missing, object, unreadable, too_large, not_a_file };

// What is at the store's path: nothing, an object (into out), or something
// that is not a readable JSON object (bad JSON, a byte-order mark, an array,
// nesting too deep...).
Stored read_store(const fs::path& path, Settings& out) {
  shell::JsonRead r = read_json_file(path, MAX_STORE_BYTES, STORE_READ);
  if (r.status == JsonRead::Status::missing) return Stored::missing;
  if (r.status == JsonRead::Status::too_large || r.status == JsonRead::Status::too_costly) return Stored::too_large;
  if (r.status == JsonRead::Status::not_a_file) return Stored::not_a_file;
  if (!r.ok() || !r.value.is_object()) return Stored::unreadable;
  out = std::move(r.value);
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
    text = python_json_dumps(
        data, {.indent = 2, .ensure_ascii = false, .line_end = "\n", .allow_nan = true, .subject = "La configuración"});
  } catch (const std::exception& e) {
    return {false, std::string("No se pudo guardar la configuración:\n") + e.what()};
  }
  try {
    fs::path path = settings_path(app_name);
    // What the user had must not vanish unseen: a store that cannot be read
    // is kept beside it before the first save replaces it.
    Settings old;
    const Stored state = read_store(path, old);
    if (state == Stored::unreadable || state == Stored::too_large) {
      std::string bytes, err;
      if (state == Stored::unreadable) {
        std::string cause;
        if (auto read = platform::read_regular_file(path, cause, MAX_STORE_BYTES))
          bytes = std::move(*read);
        else
          err = "No se pudo leer el archivo \"" + path.string() + "\".";
      }
      // Another process may take the free name first: then the next one.
      for (int attempt = 0; err.empty() && attempt < 10; ++attempt) {
        fs::path copy =
            unique_path(path.parent_path() / (path.filename().string() + ".corrupt-" + local_timestamp()));
        bool taken = false;
        if (state == Stored::too_large) {
          // Too big to copy through memory: the file itself goes aside.
          const std::error_code ec = platform::move_no_replace(path, copy);
          taken = ec == std::errc::file_exists;
          if (ec) err = platform::move_failure(path, copy, ec);
        } else {
          err = platform::write_new_file(copy, bytes, STORE_MODE, &taken);
        }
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

std::string stored_password_notice(const std::string& stored) {
  if (!is_protected_password(stored)) return "";
  const std::string again = " Escríbela de nuevo en la configuración de correo y pulsa «Guardar».";
  try {
    const fs::path dir = app_data_dir(APP_NAME);
    const platform::OpenedSecret opened = platform::open_secret(stored, dir);
    switch (opened.why) {
      case platform::OpenFailure::none:
      case platform::OpenFailure::not_protected: return "";
      case platform::OpenFailure::key_replaced:
        return "La clave de protección de contraseñas estaba dañada" +
               (opened.set_aside.empty() ? std::string()
                                         : ": se guardó aparte como \"" + opened.set_aside.string() + "\"") +
               " y se creó una nueva. La contraseña SMTP guardada ya no se puede leer." + again;
      case platform::OpenFailure::key_unreadable:
        return "La contraseña SMTP guardada no se puede leer: no se pudo leer la clave de protección \"" +
               (dir / platform::SECRET_KEY_FILE).string() + "\"." + again;
      case platform::OpenFailure::no_key:
      case platform::OpenFailure::other_key: break;
    }
  } catch (const std::exception&) {
  }
  return "La contraseña SMTP guardada no se puede leer: se guardó con una clave de protección que ya no está." +
         again;
}

bool is_protected_password(const std::string& stored) { return platform::is_protected_secret(stored); }

std::string setting_text(const Settings& st, const char* key, const std::string& fallback) {
  if (!st.is_object()) return fallback;
  auto it = st.find(key);
  if (it == st.end() || it->is_null()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_float() && !std::isfinite(it->get<double>())) {
    const double d = it->get<double>();
    return std::isnan(d) ? "nan" : d > 0 ? "inf" : "-inf";  // Python's str()
  }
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
  constexpr long long bound = 1LL << 40;
  if (v.is_number_unsigned())
    return static_cast<long long>(std::min<unsigned long long>(v.get<unsigned long long>(), bound));
  if (v.is_number_float()) {
    // 1e308 must not wrap to a negative number: out of range stays out of range.
    const double d = std::trunc(v.get<double>());
    if (std::isnan(d)) return 0;
    return static_cast<long long>(std::clamp(d, -static_cast<double>(bound), static_cast<double>(bound)));
  }
  return v.get<long long>();
}

bool setting_truth(const Settings& st, const char* key, bool fallback) {
  if (!st.is_object()) return fallback;
  auto it = st.find(key);
  return it == st.end() ? fallback : value_truth(*it);
}

}  // namespace shell
