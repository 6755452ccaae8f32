#include "renamer/undo.h"

#include <exception>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "renamer/rename_run.h"
#include "shell/tr.h"

namespace renamer {

namespace {

bool exists_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Moves one renamed file back. False when it is not at its new name or the
// move fails.
bool revert(const nlohmann::json& entry) {
  if (!entry.is_object()) return false;
  auto o = entry.find("old");
  auto n = entry.find("new");
  if (o == entry.end() || n == entry.end() || !o->is_string() || !n->is_string()) return false;
  const fs::path old_path = o->get<std::string>();
  const fs::path new_path = n->get<std::string>();
  std::error_code ec;
  if (!fs::exists(new_path, ec) || ec) return false;
  try {
    const fs::path target = exists_at(old_path) ? shell::unique_path(old_path) : old_path;
    return !rename_noreplace(new_path, target);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

UndoLogChoice choose_undo_log(const std::optional<fs::path>& last_log_file, const std::string& app_name) {
  UndoLogChoice out;
  try {
    std::optional<fs::path> log;
    if (last_log_file && exists_at(*last_log_file)) log = *last_log_file;
    if (!log) log = shell::latest_log_path(app_name);
    if (log && exists_at(*log)) {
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

  std::ifstream in(log, std::ios::binary);
  if (!in) return unreadable(std::error_code(errno, std::generic_category()).message() + ": '" + log.string() + "'");
  std::ostringstream buf;
  buf << in.rdbuf();
  nlohmann::json data;
  try {
    data = nlohmann::json::parse(buf.str());
  } catch (const nlohmann::json::exception& e) {
    return unreadable(e.what());
  }
  // The system only writes arrays of objects; anything else is not a log.
  if (!data.is_array()) return unreadable("El log no contiene una lista de renombramientos.");

  std::vector<const nlohmann::json*> entries;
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
