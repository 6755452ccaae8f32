#pragma once
// The text engine's side of the designer's text commands: letter case with
// merge markers kept, typed and rich-text lists, and the three pastes. They
// work on a cursor of any QTextDocument; the window commands choose the boxes.
#include <QString>
#include <QStringList>
#include <QTextCursor>
#include <QVariant>

class QMimeData;

namespace designer {

// Rewrites every character of the cursor's selection (the whole document
// when it has none) in "upper", "lower" or "capitalize" case, each keeping
// its own format; characters of a «…» marker stay as they are. `completo` is
// the document's plain text before the change (one character per position).
// One letter may become two ("ß" gives "SS"): later positions are shifted by
// the growth so far. Paragraph separators are left in place, so every
// paragraph keeps its own format. The cursor ends after the last rewritten
// character, without a selection.
void transformar_caso(QTextCursor& cursor, const QString& completo, const QString& modo);

// The line with its leading typed list marks ("•◦▪✔ " in any run) removed.
QString limpiar_marcas(const QString& linea);

// Dissolves the list holding the cursor's position, all its paragraphs.
void quitar_lista_actual(const QTextCursor& cursor);

// The bullet command on the cursor's selection or paragraph: "none", "check"
// (typed "✔ " marks) or a QTextListFormat::Style.
void escribir_vinetas(QTextCursor cursor, const QVariant& estilo);
// The numbering command: "none" or a QTextListFormat::Style; the text stays.
void escribir_numeracion(QTextCursor cursor, const QVariant& estilo);

enum class Pegado { SoloTexto, MantenerFormato, CombinarFormato };
// Pastes `datos` (may be null: nothing to paste) over the cursor's selection
// or at the cursor. Nothing to paste leaves the selection as it is.
void pegar(QTextCursor cursor, const QMimeData* datos, Pegado modo);

}  // namespace designer
