#include "designer/canvas/qr_item.h"

#include <qrencode.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace designer {

namespace {
constexpr int kPixelsPorModulo = 10;
constexpr int kBorde = 2;
}  // namespace

QImage imagen_qr(const QString& texto, QString* error) {
  const QByteArray datos = texto.toUtf8();
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(datos.size()), reinterpret_cast<const unsigned char*>(datos.constData()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) {
    if (error) {
      if (errno == ERANGE) *error = QStringLiteral("el texto es demasiado largo para un código QR");
      else *error = QString::fromLocal8Bit(std::strerror(errno ? errno : EINVAL));
    }
    return QImage();
  }
  const int modulos = code->width;
  const int lado = (modulos + 2 * kBorde) * kPixelsPorModulo;
  QImage img(lado, lado, QImage::Format_RGB32);
  img.fill(Qt::white);
  for (int y = 0; y < modulos; ++y) {
    for (int x = 0; x < modulos; ++x) {
      if (!(code->data[y * modulos + x] & 1)) continue;
      const int x0 = (x + kBorde) * kPixelsPorModulo, y0 = (y + kBorde) * kPixelsPorModulo;
      for (int dy = 0; dy < kPixelsPorModulo; ++dy) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y0 + dy));
        for (int dx = 0; dx < kPixelsPorModulo; ++dx) line[x0 + dx] = qRgb(0, 0, 0);
      }
    }
  }
  return img;
}

QRItem::QRItem() { rect = QRectF(0, 0, 120, 120); }

bool QRItem::actualizar_qr(const QString& texto) {
  QString error;
  const QImage img = imagen_qr(texto, &error);
  if (img.isNull()) {
    std::printf("Error generando QR: %s\n", error.toUtf8().constData());
    std::fflush(stdout);
    return false;
  }
  QPixmap nuevo = QPixmap::fromImage(img);
  if (nuevo.isNull()) {
    std::printf("El pixmap QR quedó vacío\n");
    std::fflush(stdout);
    return false;
  }
  qr_pixmap = nuevo;
  update();
  return true;
}

QRectF QRItem::boundingRect() const { return rect.adjusted(-40, -40, 40, 40); }

void QRItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->setRenderHint(QPainter::Antialiasing);
  if (!qr_pixmap.isNull()) painter->drawPixmap(rect, qr_pixmap, QRectF(qr_pixmap.rect()));
  if (isSelected()) {
    painter->setPen(QPen(Qt::blue, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(rect);
    painter->setBrush(Qt::white);
    painter->setPen(QPen(Qt::black, 1));
    draw_handles(painter);
    draw_rotator(painter);
  }
}

}  // namespace designer
