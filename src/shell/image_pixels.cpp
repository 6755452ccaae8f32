/*
 * Converts an image to RGBA and packs its rows without gaps.
 */
#include "shell/image_pixels.h"

#include <QImage>

#include <cstring>

namespace shell {

std::vector<std::uint8_t> rgba_pixels(const QImage& image) {
  const QImage img = image.convertToFormat(QImage::Format_RGBA8888);
  const size_t row = static_cast<size_t>(img.width()) * 4;
  std::vector<std::uint8_t> px(row * img.height());
  // Scan lines may be longer than width * 4 bytes, so rows are copied one at a time.
  for (int y = 0; y < img.height(); ++y) std::memcpy(px.data() + row * y, img.constScanLine(y), row);
  return px;
}

}  // namespace shell
