// The participants table: one row per participant, the sheet's first five
// columns and the MAIL column that the sending run writes.
#include <algorithm>

#include "mail/mail_status.h"
#include "renamer/main_window.h"

// The cache is replaced before the early return, so an empty list empties it as well as the table.
void REZoreRavuzur::populate_participants_table(const std::vector<renamer::ParticipantRow>& participants) {
  clear_participants_table();
  _participants_cache = participants;
  if (participants.empty()) return;
  // Column ids are internal: a workbook header ("#1", "") is only a heading text.
  std::vector<std::string> keys;
  // The first participant's cells decide the columns for all rows.
  for (const auto& [k, v] : participants.front().cells) {
    if (keys.size() == 5) break;
    keys.push_back(k);
  }
  std::vector<std::string> ids;
  std::vector<std::string> headings;
  bool has_mail = false;
  // Headers NOMBRE and CORREO give the ids c0, c1 and MAIL. A sheet column called "MAIL" among the
  // first five takes that id itself, and no second one is added.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == "MAIL") {
      has_mail = true;
      ids.push_back("MAIL");
    } else {
      ids.push_back("c" + std::to_string(i));
    }
    headings.push_back(keys[i]);
  }
  if (!has_mail) {
    ids.push_back("MAIL");
    headings.push_back("MAIL");
    // keys grows too because the row loop below uses one index for ids and keys.
    keys.push_back("MAIL");
  }
  // The columns must exist before their headings and widths can be set.
  app.call({participants_tree, "configure", "-columns", app.make_list(ids)});
  for (size_t i = 0; i < ids.size(); ++i) {
    app.call({participants_tree, "heading", ids[i], "-text", ids[i] == "MAIL" ? "📧" : headings[i], "-anchor",
              "center"});
    app.call({participants_tree, "column", ids[i], "-width", "160", "-anchor", "center"});
  }
  for (const auto& p : participants) {
    tk::Args values;
    // MAIL cells start empty even when the sheet has values in a column of that name.
    for (size_t i = 0; i < ids.size(); ++i) values.push_back(ids[i] == "MAIL" ? "" : p.get(keys[i]));
    app.call({participants_tree, "insert", "", "end", "-values", app.make_list(values)});
  }
  // Runs last, since the widths come from the inserted texts.
  _autosize_participants_columns();
}

void REZoreRavuzur::_autosize_participants_columns() {
  try {
    _autosize_tree_columns(participants_tree);
  } catch (...) {
  }
  // The MAIL cells are empty now but later show the run's states, which no
  // sideways scrolling can reveal when cut: room for the widest of them, in
  // the font the table draws with.
  try {
    std::string style = app.call({participants_tree, "cget", "-style"});
    // An empty -style means the widget draws with its class style, Treeview.
    if (style.empty()) style = "Treeview";
    std::string font = app.call({"ttk::style", "lookup", style, "-font"});
    if (font.empty()) font = "TkDefaultFont";
    int need = 0;
    for (const mail::MailStatus* s :
         {&mail::kMailPending, &mail::kMailSending, &mail::kMailSent, &mail::kMailError, &mail::kMailCancelled})
      need = std::max(need, std::stoi(app.call({"font", "measure", font, s->cell_text})) + 28);
    // The column is only ever widened here. A state text 90 pixels wide needs 90 + 28 = 118.
    if (need > std::stoi(app.call({participants_tree, "column", "MAIL", "-width"})))
      app.call({participants_tree, "column", "MAIL", "-width", std::to_string(need)});
  } catch (...) {
  }
}

void REZoreRavuzur::_autosize_tree_columns(const std::string& tv, int max_width, int min_width) {
  const bool have_font = app.try_call({"font", "actual", "TkDefaultFont"}).has_value();
  auto columns = app.split_list(app.call({tv, "cget", "-columns"}));
  if (columns.empty()) return;
  std::vector<tk::Args> rows;
  for (const auto& item : app.split_list(app.call({tv, "children", ""})))
    rows.push_back(app.split_list(app.call({tv, "item", item, "-values"})));
  // Counts UTF-8 characters by skipping continuation bytes: "Año" is 4 bytes but 3 characters.
  auto chars = [](const std::string& s) {
    size_t n = 0;
    for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
    return n;
  };
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string& c = columns[i];
    std::string best = c;
    if (auto h = app.try_call({tv, "heading", c, "-text"}); h && !h->empty()) best = *h;
    try {
      for (const auto& vals : rows) {
        if (vals.size() < i + 1) continue;
        // Picks the longest text by characters, so the font is measured once per column and not
        // once per cell.
        if (chars(vals[i]) > chars(best)) best = vals[i];
      }
      // Without the font, 8 pixels per character are assumed: 20 characters give 188.
      double width = have_font ? std::stod(app.call({"font", "measure", "TkDefaultFont", best})) + 28
                               : 8.0 * chars(best) + 28;
      // max_width is applied last, so it wins over min_width.
      int w = std::min(max_width, std::max(min_width, static_cast<int>(width)));
      app.call({tv, "column", c, "-width", std::to_string(w)});
    } catch (...) {
    }
  }
}
