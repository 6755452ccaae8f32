/*
 * Turns pictures into Base64 text and back, and edits their pixels in memory. The pixmap functions
 * convert to QImage, call fondo_transparente or ajustar_imagen and convert back, returning the
 * given pixmap if the result is null. Both image functions work in RGBA8888, four bytes per pixel
 * with alpha last, so the byte offsets hold on every platform. Background removal is a flood fill
 * from the border; the adjustments go through lookup tables.
 */
#include "designer/canvas/image_routines.h"

#include <QBuffer>
#include <QByteArray>
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <vector>

namespace designer {

QString _pixmap_to_base64(const QPixmap& pixmap) {
  if (pixmap.isNull()) return "";
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  const bool ok = pixmap.save(&buffer, "PNG");
  buffer.close();
  if (!ok) return "";
  return QString::fromLatin1(bytes.toBase64());
}

QPixmap _base64_to_pixmap(const QString& data) {
  if (data.isEmpty()) return QPixmap();
  // Not ASCII: not Base64.
  for (QChar c : data)
    if (c.unicode() > 0x7f) return QPixmap();
  // The strict mode rejects any foreign character, so Base64 broken into lines fails here and gets
  // a second try after filtering.
  auto decoded = QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) {
    // Characters outside the alphabet (line breaks) are skipped; a wrong padding still fails.
    QByteArray clean;
    for (char c : data.toLatin1())
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') clean += c;
    decoded = QByteArray::fromBase64Encoding(clean, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return QPixmap();
  }
  QPixmap out;
  if (!out.loadFromData(*decoded)) return QPixmap();
  return out;
}

// A twentieth of the shorter side, held within 1 to 8: 100 x 60 gives min(8, 5, 3) = 3, and 10 x
// 10 gives 0, raised to 1 so that each corner has a pixel to sample.
int radio_muestra(int w, int h) { return std::max(1, std::min({8, w / 20, h / 20})); }

QImage fondo_transparente(const QImage& input, double tolerancia) {
  if (input.isNull()) return input;
  QImage img = input.convertToFormat(QImage::Format_RGBA8888);
  if (img.isNull()) return input;
  const int w = img.width(), h = img.height();
  if (w < 2 || h < 2) return input;
  const int radio = radio_muestra(w, h);

  struct Muestra {
    int r, g, b;
  };
  std::vector<Muestra> muestras;
  const std::array<std::pair<int, int>, 4> esquinas{{{0, 0}, {w - radio, 0}, {0, h - radio}, {w - radio, h - radio}}};
  for (auto [x0, y0] : esquinas) {
    long long sr = 0, sg = 0, sb = 0, n = 0;
    for (int y = y0; y < y0 + radio; ++y) {
      const uchar* line = img.constScanLine(y);
      for (int x = x0; x < x0 + radio; ++x) {
        const uchar* px = line + 4 * x;
        // Fully transparent pixels would pull the mean towards a colour nobody sees. A corner
        // without visible pixels adds no sample.
        if (px[3] > 0) {
          sr += px[0];
          sg += px[1];
          sb += px[2];
          ++n;
        }
      }
    }
    if (n) muestras.push_back({int(sr / n), int(sg / n), int(sb / n)});
  }
  if (muestras.empty()) return input;

  // Integer threshold, compared squared: the Euclidean distance is within
  // it exactly when its square is within the threshold's square.
  const int umbral = static_cast<int>(std::max(20.0, std::min(100.0, std::trunc(tolerancia))));
  const int umbral2 = umbral * umbral;
  const int stride = static_cast<int>(img.bytesPerLine());
  // The converted image may still share its pixels with the input; bits() detaches it, so the
  // writes below stay in this copy.
  uchar* bits = img.bits();
  auto es_fondo = [&](const uchar* px) {
    if (px[3] == 0) return true;
    for (const Muestra& s : muestras) {
      const int dr = px[0] - s.r, dg = px[1] - s.g, db = px[2] - s.b;
      if (dr * dr + dg * dg + db * db <= umbral2) return true;
    }
    return false;
  };

  std::vector<uint8_t> visitado(static_cast<size_t>(w) * h, 0);
  std::vector<uint32_t> cola;  // pixel index y*w + x
  cola.reserve(static_cast<size_t>(2) * (w + h));
  auto agregar = [&](int x, int y) {
    const size_t i = static_cast<size_t>(y) * w + x;
    if (visitado[i]) return;
    // Marked before the colour test, so a pixel is tested and queued at most once, whatever the
    // result. This is also what ends the fill.
    visitado[i] = 1;
    if (es_fondo(bits + static_cast<size_t>(y) * stride + 4 * x)) cola.push_back(static_cast<uint32_t>(i));
  };
  for (int x = 0; x < w; ++x) {
    agregar(x, 0);
    agregar(x, h - 1);
  }
  for (int y = 1; y < h - 1; ++y) {
    agregar(0, y);
    agregar(w - 1, y);
  }
  // The queue grows while it is read, hence the index instead of iterators, which push_back could
  // invalidate. With w = 100, entry 205 is x = 5, y = 2.
  for (size_t indice_cola = 0; indice_cola < cola.size(); ++indice_cola) {
    const uint32_t i = cola[indice_cola];
    const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
    bits[static_cast<size_t>(y) * stride + 4 * x + 3] = 0;
    if (x > 0) agregar(x - 1, y);
    if (x + 1 < w) agregar(x + 1, y);
    if (y > 0) agregar(x, y - 1);
    if (y + 1 < h) agregar(x, y + 1);
  }
  return img;
}

QPixmap _hacer_fondo_imagen_transparente(const QPixmap& pixmap, double tolerancia) {
  if (pixmap.isNull()) return pixmap;
  const QImage src = pixmap.toImage();
  const QImage out = fondo_transparente(src, tolerancia);
  // When nothing was changed the returned image shares its pixels with src, so equal addresses
  // show it.
  if (out.constBits() == src.constBits() || out.isNull()) return pixmap;  // nothing to do
  QPixmap result = QPixmap::fromImage(out);
  return result.isNull() ? pixmap : result;
}

namespace {

// Interpolation of the raster library (Pillow's blend): a + f * (b - a),
// truncated, clipped to 0..255 when f lies outside 0..1.
inline uint8_t blend(int a, int b, float f) {
  const float t = static_cast<float>(a) + f * static_cast<float>(b - a);
  if (t <= 0.0f) return 0;
  if (t >= 255.0f) return 255;
  return static_cast<uint8_t>(t);
}

}  // namespace

QImage ajustar_imagen(const QImage& input, const std::optional<QColor>& color_tinte, double intensidad,
                      double saturacion) {
  if (input.isNull()) return input;
  QImage img = input.convertToFormat(QImage::Format_RGBA8888);
  if (img.isNull()) return input;
  if (img.constBits() == input.constBits()) img.detach();  // never write into the caller's pixels
  // Percentages become factors, with negative ones held at 0: 150 gives 1.5. A factor within 0.001
  // of 1 skips its step, so the defaults change no colour.
  const double f_brillo = std::max(0.0, intensidad / 100.0), f_sat = std::max(0.0, saturacion / 100.0);
  const bool con_brillo = std::abs(f_brillo - 1.0) > 0.001;
  const bool con_sat = std::abs(f_sat - 1.0) > 0.001;
  const float brillo = static_cast<float>(f_brillo), sat = static_cast<float>(f_sat);
  const bool con_tinte = color_tinte && color_tinte->isValid();

  // Every step maps 8-bit values, so each becomes a table.
  std::array<uint8_t, 256> lut_brillo;
  // Blending from black scales the value: at 150 percent, 101 becomes 151.5 and is stored as 151,
  // while 200 becomes 300 and is clipped to 255.
  for (int v = 0; v < 256; ++v) lut_brillo[v] = con_brillo ? blend(0, v, brillo) : static_cast<uint8_t>(v);
  std::vector<uint8_t> lut_sat;  // [grey][value]
  // One row of 256 values for each grey level, so a pixel needs a single row and three lookups.
  if (con_sat) {
    lut_sat.resize(256 * 256);
    for (int l = 0; l < 256; ++l)
      for (int v = 0; v < 256; ++v) lut_sat[l * 256 + v] = blend(l, v, sat);
  }
  std::array<std::array<uint8_t, 256>, 3> lut_tinte;
  if (con_tinte) {
    const int t[3] = {color_tinte->red(), color_tinte->green(), color_tinte->blue()};
    // Each channel moves 35 percent of the way to the tint's, so 200 towards 0 ends near 130.
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) lut_tinte[c][v] = blend(v, t[c], 0.35f);
  }

