/*
 * Holds the fixed pixel sizes behind the three signature size names and turns an image file into a
 * preview of a requested size. load_signature_preview reads the file with a size limit, has Qt
 * decode it and passes the pixels to lanczos_resize. That function runs a horizontal and then a
 * vertical pass, each driven by weights that taps works out once per axis. No state is kept
 * between calls, and failures surface as std::runtime_error.
 */
#include "mail/signature.h"

#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "mail/compose.h"
#include "platform/files.h"

namespace mail {

// The names must match exactly, accents included. On nullopt the dialog's size handler keeps the
// box it already has.
std::optional<std::pair<int, int>> signature_preview_size(const std::string& size_name) {
  if (size_name == "Pequeña") return std::pair{180, 65};
  if (size_name == "Mediana") return std::pair{250, 90};
  if (size_name == "Grande") return std::pair{320, 115};
  return std::nullopt;
}

std::pair<int, int> signature_initial_preview_size(const std::string& size_name) {
  if (size_name == "Pequeña") return {180, 65};
  if (size_name == "Grande") return {320, 115};
  return {250, 90};
}

// These are the widths of the preview boxes above, so a change to a size belongs in all three
// functions.
int signature_message_width(const std::string& size_name) {
  if (size_name == "Pequeña") return 180;
  if (size_name == "Grande") return 320;
  return 250;
}

namespace {

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos(double x) { return (x >= -3.0 && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0; }

// Contributions of the input samples to each output sample along one axis.
struct Taps {
  int first = 0;
  std::vector<double> weights;
};

// When shrinking, the filter widens with the scale so that no input sample is skipped; when
// enlarging it stays at 3 samples a side. For 360 to 180, scale is 2 and support 6: output 0 has
// its centre at 1.0 and takes inputs 0 to 6.
std::vector<Taps> taps(int in_size, int out_size) {
  const double scale = double(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = 3.0 * filter_scale;
  std::vector<Taps> out(out_size);
  for (int o = 0; o < out_size; ++o) {
    const double centre = (o + 0.5) * scale;
    int lo = std::max(0, int(centre - support + 0.5));
    int hi = std::min(in_size, int(centre + support + 0.5));
    Taps& t = out[o];
    t.first = lo;
    double sum = 0;
    for (int i = lo; i < hi; ++i) {
      double w = lanczos((i - centre + 0.5) / filter_scale);
      t.weights.push_back(w);
      sum += w;
    }
    // The window is cut off at the image borders, so the raw weights do not add up to 1; dividing
    // by their sum keeps a flat colour flat there.
    if (sum != 0)
      for (double& w : t.weights) w /= sum;
  }
  return out;
}

}  // namespace

// src.pixels must hold width * height * 4 bytes; only the dimensions are checked.
RgbaImage lanczos_resize(const RgbaImage& src, int width, int height) {
  if (src.width <= 0 || src.height <= 0 || width <= 0 || height <= 0)
    throw std::runtime_error("Tamaño de imagen no válido.");
  const int sw = src.width, sh = src.height;
  auto clamp8 = [](double v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
  // Premultiplied 8-bit copy; each pass stores 8-bit values again, which also
  // clips the filter's overshoot at hard edges.
  std::vector<std::uint8_t> pre(size_t(sw) * sh * 4);
  // A colour of 200 at alpha 128 becomes 200 * 128 / 255, stored as 100.
  for (size_t p = 0; p < size_t(sw) * sh; ++p) {
    const unsigned a = src.pixels[p * 4 + 3];
    for (int c = 0; c < 3; ++c) pre[p * 4 + c] = clamp8(src.pixels[p * 4 + c] * a / 255.0);
    pre[p * 4 + 3] = std::uint8_t(a);
  }
  // Horizontal pass.
  const auto hx = taps(sw, width);
  std::vector<std::uint8_t> mid(size_t(width) * sh * 4);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < width; ++x) {
      const Taps& t = hx[x];
      double acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const std::uint8_t* s = &pre[(size_t(y) * sw + t.first + k) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += s[c] * t.weights[k];
      }
      for (int c = 0; c < 4; ++c) mid[(size_t(y) * width + x) * 4 + c] = clamp8(acc[c]);
    }
  // Vertical pass, then back to straight values.
  const auto vy = taps(sh, height);
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(size_t(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Taps& t = vy[y];
      double acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const std::uint8_t* s = &mid[((t.first + k) * width + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += s[c] * t.weights[k];
      }
      std::uint8_t* d = &out.pixels[(size_t(y) * width + x) * 4];
      const std::uint8_t a = clamp8(acc[3]);
      d[3] = a;
      for (int c = 0; c < 3; ++c) {
        const std::uint8_t v = clamp8(acc[c]);
        // Rounding and overshoot can leave a colour above its alpha: 130 at alpha 128 gives 258,
        // capped to 255. Alpha 0 has no colour to recover and would divide by zero.
        d[c] = a == 0 ? 0 : std::uint8_t(std::min(255u, 255u * v / a));
      }
    }
  return out;
}

RgbaImage load_signature_preview(const std::filesystem::path& file, int width, int height) {
  // Through the file layer, as the message does: a FIFO or a device must not
  // hang the window, and a huge file is not read.
  std::string cause;
  auto read = platform::read_regular_file(file, cause, kMaxSignatureBytes);
  if (!read) throw std::runtime_error("No se pudo abrir la imagen «" + file.string() + "»: " + cause + ".");
  const std::string& bytes = *read;
  QImage img = QImage::fromData(QByteArray(bytes.data(), qsizetype(bytes.size())));
  if (img.isNull()) throw std::runtime_error("El archivo no es una imagen legible: " + file.string());
  img = img.convertToFormat(QImage::Format_RGBA8888);
  RgbaImage src;
  src.width = img.width();
  src.height = img.height();
  src.pixels.resize(size_t(src.width) * src.height * 4);
  // Copying row by row leaves out any padding Qt may keep at the end of a scan line.
  for (int y = 0; y < src.height; ++y)
    std::copy_n(img.constScanLine(y), size_t(src.width) * 4, &src.pixels[size_t(y) * src.width * 4]);
  return lanczos_resize(src, width, height);
}

}  // namespace mail
