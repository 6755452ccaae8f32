// The participants table: one row per participant, the sheet's first five
// columns and the MAIL column that the sending run writes.
#include <algorithm>

#include "mail/mail_status.h"
#include "main_window/main_window.h"

namespace {

// Two fixed Tcl procedures that loop over rows inside Tcl, so a table of
// 50,000 rows costs a few calls instead of one round trip per row. The cells
// travel as separate words: data never becomes script text, and no row is
// turned into list text only to be parsed back.
const char* kFillProc = "::varlinde_tree_fill";
const char* kValuesProc = "::varlinde_tree_values";

void define_tree_procs(tk::Interp& app) {
  if (!app.call({"info", "commands", kFillProc}).empty()) return;
  app.call({"proc", kFillProc, "tv n args",
            "set last [expr {[llength $args] - 1}]\n"
            "for {set i 0} {$i <= $last} {incr i $n} {\n"
            "  $tv insert {} end -values [lrange $args $i [expr {$i + $n - 1}]]\n"
            "}"});
  app.call({"proc", kValuesProc, "tv",
            "set out {}\nforeach i [$tv children {}] { lappend out [$tv item $i -values] }\nreturn $out"});
}

// Rows per fill call: big enough to amortise the call, small enough to keep
// the word list a few megabytes.
constexpr std::size_t kFillBatch = 5000;

// Column widths from the rows a tree view shows (see _autosize_tree_columns).
void size_columns(tk::Interp& app, const std::string& tv, const std::vector<tk::Args>& rows, int max_width,
                  int min_width) {
  const bool have_font = app.try_call({"font", "actual", "TkDefaultFont"}).has_value();
  auto columns = app.split_list(app.call({tv, "cget", "-columns"}));
  if (columns.empty()) return;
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
      size_t best_chars = chars(best);
      const std::string* longest = &best;
      for (const auto& vals : rows) {
        if (vals.size() < i + 1) continue;
        const size_t n = chars(vals[i]);
        if (n > best_chars) {
          best_chars = n;
          longest = &vals[i];
        }
      }
      double width = have_font ? std::stod(app.call({"font", "measure", "TkDefaultFont", *longest})) + 28
                               : 8.0 * static_cast<double>(best_chars) + 28;
      int w = std::min(max_width, std::max(min_width, static_cast<int>(width)));
      app.call({tv, "column", c, "-width", std::to_string(w)});
    } catch (...) {
    }
  }
}

// The MAIL cells are empty at load but later show the run's states, which no
// sideways scrolling can reveal when cut: room for the widest of them, in the
// font the table draws with.
void size_mail_column(tk::Interp& app, const std::string& tree) {
  try {
    std::string style = app.call({tree, "cget", "-style"});
    if (style.empty()) style = "Treeview";
    std::string font = app.call({"ttk::style", "lookup", style, "-font"});
    if (font.empty()) font = "TkDefaultFont";
    int need = 0;
    for (const mail::MailStatus* s :
         {&mail::kMailPending, &mail::kMailSending, &mail::kMailSent, &mail::kMailError, &mail::kMailCancelled})
      need = std::max(need, std::stoi(app.call({"font", "measure", font, s->cell_text})) + 28);
    if (need > std::stoi(app.call({tree, "column", "MAIL", "-width"})))
      app.call({tree, "column", "MAIL", "-width", std::to_string(need)});
  } catch (...) {
  }
}

}  // namespace

void REZoreRavuzur::populate_participants_table(const std::vector<renamer::ParticipantRow>& participants) {
  clear_participants_table();
  _participants_cache = participants;
  if (participants.empty()) return;
  // Column ids are internal: a workbook header ("#1", "") is only a heading text.
  std::vector<std::string> keys;
  for (const auto& [k, v] : participants.front().cells) {
    if (keys.size() == 5) break;
    keys.push_back(k);
  }
  std::vector<std::string> ids;
  std::vector<std::string> headings;
  bool has_mail = false;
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
    keys.push_back("MAIL");
  }
  app.call({participants_tree, "configure", "-columns", app.make_list(ids)});
  for (size_t i = 0; i < ids.size(); ++i) {
    app.call({participants_tree, "heading", ids[i], "-text", ids[i] == "MAIL" ? "📧" : headings[i], "-anchor",
              "center"});
    app.call({participants_tree, "column", ids[i], "-width", "160", "-anchor", "center"});
  }
  define_tree_procs(app);
  // The rows as shown, kept for the column sizing: the same values the
  // tree now holds, without reading 50,000 rows back out of Tk.
  std::vector<tk::Args> shown;
  shown.reserve(participants.size());
  tk::Args words;
  auto flush = [&] {
    if (words.size() > 3) app.call(words);
    words = {kFillProc, participants_tree, std::to_string(ids.size())};
  };
  flush();
  for (const auto& p : participants) {
    tk::Args values;
    values.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) values.push_back(ids[i] == "MAIL" ? std::string() : p.get(keys[i]));
    words.insert(words.end(), values.begin(), values.end());
    shown.push_back(std::move(values));
    if (shown.size() % kFillBatch == 0) flush();
  }
  flush();
  try {
    size_columns(app, participants_tree, shown, 520, 70);
  } catch (...) {
  }
  size_mail_column(app, participants_tree);
}

void REZoreRavuzur::_autosize_participants_columns() {
  try {
    _autosize_tree_columns(participants_tree);
  } catch (...) {
  }
  size_mail_column(app, participants_tree);
}

void REZoreRavuzur::_autosize_tree_columns(const std::string& tv, int max_width, int min_width) {
  define_tree_procs(app);
  std::vector<tk::Args> rows;
  for (const auto& values : app.split_list(app.call({kValuesProc, tv}))) rows.push_back(app.split_list(values));
  size_columns(app, tv, rows, max_width, min_width);
}
