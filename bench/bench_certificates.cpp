// Times certificate output: ROWS certificates of an A4 base page with three
// text boxes and a QR code, each row merged and written as its own PDF.
// usage: bench_certificates BASE_PDF OUT_DIR [ROWS]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "designer/canvas/qr_item.h"
#include "designer/canvas/text_box_item.h"
#include "designer/document/certificate_pdf.h"
#include "designer/document/merge_text.h"
#include "designer/document/preview.h"
#include "designer/document/workbook_model.h"
#include "designer/window/generador_window.h"

using namespace designer;

// Builds one scene, then reuses it for each row: the row's values are merged into the boxes and
// the QR item in place, and the scene is written out before the next row overwrites them. Exit
// code 2 means missing arguments, 1 a base page or certificate that failed.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_certificates BASE_PDF OUT_DIR [ROWS]\n");
    return 2;
  }
  // Must come before QApplication, which picks its platform plugin when constructed; the final 0
  // keeps a value already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  // atoi gives 0 for text that is not a number, so "abc" runs 1 row; 500 applies only when the
  // argument is absent.
  const int filas = argc > 3 ? std::max(1, std::atoi(argv[3])) : 500;
  GeneradorWindow w;
  if (auto [ok, err] = w.cargar_pdf_base_directo(QString::fromLocal8Bit(argv[1])); !ok) {
    std::fprintf(stderr, "%s\n", err.toUtf8().constData());
    return 1;
  }
  const char* plantillas[] = {"<p style='font-size:28pt'><b>«NOMBRE|upper»</b></p>",
                              "<p>Por haber completado el curso «CURSO|title» con «HORAS» horas.</p>",
                              "<p>Código: {id_certificado}</p>"};
  double y = 250;
  for (const char* p : plantillas) {
    auto* box = new TextBoxItem();
    // The scene takes ownership of the item, so nothing here deletes it. The three boxes land at y
    // = 250, 370 and 490.
    w.scene->addItem(box);
    box->setPos(60, y);
    box->rect.setWidth(470);
    box->resize_extra();
    box->template_html = QString::fromUtf8(p);
    y += 120;
  }
  auto* qr = new QRItem();
  w.scene->addItem(qr);
  qr->setPos(420, 640);
  qr->qr_template = QString::fromUtf8("ID: {id_certificado}\nParticipante: «NOMBRE»\nCurso: «CURSO»");

  const QString salida = QString::fromLocal8Bit(argv[2]);
  const QRectF pagina = w.pixmap_item->sceneBoundingRect();
  TiemposCertificado t;
  std::chrono::nanoseconds fusion{0};
  QElapsedTimer total;
  // Started after the page is loaded and the items are built, so setup does not count towards the
  // rate.
  total.start();
  for (int i = 0; i < filas; ++i) {
    FilaDatos fila;
    // Values vary by row: i = 37 gives participant 38, course 37 % 7 = 2 and 20 + 7 = 27 hours.
    fila.celdas = {{Valor("NOMBRE"), Valor("Participante Número " + std::to_string(i + 1))},
                   {Valor("CURSO"), Valor("taller de diseño " + std::to_string(i % 7))},
                   {Valor("HORAS"), Valor(static_cast<double>(20 + i % 30))}};
    const QString id = id_certificado("H01", "20240315", i);
    const auto f0 = std::chrono::steady_clock::now();
    for (QGraphicsItem* item : w.scene->items()) {
      if (auto* b = dynamic_cast<TextBoxItem*>(item))
        escribir_html_cuadro(b, combinar_fila_texto(b->template_html, fila, id));
      else if (auto* q = dynamic_cast<QRItem*>(item))
        q->actualizar_qr(combinar_fila_qr(q->qr_template, fila, id));
    }
    fusion += std::chrono::steady_clock::now() - f0;
    const QString err = escribir_certificado(*w.scene, pagina, QDir(salida).filePath(QString("c%1.pdf").arg(i)), &t);
    if (!err.isEmpty()) {
      std::fprintf(stderr, "%s\n", err.toUtf8().constData());
      return 1;
    }
  }
  const double s = total.nsecsElapsed() / 1e9;
  // Percentage of the whole run: 1.5 s of merging in 6 s gives 25. Building the row and its id is
  // counted only in the total, so the shares need not add up to 100.
  auto parte = [&](std::chrono::nanoseconds d) { return 100.0 * d.count() / 1e9 / s; };
  std::printf("rows=%d seconds=%.3f certificates_per_second=%.1f merge=%.0f%% render=%.0f%% pdf_write=%.0f%%\n",
              filas, s, filas / s, parte(fusion), parte(t.render), parte(t.escritura));
  return 0;
}
