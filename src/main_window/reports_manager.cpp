// "Reportes de envíos de correos": the paged list of stored mail reports,
// beside the main window (not modal). Every opening is a window of its own.
#include <algorithm>
#include <memory>

#include "main_window/main_window.h"
#include "shell/tr.h"
#include "tk/prompts.h"

namespace {

// Holds the state of one reports window and shows the stored reports a page at a time. refresh()
// reloads the list from disk and render_page() draws the current slice, using each report's index
// as its row id; selected_reports() turns those ids back into reports. Button callbacks hold only
// weak pointers, while the callback for the window's <Destroy> event holds the owning one, so the
// object ends with its window. The object must belong to a shared_ptr before build() runs, because
// build() hands out those weak pointers.
struct ReportsManager : std::enable_shared_from_this<ReportsManager> {
  REZoreRavuzur& w;
  tk::Interp& in;
  std::string dlg, tree, btn_prev, btn_next, btn_download, btn_download_all, btn_delete, btn_delete_all;
  // These hold the names of Tcl variables, not the values; the widgets are tied to the same names.
  std::string page_size_var, page_var;
  // One list object for the window's life; a reload replaces its contents.
  std::vector<mail::LoadedMailReport> reports;
  // Pages count from 1. render_page() brings the number back into range, so callers need not
  // adjust it after the list shrinks.
  int current_page = 1;
  // Names of the Tcl commands created for this window, kept so that they can be deleted when it
  // goes or when building it fails.
  std::vector<std::string> commands;

  ReportsManager(REZoreRavuzur& window, tk::Interp& interp) : w(window), in(interp) {}

  // Empty or unreadable text gives 10, and a number below 1 gives 1. The result is therefore at
  // least 1, which total_pages() needs as its divisor.
  int page_size() {
    try {
      const std::string v = in.get_var(page_size_var);
      return v.empty() ? 10 : std::max(1, std::stoi(v));
    } catch (...) {
      return 10;
    }
  }
  int total_pages() {
    const int size = page_size();
    // Division rounding up: 23 reports at 10 a page give (23 + 9) / 10 = 3. An empty list would
    // give 0 and is raised to 1, so the label reads page 1 of 1.
    return std::max(1, (static_cast<int>(reports.size()) + size - 1) / size);
  }

  void render_page() {
    // The table may already be destroyed when a callback arrives late, for example a refresh after
    // a deletion.
    if (!in.widget_exists(tree)) return;
    in.call({tree, "delete", in.call({tree, "children", ""})});
    const int pages = total_pages();
    // Deleting can leave the current page past the end. With 21 reports on 3 pages, removing the
    // last one leaves 20 on 2 pages, and page 3 becomes page 2.
    current_page = std::max(1, std::min(current_page, pages));
    const int size = page_size();
    // Page 3 at 10 a page starts at index 20; with 23 reports the end is min(23, 30) = 23, so
    // three rows are drawn.
    const int start = (current_page - 1) * size;
    const int end = std::min(static_cast<int>(reports.size()), start + size);
    for (int i = start; i < end; ++i) {
      const auto& r = reports[i];
      // The row id is the index in reports, not the position on the page. selected_reports()
      // depends on this, so the rows must be redrawn whenever reports is replaced.
      in.call({tree, "insert", "", "end", "-id", std::to_string(i), "-values",
               in.make_list({r.created_at, r.excel_sheet_name.empty() ? "—" : r.excel_sheet_name,
                             std::to_string(r.total), std::to_string(r.sent), std::to_string(r.errors),
                             std::to_string(r.cancelled)})});
    }
    in.set_var(page_var, "Página " + std::to_string(current_page) + " de " + std::to_string(pages));
    in.call({btn_prev, "configure", "-state", current_page > 1 ? "normal" : "disabled"});
    in.call({btn_next, "configure", "-state", current_page < pages ? "normal" : "disabled"});
    // The action buttons follow the whole list, not the selection, so the handlers still have to
    // deal with nothing being selected.
    const char* actions = reports.empty() ? "disabled" : "normal";
    for (const auto* b : {&btn_download, &btn_download_all, &btn_delete, &btn_delete_all})
      in.call({*b, "configure", "-state", actions});
  }

