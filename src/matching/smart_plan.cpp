/*
 * Plans a rename by content: a file gets a new name when exactly one distinct value of the column
 * occurs in its text. build_smart_plan groups the column's cells into keys, lets the pool's
 * workers read and normalise the files, and matches them one by one on the calling thread. Every
 * file yields one plan entry and one report row at the same index, whether it matched or not. A
 * file that cannot be read costs only its own row, while a free name that cannot be tested ends
 * the whole plan with an exception.
 */
#include "matching/smart_plan.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <stdexcept>
#include <tuple>

#include "matching/match.h"
#include "matching/normalize.h"
#include "platform/files.h"
#include "matching/read_pool.h"
#include "shell/text.h"
#include "shell/tr.h"

namespace matching {

namespace {

constexpr const char* kExact =
    "Coincidencia exacta; la comparación ignora tildes, mayúsculas/minúsculas y espacios, pero conserva la "
    "escritura original del archivo en el reporte.";
constexpr const char* kSeveral =
    "Se encontraron varias coincidencias; no se renombra para evitar un resultado incorrecto.";
constexpr const char* kNoMatch = "El valor del archivo no coincide exactamente con la columna seleccionada.";

SmartMatchResult report_row(const fs::path& file, std::string found, std::string excel, std::string new_name,
                            std::string state, std::string note) {
  // The report writer makes its columns from these keys, so a row carries all six even when their
  // values are empty.
  return {{"Archivo original", file.filename().string()},
          {"Valor encontrado en el archivo", std::move(found)},
          {"Valor en Excel", std::move(excel)},
          {"Nuevo nombre", std::move(new_name)},
          {"Estado", std::move(state)},
          {"Observación", std::move(note)}};
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// A distinct normalised value with the trimmed cells that reduce to it, in sheet order.
// build_smart_plan adds a spelling right after creating a key, so match_file may take
// spellings.front().
struct ValueKey {
  std::u32string normalized;
  std::string normalized_utf8;
  std::vector<std::string> spellings;
};

constexpr const char* kNoMemory = "No hay memoria suficiente para buscar los valores de la columna en el texto del archivo.";

std::string too_long() {
  std::string n = std::to_string(kMaxMatchTextChars);
  // Puts a full stop before each group of three digits, working from the right: 8388608 becomes
  // 8388.608, then 8.388.608.
  for (size_t at = n.size(); at > 3; at -= 3) n.insert(at - 3, ".");
  return "El texto del archivo tiene más de " + n +
         " caracteres, demasiado largo para buscar en él los valores de la columna.";
}

// One file's outcome (plan entry and report row) from its text as read and
// normalised.
std::pair<renamer::RenamePlanEntry, SmartMatchResult> match_file(const fs::path& file, const std::string& text,
                                                                 const std::u32string& normalized,
                                                                 const std::vector<ValueKey>& keys,
                                                                 const std::vector<std::string>& excel_values,
                                                                 const fs::path& folder) {
  std::vector<const ValueKey*> matches;
  // Counts keys, not cells: a value repeated in the sheet, or written there in two ways, is still
  // one match.
  for (const auto& k : keys)
    if (contains_value32(normalized, k.normalized)) matches.push_back(&k);
  if (matches.size() == 1) {
    const ValueKey& k = *matches.front();
    const std::string& spelling = k.spellings.front();
    // The name comes from the key's first spelling in the sheet, the suffix from the file itself,
    // in lower case.
    const fs::path wanted =
        folder / (renamer::_smart_sanitize_filename(spelling) + shell::to_lower(renamer::file_suffix(file)));
    fs::path target;
    try {
      target = shell::unique_path(wanted);
    } catch (const fs::filesystem_error& e) {
      // build_smart_plan catches only bad_alloc around this call, so this error reaches its caller
      // and no plan is returned.
      throw std::runtime_error("No se pudo comprobar si el nombre " + wanted.filename().string() +
                               " está libre: " + platform::system_cause(e.code()) + ".");
    }
    // The report shows the value as the file writes it; when that passage cannot be located, the
    // sheet's spelling stands in.
    std::string found = _smart_find_original_occurrence(text, k.normalized_utf8);
    if (found.empty()) found = spelling;
    return {{file, target, "ready"}, report_row(file, found, spelling, target.filename().string(), "CORRECTO", kExact)};
  }
  if (matches.size() > 1) {
    std::vector<std::string> in_file, in_excel;
    for (const ValueKey* k : matches) {
      std::string found = _smart_find_original_occurrence(text, k->normalized_utf8);
      in_file.push_back(found.empty() ? k->spellings.front() : found);
      in_excel.push_back(k->spellings.front());
    }
    return {{file, std::nullopt, "error"},
            report_row(file, join(in_file, " | "), join(in_excel, " | "), "", "ERROR", kSeveral)};
  }
  // With no match, the closest value only serves as a hint in the report; the entry stays an error
  // without a target, however near the value is.
  ClosestValue c = _smart_find_closest_value(to_utf8(normalized), excel_values);
  std::string found;
  if (!c.best_pdf.empty()) found = _smart_find_original_occurrence(text, _smart_normalize(c.best_pdf));
  std::string note = kNoMatch;
  if (!c.best_excel.empty()) note += " Se detectó una posible diferencia con el valor de Excel: " + c.best_excel + ".";
  return {{file, std::nullopt, "error"},
          report_row(file, found.empty() ? "No identificado con coincidencia exacta" : found, c.best_excel, "",
                     "ERROR", note)};
}

// One file as a worker hands it back: its text and normalised text, or why
// it could not be read.
struct FileText {
  ReadResult read;
  std::u32string normalized;
};

FileText read_and_normalize(const FileReader& read, const fs::path& file) {
  FileText t;
  // Exceptions end here, on the worker's thread, and become the error of this file's row.
  // bad_alloc goes first because std::exception would catch it too and show the library's own
  // wording. Resetting t drops a half-finished result and puts ok back to false.
  try {
    t.read = read(file);
    t.normalized = normalized_for_matching(t.read);
  } catch (const std::bad_alloc&) {
    t = {};
    t.read.error = "No hay memoria suficiente para leer el archivo.";
  } catch (const std::exception& e) {
    t = {};
    t.read.error = e.what();
  }
  return t;
}

// The files read by text recognition, largest first: started before the
// others, so no scan is left to start when the rest is done.
std::vector<std::size_t> costly_first(const std::vector<fs::path>& files) {
  std::vector<std::pair<std::uintmax_t, std::size_t>> costly;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (read_by_ocr(files[i])) {
      std::error_code ec;
      const std::uintmax_t size = fs::file_size(files[i], ec);
      // On failure file_size returns the largest value, which would put the file first; as 0 it
      // goes last.
      costly.emplace_back(ec ? 0 : size, i);
    }
  // Stable, so equal sizes keep the files' order: sizes 5, 9, 5 at indices 0, 2, 4 give 2, 0, 4.
  std::stable_sort(costly.begin(), costly.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::size_t> order;
  order.reserve(costly.size());
  for (const auto& c : costly) order.push_back(c.second);
  return order;
}

}  // namespace

std::u32string normalized_for_matching(ReadResult& r) {
  if (!r.ok) return {};
  // Checked before normalising, so an overlong text is refused without that work. The count is of
  // characters, not bytes, and a text of exactly the limit passes.
  if (count_chars(r.text) > kMaxMatchTextChars) {
    r = {false, {}, too_long()};
    return {};
  }
  try {
    std::u32string n = normalize_utf8(r.text);
    // Case folding may lengthen a text (up to three characters for one).
    if (n.size() > kMaxMatchTextChars) {
      r = {false, {}, too_long()};
      return {};
    }
    return n;
  } catch (const std::bad_alloc&) {
    r = {false, {}, kNoMemory};
    return {};
  }
}

renamer::FileList smart_files(const std::vector<fs::path>& selected, const std::optional<fs::path>& folder,
                              const std::optional<fs::path>& excel) {
  const auto supported = _smart_supported_extensions();
  const auto workbook = renamer::resolve_workbook(excel);
  std::vector<fs::path> candidates = selected;
  // The folder is listed only when nothing was picked; picked files that all fail the filter below
  // give the error, not the folder's files.
  if (candidates.empty()) {
    renamer::FileList all = renamer::list_all_files(folder, excel);
    if (!all.ok) return all;
    candidates = std::move(all.files);
  }
  renamer::FileList out;
  for (const auto& p : candidates) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec) || ec) continue;
    fs::path abs = fs::absolute(p, ec);
    if (ec) continue;
    // The resolved path serves only to recognise the workbook, also through a symbolic link; the
    // list keeps the path as given. A file whose path cannot be checked or resolved is left out
    // silently.
    fs::path r = fs::weakly_canonical(abs, ec);
    if (ec) continue;
    if (workbook && r == *workbook) continue;
    if (!supported.count(smart_extension(p))) continue;
    out.files.push_back(p);
  }
  if (out.files.empty()) {
    out.error = NO_COMPATIBLE_FILES;
    return out;
  }
  out.ok = true;
  return out;
}

