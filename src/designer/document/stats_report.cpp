#include "designer/document/stats_report.h"

#include <hpdf.h>

#include <QColor>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/files.h"
#include "shell/python_float.h"
#include "shell/winansi.h"

namespace designer {

namespace {

constexpr double kAncho = 612, kAlto = 792, kMargen = 72;
constexpr double kColumna = kAncho - 2 * kMargen;  // 468

struct FalloHaru : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The library reports through this callback; no exception may cross its C
// frames, so the first failure is kept and checked before the file is written.
void al_fallar(HPDF_STATUS error, HPDF_STATUS detalle, void* datos) {
  auto* primero = static_cast<std::string*>(datos);
  if (!primero->empty()) return;
  char b[96];
  std::snprintf(b, sizeof b, "error de la biblioteca PDF 0x%04X (%u)", static_cast<unsigned>(error),
                static_cast<unsigned>(detalle));
  *primero = b;
}

struct Rgb {
  double r, g, b;
};
Rgb rgb(const char* nombre) {
  const QColor c(nombre);
  return {c.redF(), c.greenF(), c.blueF()};
}

// The flowing layout: a cursor going down the page, new pages as needed.
class Maquetador {
 public:
  explicit Maquetador(HPDF_Doc pdf) : pdf_(pdf) {
    helvetica_ = HPDF_GetFont(pdf_, "Helvetica", "WinAnsiEncoding");
    negrita_ = HPDF_GetFont(pdf_, "Helvetica-Bold", "WinAnsiEncoding");
    times_ = HPDF_GetFont(pdf_, "Times-Roman", "WinAnsiEncoding");
    nueva_pagina();
  }

  HPDF_Font helvetica_, negrita_, times_;

