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

namespace {

std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 || i == 0) starts.push_back(i);
  return starts;
}

// The character (index into starts) that holds byte b.
std::size_t char_at(const std::vector<std::size_t>& starts, std::size_t b) {
  auto it = std::upper_bound(starts.begin(), starts.end(), b);
  return it == starts.begin() ? 0 : static_cast<std::size_t>(it - starts.begin()) - 1;
}

// For every name, the longest start (or, with from_end, end) in bytes it
// shares with another name that is not equal to it. In sorted order the
// closest distinct names are the groups next to its own.
std::vector<std::size_t> longest_shared(const std::vector<std::string>& names, bool from_end) {
  const std::size_t n = names.size();
  std::vector<std::string> keys(names);
  if (from_end)
    for (auto& k : keys) std::reverse(k.begin(), k.end());
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<std::size_t> out(n, 0);
  std::size_t group = 0;  // first index (into order) of the previous group
  for (std::size_t k = 1, begin = 0; k <= n; ++k) {
    if (k < n && keys[order[k]] == keys[order[begin]]) continue;
    // order[begin, k) is one group of equal names; compare with the one before.
    if (begin > 0) {
      const std::string& a = keys[order[group]];
      const std::string& b = keys[order[begin]];
      std::size_t l = 0;
      while (l < a.size() && l < b.size() && a[l] == b[l]) ++l;
      for (std::size_t j = group; j < k; ++j) out[order[j]] = std::max(out[order[j]], l);
    }
    group = begin;
    begin = k;
  }
  return out;
}

}  // namespace

std::vector<std::string> shorten_apart(const std::vector<std::string>& names, std::size_t max) {
  const std::vector<std::size_t> pre = longest_shared(names, false), suf = longest_shared(names, true);
  std::vector<std::string> out;
  out.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const auto starts = char_starts(name);
    const std::size_t len = starts.size();
    if (len <= max || max < 8) {
      out.push_back(len <= max ? name : shorten_middle(name, max));
      continue;
    }
    auto sub = [&](std::size_t from, std::size_t to) {  // characters [from, to)
      const std::size_t b = starts[from], e = to >= len ? name.size() : starts[to];
      return name.substr(b, e - b);
    };
    // Where this name parts from its closest neighbours, in characters.
    const std::size_t d0 = std::min(char_at(starts, std::min(pre[i], name.size() - 1)), len - 1);
    const std::size_t d1 =
        suf[i] >= name.size() ? d0 + 1 : std::max(d0 + 1, char_at(starts, name.size() - suf[i] - 1) + 1);
    const std::size_t head = (max - 1) * 2 / 3, tail = max - 1 - head;
    if (d0 < head || d1 > len - tail) {
      out.push_back(shorten_middle(name, max));
      continue;
    }
    // A short start, a window where the name differs, and the end (its type).
    const std::size_t h = (max - 2) / 4, t = (max - 2) / 4, w = max - 2 - h - t;
    std::size_t ws = d0 > h + w / 4 ? d0 - w / 4 : h;
    if (ws + w >= len - t) {
      ws = len - (max - 1 - h);
      out.push_back(sub(0, h) + "…" + sub(ws, len));
    } else if (ws <= h) {
      out.push_back(sub(0, h + w + 1) + "…" + sub(len - t, len));
    } else {
      out.push_back(sub(0, h) + "…" + sub(ws, ws + w) + "…" + sub(len - t, len));
    }
  }
  // Whatever still collides is shown whole.
  std::unordered_map<std::string, std::vector<std::size_t>> seen;
  for (std::size_t i = 0; i < out.size(); ++i) seen[out[i]].push_back(i);
  for (const auto& [text, at] : seen)
    for (std::size_t i : at)
      if (names[i] != names[at.front()]) {
        for (std::size_t j : at) out[j] = names[j];
        break;
      }
  return out;
}

std::string listed_files(const std::vector<ListedFile>& files) {
  std::vector<std::string> names;
  for (const auto& f : files) {
    names.push_back(f.now.filename().string());
    for (const auto& b : f.before) names.push_back(b.filename().string());
  }
  const auto shown = shorten_apart(names);
  std::string text;
  std::size_t k = 0;
  for (const auto& f : files) {
    text += "\n" + shown[k++] + " (antes ";
    for (std::size_t j = 0; j < f.before.size(); ++j) text += (j ? " o " : "") + shown[k++];
    text += ")";
  }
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

  // A new name taken before the run stays taken (nothing is replaced)
  // unless an earlier pair moves its file away: such a pair fails at once,
  // and its failure is in the log from the start, so that a run killed later
  // leaves no doubt whose file is under that name.
  std::vector<std::optional<std::string>> failed_at_start(pairs.size());
  {
    std::unordered_set<std::string> moved_away;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const auto& p = pairs[i];
      std::error_code ec;
      if (!moved_away.count(p.new_path.native()) && platform::entry_exists(p.new_path, ec)) {
        try {
          const fs::path from = resolved_entry(p.old_path), to = resolved_entry(p.new_path);
          failed_at_start[i] = refuse_entry(from);
          if (!failed_at_start[i])
            failed_at_start[i] = platform::move_failure(from, to, std::error_code(EEXIST, std::generic_category()));
        } catch (const std::exception&) {
          // Tried again in its turn, where the failure is named.
        }
      }
      moved_away.insert(p.old_path.native());
    }
  }

  // Every pair enters the log first, marked as not renamed, with the plan's
  // paths; each becomes a done rename only once it is done.
  // The objects are kept rendered: a rewrite renders only what changed.
  std::vector<std::string> objects;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& p = pairs[i];
    run.log.push_back({p.old_path.string(), p.new_path.string(),
                       failed_at_start[i] ? *failed_at_start[i] : std::string(NOT_RENAMED_YET)});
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
  std::size_t since_write = 0, done = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& p = pairs[i];
    std::optional<std::string> error = failed_at_start[i];
    fs::path from, to;
    if (!error) {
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
  std::size_t list_from = 0;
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
    std::vector<ListedFile> unrecorded;
    for (std::size_t i = 0; i < pairs.size(); ++i)
      if (run.renamed[i] && !on_disk[i]) unrecorded.push_back({run.log[i].new_path, {run.log[i].old_path}});
    list_from = text.size();
    text += listed_files(unrecorded);
  }
  run.final_log_error = Box{BoxKind::error, "err_title", text};
  // The names grow with the data: the box scrolls them.
  if (list_from > 0) {
    run.final_log_error->list_from = list_from;
    run.final_log_error->list_to = text.size();
  }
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
