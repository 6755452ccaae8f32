#pragma once
// The workbook state the designer window keeps for merging.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace designer {

// One row of a sheet: column name to cell value (text, number, boolean or
// date/time; an empty cell is empty text). The column order is the sheet's
// column list, kept beside the rows.
using FilaDatos = QVariantMap;

struct HojaDatos {
  QStringList columnas;
  QList<FilaDatos> datos;
};

}  // namespace designer
