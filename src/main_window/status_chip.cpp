// The status chip in the header: outcome of the last action and the counters.
#include "main_window/main_window.h"
#include "renamer/status_counts.h"
#include "shell/tr.h"

// Puts the outcome of the last action and two counters into the header chip. Every status change
// recounts first, since format_status only reads the stored numbers; if listing the folder throws,
// the old text and style stay. A key, when given, wins over main_text.
void REZoreRavuzur::set_status(const std::string& main_text, const renamer::StatusLevel& level,
                               const std::optional<std::string>& key, const Values& values) {
  std::string text = key ? shell::tr(*key, values) : main_text;
  _refresh_counts();
  app.set_var(_status_var, format_status(text));
  _set_chip_style(level);
}

std::string REZoreRavuzur::format_status(const std::string& main_text) const {
  return main_text + " · " + shell::tr("count_pdfs") + ": " + std::to_string(pdf_count) + " · " +
         shell::tr("count_names") + ": " + std::to_string(name_count);
}

// Any other level falls back to "light". Text is white on success and danger and black otherwise,
// so "warning" gives black.
void REZoreRavuzur::_set_chip_style(const renamer::StatusLevel& level) {
  std::string style = "light";
  if (level == "success" || level == "warning" || level == "danger") style = level;
  _chip_style = style;
  app.call({status_chip, "configure", "-style", "inverse-" + style + ".TLabel"});
  app.try_call({status_chip, "configure", "-foreground",
                (style == "success" || style == "danger") ? "white" : "black"});
}

// Starting from zero makes a missing folder or workbook show 0 instead of the previous count.
void REZoreRavuzur::_refresh_counts() {
  pdf_count = 0;
  name_count = 0;
  std::error_code ec;
  if (folder && fs::exists(*folder, ec)) {
    // Not guarded: a folder that cannot be listed fails the status change.
    for (const auto& e : fs::directory_iterator(*folder)) {
      if (!e.is_regular_file(ec)) continue;
      std::string ext = e.path().extension().string();
      // Lower-casing lets ".PDF" count too; tolower needs the unsigned cast for bytes above 127.
      for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (ext == ".pdf") ++pdf_count;
    }
  }
  if (excel && fs::exists(*excel, ec)) name_count = renamer::count_first_sheet_rows(*excel);
}
