#include "renamer/undo.h"

#include <sys/stat.h>

#include <exception>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "renamer/rename_run.h"
#include "shell/python_json.h"
#include "shell/tr.h"

namespace renamer {

namespace {

// Presence of the entry itself: a link counts as there, whatever it points to.
bool exists_at(const fs::path& p) {
  std::error_code ec;
  return platform::entry_exists(p, ec) || ec;
}

// Moves one renamed entry back. False when it is not at its new name or the
// move fails.
bool revert(const nlohmann::ordered_json& entry) {
  if (!entry.is_object()) return false;
  auto o = entry.find("old");
  auto n = entry.find("new");
  if (o == entry.end() || n == entry.end() || !o->is_string() || !n->is_string()) return false;
  const fs::path old_path = o->get<std::string>();
  const fs::path new_path = n->get<std::string>();
  // The run renames files and links only: a folder found under the new name
  // was not put there by it.
  struct stat st {};
  if (new_path.native().find('\0') != std::string::npos || ::lstat(new_path.c_str(), &st) != 0 ||
      !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
    return false;
  std::string error;
  const auto target = exists_at(old_path) ? platform::free_name(old_path, error) : std::optional<fs::path>(old_path);
  if (!target) return false;
  return !platform::move_no_replace(new_path, *target);
}

}  // namespace

UndoLogChoice choose_undo_log(const std::optional<fs::path>& last_log_file, const std::string& app_name) {
  UndoLogChoice out;
  try {
    std::optional<fs::path> log;
    auto log_there = [](const fs::path& p) {
      std::error_code ec;
      return fs::exists(p, ec);
    };
    if (last_log_file && log_there(*last_log_file)) log = *last_log_file;
    if (!log) log = shell::latest_log_path(app_name);
    if (log && log_there(*log)) {
      out.found = true;
      out.log = *log;
      return out;
    }
    out.box = {BoxKind::error, "no_log_title",
               shell::tr("no_log_msg", {{"path", shell::logs_dir(app_name).string()}})};
    out.status = StatusUpdate{"warning", "no_log_title", {}};
  } catch (const std::exception& e) {
    // The rename-log folder cannot be made or read.
    out.box = {BoxKind::error, "err_title", e.what()};
    out.status = StatusUpdate{"danger", "err_title", {}};
  }
  return out;
}

Box undo_confirmation(const fs::path& log) {
  return {BoxKind::yesno, "undo_title", shell::tr("undo_q", {{"log", log.string()}})};
}

UndoRun run_undo(const fs::path& log) {
  UndoRun out;
  auto unreadable = [&](const std::string& why) {
    out.box = {BoxKind::error, "err_title", shell::tr("read_log_fail", {{"e", why}})};
    out.status = {"danger", "err_title", {}};
    return out;
  };

  // A log is never that big; a bigger file is refused before it is read.
  constexpr std::size_t max_log_bytes = 512u << 20;
  shell::JsonRead read = shell::read_json_file(log, max_log_bytes, true);
  if (read.status == shell::JsonRead::Status::missing || read.status == shell::JsonRead::Status::unreadable)
    return unreadable("No se pudo abrir \"" + log.string() + "\": " + platform::system_cause(read.error));
  if (!read.ok()) return unreadable(shell::json_read_failure(read));
  const nlohmann::ordered_json& data = read.value;
  // The system only writes arrays of objects; anything else is not a log.
  if (!data.is_array()) return unreadable("El log no contiene una lista de renombramientos.");

  std::vector<const nlohmann::ordered_json*> entries;
  for (const auto& e : data)
    if (!(e.is_object() && e.contains("error"))) entries.push_back(&e);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (revert(**it))
      ++out.reverted;
    else
      ++out.errors;
  }
  out.read_ok = true;
  const Values values{{"ok", std::to_string(out.reverted)}, {"err", std::to_string(out.errors)}};
  out.status = {out.errors == 0 ? "success" : "warning", "status_undo_line", values};
  out.box = {BoxKind::info, "undo_title", shell::tr("undo_msg", values)};
  return out;
}

}  // namespace renamer
