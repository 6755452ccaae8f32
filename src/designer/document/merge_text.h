#pragma once
// The text side of the data merge: the text form of a cell, the case forms,
// and the merge of one row into a text-box or QR template. Shared by the row
// preview, certificate output, project opening and the text box's own
// restoring of row values into markers.
#include <QString>

#include "designer/document/merge_types.h"

namespace designer {

// The text a cell shows when merged: text unchanged, integers in decimal,
// reals in their shortest round-trip form with a point ("1000.0", "1e+16"),
// date-times "YYYY-MM-DD HH:MM:SS[.ffffff]", times "HH:MM:SS", "True"/"False",
// "" for nothing.
QString texto_celda(const Valor& valor);

// Full Unicode case mappings (one letter may become two: "ß" gives "SS").
QString texto_mayusculas(const QString& texto);
QString texto_minusculas(const QString& texto);
// Letter by letter: a cased letter at the start or after a character without
// case takes its title form, every other cased letter its lower-case form
// ("3er curso" gives "3Er Curso", "o'neil" gives "O'Neil").
QString texto_titulo(const QString& texto);

// Every "|upper»", "|lower»" and "|title»" reduced to "»".
QString ocultar_modificadores(const QString& texto);

// For each column in the row's order: «C|upper», «C|lower», «C|title» and «C»
// replaced by the value's text in that form; then every "{id_certificado}".
QString combinar_fila_texto(const QString& plantilla, const FilaDatos& fila, const QString& id_certificado);
// The same with plain markers only; modifier forms stay as typed.
QString combinar_fila_qr(const QString& plantilla, const FilaDatos& fila, const QString& id_certificado);

}  // namespace designer
