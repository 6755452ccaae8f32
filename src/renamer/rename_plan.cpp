/*
 * Works out a positional rename and its preview texts without renaming a file. basic_preview
 * leads: preview_files takes the picked files or else lists the folder, the loader passed in
 * supplies the rows, column_values extracts one column, and build_basic_plan pairs file i with
 * value i. Order therefore carries meaning from listing to plan. Expected failures travel as an ok
 * flag with a text, and basic_preview turns them, and exceptions raised while planning, into an
 * error box.
 */
#include "renamer/rename_plan.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <tuple>

#include "platform/files.h"
#include "shell/text.h"
#include "shell/tr.h"

namespace renamer {

namespace {

// Absolute form with every link resolved; none when that fails.
std::optional<fs::path> resolved(const fs::path& p) {
  // weakly_canonical accepts a path whose last parts do not exist. Both sides of the workbook
  // comparison pass through here, so a relative path or a link to the workbook still matches it.
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return std::nullopt;
  fs::path r = fs::weakly_canonical(abs, ec);
  if (ec) return std::nullopt;
  return r;
}

// workbook must already be resolved, as resolve_workbook returns it; only p is resolved here.
bool is_workbook(const fs::path& p, const std::optional<fs::path>& workbook) {
  if (!workbook) return false;
  auto r = resolved(p);
  return r && *r == *workbook;  // an entry that cannot be resolved is kept
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

FileList fail(std::string text) { return FileList{false, {}, std::move(text)}; }

}  // namespace

std::string _smart_sanitize_filename(std::string_view name) {
  std::string s = shell::trim(name);
  // Control characters never belong in a name (a zero byte would even cut it
  // short); those that are not white space go like the invalid characters.
  for (char& c : s) {
    // The unsigned form matters: where char is signed, the bytes of accented letters are negative
    // and would pass the u < 0x20 test, turning them into underscores.
    const auto u = static_cast<unsigned char>(c);
    const bool control = u < 0x20 || u == 0x7F;
    if (shell::INVALID_CHARS.find(c) != std::string_view::npos || (control && !shell::is_space(u))) c = '_';
  }
  s = shell::trim(shell::collapse_whitespace(s));
  while (!s.empty() && s.back() == '.') s.pop_back();
  // A name that was blank or only dots has nothing left by now and gets the fixed name.
  return s.empty() ? "SIN_NOMBRE" : s;
}

std::string file_suffix(const fs::path& p) {
  std::string name = p.filename().string();
  auto i = name.rfind('.');
  // A leading dot or a final one starts no suffix: ".config" and "name." give "", while "a.tar.gz"
  // gives ".gz".
  if (i == std::string::npos || i == 0 || i + 1 == name.size()) return "";
  return name.substr(i);
}

std::optional<fs::path> resolve_workbook(const std::optional<fs::path>& excel) {
  if (!excel || excel->empty()) return std::nullopt;
  return resolved(*excel);
}

// Folders and vanished entries are dropped and the order of the rest is kept. The folder is that
// of the first file left.
std::optional<PickedFiles> take_picked_files(const std::vector<fs::path>& returned) {
  PickedFiles picked;
  for (const auto& p : returned)
    if (!p.empty() && is_regular(p)) picked.files.push_back(p);
  if (picked.files.empty()) return std::nullopt;
  picked.folder = picked.files.front().parent_path();
  return picked;
}

FileList list_all_files(const std::optional<fs::path>& folder, const std::optional<fs::path>& excel) {
  std::error_code ec;
  if (!folder || folder->empty() || !fs::is_directory(*folder, ec)) return fail(shell::tr("select_valid_folder"));
  const auto workbook = resolve_workbook(excel);

  struct Item {
    fs::file_time_type mtime;
    std::size_t index;
    fs::path path;
  };
  std::vector<Item> items;
  auto unlisted = [&](const std::error_code& e) {
    return fail("No se pudo leer la carpeta \"" + folder->string() + "\": " + platform::system_cause(e));
  };
  fs::directory_iterator it(*folder, ec);
  if (ec) return unlisted(ec);
  std::size_t index = 0;
  // A failing increment sets ec and moves the iterator to the end, so the loop stops and the test
  // after it reports the error. The calls inside use their own error codes and leave ec alone.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path p = it->path();
    const std::size_t pos = index++;
    if (!is_regular(p)) continue;
    if (is_workbook(p, workbook)) continue;
    if (p.filename().string().starts_with(SMART_REPORT_PREFIX)) continue;
    std::error_code tec;
    auto t = fs::last_write_time(p, tec);
    if (tec) continue;  // gone since it was listed
    items.push_back({t, pos, p});
  }
  if (ec) return unlisted(ec);
  if (items.empty()) return fail("No se encontraron archivos para procesar.");
  // std::sort does not keep equal items in order, so the listing position settles files with the
  // same time.
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return std::tie(a.mtime, a.index) < std::tie(b.mtime, b.index); });
  FileList out{true, {}, {}};
  for (auto& i : items) out.files.push_back(std::move(i.path));
  return out;
}

