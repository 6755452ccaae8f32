#include "renamer/rename_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "shell/tr.h"

namespace renamer {

namespace {

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// What is at the picked path now, links not followed: a file or a link is
// renamed, anything else (a folder swapped in, nothing) is refused.
std::optional<std::string> refuse_entry(const fs::path& p) {
  struct stat st {};
  if (p.native().find('\0') != std::string::npos)
    return "No se pudo renombrar " + quoted(p) + ": " + platform::system_cause(EINVAL);
  if (::lstat(p.c_str(), &st) != 0)
    return "No se pudo renombrar " + quoted(p) + ": " + platform::system_cause(errno);
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return "No se renombró " + quoted(p) + ": ya no es un archivo.";
  return std::nullopt;
}

}  // namespace

fs::path entry_path(const fs::path& p) {
  const fs::path abs = fs::absolute(p);
  if (!abs.has_filename()) return fs::weakly_canonical(abs);
  return fs::weakly_canonical(abs.parent_path()) / abs.filename();
}

namespace {

constexpr const char* NOT_UTF8 = "Un nombre de archivo no es texto UTF-8 válido.";

// One object as it stands inside the log's array (two blanks in, members at
// four); none when a text is not UTF-8.
std::optional<std::string> render_entry(const RenameLogEntry& e) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["old"] = e.old_path;
  o["new"] = e.new_path;
  if (e.error) o["error"] = *e.error;
  std::string flat;
  try {
    flat = o.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  // Strings never hold a raw line break (JSON escapes it), so every one here
  // starts a line.
  std::string out = "  ";
  for (char c : flat) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

std::string join_entries(const std::vector<std::string>& objects) {
  if (objects.empty()) return "[]";
  std::size_t size = 4;
  for (const auto& o : objects) size += o.size() + 2;
  std::string out;
  out.reserve(size);
  out += "[\n";
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (i > 0) out += ",\n";
    out += objects[i];
  }
  out += "\n]";
  return out;
}

}  // namespace

std::pair<bool, std::string> render_rename_log(const std::vector<RenameLogEntry>& log) {
  std::vector<std::string> objects;
  objects.reserve(log.size());
  for (const auto& e : log) {
    auto o = render_entry(e);
    if (!o) return {false, NOT_UTF8};
    objects.push_back(std::move(*o));
  }
  return {true, join_entries(objects)};
}

std::string shorten_middle(std::string_view text, std::size_t max) {
  // Byte offsets where each character starts; stray bytes count as one each.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 || i == 0) starts.push_back(i);
  if (starts.size() <= max) return std::string(text);
  if (max == 0) return {};
  // Names differ mostly in their start; the end keeps the type.
  const std::size_t head = (max - 1) * 2 / 3, tail = max - 1 - head;
  const std::size_t tail_from = tail == 0 ? text.size() : starts[starts.size() - tail];
  return std::string(text.substr(0, starts[head])) + "…" + std::string(text.substr(tail_from));
}

std::string listed_files(const std::vector<std::pair<fs::path, fs::path>>& new_old) {
  std::string text;
  for (std::size_t i = 0; i < new_old.size() && i < LISTED_FILES; ++i)
    text += "\n" + shorten_middle(new_old[i].first.filename().string(), LISTED_NAME_CHARS) + " (antes " +
            shorten_middle(new_old[i].second.filename().string(), LISTED_NAME_CHARS) + ")";
  if (new_old.size() > LISTED_FILES) text += "\ny " + std::to_string(new_old.size() - LISTED_FILES) + " más.";
  return text;
}

std::vector<RenamePair> select_pairs(const std::vector<RenamePlanEntry>& plan) {
  std::vector<RenamePair> pairs;
  for (std::size_t i = 0; i < plan.size(); ++i)
    if (plan[i].state == "ready" && plan[i].new_path) pairs.push_back({plan[i].old_path, *plan[i].new_path, i});
  return pairs;
}

Box nothing_ready_box() { return {BoxKind::warning, "warn_title", shell::tr("preview_need")}; }

Box rename_confirmation(std::size_t n) {
  return {BoxKind::yesno, "confirm_title", shell::tr("rename_q", {{"n", std::to_string(n)}})};
}

RenameRun run_renames(const std::vector<RenamePair>& pairs, const std::string& app_name, std::size_t log_batch) {
  RenameRun run;
  if (log_batch == 0) log_batch = 1;
  auto refuse = [&](const std::string& why) {
    run.error_box = {BoxKind::error, "err_title",
                     "No se pudo guardar el log para deshacer, así que no se renombró ningún archivo.\n" + why};
    return run;
  };

  // Every pair enters the log first, marked as not renamed, with the plan's
  // paths; each becomes a done rename only once it is done.
  // The objects are kept rendered: a rewrite renders only what changed.
  std::vector<std::string> objects;
  for (const auto& p : pairs) {
    run.log.push_back({p.old_path.string(), p.new_path.string(), std::string(NOT_RENAMED_YET)});
    run.renamed.push_back(false);
    auto o = render_entry(run.log.back());
    if (!o) return refuse(NOT_UTF8);
    objects.push_back(std::move(*o));
  }
  const std::string bytes = join_entries(objects);

  fs::path base;
  try {
    base = shell::new_log_path(app_name);
  } catch (const std::exception& e) {
    return refuse(e.what());
  }
  // Two runs in one second get the same name: the second takes a free one.
  for (int attempt = 0;; ++attempt) {
    fs::path candidate;
    try {
      candidate = shell::unique_path(base);
    } catch (const std::exception& e) {
      return refuse(e.what());
    }
    bool taken = false;
    std::string err = platform::write_new_file(candidate, bytes, platform::NEW_FILE_MODE, &taken);
    if (err.empty()) {
      run.log_path = candidate;
      break;
    }
    if (!taken || attempt >= 100) return refuse(err);
  }
  run.started = true;

  // The log on disk: which pairs it records as renamed.
  std::vector<bool> on_disk(pairs.size(), false);
  std::vector<fs::path> touched;  // folders with renames the log does not hold yet
  std::string write_error;
  std::vector<std::size_t> changed;  // objects to render again
  auto rewrite = [&]() {
    // The renames must be on disk before the log says they happened.
    for (const auto& dir : touched) platform::sync_folder(dir);
    std::string err;
    for (std::size_t i : changed) {
      auto o = render_entry(run.log[i]);
      if (!o) {
        err = NOT_UTF8;
        break;
      }
      objects[i] = std::move(*o);
    }
    if (err.empty()) err = platform::write_file_atomically(run.log_path, join_entries(objects));
    changed.clear();
    if (!err.empty()) return write_error = err, false;
    on_disk = run.renamed;
    touched.clear();
    return true;
  };

  std::unordered_set<std::string> arrived;  // new paths of this run's renames
  // The files of a run share a folder or two: each is resolved once.
  std::unordered_map<std::string, fs::path> folders;
  auto resolved_entry = [&](const fs::path& p) {
    const fs::path abs = fs::absolute(p);
    if (!abs.has_filename()) return entry_path(abs);
    auto it = folders.find(abs.parent_path().native());
    if (it == folders.end())
      it = folders.emplace(abs.parent_path().native(), fs::weakly_canonical(abs.parent_path())).first;
    return it->second / abs.filename();
  };
  std::size_t since_write = 0, done = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& p = pairs[i];
    std::optional<std::string> error;
    fs::path from, to;
    try {
      from = resolved_entry(p.old_path);
      to = resolved_entry(p.new_path);
      error = refuse_entry(from);
      // The picked file went and an earlier pair of this run put another one
      // under its name: that one is not moved a second time.
      if (!error && arrived.count(from.native()) > 0)
        error = "No se renombró " + quoted(from) + ": el archivo elegido ya no está y el que lleva ese nombre " +
                "viene de este mismo renombramiento.";
      if (!error)
        if (std::error_code ec = platform::move_no_replace(from, to)) error = platform::move_failure(from, to, ec);
    } catch (const fs::filesystem_error& e) {
      // The folder of one of the paths could not be resolved.
      error = "No se pudo renombrar " + quoted(p.old_path) + ": " + platform::system_cause(e.code());
    } catch (const std::exception&) {
      error = "No se pudo renombrar " + quoted(p.old_path) + ": " + platform::system_cause(ENOMEM);
    }
    if (error) {
      run.log[i] = {p.old_path.string(), p.new_path.string(), std::move(error)};
    } else {
      run.log[i] = {from.string(), to.string(), std::nullopt};
      run.renamed[i] = true;
      arrived.insert(to.native());
      if (std::find(touched.begin(), touched.end(), to.parent_path()) == touched.end())
        touched.push_back(to.parent_path());
    }
    changed.push_back(i);
    done = i + 1;
    if (++since_write >= log_batch && done < pairs.size()) {
      since_write = 0;
      if (!rewrite()) break;
    }
  }
  if (write_error.empty()) rewrite();

