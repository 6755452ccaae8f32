// Times the image routines on one picture, image in and image out: background
// removal and a full adjustment (brightness 120 %, saturation 80 %, tint
// 200,40,90). One warm-up call, then RUNS timed calls of each; prints
// "background SECONDS" and "adjust SECONDS" lines and writes the last results
// as raw RGBA bytes to OUT.background.rgba and OUT.adjust.rgba.
// usage: bench_images PICTURE RUNS OUT
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "designer/canvas/image_routines.h"

namespace {

bool write_rgba(const QPixmap& pixmap, const std::string& path) {
  const QImage img = pixmap.toImage().convertToFormat(QImage::Format_RGBA8888);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  for (int y = 0; y < img.height() && ok; ++y)
    ok = std::fwrite(img.constScanLine(y), 4, img.width(), f) == static_cast<size_t>(img.width());
  return std::fclose(f) == 0 && ok;
}

QPixmap timed(const char* label, int runs, const std::function<QPixmap()>& job) {
  QPixmap out = job();  // warm-up
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer t;
    t.start();
    out = job();
    std::printf("%s %.6f\n", label, t.nsecsElapsed() / 1e9);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_images PICTURE RUNS OUT\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const int runs = std::max(1, std::atoi(argv[2]));
  const std::string out = argv[3];
  const QPixmap src(QString::fromLocal8Bit(argv[1]));
  if (src.isNull()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const QPixmap bg = timed("background", runs, [&] { return designer::_hacer_fondo_imagen_transparente(src); });
  const QPixmap adj =
      timed("adjust", runs, [&] { return designer::_aplicar_ajustes_imagen(src, QColor(200, 40, 90), 120, 80); });
  if (!write_rgba(bg, out + ".background.rgba") || !write_rgba(adj, out + ".adjust.rgba")) return 1;
  return 0;
}
