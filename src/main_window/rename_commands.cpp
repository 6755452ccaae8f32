// "Seleccionar archivos", "Vista previa", "Renombrar" and "Deshacer": the
// window side of the positional plan, the rename run and undo.
#include <algorithm>

#include "main_window/main_window.h"
#include "renamer/rename_plan.h"
#include "renamer/rename_run.h"
#include "renamer/undo.h"
#include "shell/tr.h"
#include "tk/busy.h"
#include "tk/prompts.h"

namespace {

// Shows a box the renamer logic asked for; yes/no boxes give the answer.
bool show(const renamer::Box& b, const std::string& parent) {
  // The title arrives as a key and is translated here, while the message is already finished text.
  auto& p = tk::prompts();
  const std::string title = shell::tr(b.title_key);
  // A yes/no box stays out of this branch even when it carries a list, because long_box yields no
  // answer that could be returned. The other kinds return true whatever the user does.
  if (b.kind != renamer::BoxKind::yesno && b.has_list()) {
    // The part that grows with the data scrolls, so the box fits the screen.
    const std::size_t from = std::min(b.list_from, b.message.size());
    // Capping from at the message size first keeps the lower bound of clamp from exceeding its
    // upper one. With a 100-byte message, list_from 120 and list_to 90, both become 100: the whole
    // text is the head, and list and tail are empty.
    const std::size_t to = std::clamp(b.list_to, from, b.message.size());
    const char* kind = b.kind == renamer::BoxKind::error     ? "error"
                       : b.kind == renamer::BoxKind::warning ? "warning"
                                                             : "info";
    p.long_box(kind, title, b.message.substr(0, from), b.message.substr(from, to - from), b.message.substr(to),
               parent);
    return true;
  }
  switch (b.kind) {
    case renamer::BoxKind::info:
      p.info(title, b.message, parent);
      return true;
    case renamer::BoxKind::warning:
      p.warning(title, b.message, parent);
      return true;
    case renamer::BoxKind::error:
      p.error(title, b.message, parent);
      return true;
    case renamer::BoxKind::yesno:
      return p.yes_no(title, b.message, parent);
  }
  return false;
}

}  // namespace

void REZoreRavuzur::pick_folder() {
  auto paths = tk::prompts().open_files(renamer::PICK_FILES_TITLE,
                                        {{renamer::PICK_FILES_TYPE, {renamer::PICK_FILES_PATTERN}}});
  // An empty choice leaves the earlier files, folder and table as they were.
  if (paths.empty()) return;
  auto picked = renamer::take_picked_files(std::vector<fs::path>(paths.begin(), paths.end()));
  if (!picked) return;
  selected_smart_files = picked->files;
  folder = picked->folder;
  // The rows on display were planned for the previous selection, so they go as soon as the new one
  // is stored.
  clear_table();
  set_status("", "secondary", "status_ready");
}

void REZoreRavuzur::preview() {
  clear_table();
  // Any mode other than "smart" falls to the positional preview.
  if (_renaming_mode == "smart")
    _smart_preview();
  else
    _basic_preview();
}

void REZoreRavuzur::_basic_preview() {
  // A std::exception from load_participants is turned into text in r.error, so
  // renamer::basic_preview receives a failed read as data and can build its box from it.
  auto loader = [this]() {
    renamer::ParticipantsRead r;
    try {
      r.rows = load_participants(false);
      r.ok = true;
    } catch (const std::exception& e) {
      r.error = e.what();
    }
    return r;
  };
  auto r = renamer::basic_preview(app.get_var(smart_column_var), selected_smart_files, folder, excel, loader);
  switch (r.kind) {
    // A warning leaves the status line alone, whereas a failure may replace it. Both return before
    // preview_rows is set.
    case renamer::BasicPreview::Kind::warning:
      show(r.box, root);
      return;
    case renamer::BasicPreview::Kind::failure:
      show(r.box, root);
      if (r.status) set_status("", r.status->level, r.status->key, r.status->values);
      return;
    case renamer::BasicPreview::Kind::plan:
      break;
  }
  // rename() later takes its pairs from these entries; the table rows below are for display only.
  preview_rows = r.plan.entries;
  for (const auto& row : r.plan.rows)
    app.call({tree, "insert", "", "end", "-values", app.make_list({row.old_name, row.new_name, row.status})});
  if (r.status) set_status("", r.status->level, r.status->key, r.status->values);
  show(r.box, root);
}

// Called without the flag, this only opens the options dialog. The dialog's continue button runs
// preview() and then calls back with true, so the pairs come from a fresh plan.
void REZoreRavuzur::rename(bool from_dialog) {
  if (!from_dialog) {
    _abrir_opciones_renombrar();
    return;
  }
  auto pairs = renamer::select_pairs(preview_rows);
  if (pairs.empty()) {
    show(renamer::nothing_ready_box(), root);
    return;
  }
  if (!show(renamer::rename_confirmation(pairs.size()), root)) return;
  renamer::RenameRun run;
  {
    // The inner block ends the busy cursor before any result box opens.
    tk::BusyCursor busy(app, root);
    run = renamer::run_renames(pairs, APP_NAME);
  }
  // A run that never started returns here, so last_log_file still names the earlier log and the
  // table keeps its preview.
  if (!run.started) {
    show(run.error_box, root);
    return;
  }
  // The log on disk holds what its box says, so undo may use it either way.
  last_log_file = run.log_path;
  if (!run.final_log_error && app.get_var(smart_mode_var) == "1") {
    // Failed rows are marked before the report is saved, so the saved report carries them.
    renamer::mark_failed_report_rows(smart_report_rows, run.log);
    if (auto report = _smart_save_report()) show(renamer::smart_report_saved_box(*report), root);
  }
  auto st = renamer::renamed_status(run);
  set_status("", st.level, st.key, st.values);
  // A final log error takes the place of the usual result box; the two are not shown together.
  show(run.final_log_error ? *run.final_log_error : renamer::renamed_box(run), root);
  auto rows = renamer::renamed_rows(preview_rows, pairs, run);
  // Table items carry no key to their entry, so they are matched by position: item 0 takes
  // rows[0], and so on. The loop stops at the shorter of the two lists.
  auto items = app.split_list(app.call({tree, "children", ""}));
  for (size_t i = 0; i < items.size() && i < rows.size(); ++i)
    app.call({tree, "item", items[i], "-values",
              app.make_list({rows[i].old_name, rows[i].new_name, rows[i].status})});
}

void REZoreRavuzur::undo() {
  auto choice = renamer::choose_undo_log(last_log_file, APP_NAME);
  if (!choice.found) {
    show(choice.box, root);
    if (choice.status) set_status("", choice.status->level, choice.status->key, choice.status->values);
    return;
  }
  if (!show(renamer::undo_confirmation(choice.log), root)) return;
  renamer::UndoRun u;
  {
    tk::BusyCursor busy(app, root);
    u = renamer::run_undo(choice.log);
  }
  // If the log can't be read, the function ends here and the preview is not rebuilt.
  if (!u.read_ok) {
    show(u.box, root);
    set_status("", "danger", "err_title");
    return;
  }
  set_status("", u.status.level, u.status.key, u.status.values);
  show(u.box, root);
  // Undo changes names on disk, so the plan is made again, provided both a folder and an Excel
  // file are set.
  if (folder && excel) preview();
}
