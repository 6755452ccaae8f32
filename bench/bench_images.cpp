// Times the image routines on one picture: background removal and a full
// adjustment (brightness, saturation and tint), pixmap in, pixmap out.
// usage: bench_images PICTURE [REPEATS]
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "designer/canvas/image_routines.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_images PICTURE [REPEATS]\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const QPixmap src(QString::fromLocal8Bit(argv[1]));
  if (src.isNull()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  double best_bg = 1e18, best_adj = 1e18;
  long cleared = 0;
  for (int i = 0; i < repeats; ++i) {
    QElapsedTimer t;
    t.start();
    const QPixmap bg = designer::_hacer_fondo_imagen_transparente(src);
    best_bg = std::min(best_bg, t.nsecsElapsed() / 1e6);
    if (i == 0) {
      const QImage img = bg.toImage().convertToFormat(QImage::Format_RGBA8888);
      for (int y = 0; y < img.height(); ++y) {
        const uchar* p = img.constScanLine(y);
        for (int x = 0; x < img.width(); ++x) cleared += p[4 * x + 3] == 0;
      }
    }
    t.restart();
    const QPixmap adj = designer::_aplicar_ajustes_imagen(src, QColor(200, 40, 90), 120, 80);
    best_adj = std::min(best_adj, t.nsecsElapsed() / 1e6);
  }
  std::printf("size=%dx%d cleared=%ld background_ms=%.1f adjust_ms=%.1f\n", src.width(), src.height(), cleared,
              best_bg, best_adj);
  return 0;
}
