#include "renamer/undo.h"

#include <sys/stat.h>

#include <exception>
#include <system_error>
#include <unordered_map>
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
  std::string old_key, new_key;  // the paths with their folders resolved
  bool recorded = false;  // no "error": the log says the run renamed it
  bool unconfirmed = false;  // still marked as not renamed yet
};
std::optional<Entry> read_entry(const nlohmann::ordered_json& e) {
  if (!e.is_object()) return std::nullopt;
  auto o = e.find("old");
  auto n = e.find("new");
  if (o == e.end() || n == e.end() || !o->is_string() || !n->is_string()) return std::nullopt;
  Entry out;
  out.old_path = o->get<std::string>();
  out.new_path = n->get<std::string>();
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

// Where a renamed entry goes back: its old name, or a free numbered variant
// of it when the old name is taken again. None when no name is free.
std::optional<fs::path> way_back(const Entry& e) {
  std::string error;
  return exists_at(e.old_path) ? platform::free_name(e.old_path, error) : std::optional(e.old_path);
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
  // Names are told apart by the file they name: the run records a done
  // rename with its folder resolved, a pending one with the plan's path,
  // which may reach the same folder through a link.
  std::unordered_map<std::string, fs::path> folders;
  auto key_of = [&](const fs::path& p) -> std::string {
    try {
      const fs::path abs = fs::absolute(p);
      if (!abs.has_filename()) return abs.native();
      auto it = folders.find(abs.parent_path().native());
      if (it == folders.end())
        it = folders.emplace(abs.parent_path().native(), fs::weakly_canonical(abs.parent_path())).first;
      return (it->second / abs.filename()).native();
    } catch (const std::exception&) {
      return p.native();
    }
  };
  // New names the log says the run took: never another pair's to move.
  std::unordered_set<std::string> recorded_new;
  for (const auto& item : data) {
    entries.push_back(read_entry(item));
    if (auto& e = entries.back()) {
      e->new_key = key_of(e->new_path);
      e->old_key = key_of(e->old_path);
      if (e->recorded) recorded_new.insert(e->new_key);
    }
  }
  // The pairs still marked not renamed that aim at each new name.
  std::unordered_map<std::string, std::vector<std::size_t>> pending_on;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i] && entries[i]->unconfirmed && !recorded_new.count(entries[i]->new_key))
      pending_on[entries[i]->new_key].push_back(i);
  // A log the run wrote names each old file once and records each new name
  // once; one edited by hand may not. Where two pairs that would move claim
  // one new name, or one old name, the disk cannot tell which file is whose:
  // none of them moves, and the box names them.
  std::unordered_map<std::string, std::vector<std::size_t>> recorded_on;
  std::unordered_map<std::string, int> claims_old;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (!e || !(e->recorded || e->unconfirmed)) continue;
    if (e->recorded) recorded_on[e->new_key].push_back(i);
    const bool would_move = e->recorded || (!recorded_new.count(e->new_key) && pending_on[e->new_key].size() == 1);
    if (would_move && movable_at(e->new_path)) ++claims_old[e->old_key];
  }
  std::unordered_set<std::string> named_shared;

  auto stays = [&](const Entry& e) {
    ++out.errors;
    out.left.push_back({e.new_path, {e.old_path}});
  };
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
      // the old name free is this run's rename. Nothing there: the pair was
      // never done (or its file went), nothing to undo.
      if (recorded_new.count(e->new_key) || !movable_at(e->new_path)) continue;
      const auto& aiming = pending_on[e->new_key];
      if (aiming.size() > 1) {
        // Two pairs aimed at this name and one may have failed on the
        // other's file: whose file it is cannot be told, so it stays.
        if (named_shared.insert(e->new_key).second) {
          ++out.errors;
          ListedFile f{e->new_path, {}};
          for (std::size_t j : aiming) f.before.push_back(entries[j]->old_path);
          out.left.push_back(std::move(f));
        }
        continue;
      }
      // The old name taken: the file there may be this one's or a newer
      // one; either way this one is not known to be back.
      if (exists_at(e->old_path)) {
        stays(*e);
        continue;
      }
    } else if (!e->recorded) {
      continue;  // a rename that failed
    } else if (const auto& on = recorded_on[e->new_key]; on.size() > 1 && movable_at(e->new_path)) {
      if (named_shared.insert(e->new_key).second) {
        ++out.errors;
        ListedFile f{e->new_path, {}};
        for (std::size_t j : on) f.before.push_back(entries[j]->old_path);
        out.left.push_back(std::move(f));
      }
      continue;
    } else if (!movable_at(e->new_path)) {
      // Nothing of the run's under the new name: counted; named only when
      // the old name is empty too (a file under it is taken as back).
      ++out.errors;
      if (!exists_at(e->old_path)) out.left.push_back({e->new_path, {e->old_path}});
      continue;
    }
    if (claims_old[e->old_key] > 1) {
      stays(*e);
      continue;
    }
    const auto target = way_back(*e);
    if (!target || platform::move_no_replace(e->new_path, *target)) {
      stays(*e);
      continue;
    }
    ++out.reverted;
    if (*target != e->old_path) out.came_back_as.emplace_back(e->old_path, *target);
  }
  out.read_ok = true;
  const Values values{{"ok", std::to_string(out.reverted)}, {"err", std::to_string(out.errors)}};
  out.status = {out.errors == 0 ? "success" : "warning", "status_undo_line", values};
  std::string text = shell::tr("undo_msg", values);
  const std::size_t list_from = text.size();
  // Every name of the box is shortened together, so all stay told apart.
  std::vector<std::string> names;
  for (const auto& f : out.left) {
    names.push_back(f.now.filename().string());
    for (const auto& b : f.before) names.push_back(b.filename().string());
  }
  for (const auto& [old, now] : out.came_back_as) {
    names.push_back(old.filename().string());
    names.push_back(now.filename().string());
  }
  const auto shown = shorten_apart(names);
  std::size_t k = 0;
  if (!out.left.empty()) text += "\n\nEstos archivos no volvieron a su nombre anterior:";
  for (const auto& f : out.left) {
    text += "\n" + shown[k++] + " (antes ";
    for (std::size_t j = 0; j < f.before.size(); ++j) text += (j ? " o " : "") + shown[k++];
    text += ")";
  }
  if (!out.came_back_as.empty())
    text += "\n\nEstos archivos volvieron con otro nombre porque el suyo estaba ocupado:";
  for (; k + 1 < shown.size(); k += 2) text += "\n" + shown[k] + " volvió como " + shown[k + 1];
  out.box = {BoxKind::info, "undo_title", text};
  if (text.size() > list_from) out.box.list_from = list_from, out.box.list_to = text.size();
  return out;
}

}  // namespace renamer
