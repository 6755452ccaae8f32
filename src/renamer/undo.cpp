#include "renamer/undo.h"

#include <sys/stat.h>

#include <exception>
#include <system_error>
#include <unordered_set>
#include <vector>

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

// What one entry of the log names; none when it is not an object with the
// two texts.
struct Entry {
  fs::path old_path, new_path;
  bool recorded = false;  // no "error": the log says the run renamed it
  bool unconfirmed = false;  // still marked as not renamed yet
};
std::optional<Entry> read_entry(const nlohmann::ordered_json& e) {
  if (!e.is_object()) return std::nullopt;
  auto o = e.find("old");
  auto n = e.find("new");
  if (o == e.end() || n == e.end() || !o->is_string() || !n->is_string()) return std::nullopt;
  Entry out{o->get<std::string>(), n->get<std::string>()};
  auto err = e.find("error");
  out.recorded = err == e.end();
  out.unconfirmed = !out.recorded && err->is_string() && err->get<std::string>() == NOT_RENAMED_YET;
  return out;
}

// The run renames files and links only: a folder (or nothing) found under the
// new name was not put there by it.
bool movable_at(const fs::path& p) {
  struct stat st {};
  return p.native().find('\0') == std::string::npos && ::lstat(p.c_str(), &st) == 0 &&
         (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
}

// Moves a renamed entry back to its old name, or to a free numbered variant
// of it when the old name is taken again. False when the move fails.
bool move_back(const Entry& e) {
  std::string error;
  const auto target = exists_at(e.old_path) ? platform::free_name(e.old_path, error) : std::optional(e.old_path);
  return target && !platform::move_no_replace(e.new_path, *target);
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

  // A run of 100,000 files writes some 20 MB, whose values cost about 75 MB
  // to hold (the whole undo of it peaks near 280 MB). Beyond twice that a log
  // is refused before it is read, or as soon as its values would cost more
  // (the undo then stays under 650 MB); it stays on disk either way.
  constexpr std::size_t max_log_bytes = 128u << 20;
  constexpr std::size_t max_log_cost = 192u << 20;
  shell::JsonRead read =
      shell::read_json_file(log, max_log_bytes, {.allow_bom = true, .max_cost = max_log_cost});
  if (read.status == shell::JsonRead::Status::missing || read.status == shell::JsonRead::Status::unreadable)
    return unreadable("No se pudo abrir \"" + log.string() + "\": " + read.cause);
  if (!read.ok()) return unreadable(shell::json_read_failure(read));
  const nlohmann::ordered_json& data = read.value;
  // The system only writes arrays of objects; anything else is not a log.
  if (!data.is_array()) return unreadable("El log no contiene una lista de renombramientos.");

  std::vector<std::optional<Entry>> entries;
  entries.reserve(data.size());
  // New names the log says the run took: never another pair's to move.
  std::unordered_set<std::string> recorded_new;
  for (const auto& item : data) {
    entries.push_back(read_entry(item));
    if (entries.back() && entries.back()->recorded) recorded_new.insert(entries.back()->new_path.native());
  }
  // The newest rename goes back first.
  for (std::size_t index = entries.size(); index-- > 0;) {
    const auto& e = entries[index];
    if (!e) {
      // Not a pair of paths: counted, with no name to list; a failed one is
      // left alone like any failed rename.
      if (!(data[index].is_object() && data[index].contains("error"))) ++out.errors;
      continue;
    }
    if (e->unconfirmed) {
      // A run stopped before its log caught up. The plan picked a free new
      // name and the run never replaces, so a file under the new name with
      // the old name free is this run's rename.
      if (recorded_new.count(e->new_path.native()) || exists_at(e->old_path) || !movable_at(e->new_path)) continue;
    } else if (!e->recorded) {
      continue;  // a rename that failed
    }
    if (movable_at(e->new_path) && move_back(*e)) {
      ++out.reverted;
    } else {
      ++out.errors;
      out.left.push_back({e->new_path, e->old_path});
    }
  }
  out.read_ok = true;
  const Values values{{"ok", std::to_string(out.reverted)}, {"err", std::to_string(out.errors)}};
  out.status = {out.errors == 0 ? "success" : "warning", "status_undo_line", values};
  std::string text = shell::tr("undo_msg", values);
  if (!out.left.empty())
    text += "\n\nEstos archivos no volvieron a su nombre anterior:" + listed_files(out.left);
  out.box = {BoxKind::info, "undo_title", text};
  return out;
}

}  // namespace renamer