  for (bool r : run.renamed) run.ok += r ? 1 : 0;
  run.errors = static_cast<int>(pairs.size()) - run.ok;
  for (bool r : on_disk) run.recorded += r ? 1 : 0;
  if (write_error.empty()) return run;

  // The log could not be brought up to date: say exactly what it holds.
  // The log's path once: the write failure usually names it already.
  std::string text = "No se pudo guardar en el log el resultado del renombramiento:\n";
  if (write_error.find(run.log_path.string()) == std::string::npos) text += run.log_path.string() + "\n";
  text += write_error + "\n\n";
  if (done < pairs.size())
    text += "El renombramiento se detuvo: " + std::to_string(pairs.size() - done) +
            " archivos no se intentaron renombrar.\n";
  text += "Archivos renombrados: " + std::to_string(run.ok) + ". ";
  if (run.recorded == run.ok) {
    text += "El log los registra todos y sirve para deshacerlos.";
  } else {
    text += "El log registra " + std::to_string(run.recorded) + ". \"Deshacer\" devolverá también los demás " +
            "si siguen con su nombre nuevo y el anterior está libre. Renombrados sin constar en el log:";
    std::vector<std::pair<fs::path, fs::path>> unrecorded;
    for (std::size_t i = 0; i < pairs.size(); ++i)
      if (run.renamed[i] && !on_disk[i]) unrecorded.emplace_back(run.log[i].new_path, run.log[i].old_path);
    text += listed_files(unrecorded);
  }
  run.final_log_error = Box{BoxKind::error, "err_title", text};
  return run;
}

