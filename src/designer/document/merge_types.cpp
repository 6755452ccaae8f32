/*
 * Lookups and updates scan small vectors from the front, so insertion order survives and a
 * repeated name overwrites its entry in place.
 */
#include "designer/document/merge_types.h"

#include "designer/document/merge_text.h"

namespace designer {

// The pointer aims into celdas: a later poner that appends may reallocate and leave it dangling.
const Valor* FilaDatos::buscar(const QString& columna) const {
  for (const Celda& c : celdas)
    if (texto_celda(c.columna) == columna) return &c.valor;
  return nullptr;
}

// Matches by the typed value, whereas buscar compares text forms.
void FilaDatos::poner(const Valor& columna, Valor valor) {
  for (Celda& c : celdas)
    if (c.columna == columna) {
      c.valor = std::move(valor);
      return;
    }
  celdas.push_back({columna, std::move(valor)});
}

void LibroDatos::poner(const QString& nombre, HojaDatos hoja) {
  for (auto& [n, h] : hojas_)
    if (n == nombre) {
      // A fresh object replaces the old one, so holders of the earlier shared_ptr keep the
      // previous sheet.
      h = std::make_shared<HojaDatos>(std::move(hoja));
      return;
    }
  hojas_.emplace_back(nombre, std::make_shared<HojaDatos>(std::move(hoja)));
}

std::shared_ptr<HojaDatos> LibroDatos::buscar(const QString& nombre) const {
  for (const auto& [n, h] : hojas_)
    if (n == nombre) return h;
  return nullptr;
}

void CodigosHojas::poner(const QString& nombre, const QString& codigo) {
  for (auto& [n, c] : codigos_)
    if (n == nombre) {
      c = codigo;
      return;
    }
  codigos_.emplace_back(nombre, codigo);
}

QString CodigosHojas::codigo(const QString& nombre) const {
  for (const auto& [n, c] : codigos_)
    if (n == nombre) return c;
  return {};
}

// Tells a sheet stored with an empty code from an absent one; codigo returns empty for both.
bool CodigosHojas::contiene(const QString& nombre) const {
  for (const auto& [n, c] : codigos_)
    if (n == nombre) return true;
  return false;
}

}  // namespace designer
