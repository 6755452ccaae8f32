/*
 * Encodes a text as a QR code with libqrencode and draws it. modulos_qr turns the text into a
 * square grid of modules; imagen_qr renders that grid as pixels, while paint draws it as
 * rectangles scaled to rect, both with a white border of kBorde modules. actualizar_qr replaces
 * the item's grid only on success, so a failed text leaves the former code on show.
 */
#include "designer/canvas/qr_item.h"

#include <qrencode.h>

#include <QPainter>
#include <QPainterPath>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace designer {

namespace {
constexpr int kPixelsPorModulo = 10;
constexpr int kBorde = 2;
}  // namespace

std::shared_ptr<const QrModulos> modulos_qr(const QString& texto, QString* error) {
  const QByteArray datos = texto.toUtf8();
  // The library reports its reason through errno, so a value left by an earlier call must not be
  // mistaken for it.
  errno = 0;
  // The length is passed separately, so the bytes need no terminator; version 0 lets the library
  // choose a size that fits. The result must be freed with QRcode_free.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(datos.size()), reinterpret_cast<const unsigned char*>(datos.constData()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) {
    if (error) {
      if (errno == ERANGE) *error = QStringLiteral("el texto es demasiado largo para un código QR");
      else if (errno == ENOMEM) *error = QStringLiteral("no hay memoria suficiente");
      else *error = QStringLiteral("el texto no se pudo codificar");
    }
    return nullptr;
  }
  auto m = std::make_shared<QrModulos>();
  m->lado = code->width;
  m->oscuro.resize(static_cast<size_t>(m->lado) * m->lado);
  // Only the lowest bit of each byte tells dark from light; the others describe the module's role
  // in the symbol.
  for (size_t i = 0; i < m->oscuro.size(); ++i) m->oscuro[i] = code->data[i] & 1;
  return m;
}

QImage imagen_qr(const QrModulos& modulos) {
  // A code of 21 modules gives (21 + 2 * 2) * 10 = 250 pixels a side.
  const int lado = (modulos.lado + 2 * kBorde) * kPixelsPorModulo;
  QImage img(lado, lado, QImage::Format_RGB32);
  if (img.isNull()) return img;
  img.fill(Qt::white);
  for (int y = 0; y < modulos.lado; ++y) {
    for (int x = 0; x < modulos.lado; ++x) {
      if (!modulos.en(x, y)) continue;
      const int x0 = (x + kBorde) * kPixelsPorModulo, y0 = (y + kBorde) * kPixelsPorModulo;
      for (int dy = 0; dy < kPixelsPorModulo; ++dy) {
        // RGB32 holds one QRgb per pixel, so a row can be written as an array. Module (0, 0)
        // starts at pixel (20, 20).
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y0 + dy));
        for (int dx = 0; dx < kPixelsPorModulo; ++dx) line[x0 + dx] = qRgb(0, 0, 0);
      }
    }
  }
  return img;
}

QImage imagen_qr(const QString& texto, QString* error) {
  const auto m = modulos_qr(texto, error);
  return m ? imagen_qr(*m) : QImage();
}

QRItem::QRItem() { rect = QRectF(0, 0, 120, 120); }

bool QRItem::actualizar_qr(const QString& texto) {
  QString error;
  auto nuevo = modulos_qr(texto, &error);
  if (!nuevo) {
    std::printf("Error generando QR: %s\n", error.toUtf8().constData());
    std::fflush(stdout);
    return false;
  }
  qr_modulos = std::move(nuevo);
  update();
  return true;
}

QImage QRItem::imagen() const { return qr_modulos ? imagen_qr(*qr_modulos) : QImage(); }

QRectF QRItem::boundingRect() const { return rect.adjusted(-40, -40, 40, 40); }

void QRItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->setRenderHint(QPainter::Antialiasing);
  if (qr_modulos && qr_modulos->lado > 0) {
    // The code stretched over the rectangle, as its picture was: white with
    // the border, and each row's runs of dark modules as one rectangle.
    const QrModulos& m = *qr_modulos;
    // With 21 modules in a rectangle 120 wide, n is 25 and sx is 4.8, so the first module starts
    // 9.6 from the left edge.
    const double n = m.lado + 2 * kBorde;
    const double sx = rect.width() / n, sy = rect.height() / n;
    QPainterPath oscuro;
    // Rectangles that overlap through rounding stay filled; the default odd-even rule would cut
    // holes there.
    oscuro.setFillRule(Qt::WindingFill);
    for (int y = 0; y < m.lado; ++y)
      for (int x = 0; x < m.lado;) {
        if (!m.en(x, y)) {
          ++x;
          continue;
        }
        const int desde = x;
        while (x < m.lado && m.en(x, y)) ++x;
        oscuro.addRect(QRectF(rect.left() + (desde + kBorde) * sx, rect.top() + (y + kBorde) * sy,
                              (x - desde) * sx, sy));
      }
    painter->save();
    // Smoothed edges would show as grey seams between adjoining rows. The restore below brings
    // antialiasing back for the selection frame.
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->fillRect(rect, Qt::white);
    painter->fillPath(oscuro, Qt::black);
    painter->restore();
  }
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
