// The main window's widget tree: header, command sidebar with the progress
// ring, participants table and rename preview.
#include <QImage>

#include <cstring>
#include <functional>
#include <tuple>

#include "main_window/main_window.h"
#include "shell/image_pixels.h"
#include "shell/tr.h"
#include "shell/window_fit.h"

namespace {

// Classic Tk widgets such as canvas and label ignore ttk styles, so they receive this colour
// directly, while the ttk frames get it through Sidebar.TFrame.
const char* kSidebarBg = "#eef2f6";

// Tk reads a font as a list, so the braces keep the two-word family together as one element:
// font(10, true) gives "{Segoe UI} 10 bold".
std::string font(int size, bool bold = false) {
  return bold ? "{Segoe UI} " + std::to_string(size) + " bold" : "{Segoe UI} " + std::to_string(size);
}

// Loads an image file stretched to exactly w x h, as a Tk photo. Throws when
// the file cannot be read.
std::string photo_from_file(tk::Interp& in, const fs::path& path, int w, int h) {
  QImage img(QString::fromStdString(path.string()));
  if (img.isNull()) throw std::runtime_error("No se pudo abrir la imagen: " + path.string());
  // Scaling comes before the pixels are taken, because create_photo is told w x h and the buffer
  // has to hold exactly that many pixels.
  auto px = shell::rgba_pixels(img.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  return in.create_photo(w, h, px.data());
}

}  // namespace

// Creates each parent before its children, as Tk requires, and stores the paths that the other
// methods use. The Tk variables must already exist. Widgets created with an empty text mostly get
// it from _apply_i18n afterwards. Within one parent the order of the pack calls decides who gets
// space first, so moving a call can change the layout.
void REZoreRavuzur::_build_ui() {
  tk::Interp& in = app;
  auto c = [&](const tk::Args& a) { return in.call(a); };

  // 1. Screen and layout.
  std::string rootf = ".root";
  c({"ttk::frame", rootf});
  c({"pack", rootf, "-fill", "both", "-expand", "1"});
  // Measured once, before any size is picked. The sizes below follow k, so resizing the window
  // later does not switch between the compact and the normal layout.
  _compact_ui = shell::is_compact_screen(in, root);
  const bool k = _compact_ui;
  const std::string appbar_pad = k ? "12 8" : "18 14";
  const std::string content_pad = k ? "10" : "18";
  const int logo_w = k ? 72 : 100, logo_h = k ? 65 : 90;
  const int title_size = k ? 18 : 22, tagline_size = k ? 10 : 12;
  const int sidebar_w = k ? 190 : 210;
  const int participants_rows = k ? 6 : 8;
  // Has to be set before step 7, which sizes the ring's canvas and places its texts from this
  // value.
  _progress_circle_size = k ? 120 : 160;

  // 2. Header bar.
  std::string appbar = rootf + ".appbar", top_row = appbar + ".top";
  c({"ttk::frame", appbar, "-style", "primary.TFrame", "-padding", appbar_pad});
  c({"pack", appbar, "-fill", "x"});
  c({"ttk::frame", top_row, "-style", "primary.TFrame"});
  c({"pack", top_row, "-fill", "x"});
  // Unlike the window icon, this image is required: photo_from_file throws when it cannot be read,
  // and the constructor does not catch that.
  logo_tk = photo_from_file(in, shell::resource_path({"assets", "Varlinde_ plataforma.png"}), logo_w, logo_h);
  _ui["title"] = top_row + ".logo";
  c({"ttk::label", _ui["title"], "-image", logo_tk, "-style", "inverse-primary.TLabel"});
  c({"pack", _ui["title"], "-side", "left", "-padx", "0 12"});
  std::string title_frame = top_row + ".titles";
  c({"ttk::frame", title_frame, "-style", "primary.TFrame"});
  c({"pack", title_frame, "-side", "left"});
  c({"ttk::label", title_frame + ".t", "-text", "Varlinde", "-font", font(title_size, true), "-foreground", "white",
     "-style", "inverse-primary.TLabel"});
  c({"pack", title_frame + ".t", "-anchor", "w"});
  c({"ttk::label", title_frame + ".tag", "-text",
     "Automatización, renombramiento, generación y envío masivo de archivos.", "-font", font(tagline_size, true),
     "-foreground", "#07fbff", "-style", "inverse-primary.TLabel"});
  c({"pack", title_frame + ".tag", "-anchor", "w"});
  status_chip = top_row + ".chip";
  // The chip is tied to the variable, so writing _status_var changes the shown text without
  // touching the widget.
  c({"ttk::label", status_chip, "-textvariable", _status_var, "-padding", "14 8", "-style", "inverse-light.TLabel"});
  c({"pack", status_chip, "-side", "right"});
  c({status_chip, "configure", "-font", font(10, true), "-anchor", "center"});

  // 3. Body and styles.
  std::string content = rootf + ".content";
  c({"ttk::frame", content, "-padding", content_pad});
  c({"pack", content, "-fill", "both", "-expand", "1"});
  c({"ttk::style", "configure", "Sidebar.TFrame", "-background", kSidebarBg});
  // Changes only the font and padding of the style set in the constructor; its colours and state
  // map stay. On a normal screen the values equal the earlier ones, so the difference shows only
  // on a compact one.
  c({"ttk::style", "configure", "Sidebar.TButton", "-font", font(k ? 9 : 10), "-padding", k ? "10 4" : "14 5"});

  // 4. Scrollable sidebar.
  std::string sidebar_area = content + ".sidebar_area";
  c({"ttk::frame", sidebar_area, "-style", "Sidebar.TFrame", "-width", std::to_string(sidebar_w)});
  c({"pack", sidebar_area, "-side", "left", "-fill", "y"});
  // Without this the frame would take the size its children ask for, and the width of 190 or 210
  // pixels given above would have no effect.
  c({"pack", "propagate", sidebar_area, "0"});
  sidebar_canvas = sidebar_area + ".canvas";
  std::string sidebar_scroll = sidebar_area + ".scroll";
  c({"canvas", sidebar_canvas, "-width", std::to_string(sidebar_w), "-highlightthickness", "0", "-borderwidth", "0",
     "-background", kSidebarBg});
  // The two widgets drive each other. Tk appends the scroll arguments to this command when the bar
  // is moved, and the canvas reports its visible range back through -yscrollcommand. Both are
  // built as lists so that each path stays one word.
  c({"ttk::scrollbar", sidebar_scroll, "-orient", "vertical", "-command",
     in.make_list({sidebar_canvas, "yview"})});
  c({sidebar_canvas, "configure", "-yscrollcommand", in.make_list({sidebar_scroll, "set"})});
  c({"pack", sidebar_canvas, "-side", "left", "-fill", "y", "-expand", "0"});
  c({"pack", sidebar_scroll, "-side", "right", "-fill", "y"});
  sidebar = sidebar_canvas + ".sidebar";
  c({"ttk::frame", sidebar, "-padding", "0 0 14 0", "-style", "Sidebar.TFrame"});
  // A ttk frame cannot scroll by itself, so it is placed in the canvas as a window item and the
  // canvas scrolls it. The returned item id is needed below to set the item's width.
  std::string sidebar_window = c({sidebar_canvas, "create", "window", "0", "0", "-window", sidebar, "-anchor", "nw"});
  // The handlers run long after this function has returned, so they capture this local path by
  // value and not by reference.
  const std::string canvas = sidebar_canvas;
  // Runs whenever the frame changes size, for instance as buttons are packed into it. The scroll
  // region must follow the content, or the lower entries could not be reached.
  in.bind(sidebar, "<Configure>", [this, canvas](const tk::Args&) {
    std::string bbox = app.call({canvas, "bbox", "all"});
    app.call({canvas, "configure", "-scrollregion", bbox});
    return std::string();
  });
  // "%w" delivers the canvas's new width as a.at(0). Giving it to the window item makes the frame
  // as wide as the canvas, so the buttons packed with -fill x span the sidebar.
  in.bind(sidebar_canvas, "<Configure>", [this, canvas, sidebar_window](const tk::Args& a) {
    app.call({canvas, "itemconfigure", sidebar_window, "-width", a.at(0)});
    return std::string();
  }, {"%w"});
  // Only the sign of the wheel's delta counts: one unit per event. X11 sends
  // buttons 4 and 5 instead of <MouseWheel>.
  auto wheel = [this, canvas](int step) {
    app.try_call({canvas, "yview", "scroll", std::to_string(step), "units"});
  };
  // Tk sends wheel events to the widget under the pointer. The frame covers much of the canvas, so
  // both need the bindings.
  for (const std::string& w : {sidebar_canvas, sidebar}) {
    in.bind(w, "<MouseWheel>", [wheel](const tk::Args& a) {
      // A delta that cannot be parsed stays 0 and does not raise an error inside the event
      // handler.
      int delta = 0;
      try {
        delta = std::stoi(a.at(0));
      } catch (...) {
      }
      // A positive delta scrolls up and anything else scrolls down: 120 gives -1, while -120 gives
      // 1, and so does 0.
      wheel(delta > 0 ? -1 : 1);
      return std::string();
    }, {"%D"});
    in.bind(w, "<Button-4>", [wheel](const tk::Args&) {
      wheel(-1);
      return std::string();
    });
    in.bind(w, "<Button-5>", [wheel](const tk::Args&) {
      wheel(1);
      return std::string();
    });
  }

  // 5. Main area: origin box with its hidden rows and the participants table.
  std::string main = content + ".main";
  c({"ttk::frame", main});
  // Packed after the sidebar on the same side, so it takes whatever width the sidebar leaves.
  c({"pack", main, "-side", "left", "-fill", "both", "-expand", "1"});
  std::string origin = main + ".origin";
  _ui["origin_box"] = origin;
  c({"ttk::frame", origin, "-padding", "16"});
  c({"pack", origin, "-fill", "both", "-pady", "0 6"});
  // Column 1 holds no widget of its own in the first two rows. Its weight makes it absorb the
  // spare width, which keeps the labels at the left edge and the buttons in column 2 at the right.
  c({"grid", "columnconfigure", origin, "1", "-weight", "1"});
  _ui["folder_label"] = origin + ".folder_label";
  c({"ttk::label", _ui["folder_label"], "-text", "", "-style", "secondary.TLabel"});
  c({"grid", _ui["folder_label"], "-row", "0", "-column", "0", "-sticky", "w"});
  _ui["btn_pick_folder"] = origin + ".pick_folder";
  c({"ttk::button", _ui["btn_pick_folder"], "-text", "", "-command", in.create_command([this] { pick_folder(); }),
     "-style", "primary.Outline.TButton", "-width", "14"});
  c({"grid", _ui["btn_pick_folder"], "-row", "0", "-column", "2", "-sticky", "e"});
  _ui["excel_label"] = origin + ".excel_label";
  c({"ttk::label", _ui["excel_label"], "-text", "", "-style", "secondary.TLabel"});
  c({"grid", _ui["excel_label"], "-row", "1", "-column", "0", "-sticky", "w", "-pady", "12 0"});
  _ui["btn_pick_excel"] = origin + ".pick_excel";
  c({"ttk::button", _ui["btn_pick_excel"], "-text", "", "-command", in.create_command([this] { pick_excel(); }),
     "-style", "primary.Outline.TButton", "-width", "14"});
  c({"grid", _ui["btn_pick_excel"], "-row", "1", "-column", "2", "-sticky", "e", "-pady", "12 0"});
  c({"ttk::frame", origin + ".spacer"});
  c({"grid", origin + ".spacer", "-row", "2", "-column", "0", "-columnspan", "3", "-sticky", "ew", "-pady", "12 0"});
  participants_box = origin + ".participants";
  c({"ttk::labelframe", participants_box, "-text", "", "-padding", "12"});
  c({"grid", participants_box, "-row", "3", "-column", "0", "-columnspan", "3", "-sticky", "nsew", "-pady", "12 0"});
  // Only the table's cell gets weight, so it takes the extra space while the scrollbars in column
  // 1 and row 1 keep their natural thickness.
  c({"grid", "columnconfigure", participants_box, "0", "-weight", "1"});
  c({"grid", "rowconfigure", participants_box, "0", "-weight", "1"});
  c({"grid", "rowconfigure", participants_box, "1", "-weight", "0"});
  participants_tree = participants_box + ".tree";
  // "-show headings" hides Tk's built-in tree column. The id "MAIL" is also used by
  // _refresh_participants_lang_only to read and write the status cell, so the two must be changed
  // together.
  c({"ttk::treeview", participants_tree, "-columns", in.make_list({"COL1", "COL2", "COL3", "COL4", "COL5", "MAIL"}),
     "-show", "headings", "-height", std::to_string(participants_rows), "-style", "primary.Treeview"});
  c({"grid", participants_tree, "-row", "0", "-column", "0", "-sticky", "nsew"});
  std::string p_sb = participants_box + ".sb", p_hsb = participants_box + ".hsb";
  c({"ttk::scrollbar", p_sb, "-orient", "vertical", "-command", in.make_list({participants_tree, "yview"})});
  c({"ttk::scrollbar", p_hsb, "-orient", "horizontal", "-command", in.make_list({participants_tree, "xview"})});
  c({participants_tree, "configure", "-yscrollcommand", in.make_list({p_sb, "set"}), "-xscrollcommand",
     in.make_list({p_hsb, "set"})});
  c({"grid", p_sb, "-row", "0", "-column", "1", "-sticky", "ns"});
  c({"grid", p_hsb, "-row", "1", "-column", "0", "-sticky", "ew"});
  // "grid remove" hides the rows but remembers their options, so a plain grid call can bring them
  // back. The widgets have to stay in existence because _apply_i18n configures all four.
  for (const auto& key : {"folder_label", "btn_pick_folder", "excel_label", "btn_pick_excel"})
    c({"grid", "remove", _ui[key]});
  // The headings are placeholders until participants are loaded; the mail column shows an icon
  // instead of a waiting text.
  for (const std::string col : {"COL1", "COL2", "COL3", "COL4", "COL5", "MAIL"}) {
    c({participants_tree, "heading", col, "-text", col == "MAIL" ? "📧" : "Esperando datos...", "-anchor", "center"});
    c({participants_tree, "column", col, "-width", "160", "-anchor", "center"});
  }
  // A tag can be configured before any row carries it. Rows take their background from the tag
  // they are given, so these names must match the ones used when rows are marked.
  for (const auto& [tag, bg] : std::vector<std::pair<std::string, std::string>>{{"mail_pending", "#e5f044"},
                                                                                {"mail_sending", "#b4ccf2"},
                                                                                {"mail_sent", "#5fe98f"},
                                                                                {"mail_error", "#e55151"},
                                                                                {"mail_cancelled", "#898989"}})
    c({participants_tree, "tag", "configure", tag, "-background", bg});

  // 6. Sidebar contents: heading, then the buttons (created in one order, packed in another).
  _ui["menu_title"] = sidebar + ".menu_title";
  c({"label", _ui["menu_title"], "-text", shell::tr("menu_title"), "-font", font(10, true), "-background", kSidebarBg,
     "-foreground", "#5b6470"});
  c({"pack", _ui["menu_title"], "-anchor", "w", "-pady", "12 8", "-padx", "14 0"});
  // Creates a sidebar button and stores its path in the member passed by reference: name "undo"
  // yields the sidebar's path plus ".undo". It does not pack the button; the loop further down
  // does. The commands capture this, so the window object must outlive them.
  auto button = [&](std::string& field, const std::string& name, const std::string& text,
                    std::function<void()> command) {
    field = sidebar + "." + name;
    c({"ttk::button", field, "-text", text, "-style", "Sidebar.TButton", "-command",
       in.create_command(std::move(command))});
  };
  button(btn_pick_folder_side, "pick_folder", "Seleccionar archivos", [this] { pick_folder(); });
  button(btn_pick_excel_side, "pick_excel", "Importar datos", [this] { pick_excel(); });
  // The check box, label and combobox are created here but not packed, so they take no room yet.
  // They need valid paths all the same, because _apply_i18n sets the texts of the first two and
  // reset_app configures the combobox.
  smart_mode_check = sidebar + ".smart_mode";
  c({"ttk::checkbutton", smart_mode_check, "-text", "Procesamiento inteligente", "-variable", smart_mode_var,
     "-command", in.create_command([this] { toggle_smart_mode(); }), "-style", "primary.TCheckbutton"});
  smart_column_label = sidebar + ".smart_column_label";
  c({"label", smart_column_label, "-text", "Columna para renombrar:", "-background", kSidebarBg, "-foreground",
     "#5b6470", "-font", font(9, true)});
  smart_column_combo = sidebar + ".smart_column_combo";
  // Bound to smart_column_var, so the selection is read and cleared through the variable, as
  // reset_app does, even while the widget is disabled.
  c({"ttk::combobox", smart_column_combo, "-textvariable", smart_column_var, "-state", "disabled", "-values", "",
     "-style", "primary.TCombobox"});
  button(btn_preview, "preview", "", [this] { preview(); });
  button(btn_rename, "rename", "", [this] { rename(); });
  button(btn_undo, "undo", "", [this] { undo(); });
  button(btn_reset, "reset", "", [this] { reset_app(); });
  button(btn_certgen, "certgen", "", [this] { open_certgen_dialog(); });
  button(btn_template, "template", "", [this] { download_template(); });
  button(btn_email, "email", "", [this] { open_smtp_dialog(); });
  button(btn_send, "send", "", [this] { send_emails(); });
  button(btn_pause, "pause", "", [this] { toggle_pause_emails(); });
  button(btn_cancel, "cancel", "", [this] { cancel_emails(); });
  button(Reporte, "report", "", [this] { open_mail_reports_manager(); });
  // These last three carry their final text here because _apply_i18n does not set it. The same
  // goes for the two picker buttons at the top.
  button(btn_security, "security", "Seguridad", [this] { open_security_dialog(); });
  button(btn_support, "support", "Soporte", [this] { open_support_dialog(); });
  button(btn_about, "about", "Acerca de", [this] { open_about_dialog(); });
  // The order of this list is the order on screen, from top to bottom. A new button has to be
  // added here too, or it would exist without being visible.
  for (const std::string* b : {&btn_template, &btn_pick_folder_side, &btn_pick_excel_side, &btn_email, &btn_preview,
                               &btn_rename, &btn_undo, &btn_reset, &btn_send, &btn_pause, &btn_cancel, &Reporte,
                               &btn_certgen, &btn_security, &btn_support, &btn_about})
    c({"pack", *b, "-fill", "x", "-pady", "0"});

  // 7. Progress ring at the foot of the sidebar.
  const int S = _progress_circle_size;
  mail_canvas = sidebar + ".ring";
  c({"canvas", mail_canvas, "-width", std::to_string(S), "-height", std::to_string(S), "-highlightthickness", "0",
     "-background", kSidebarBg});
  c({"pack", mail_canvas, "-pady", "4 2"});
  c({mail_canvas, "configure", "-background", kSidebarBg});
  _progress_img.clear();
  // Created without a picture, centred on the canvas: at 80, 80 for a ring of 160. Its id is
  // stored before _show_progress_image draws the first state.
  _progress_img_id = c({mail_canvas, "create", "image", std::to_string(S / 2.0), std::to_string(S / 2.0)});
  _show_progress_image(0);
  // Canvas items created later are drawn on top, so the two texts must follow the image. For a
  // ring of 160 they sit at heights 73.6 and 108.8, just above and well below the centre at 80.
  mail_circle_text = c({mail_canvas, "create", "text", std::to_string(S / 2.0), std::to_string(S * 0.46), "-text",
                        "0%", "-font", font(k ? 11 : 12, true)});
  mail_circle_sub = c({mail_canvas, "create", "text", std::to_string(S / 2.0), std::to_string(S * 0.68), "-text", "",
                       "-font", font(k ? 8 : 9)});

  // 8. Main area, second part: the rename preview.
  std::string actions = main + ".actions";
  // No child is placed in this frame here; its bottom padding keeps the preview box apart from the
  // participants.
  c({"ttk::frame", actions});
  c({"pack", actions, "-fill", "x", "-pady", "0 12"});
  std::string table_box = main + ".preview";
  _ui["preview_box"] = table_box;
  c({"ttk::labelframe", table_box, "-text", "", "-padding", "14"});
  // Of the blocks stacked in the main area only this one expands, so extra window height goes to
  // the preview, while the origin box keeps the height it asks for.
  c({"pack", table_box, "-fill", "both", "-expand", "1"});
  tree = table_box + ".tree";
  // The ids "old", "new" and "status" are used by _apply_i18n for the headings, and
  // _refresh_table_lang_only reads "status", so they are keys and not display texts.
  c({"ttk::treeview", tree, "-columns", in.make_list({"old", "new", "status"}), "-show", "headings", "-height", "14",
     "-style", "primary.Treeview"});
  c({"pack", tree, "-side", "left", "-fill", "both", "-expand", "1"});
  std::string sb = table_box + ".sb";
  c({"ttk::scrollbar", sb, "-orient", "vertical", "-command", in.make_list({tree, "yview"})});
  c({tree, "configure", "-yscrollcommand", in.make_list({sb, "set"})});
  c({"pack", sb, "-side", "right", "-fill", "y"});
  // The headings are first texts that _apply_i18n replaces; the widths, 1020 pixels together, are
  // starting values.
  for (const auto& [col, heading, width] : std::vector<std::tuple<std::string, std::string, int>>{
           {"old", "Archivo actual", 320}, {"new", "Nuevo nombre", 560}, {"status", "Estado", 140}}) {
    c({tree, "heading", col, "-text", heading, "-anchor", "center"});
    c({tree, "column", col, "-width", std::to_string(width), "-anchor", "center"});
  }
  _ui["footer"] = main + ".footer";
  c({"ttk::label", _ui["footer"], "-text", "", "-style", "secondary.TLabel"});
  c({"pack", _ui["footer"], "-anchor", "w", "-pady", "10 0"});

  // 9. Start state.
  _set_actions_enabled(true);
  set_status("", "info", "status_ready");
}

// Locks or unlocks the main actions. Pause and cancel are set to normal in both cases, so a run
// can still be paused or stopped while the rest is locked. Buttons not named here, such as the
// file pickers and the designer, keep their state.
void REZoreRavuzur::_set_actions_enabled(bool enabled) {
  const std::string state = enabled ? "normal" : "disabled";
  for (const std::string* b : {&btn_preview, &btn_rename, &btn_undo, &btn_reset, &btn_template, &btn_email, &btn_send})
    app.call({*b, "configure", "-state", state});
  app.try_call({btn_pause, "configure", "-state", "normal"});
  app.try_call({btn_cancel, "configure", "-state", "normal"});
  app.try_call({Reporte, "configure", "-state", state});
}

void REZoreRavuzur::_set_state(const std::string& widget, const std::string& state) {
  app.try_call({widget, "configure", "-state", state});
}

// Giving -text without a value makes Tk return the current heading instead of changing it. For the
// preview table and "old" that is the col_old text once _apply_i18n has run.
std::string REZoreRavuzur::_tree_heading_text(const std::string& treeview, const std::string& column) {
  return app.call({treeview, "heading", column, "-text"});
}