FileList list_pdfs(const std::optional<fs::path>& folder, const std::optional<fs::path>& excel) {
  FileList all = list_all_files(folder, excel);
  if (!all.ok) return all;
  FileList out{true, {}, {}};
  for (auto& p : all.files)
    if (shell::to_lower(file_suffix(p)) == ".pdf") out.files.push_back(std::move(p));
  if (out.files.empty()) return fail(shell::tr("no_pdfs"));
  return out;
}

FileList preview_files(const std::vector<fs::path>& selected, const std::optional<fs::path>& folder,
                       const std::optional<fs::path>& excel) {
  // Picked files keep the order they were given in; only the folder listing is sorted by time.
  // Picking nothing but the workbook leaves the list empty and fails below.
  FileList out;
  if (!selected.empty()) {
    const auto workbook = resolve_workbook(excel);
    for (const auto& p : selected)
      if (is_regular(p) && !is_workbook(p, workbook)) out.files.push_back(p);
    out.ok = true;
  } else {
    out = list_all_files(folder, excel);
    if (!out.ok) return out;
  }
  if (out.files.empty()) return fail("No se seleccionaron archivos para procesar.");
  return out;
}

// Blank values stay in the list. Dropping them would shift each later name to the wrong file.
std::vector<std::string> column_values(const std::vector<ParticipantRow>& rows, const std::string& column) {
  std::vector<std::string> values;
  values.reserve(rows.size());
  for (const auto& row : rows) values.push_back(shell::trim(row.get(column)));
  return values;
}

BasicPlan build_basic_plan(const std::vector<fs::path>& files, const std::vector<std::string>& values,
                           const fs::path& folder) {
  BasicPlan plan;
  // With 3 files and the values {"Ana", ""}, the first file is ready, the second has a blank value
  // and the third has none, so both are errors.
  const std::size_t total = std::min(files.size(), values.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path& file = files[i];
    if (i < total && !values[i].empty()) {
      // The value replaces only the name and the file keeps its own suffix in lower case:
      // "Scan.PDF" with "Ana" aims at "Ana.pdf".
      fs::path target = folder / (_smart_sanitize_filename(values[i]) + shell::to_lower(file_suffix(file)));
      plan.entries.push_back({file, shell::unique_path(target), "ready"});
    } else {
      plan.entries.push_back({file, std::nullopt, "error"});
    }
  }
  for (const auto& e : plan.entries) {
    if (e.state == "ready") {
      ++plan.ok;
      plan.rows.push_back({e.old_path.filename().string(), e.new_path->filename().string(), shell::tr("row_ready")});
    } else {
      ++plan.errors;
      plan.rows.push_back({e.old_path.filename().string(), shell::tr("row_skip"), shell::tr("row_no_name")});
    }
  }
  plan.files = static_cast<int>(files.size());
  // Signed arithmetic lets the difference go below zero before it is cut off: 5 values for 3 files
  // leave 2 extra, 2 values for 3 files leave 0.
  plan.extra = std::max(0, static_cast<int>(values.size()) - plan.files);
  plan.status = {plan.errors == 0 ? "info" : "warning",
                 "status_preview_line",
                 {{"ok", std::to_string(plan.ok)},
                  {"no", std::to_string(plan.errors)},
                  {"extra", std::to_string(plan.extra)}}};
  plan.summary = {BoxKind::info, "preview_summary_title",
                  "Archivos procesados: " + std::to_string(plan.files) + "\nCorrectos: " + std::to_string(plan.ok) +
                      "\nErrores: " + std::to_string(plan.errors) +
                      "\n\nEl renombramiento básico no verifica el contenido de los archivos y respeta el orden de "
                      "los registros de Excel."};
  return plan;
}

BasicPreview basic_preview(std::string_view column_text, const std::vector<fs::path>& selected,
                           const std::optional<fs::path>& folder, const std::optional<fs::path>& excel,
                           const ParticipantsLoader& load_participants) {
  BasicPreview out;
  auto failure = [&](std::string text) {
    out.kind = BasicPreview::Kind::failure;
    out.box = {BoxKind::error, "err_title", std::move(text)};
    out.status = StatusUpdate{"danger", "err_title", {}};
    return out;
  };

  const std::string column = shell::trim(column_text);
  if (column.empty()) {
    out.kind = BasicPreview::Kind::warning;
    out.box = {BoxKind::warning, "warn_title", NEED_COLUMN_MSG};
    return out;
  }
  // The files are checked before the loader is called, so a bad folder is reported without reading
  // the participants.
  FileList files = preview_files(selected, folder, excel);
  if (!files.ok) return failure(files.error);
  ParticipantsRead participants = load_participants();
  if (!participants.ok) return failure(participants.error);

  try {
    // front() is valid because preview_files does not succeed with an empty list.
    const fs::path work = folder ? *folder : files.files.front().parent_path();
    out.plan = build_basic_plan(files.files, column_values(participants.rows, column), work);
  } catch (const std::exception& e) {
    // A free name could not be tested (for example no permission on the folder).
    return failure(e.what());
  }
  out.kind = BasicPreview::Kind::plan;
  out.box = out.plan.summary;
  out.status = out.plan.status;
  return out;
}

}  // namespace renamer
