#pragma once
// Writing merged markup into a text box.
#include <QString>

namespace designer {

class TextBoxItem;

// Writes markup into the box with its template save locked and the text
// item's signals blocked, typing reset to a plain format, then refits the
// box height.
void escribir_html_cuadro(TextBoxItem* box, const QString& html);

}  // namespace designer
