#include "renamer/rename_run.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include <nlohmann/json.hpp>

#include "shell/tr.h"

namespace renamer {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Absolute, links followed, "." and ".." gone; the part that does not exist
// yet is joined as it is.
fs::path final_form(const fs::path& p) { return fs::weakly_canonical(fs::absolute(p)); }

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

namespace detail {

std::error_code move_by_link(const fs::path& from, const fs::path& to) {
  // link() refuses an existing target, so nothing is ever replaced.
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  if (::unlink(from.c_str()) != 0) {
    std::error_code ec = last_error();
    ::unlink(to.c_str());
    return ec;
  }
  return {};
}

}  // namespace detail

std::error_code rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int e = errno;
  if (e == EINVAL || e == ENOSYS) return detail::move_by_link(from, to);
  return {e, std::generic_category()};
}

std::string os_error_text(const std::error_code& ec, const fs::path& from, const fs::path& to) {
  std::string text = "[Errno " + std::to_string(ec.value()) + "] " + ec.message() + ": '" + from.string() + "'";
  if (!to.empty()) text += " -> '" + to.string() + "'";
  return text;
}

std::pair<bool, std::string> render_rename_log(const std::vector<RenameLogEntry>& log) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& e : log) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["old"] = e.old_path;
    o["new"] = e.new_path;
    if (e.error) o["error"] = *e.error;
    arr.push_back(std::move(o));
  }
  try {
    return {true, arr.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict)};
  } catch (const nlohmann::json::exception&) {
    return {false, "Un nombre de archivo no es texto UTF-8 válido."};
  }
}

std::error_code write_file_atomic(const fs::path& target, const std::string& bytes, bool replace) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string tmpl = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return last_error();
  const fs::path tmp = tmpl;
  std::error_code ec;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (!ec) {
    if (replace) {
      if (::rename(tmp.c_str(), target.c_str()) != 0) ec = last_error();
    } else {
      ec = rename_noreplace(tmp, target);
    }
  }
  if (ec) {
    ::unlink(tmp.c_str());
    return ec;
  }
  sync_folder(folder);
  return {};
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

RenameRun run_renames(const std::vector<RenamePair>& pairs, const std::string& app_name) {
  RenameRun run;
  auto refuse = [&](const std::string& why) {
    run.error_box = {BoxKind::error, "err_title",
                     "No se pudo guardar el log para deshacer, así que no se renombró ningún archivo.\n" + why};
    return run;
  };

  // Every planned pair goes into the log before the first file is touched, so
  // an interrupted run can still be undone.
  std::vector<RenameLogEntry> planned;
  for (const auto& p : pairs) {
    RenameLogEntry e{p.old_path.string(), p.new_path.string(), std::nullopt};
    try {
      e.old_path = final_form(p.old_path).string();
      e.new_path = final_form(p.new_path).string();
    } catch (const std::exception&) {
      e.old_path = p.old_path.string();
      e.new_path = p.new_path.string();
    }
    planned.push_back(std::move(e));
  }
  auto [rendered, bytes] = render_rename_log(planned);
  if (!rendered) return refuse(bytes);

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
    std::error_code ec = write_file_atomic(candidate, bytes, false);
    if (!ec) {
      run.log_path = candidate;
      break;
    }
    if (ec != std::errc::file_exists || attempt >= 100) return refuse(os_error_text(ec, candidate, {}));
  }
  run.started = true;

  for (const auto& p : pairs) {
    std::optional<std::string> error;
    fs::path from, to;
    try {
      from = final_form(p.old_path);
      to = final_form(p.new_path);
      if (std::error_code ec = rename_noreplace(from, to)) error = os_error_text(ec, from, to);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (error) {
      ++run.errors;
      run.log.push_back({p.old_path.string(), p.new_path.string(), std::move(error)});
      run.renamed.push_back(false);
    } else {
      run.log.push_back({from.string(), to.string(), std::nullopt});
      run.renamed.push_back(true);
    }
  }
  run.ok = static_cast<int>(pairs.size()) - run.errors;

  auto [final_rendered, final_bytes] = render_rename_log(run.log);
  std::string why = final_bytes;
  if (final_rendered) {
    std::error_code ec = write_file_atomic(run.log_path, final_bytes, true);
    if (!ec) return run;
    why = os_error_text(ec, run.log_path, {});
  }
  run.final_log_error = Box{BoxKind::error, "err_title",
                            "Los archivos se renombraron, pero no se pudo guardar el resultado en el log:\n" +
                                run.log_path.string() + "\n" + why +
                                "\n\nEl log conserva todos los renombramientos previstos y sirve para deshacer."};
  return run;
}

StatusUpdate renamed_status(const RenameRun& run) {
  return {run.errors == 0 ? "success" : "warning",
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
