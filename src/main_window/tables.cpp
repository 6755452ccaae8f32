// Emptying the two tables of the main window.
#include "main_window/main_window.h"

// Empties both tables along with the data behind them; clearing the participants also raises their
// generation, which marks row ids kept elsewhere as outdated.
void REZoreRavuzur::clear_table() {
  preview_rows.clear();
  auto items = app.call({tree, "children", ""});
  if (!items.empty()) app.call({tree, "delete", items});
}

void REZoreRavuzur::clear_participants_table() {
  _participants_cache.clear();
  ++_participants_generation;
  auto items = app.call({participants_tree, "children", ""});
  if (!items.empty()) app.call({participants_tree, "delete", items});
}
