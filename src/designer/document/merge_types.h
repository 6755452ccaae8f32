#pragma once
// The workbook state the designer window keeps for merging: sheets in
// workbook order, columns in sheet order, cells with their types.
#include <QString>
#include <memory>
#include <utility>
#include <vector>

#include "workbook/workbook.h"

namespace designer {

// A cell or a column name as the workbook reader typed it (text, whole or
// real number, boolean, date/time; an empty cell is empty text). A missing
// value (JSON null) is the empty value.
using Valor = workbook::Value;

struct Celda {
  Valor columna;
  Valor valor;
};

// One row: column name to cell value, one entry per column in column order.
struct FilaDatos {
  std::vector<Celda> celdas;

  // The value under a column name given as text (the name's text form); none
  // when the row lacks it.
  const Valor* buscar(const QString& columna) const;
  // Sets the value of a column, appending the column when the row lacks it
  // (a repeated name keeps its first place and takes the later value).
  void poner(const Valor& columna, Valor valor);
  bool operator==(const FilaDatos&) const = default;
};

// A sheet entry: its column names and its rows.
struct HojaDatos {
  std::vector<Valor> columnas;
  std::vector<FilaDatos> datos;
  bool operator==(const HojaDatos&) const = default;
};

// Sheets by name, in workbook order. Entries are shared, so that the active
// sheet's lists are the sheet's own lists, not copies.
class LibroDatos {
 public:
  using Entrada = std::pair<QString, std::shared_ptr<HojaDatos>>;

  bool empty() const { return hojas_.empty(); }
  size_t size() const { return hojas_.size(); }
  void clear() { hojas_.clear(); }
  // Replaces the sheet of that name in place, or appends it.
  void poner(const QString& nombre, HojaDatos hoja);
  std::shared_ptr<HojaDatos> buscar(const QString& nombre) const;
  bool contiene(const QString& nombre) const { return buscar(nombre) != nullptr; }
  const std::vector<Entrada>& entradas() const { return hojas_; }
  auto begin() const { return hojas_.begin(); }
  auto end() const { return hojas_.end(); }

 private:
  std::vector<Entrada> hojas_;
};

// Sheet codes by name, in workbook order.
class CodigosHojas {
 public:
  bool empty() const { return codigos_.empty(); }
  size_t size() const { return codigos_.size(); }
  void clear() { codigos_.clear(); }
  void poner(const QString& nombre, const QString& codigo);
  // Empty when the sheet has no code.
  QString codigo(const QString& nombre) const;
  bool contiene(const QString& nombre) const;
  const std::vector<std::pair<QString, QString>>& entradas() const { return codigos_; }
  auto begin() const { return codigos_.begin(); }
  auto end() const { return codigos_.end(); }

 private:
  std::vector<std::pair<QString, QString>> codigos_;
};

}  // namespace designer
