/*
 * Writes embedded data to temporary files and later sweeps out those left behind. The two halves
 * meet only in the file name: creation puts the prefix, the process id and an underscore in front,
 * and the sweep parses exactly that, so both must change together. The sweep proper receives the
 * folder, the current time and the process check as arguments; the overload without arguments
 * supplies the real ones.
 */
#include "designer/document/temp_copies.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/files.h"

namespace designer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefijo = "varlinde_";

// Signal 0 delivers nothing and only tests for existence. EPERM means that the process exists but
// belongs to another user, so it counts as alive.
bool vivo_en_el_sistema(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::pair<QString, QString> crear_copia_temporal(const QByteArray& datos, const std::string& sufijo) {
  std::string err;
  const fs::path dir = platform::private_temp_dir(err);
  if (!err.empty()) return {{}, QString::fromStdString(err)};
  const std::string prefijo = std::string(kPrefijo) + std::to_string(::getpid()) + "_";
  const fs::path p = platform::create_temp_file(dir, prefijo, sufijo, err);
  if (!err.empty()) return {{}, QString::fromStdString(err)};
  err = platform::write_file_atomically(p, std::string_view(datos.constData(), static_cast<size_t>(datos.size())),
                                        0600);
  // The file was already created under its final name, so a failed write has to remove it here.
  if (!err.empty()) {
    std::error_code ec;
    fs::remove(p, ec);
    return {{}, QString::fromStdString(err)};
  }
  return {QString::fromStdString(p.string()), {}};
}

void borrar_copia_temporal(const QString& ruta) {
  std::error_code ec;
  fs::remove(fs::path(ruta.toStdString()), ec);
}

int limpiar_copias_huerfanas(const fs::path& dir, fs::file_time_type ahora,
                             const std::function<bool(pid_t)>& proceso_vivo) {
  int borradas = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), fin; !ec && it != fin; it.increment(ec)) {
    const std::string nombre = it->path().filename().string();
    if (nombre.rfind(kPrefijo, 0) != 0) continue;
    std::error_code e2;
    // is_regular_file follows links, hence the separate test that leaves symbolic links alone.
    if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
    const auto cuando = it->last_write_time(e2);
    if (e2 || ahora - cuando < std::chrono::hours(24)) continue;
    // "varlinde_<pid>_...": a copy of a process still running stays.
    const std::string_view resto = std::string_view(nombre).substr(kPrefijo.size());
    long long pid = 0;
    const auto [fin_num, error] = std::from_chars(resto.data(), resto.data() + resto.size(), pid);
    // "varlinde_4711_ab" yields 4711; "varlinde_ab" and "varlinde_4711" yield no process and are
    // judged by age alone. The id must be positive because kill treats 0 and negative numbers as
    // process groups.
    const bool con_pid = error == std::errc() && fin_num != resto.data() && fin_num < resto.data() + resto.size() &&
                         *fin_num == '_' && pid > 0;
    if (con_pid && proceso_vivo(static_cast<pid_t>(pid))) continue;
    if (fs::remove(it->path(), e2)) ++borradas;
  }
  return borradas;
}

void limpiar_copias_huerfanas() {
  std::string err;
  const fs::path dir = platform::private_temp_dir(err);
  if (!err.empty()) return;
  limpiar_copias_huerfanas(dir, fs::file_time_type::clock::now(), vivo_en_el_sistema);
}

}  // namespace designer