  const int w = img.width(), h = img.height();
  for (int y = 0; y < h; ++y) {
    uchar* px = img.scanLine(y);
    for (int x = 0; x < w; ++x, px += 4) {
      int r = lut_brillo[px[0]], g = lut_brillo[px[1]], b = lut_brillo[px[2]];
      if (con_sat) {
        // ITU-R 601-2 luma, rounded as the raster library does.
        const int l = (r * 19595 + g * 38470 + b * 7471 + 0x8000) >> 16;
        // The three weights add up to 65536, so l stays within 0 to 255 and the row within the
        // table. The grey is taken after brightness and before any channel is replaced.
        const uint8_t* row = &lut_sat[l * 256];
        r = row[r];
        g = row[g];
        b = row[b];
      }
      if (con_tinte) {
        r = lut_tinte[0][r];
        g = lut_tinte[1][g];
        b = lut_tinte[2][b];
      }
      // px[3] is not written, so a background removed earlier stays transparent.
      px[0] = static_cast<uchar>(r);
      px[1] = static_cast<uchar>(g);
      px[2] = static_cast<uchar>(b);
    }
  }
  return img;
}

QPixmap _aplicar_ajustes_imagen(const QPixmap& pixmap, const std::optional<QColor>& color_tinte, double intensidad,
                                double saturacion) {
  if (pixmap.isNull()) return pixmap;
  const QImage out = ajustar_imagen(pixmap.toImage(), color_tinte, intensidad, saturacion);
  QPixmap result = QPixmap::fromImage(out);
  return result.isNull() ? pixmap : result;
}

}  // namespace designer
