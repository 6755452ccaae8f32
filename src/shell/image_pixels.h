#pragma once
// Raster images cross from QImage to Tk photos as straight RGBA rows.
#include <cstdint>
#include <vector>

class QImage;

namespace shell {
// The image's pixels, 4 bytes each (R, G, B, A, not premultiplied), rows top to bottom.
std::vector<std::uint8_t> rgba_pixels(const QImage& image);
}