  void refresh() {
    // Replacing the list makes the old row ids meaningless, which is why drawing follows at once.
    reports = w._load_persistent_mail_reports();
    render_page();
  }

  // Returns copies, so the result stays valid when a later refresh() replaces reports.
  std::vector<mail::LoadedMailReport> selected_reports() {
    std::vector<int> positions;
    for (const auto& id : in.split_list(in.call({tree, "selection"}))) {
      try {
        size_t used = 0;
        int v = std::stoi(id, &used);
        // The whole id has to be a number inside the list. "7" passes with 8 or more reports,
        // while "7x" stops after one character and is skipped; ids that are not numeric at all
        // throw and are skipped too.
        if (used == id.size() && v >= 0 && v < static_cast<int>(reports.size())) positions.push_back(v);
      } catch (...) {
      }
    }
    // Row ids grow down the table, so their order is the table's.
    std::sort(positions.begin(), positions.end());
    std::vector<mail::LoadedMailReport> out;
    for (int p : positions) out.push_back(reports[p]);
    return out;
  }

  void download_selected() {
    auto selected = selected_reports();
    if (selected.empty()) {
      tk::prompts().info(shell::tr("info_title"), "Selecciona un reporte.", dlg);
      return;
    }
    // The table allows several rows to be selected, but only the topmost of them is downloaded.
    w._download_saved_mail_report(selected.front(), dlg);
  }

  void delete_selected() {
    auto selected = selected_reports();
    if (selected.empty()) {
      tk::prompts().info(shell::tr("info_title"), "Selecciona un reporte.", dlg);
      return;
    }
    if (!tk::prompts().yes_no(shell::tr("confirm_title"),
                              "¿Deseas eliminar el reporte seleccionado?\n\nEsta acción no se puede deshacer.", dlg))
      return;
    // Every selected report is removed, not just the first. The files are tried one by one, so one
    // failure does not stop the others.
    for (const auto& r : selected) {
      std::error_code ec;
      fs::remove(r.path, ec);  // a failure leaves the file listed after the reload
    }
    refresh();
  }

  void previous_page() {
    if (current_page > 1) {
      --current_page;
      render_page();
    }
  }
  void next_page() {
    // The page count is worked out anew here, so it follows the current list and page size.
    if (current_page < total_pages()) {
      ++current_page;
      render_page();
    }
  }
  void change_page_size() {
    // A page number means something else under another size, so the view goes back to the start.
    current_page = 1;
    render_page();
  }

  // Wraps a member function as a Tcl command and records its name for clean-up. The weak pointer
  // keeps the command from holding the object alive; once the object is gone, the command does
  // nothing.
  std::string command(void (ReportsManager::*fn)()) {
    std::weak_ptr<ReportsManager> self = weak_from_this();
    std::string name = in.create_command(
        [self, fn] {
          if (auto s = self.lock()) ((*s).*fn)();
        },
        "vreports");
    commands.push_back(name);
    return name;
  }

