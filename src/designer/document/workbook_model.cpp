/*
 * Converts worksheets into the merge's columns and rows, and formats the codes and identifiers
 * that name a sheet and its rows. Reading is all or nothing: a reader error returns no sheets,
 * otherwise each sheet goes through hoja_de_combinacion in the order received.
 */
#include "designer/document/workbook_model.h"

#include <cstdio>

namespace designer {

HojaDatos hoja_de_combinacion(const workbook::Sheet& hoja) {
  HojaDatos out;
  // Must come before the reserve for the data rows: with no rows, size() - 1 would wrap round to a
  // huge unsigned number.
  if (hoja.rows.empty()) return out;
  const size_t ancho = hoja.width;
  out.columnas.reserve(ancho);
  for (size_t c = 0; c < ancho; ++c) out.columnas.push_back(hoja.at(0, c));
  std::vector<bool> reales(ancho);
  // Settled for whole columns before any row is built, because a later cell can decide how an
  // earlier integer is stored.
  for (size_t c = 0; c < ancho; ++c) reales[c] = workbook::column_numbers_as_real(hoja, c);
  out.datos.reserve(hoja.rows.size() - 1);
  for (size_t r = 1; r < hoja.rows.size(); ++r) {
    FilaDatos fila;
    fila.celdas.reserve(ancho);
    for (size_t c = 0; c < ancho; ++c) {
      Valor v = hoja.at(r, c);
      if (v.is_empty() || v.type() == workbook::Type::Error)
        v = Valor(std::string());
      else if (v.type() == workbook::Type::Integer && reales[c])
        v = Valor(v.number());
      fila.poner(out.columnas[c], std::move(v));
    }
    out.datos.push_back(std::move(fila));
  }
  return out;
}

std::pair<std::vector<HojaLeida>, QString> leer_libro_combinacion(const QString& ruta) {
  auto r = workbook::read_all_sheets(std::filesystem::path(ruta.toStdString()));
  if (!r) return {{}, QString::fromStdString(r.error())};
  std::vector<HojaLeida> hojas;
  hojas.reserve(r->size());
  for (const workbook::Sheet& s : *r) hojas.push_back({QString::fromStdString(s.name), hoja_de_combinacion(s)});
  return {std::move(hojas), {}};
}

QString codigo_hoja(size_t posicion) {
  char b[32];
  std::snprintf(b, sizeof b, "H%02zu", posicion);
  return QString::fromLatin1(b);
}

QString id_certificado(const QString& codigo, const QString& fecha, long long fila) {
  char b[32];
  // The width is a minimum: row 41 gives 0042 and row 9999 gives 10000.
  std::snprintf(b, sizeof b, "%04lld", fila + 1);
  return "XVKT-" + (codigo.isEmpty() ? QStringLiteral("H00") : codigo) + "-" + fecha + "-" + QString::fromLatin1(b);
}

}  // namespace designer
