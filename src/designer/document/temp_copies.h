#pragma once
// Temporary copies of the files a project embeds (base PDF, workbook), in the
// per-user private folder. Each name carries the process that made it,
// "varlinde_<pid>_XXXXXX<suffix>", so that a later start knows which copies
// nobody uses any more.
#include <QByteArray>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>

namespace designer {

// (path, "") or ("", why not); nothing is left behind on failure.
std::pair<QString, QString> crear_copia_temporal(const QByteArray& datos, const std::string& sufijo);
void borrar_copia_temporal(const QString& ruta);

// Removes from dir the copies older than a day whose process is gone (or
// that name no process: made before names carried one). How many went.
int limpiar_copias_huerfanas(const std::filesystem::path& dir, std::filesystem::file_time_type ahora,
                             const std::function<bool(pid_t)>& proceso_vivo);
// The same for the private folder, now, with the system's process table.
void limpiar_copias_huerfanas();

}  // namespace designer