  void nueva_pagina() {
    page_ = HPDF_AddPage(pdf_);
    HPDF_Page_SetWidth(page_, kAncho);
    HPDF_Page_SetHeight(page_, kAlto);
    y_ = kAlto - kMargen;
    al_inicio_ = true;
  }
  double libre() const { return y_ - kMargen; }
  // A space never starts a page: the block after it does when it needs to,
  // and a closing space adds nothing.
  void espacio(double pts) { y_ -= pts; }
  // A paragraph wrapped to the column at blanks (a word wider than the
  // column is cut where it fills a line), one line per leading; a page break
  // may fall between its lines.
  void parrafo(const QString& texto, HPDF_Font font, double size, double leading, bool centrado,
               double antes = 0, double despues = 0) {
    if (!al_inicio_) y_ -= antes;
    HPDF_Page_SetFontAndSize(page_, font, size);
    for (const std::string& t : lineas(shell::to_winansi(texto.toStdString()), font, size)) {
      if (libre() < leading) nueva_pagina();
      HPDF_Page_SetFontAndSize(page_, font, size);
      const double w = HPDF_Page_TextWidth(page_, t.c_str());
      const double x = centrado ? kMargen + (kColumna - w) / 2 : kMargen;
      texto_en(t, font, size, x, y_ - leading + (leading - size) / 2 + descenso(font, size), {0, 0, 0});
      y_ -= leading;
      al_inicio_ = false;
    }
    y_ -= despues;
  }
  // Starts a new page unless `alto` more points fit below the cursor (a
  // heading kept with the block it heads).
  void mantener_junto(double alto) {
    if (!al_inicio_ && libre() < alto) nueva_pagina();
  }
  // The lines a paragraph takes in the column.
  std::vector<std::string> lineas(const std::string& t, HPDF_Font font, double size) const {
    auto ancho = [&](const std::string& s) {
      return HPDF_Font_TextWidth(font, reinterpret_cast<const HPDF_BYTE*>(s.data()), static_cast<HPDF_UINT>(s.size()))
                 .width / 1000.0 * size;
    };
    std::vector<std::string> out;
    std::string linea;
    size_t i = 0;
    while (i < t.size()) {
      const size_t fin = t.find(' ', i);
      std::string palabra = t.substr(i, fin == std::string::npos ? std::string::npos : fin - i);
      i = fin == std::string::npos ? t.size() : fin + 1;
      std::string prueba = linea.empty() ? palabra : linea + " " + palabra;
      if (ancho(prueba) <= kColumna) {
        linea = std::move(prueba);
        continue;
      }
      if (!linea.empty()) out.push_back(std::move(linea));
      linea.clear();
      // A word wider than the column goes in pieces that fill a line each.
      while (ancho(palabra) > kColumna) {
        size_t n = 1;
        while (n < palabra.size() && ancho(palabra.substr(0, n + 1)) <= kColumna) ++n;
        out.push_back(palabra.substr(0, n));
        palabra.erase(0, n);
      }
      linea = std::move(palabra);
    }
    if (!linea.empty() || out.empty()) out.push_back(std::move(linea));
    return out;
  }
  // A table of plain single-line cells; breaks between rows, header not repeated.
  void tabla(const std::vector<std::vector<QString>>& filas, const std::vector<double>& anchos, const char* cabecera) {
    const double alto = 3 + 12 + 3;
    double total = 0;
    for (double a : anchos) total += a;
    const double x0 = kMargen + (kColumna - total) / 2;
    for (size_t r = 0; r < filas.size(); ++r) {
      if (libre() < alto) nueva_pagina();
      const double abajo = y_ - alto;
      if (r == 0) {
        const Rgb c = rgb(cabecera);
        HPDF_Page_SetRGBFill(page_, c.r, c.g, c.b);
        HPDF_Page_Rectangle(page_, x0, abajo, total, alto);
        HPDF_Page_Fill(page_);
      }
      double x = x0;
      for (size_t c = 0; c < anchos.size(); ++c) {
        const QString celda = c < filas[r].size() ? filas[r][c] : QString();
        HPDF_Font f = r == 0 ? negrita_ : helvetica_;
        texto_en(shell::to_winansi(celda.toStdString()), f, 10, x + 6, abajo + 3 + descenso(f, 10),
                 r == 0 ? Rgb{1, 1, 1} : Rgb{0, 0, 0});
        x += anchos[c];
      }
      // Grid: the row's box and its column lines.
      HPDF_Page_SetLineWidth(page_, 1);
      HPDF_Page_SetRGBStroke(page_, 0, 0, 0);
      HPDF_Page_Rectangle(page_, x0, abajo, total, alto);
      x = x0;
      for (size_t c = 0; c + 1 < anchos.size(); ++c) {
        x += anchos[c];
        HPDF_Page_MoveTo(page_, x, abajo);
        HPDF_Page_LineTo(page_, x, abajo + alto);
      }
      HPDF_Page_Stroke(page_);
      y_ = abajo;
      al_inicio_ = false;
    }
  }
  // A drawing of fixed height, never split.
  void dibujo(double alto, const std::function<void(HPDF_Page, double, double)>& pinta) {
    if (libre() < alto) nueva_pagina();
    pinta(page_, kMargen, y_ - alto);
    y_ -= alto;
    al_inicio_ = false;
  }

  void texto_en(const std::string& t, HPDF_Font f, double size, double x, double y, Rgb color) {
    HPDF_Page_BeginText(page_);
    HPDF_Page_SetFontAndSize(page_, f, size);
    HPDF_Page_SetRGBFill(page_, color.r, color.g, color.b);
    HPDF_Page_TextOut(page_, x, y, t.c_str());
    HPDF_Page_EndText(page_);
  }
  static double descenso(HPDF_Font f, double size) { return -HPDF_Font_GetDescent(f) / 1000.0 * size; }

