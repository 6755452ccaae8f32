#pragma once
// Reading a workbook into the designer's merge model: every worksheet in
// workbook order, hidden ones too; the first row gives the column names,
// every later row down to the last one with a value is a row.
#include <QString>
#include <utility>
#include <vector>

#include "designer/document/merge_types.h"

namespace designer {

struct HojaLeida {
  QString nombre;
  HojaDatos hoja;
};

// One sheet as the merge keeps it: empty and error cells as empty text,
// numbers typed per column (a number column with an empty cell or a
// fraction holds reals only).
HojaDatos hoja_de_combinacion(const workbook::Sheet& hoja);

// (sheets, "") or ({}, the reader's description of the failure).
std::pair<std::vector<HojaLeida>, QString> leer_libro_combinacion(const QString& ruta);

// "H" and the 1-based position, at least two digits: H01, H10, H100.
QString codigo_hoja(size_t posicion);

// The certificate identifier of a 0-based row: "XVKT-" + code ("H00" when
// empty) + "-" + date (yyyyMMdd) + "-" + row + 1 in at least four digits.
QString id_certificado(const QString& codigo, const QString& fecha, long long fila);

}  // namespace designer