  void build();
};

void ReportsManager::build() {
  dlg = tk::child_path(w.root, "mail_reports");
  in.call({"toplevel", dlg});
  in.call({"wm", "title", dlg, "Reportes de envíos de correos"});
  in.call({"wm", "geometry", dlg, "900x540"});
  in.call({"wm", "minsize", dlg, "760", "460"});
  // The window can work without being tied to the main one, so a failure here is tolerated.
  in.try_call({"wm", "transient", dlg, w.root});
  in.call({"wm", "resizable", dlg, "1", "1"});
  page_size_var = in.new_var("10", "vreports_size");
  page_var = in.new_var("Página 1 de 1", "vreports_page");

  const std::string f = dlg + ".f";
  in.call({"ttk::frame", f, "-padding", "15"});
  in.call({"pack", f, "-fill", "both", "-expand", "1"});
  in.call({"ttk::label", f + ".title", "-text", "Reportes de envíos de correos", "-font", "{Segoe UI} 14 bold"});
  in.call({"pack", f + ".title", "-anchor", "w", "-pady", "0 10"});
  in.call({"ttk::label", f + ".note", "-text",
           "Los reportes se guardan automáticamente antes de Reiniciar y permanecen disponibles en el programa.",
           "-font", "{Segoe UI} 9"});
  in.call({"pack", f + ".note", "-anchor", "w", "-pady", "0 10"});

  // The two rows below the table are packed first from the bottom, so a
  // small window shrinks the table and never hides the buttons.
  const std::string actions = f + ".actions";
  in.call({"ttk::frame", actions});
  in.call({"pack", actions, "-side", "bottom", "-fill", "x", "-pady", "10 0"});
  const std::string paging = f + ".paging";
  in.call({"ttk::frame", paging});
  in.call({"pack", paging, "-side", "bottom", "-fill", "x", "-pady", "8 0"});

  tree = f + ".tree";
  const tk::Args columns{"fecha", "hoja", "total", "enviados", "errores", "cancelados"};
  // Showing only headings hides the tree column, so the row ids never appear on screen.
  in.call({"ttk::treeview", tree, "-columns", in.make_list(columns), "-show", "headings", "-selectmode", "extended"});
  // Matched to columns by index. The values inserted in render_page() follow the same order, so a
  // new column has to be added in all three places.
  const std::pair<const char*, const char*> heads[] = {{"Fecha y hora", "175"}, {"Nombre de hoja", "220"},
                                                       {"Total", "70"},         {"Enviados", "80"},
                                                       {"Errores", "70"},       {"Cancelados", "90"}};
  for (size_t i = 0; i < columns.size(); ++i) {
    in.call({tree, "heading", columns[i], "-text", heads[i].first, "-anchor", "center"});
    in.call({tree, "column", columns[i], "-width", heads[i].second, "-anchor", "center"});
  }
  in.call({"pack", tree, "-side", "top", "-fill", "both", "-expand", "1"});

  in.call({"ttk::label", paging + ".show", "-text", "Mostrar:"});
  in.call({"pack", paging + ".show", "-side", "left"});
  const std::string combo = paging + ".size";
  in.call({"ttk::combobox", combo, "-textvariable", page_size_var, "-values", in.make_list({"5", "10", "20"}),
           "-state", "readonly", "-width", "6", "-style", tk::bootstyle("TCombobox", "primary")});
  in.call({"pack", combo, "-side", "left", "-padx", "5 12"});
  btn_prev = paging + ".prev";
  in.call({"ttk::button", btn_prev, "-text", "‹ Anterior", "-style", tk::bootstyle("TButton", "secondary"),
           "-command", command(&ReportsManager::previous_page)});
  in.call({"pack", btn_prev, "-side", "left", "-padx", "3"});
  in.call({"ttk::label", paging + ".page", "-textvariable", page_var, "-width", "16", "-anchor", "center"});
  in.call({"pack", paging + ".page", "-side", "left", "-padx", "4"});
  btn_next = paging + ".next";
  in.call({"ttk::button", btn_next, "-text", "Siguiente ›", "-style", tk::bootstyle("TButton", "secondary"),
           "-command", command(&ReportsManager::next_page)});
  in.call({"pack", btn_next, "-side", "left", "-padx", "3"});

  btn_download = actions + ".download";
  in.call({"ttk::button", btn_download, "-text", "Descargar reporte", "-style", tk::bootstyle("TButton", "primary"),
           "-command", command(&ReportsManager::download_selected)});
  in.call({"pack", btn_download, "-side", "left", "-padx", "0 6"});
  btn_download_all = actions + ".download_all";
  // The handlers below pass arguments or call other objects, so they can't go through command().
  // They lock this weak pointer themselves and add their names to commands by hand.
  std::weak_ptr<ReportsManager> self = weak_from_this();
  std::string all = in.create_command(
      [self] {
        if (auto s = self.lock()) s->w._download_all_saved_mail_reports(s->reports, s->dlg);
      },
      "vreports");
  commands.push_back(all);
  in.call({"ttk::button", btn_download_all, "-text", "Descargar todos", "-style",
           tk::bootstyle("TButton", "success"), "-command", all});
  in.call({"pack", btn_download_all, "-side", "left", "-padx", "6"});
  btn_delete = actions + ".delete";
  in.call({"ttk::button", btn_delete, "-text", "Eliminar seleccionado", "-style",
           tk::bootstyle("TButton", "warning"), "-command", command(&ReportsManager::delete_selected)});
  in.call({"pack", btn_delete, "-side", "left", "-padx", "6"});
  btn_delete_all = actions + ".delete_all";
  std::string delete_all = in.create_command(
      [self] {
        auto s = self.lock();
        if (!s) return;
        // The list is copied: the refresh at its end replaces the window's.
        auto list = s->reports;
        s->w._delete_all_saved_mail_reports(
            list,
            [self] {
              // Locked again rather than using s, so the callback does not depend on the outer
              // pointer still being held when it is run.
              if (auto t = self.lock()) t->refresh();
            },
            s->dlg);
      },
      "vreports");
  commands.push_back(delete_all);
  in.call({"ttk::button", btn_delete_all, "-text", "Eliminar todos", "-style", tk::bootstyle("TButton", "danger"),
           "-command", delete_all});
  in.call({"pack", btn_delete_all, "-side", "left", "-padx", "6"});
  // Closing only destroys the window. The clean-up hangs on the <Destroy> event, so it also
  // happens when the window goes for another reason, such as its parent being destroyed.
  const std::string close = in.create_command(
      [self] {
        if (auto s = self.lock()) s->in.try_call({"destroy", s->dlg});
      },
      "vreports");
  commands.push_back(close);
  in.call({"ttk::button", actions + ".close", "-text", "Cerrar", "-style", tk::bootstyle("TButton", "secondary"),
           "-command", close});
  in.call({"pack", actions + ".close", "-side", "right"});
  in.call({"wm", "protocol", dlg, "WM_DELETE_WINDOW", close});
  // A plain bind with the command name is enough, as the handler needs no event data.
  in.call({"bind", combo, "<<ComboboxSelected>>", command(&ReportsManager::change_page_size)});
}

}  // namespace