 private:
  HPDF_Doc pdf_;
  HPDF_Page page_ = nullptr;
  double y_ = 0;
  bool al_inicio_ = true;
};

void grafica(Maquetador& m, HPDF_Page page, double x0, double y0, const std::vector<HojaReporte>& hojas) {
  const double px = x0 + 60, py = y0 + 60, pw = 320, ph = 160;
  HPDF_Page_SetRGBFill(page, 1, 1, 1);
  HPDF_Page_SetRGBStroke(page, 0, 0, 0);
  HPDF_Page_SetLineWidth(page, 1);
  HPDF_Page_Rectangle(page, px, py, pw, ph);
  HPDF_Page_FillStroke(page);

  long long maximo = 0;
  for (const auto& h : hojas) maximo = std::max(maximo, h.cantidad);
  const double tope = static_cast<double>(fin_eje(maximo));
  const int paso = paso_eje(maximo);
  // Value axis with its ticks and labels.
  HPDF_Page_MoveTo(page, px, py);
  HPDF_Page_LineTo(page, px, py + ph);
  for (long long v = 0; v <= static_cast<long long>(tope); v += paso) {
    const double y = py + v / tope * ph;
    HPDF_Page_MoveTo(page, px - 5, y);
    HPDF_Page_LineTo(page, px, y);
  }
  HPDF_Page_Stroke(page);
  for (long long v = 0; v <= static_cast<long long>(tope); v += paso) {
    const double y = py + v / tope * ph;
    const std::string t = std::to_string(v);
    HPDF_Page_SetFontAndSize(page, m.helvetica_, 10);
    const double w = HPDF_Page_TextWidth(page, t.c_str());
    m.texto_en(t, m.helvetica_, 10, px - 8 - w, y - 3.5, {0, 0, 0});
  }
  // Bars, their values and the category axis.
  static const char* paleta[] = {"#2B579A", "#28A745", "#FF8C00", "#8E44AD", "#E74C3C", "#16A085", "#D4AC0D"};
  const size_t n = hojas.size();
  const double slot = n ? pw / static_cast<double>(n) : pw;
  const double ancho_barra = slot * 40.0 / 60.0;
  const double ascenso = HPDF_Font_GetAscent(m.helvetica_) / 1000.0 * 10;
  for (size_t i = 0; i < n; ++i) {
    const double centro = px + slot * (static_cast<double>(i) + 0.5);
    const double alto = static_cast<double>(hojas[i].cantidad) / tope * ph;
    const Rgb c = i < 7 ? rgb(paleta[i]) : Rgb{1, 0, 0};
    HPDF_Page_SetRGBFill(page, c.r, c.g, c.b);
    HPDF_Page_SetRGBStroke(page, 0, 0, 0);
    HPDF_Page_SetLineWidth(page, 1);
    HPDF_Page_Rectangle(page, centro - ancho_barra / 2, py, ancho_barra, alto);
    HPDF_Page_FillStroke(page);
    const std::string valor = std::to_string(hojas[i].cantidad);
    HPDF_Page_SetFontAndSize(page, m.times_, 10);
    const double wv = HPDF_Page_TextWidth(page, valor.c_str());
    const double asc_t = HPDF_Font_GetAscent(m.times_) / 1000.0 * 10;
    m.texto_en(valor, m.times_, 10, centro - wv / 2, py + alto + 12 - asc_t, {0, 0, 0});
    // The name turned 45 degrees, its top-right corner at the slot centre
    // on the axis, moved 10 left and 5 down.
    const std::string nombre = shell::to_winansi(hojas[i].nombre.toStdString());
    HPDF_Page_SetFontAndSize(page, m.helvetica_, 10);
    const double wn = HPDF_Page_TextWidth(page, nombre.c_str());
    const double k = std::sqrt(0.5);
    const double ax = centro - 10, ay = py - 5;
    const double bx = ax - wn * k + ascenso * k, by = ay - wn * k - ascenso * k;
    HPDF_Page_BeginText(page);
    HPDF_Page_SetFontAndSize(page, m.helvetica_, 10);
    HPDF_Page_SetRGBFill(page, 0, 0, 0);
    HPDF_Page_SetTextMatrix(page, k, k, -k, k, bx, by);
    HPDF_Page_ShowText(page, nombre.c_str());
    HPDF_Page_EndText(page);
  }
  HPDF_Page_SetRGBStroke(page, 0, 0, 0);
  HPDF_Page_MoveTo(page, px, py);
  HPDF_Page_LineTo(page, px + pw, py);
  HPDF_Page_Stroke(page);
}

}  // namespace

QString promedio_texto(long long total, long long hojas) {
  const double q = hojas ? static_cast<double>(total) / static_cast<double>(hojas) : 0.0;
  // printf rounds the exact binary value, ties to even, as Python's round does.
  char b[64];
  std::snprintf(b, sizeof b, "%.2f", q);
  return QString::fromStdString(shell::python_float(std::strtod(b, nullptr)).value_or("0.0"));
}

int paso_eje(long long maximo) {
  if (maximo <= 10) return 1;
  if (maximo <= 50) return 5;
  if (maximo <= 120) return 10;
  if (maximo <= 500) return 50;
  return 100;
}

long long fin_eje(long long maximo) {
  return maximo + std::max<long long>(30, static_cast<long long>(static_cast<double>(maximo) * 0.15));
}

QString escribir_reporte_estadistico(const DatosReporte& datos, const QString& ruta) {
  struct Cerrar {
    void operator()(HPDF_Doc d) const { HPDF_Free(d); }
  };
  std::string fallo;
  std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, Cerrar> pdf(HPDF_New(al_fallar, &fallo));
  if (!pdf) return "No se pudo crear el documento PDF.";
  try {
    HPDF_SetCompressionMode(pdf.get(), HPDF_COMP_ALL);
    Maquetador m(pdf.get());
    long long total = 0;
    for (const auto& h : datos.hojas) total += h.cantidad;
    const long long n = static_cast<long long>(datos.hojas.size());

    m.parrafo("Reporte Estadístico de Certificados", m.negrita_, 18, 22, true, 0, 6);
    m.espacio(20);
    m.parrafo("Fecha de generación: " + datos.fecha, m.helvetica_, 10, 12, false);
    if (!datos.proyecto.isEmpty()) m.parrafo("Proyecto: " + datos.proyecto, m.helvetica_, 10, 12, false);
    if (!datos.excel.isEmpty()) m.parrafo("Archivo Excel: " + datos.excel, m.helvetica_, 10, 12, false);
    m.espacio(15);
    m.tabla({{"Indicador", "Valor"},
             {"Total de hojas", QString::number(n)},
             {"Total de certificados", QString::number(total)},
             {"Promedio por hoja", promedio_texto(total, n)}},
            {250, 200}, "#2B579A");
    m.espacio(20);
    m.parrafo("Resumen por hoja", m.negrita_, 14, 18, false, 12, 6);
    std::vector<std::vector<QString>> filas = {{"Hoja", "Participantes", "Primer ID", "Último ID"}};
    for (const auto& h : datos.hojas) filas.push_back({h.nombre, QString::number(h.cantidad), h.primer_id, h.ultimo_id});
    m.tabla(filas, {140, 90, 170, 170}, "#4F81BD");
    m.espacio(25);
    // The heading goes to the next page with the chart when the chart does.
    m.mantener_junto(12 + 18 + 6 + 300);
    m.parrafo("Gráfica resumida por hoja", m.negrita_, 14, 18, false, 12, 6);
    m.dibujo(300, [&](HPDF_Page page, double x, double y) { grafica(m, page, x, y, datos.hojas); });
    m.espacio(20);

    if (!fallo.empty()) throw FalloHaru(fallo);
    // Saved into memory, then written by the file layer: libharu's own file
    // writer does not see a failed flush on a full disk.
    if (HPDF_SaveToStream(pdf.get()) != HPDF_OK || !fallo.empty())
      throw FalloHaru(fallo.empty() ? "no se pudo componer el documento PDF" : fallo);
    std::string bytes(HPDF_GetStreamSize(pdf.get()), '\0');
    HPDF_UINT32 leidos = static_cast<HPDF_UINT32>(bytes.size());
    HPDF_ResetStream(pdf.get());
    const HPDF_STATUS st = HPDF_ReadFromStream(pdf.get(), reinterpret_cast<HPDF_BYTE*>(bytes.data()), &leidos);
    if ((st != HPDF_OK && st != HPDF_STREAM_EOF) || leidos != bytes.size() || bytes.empty())
      throw FalloHaru("no se pudo componer el documento PDF");
    fallo.clear();  // reading to the end reports the end as an error
    const std::string err = platform::write_file_atomically(ruta.toStdString(), bytes);
    if (!err.empty()) return QString::fromStdString(err);
  } catch (const FalloHaru& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

}  // namespace designer
