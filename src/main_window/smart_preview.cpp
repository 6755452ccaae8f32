// Renaming by content: the window side of the content plan.
#include <new>

#include "matching/smart_plan.h"
#include "main_window/main_window.h"
#include "shell/text.h"
#include "shell/tr.h"
#include "tk/busy.h"
#include "tk/prompts.h"

std::vector<fs::path> REZoreRavuzur::list_smart_files() {
  renamer::FileList r = matching::smart_files(selected_smart_files, folder, excel);
  if (!r.ok) throw std::runtime_error(r.error);
  return r.files;
}

void REZoreRavuzur::_smart_preview() {
  auto& prompts = tk::prompts();
  const std::string column = shell::trim(app.get_var(smart_column_var));
  if (column.empty()) {
    prompts.warning(shell::tr("warn_title"), renamer::NEED_COLUMN_MSG, root);
    return;
  }
  std::vector<fs::path> files;
  std::vector<renamer::ParticipantRow> participants;
  matching::SmartPlan plan;
  try {
    files = list_smart_files();
    participants = load_participants(false);
    if (!folder) throw std::runtime_error(shell::tr("select_valid_folder"));
    // The window stays blocked while the files are read, by workers behind
    // this call; between files Tk may redraw (idle tasks only, so no user
    // event runs inside the preview).
    tk::BusyCursor busy(app, root);
    plan = matching::build_smart_plan(files, participants, column, *folder, matching::_smart_read_file_text,
                                      [this] { app.update_idletasks(); });
  } catch (const std::bad_alloc&) {
    throw;  // the command dispatch says it in Spanish
  } catch (const std::exception& e) {
    prompts.error(shell::tr("err_title"), e.what(), root);
    set_status("", "danger", "err_title");
    return;
  }
  preview_rows = plan.entries;
  smart_report_rows = plan.report;
  for (const auto& row : plan.rows)
    app.call({tree, "insert", "", "end", "-values", app.make_list({row.old_name, row.new_name, row.status})});
  set_status("", plan.status.level, plan.status.key, plan.status.values);
  prompts.info(shell::tr(plan.summary.title_key), plan.summary.message, root);
}