void REZoreRavuzur::open_mail_reports_manager() {
  // The shared_ptr has to exist before build(), since weak_from_this() gives an empty pointer on
  // an object that no shared_ptr owns.
  auto m = std::make_shared<ReportsManager>(*this, app);
  try {
    m->build();
  } catch (...) {
    // A build that fails halfway has no <Destroy> handler yet, so the window and the commands made
    // so far are removed here. The destroy call may fail, because the window itself may not exist.
    app.try_call({"destroy", m->dlg});
    for (const auto& c : m->commands) app.delete_command(c);
    throw;
  }
  // The window owns its state: the object lives until the window goes.
  auto holder = std::make_shared<std::shared_ptr<ReportsManager>>(m);
  // The interpreter keeps this callback, and through holder the only lasting strong reference. The
  // extra level of shared_ptr lets the callback give up that reference while it runs.
  const std::string on_destroy = app.create_command(
      [holder, dlg = m->dlg](const tk::Args& a) {
        // A binding on a toplevel also fires for the widgets inside it. %W names the widget being
        // destroyed, so only the window itself passes; an empty holder means the clean-up is
        // already done.
        if (a.empty() || a[0] != dlg || !*holder) return std::string();
        // The object moves into a local so that it outlives the loop, even though this callback's
        // own command is among the names being deleted.
        auto gone = std::move(*holder);
        for (const auto& c : gone->commands) gone->in.delete_command(c);
        gone->in.try_call({"unset", "-nocomplain", gone->page_size_var, gone->page_var});
        return std::string();
      },
      "vreports");
  // Added after build(), because the command needs the finished dialog path.
  m->commands.push_back(on_destroy);
  app.call({"bind", m->dlg, "<Destroy>", on_destroy + " %W"});
  // The list is loaded last, when the widgets that render_page() changes exist and the clean-up is
  // in place.
  m->refresh();
}
