#pragma once
// The statistics report of a merge workbook: figures and a flowing US Letter
// layout (paragraphs, two tables, a bar chart) written with libharu.
#include <QString>
#include <vector>

namespace designer {

struct HojaReporte {
  QString nombre;
  long long cantidad = 0;
  QString primer_id = "-", ultimo_id = "-";
};

struct DatosReporte {
  QString fecha;  // "dd/mm/yyyy HH:MM:SS"
  QString proyecto;  // file name, or empty for no line
  QString excel;     // file name, or empty for no line
  std::vector<HojaReporte> hojas;
};

// total / hojas to two places, half to even, in the shortest form with a point.
QString promedio_texto(long long total, long long hojas);
// Tick step of the value axis for the largest count.
int paso_eje(long long maximo);
// The value axis end: maximo plus max(30, trunc(maximo * 0.15)).
long long fin_eje(long long maximo);

// Lays out the whole document, then writes it to ruta through a temporary
// file; "" on success, else why not.
QString escribir_reporte_estadistico(const DatosReporte& datos, const QString& ruta);

}  // namespace designer
