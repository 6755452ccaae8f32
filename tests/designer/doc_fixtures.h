#pragma once
// Fixtures of the document suites: a base PDF made by Ghostscript, workbooks
// written by openpyxl, and a window with the data-transfer controls.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QToolButton>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "designer/window/generador_window.h"
#include "support/support.h"

namespace doctest {

namespace fs = std::filesystem;

// An A4 page (595 x 842 pt) with a light frame, written by Ghostscript.
inline fs::path make_a4_pdf(const fs::path& out) {
  auto r = testsupport::run({"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
                             "-sPAPERSIZE=a4", "-dFIXEDMEDIA", "-sOutputFile=" + out.string(), "-c",
                             "0.8 setgray 20 20 555 802 rectstroke showpage"});
  if (r.status != 0) throw std::runtime_error("gs: " + r.err);
  return out;
}

// Runs openpyxl code with `wb` (a new Workbook) and saves it to out.
inline fs::path make_workbook(const fs::path& out, const std::string& code) {
  auto r = testsupport::python("import sys, datetime, openpyxl\nwb = openpyxl.Workbook()\n" + code +
                                   "\nwb.save(sys.argv[1])\n",
                               {out.string()});
  if (r.status != 0) throw std::runtime_error("openpyxl: " + r.err);
  return out;
}

// The ribbon's data-transfer and progress controls, where the window has
// none of its own yet.
inline void equipar(designer::GeneradorWindow& w) {
  if (!w.combo_hojas_excel) {
    w.combo_hojas_excel = new QComboBox(&w);
    QObject::connect(w.combo_hojas_excel, &QComboBox::currentTextChanged, &w,
                     [&w](const QString& t) { w.cambiar_hoja_excel(t); });
  }
  if (!w.input_fila) w.input_fila = new QLineEdit("1", &w);
  if (!w.progress_generacion) {
    w.progress_generacion = new QProgressBar(&w);
    w.progress_generacion->setRange(0, 100);
    w.progress_generacion->setTextVisible(false);
  }
  if (!w.label_estado_generacion) w.label_estado_generacion = new QLabel(&w);
  if (!w.btn_combinar_campos) w.btn_combinar_campos = new QToolButton(&w);
  if (!w.btn_pausar) w.btn_pausar = new QToolButton(&w);
}

inline QString qs(const fs::path& p) { return QString::fromStdString(p.string()); }

}  // namespace doctest