SmartPlan build_smart_plan(const std::vector<fs::path>& files, const std::vector<renamer::ParticipantRow>& participants,
                           const std::string& column, const fs::path& folder, const FileReader& read,
                           const std::function<void()>& between_files, unsigned workers) {
  // One key per distinct normalised value, in the sheet's order.
  std::vector<ValueKey> keys;
  std::vector<std::string> excel_values;
  for (const auto& p : participants) {
    const std::string* cell = p.find(column);
    if (!cell) continue;
    std::string spelling = shell::trim(*cell);
    std::u32string n = normalize32(to_u32(spelling));
    if (n.empty()) continue;
    // Cells "Ana", "Luis", "ANA" give two keys, the first with the spellings "Ana" and "ANA".
    auto it = std::find_if(keys.begin(), keys.end(), [&](const ValueKey& k) { return k.normalized == n; });
    if (it == keys.end()) {
      keys.push_back({n, to_utf8(n), {}});
      // push_back may have moved the vector's storage, so the iterator is taken anew.
      it = keys.end() - 1;
    }
    it->spellings.push_back(std::move(spelling));
  }
  for (const auto& k : keys) excel_values.insert(excel_values.end(), k.spellings.begin(), k.spellings.end());

  SmartPlan plan;
  // The workers read and normalise; the matching below takes the files in
  // their order, as each one is ready, so the plan is the one a reading of
  // one file after another gives.
  std::vector<FileText> texts(files.size());
  ReadPool pool(files.size(), workers ? workers : read_workers(files.size()),
                [&](std::size_t i) { texts[i] = read_and_normalize(read, files[i]); }, 0, costly_first(files));
  for (std::size_t i = 0; i < files.size(); ++i) {
    pool.wait(i);
    const fs::path& file = files[i];
    // Moved out of the slot so that the text goes at the end of this turn and matched files do not
    // pile up in memory.
    FileText t = std::move(texts[i]);
    texts[i] = {};
    ReadResult& r = t.read;
    std::optional<renamer::RenamePlanEntry> entry;
    SmartMatchResult row;
    try {
      if (r.ok) std::tie(entry, row) = match_file(file, r.text, t.normalized, keys, excel_values, folder);
    } catch (const std::bad_alloc&) {
      // Running out of memory while matching turns the file into a failed read, so the block below
      // fills both entry and row, and entry holds a value when it is dereferenced.
      r = {false, {}, kNoMemory};
    }
    if (!r.ok) {
      entry = renamer::RenamePlanEntry{file, std::nullopt, "error"};
      row = report_row(file, "", "", "", "ERROR", "No se pudo leer el archivo: " + r.error);
    }
    plan.entries.push_back(std::move(*entry));
    plan.report.push_back(std::move(row));
    if (between_files) between_files();
  }

  for (const auto& e : plan.entries) {
    // Any state but "ready" counts as an error: 10 files with 7 ready give ok 7, errors 3 and a
    // "warning" status.
    const bool ready = e.state == "ready";
    (ready ? plan.ok : plan.errors)++;
    plan.rows.push_back({e.old_path.filename().string(),
                         ready && e.new_path ? e.new_path->filename().string() : shell::tr("row_skip"), ""});
  }
  plan.status = {plan.errors == 0 ? "info" : "warning", "status_preview_line",
                 {{"ok", std::to_string(plan.ok)}, {"no", std::to_string(plan.errors)}, {"extra", "0"}}};
  plan.summary = {renamer::BoxKind::info, "smart_report_title",
                  shell::tr("smart_preview_summary", {{"pdfs", std::to_string(files.size())},
                                                      {"ok", std::to_string(plan.ok)},
                                                      {"err", std::to_string(plan.errors)}})};
  return plan;
}

}  // namespace matching