StatusUpdate renamed_status(const RenameRun& run) {
  return {run.errors == 0 && !run.final_log_error ? "success" : "warning",
          "status_renamed_line",
          {{"ok", std::to_string(run.ok)}, {"err", std::to_string(run.errors)}}};
}

Box renamed_box(const RenameRun& run) {
  return {BoxKind::info, "done_title",
          shell::tr("renamed_msg", {{"ok", std::to_string(run.ok)},
                                    {"err", std::to_string(run.errors)},
                                    {"log", run.log_path.string()}})};
}

std::vector<PreviewRow> renamed_rows(const std::vector<RenamePlanEntry>& plan, const std::vector<RenamePair>& pairs,
                                     const RenameRun& run) {
  std::vector<std::optional<bool>> outcome(plan.size());
  for (std::size_t k = 0; k < pairs.size() && k < run.renamed.size(); ++k)
    if (pairs[k].plan_index < plan.size()) outcome[pairs[k].plan_index] = run.renamed[k];
  std::vector<PreviewRow> rows;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const auto& e = plan[i];
    rows.push_back({e.old_path.filename().string(),
                    e.new_path ? e.new_path->filename().string() : shell::tr("row_skip"),
                    outcome[i].value_or(false) ? "Archivo renombrado" : "ERROR"});
  }
  return rows;
}

namespace {

void set_cell(ReportRow& row, const std::string& key, std::string value) {
  for (auto& [k, v] : row)
    if (k == key) {
      v = std::move(value);
      return;
    }
  row.emplace_back(key, std::move(value));
}

}  // namespace

void mark_failed_report_rows(std::vector<ReportRow>& rows, const std::vector<RenameLogEntry>& log) {
  // old -> error, in log order; a repeated old keeps its place and the later text.
  std::vector<std::pair<std::string, std::string>> failures;
  for (const auto& e : log) {
    if (!e.error) continue;
    bool seen = false;
    for (auto& [old, err] : failures)
      if (old == e.old_path) {
        err = *e.error;
        seen = true;
      }
    if (!seen) failures.emplace_back(e.old_path, *e.error);
  }
  for (auto& row : rows) {
    std::optional<std::string> original;
    for (const auto& [k, v] : row)
      if (k == "Archivo original") original = v;
    if (!original) continue;
    for (const auto& [old, err] : failures) {
      if (fs::path(old).filename().string() != *original) continue;
      const std::string text = "No se pudo renombrar el archivo: " + err;
      set_cell(row, "Estado", "ERROR");
      set_cell(row, "Nuevo nombre", "");
      set_cell(row, "Observación", text);
      break;
    }
  }
}

Box smart_report_saved_box(const fs::path& report) {
  return {BoxKind::info, "smart_report_title", shell::tr("smart_report_saved", {{"path", report.string()}})};
}

}  // namespace renamer
