// Image files through OCR.
#include "matching/readers/ocr.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <string>

#include "matching/text_read.h"
#include "shell/text.h"

namespace matching {

namespace {

class TesseractEngine : public OcrEngine {
 public:
  std::optional<std::string> version() override {
    const char* v = tesseract::TessBaseAPI::Version();
    if (!v) return std::nullopt;
    return std::string(v);
  }

  std::optional<std::string> recognise(const GreyImage& image, const std::string& languages, int psm) override {
    if (!api_ || languages_ != languages) {
      api_.reset();
      languages_ = languages;
      auto api = std::make_unique<tesseract::TessBaseAPI>();
      api->SetVariable("debug_file", "/dev/null");
      if (api->Init(nullptr, languages.c_str()) != 0) return std::nullopt;
      api_ = std::move(api);
    }
    api_->SetPageSegMode(static_cast<tesseract::PageSegMode>(psm));
    api_->SetImage(image.px.data(), image.width, image.height, 1, image.width);
    char* text = api_->GetUTF8Text();
    api_->Clear();
    if (!text) return std::nullopt;
    std::string out(text);
    delete[] text;
    return out;
  }

 private:
  std::unique_ptr<tesseract::TessBaseAPI> api_;
  std::string languages_;
};

std::shared_ptr<OcrEngine>& installed() {
  static std::shared_ptr<OcrEngine> e;
  return e;
}

// Leptonica images are freed by hand: these free them on every way out.
struct PixOwner {
  PIX* p;
  ~PixOwner() { pixDestroy(&p); }
};
struct PixaOwner {
  PIXA* p;
  ~PixaOwner() { pixaDestroy(&p); }
};

RgbImage from_pix(PIX* pix) {
  PIX* p32 = pixConvertTo32(pix);
  if (!p32) throw ReadError("No se pudo realizar OCR en la imagen: no se pudo convertir la imagen a RGB.");
  const PixOwner own{p32};
  RgbImage out;
  out.width = static_cast<int>(pixGetWidth(p32));
  out.height = static_cast<int>(pixGetHeight(p32));
  out.px.resize(static_cast<size_t>(out.width) * out.height * 3);
  const l_uint32* data = pixGetData(p32);
  const l_int32 wpl = pixGetWpl(p32);
  size_t k = 0;
  for (int y = 0; y < out.height; ++y) {
    const l_uint32* line = data + static_cast<size_t>(y) * wpl;
    for (int x = 0; x < out.width; ++x) {
      l_int32 r, g, b;
      extractRGBValues(line[x], &r, &g, &b);
      out.px[k++] = static_cast<uint8_t>(r);
      out.px[k++] = static_cast<uint8_t>(g);
      out.px[k++] = static_cast<uint8_t>(b);
    }
  }
  return out;
}

// Twice the warning bound of the usual imaging library: above it an image is
// refused before a byte of it is decoded (a small file can declare a huge canvas).
constexpr std::uint64_t kMaxPixels = 178956970;

void check_pixels(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return;  // the decoder says what is wrong
  const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > kMaxPixels)
    throw ReadError("No se pudo realizar OCR en la imagen: la imagen tiene " + std::to_string(pixels) +
                    " píxeles, más que el límite de " + std::to_string(kMaxPixels) +
                    "; podría ser una bomba de descompresión.");
}

// GIF has no header-only reader in Leptonica: the screen size is read here.
void check_gif_header(const fs::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return;
  unsigned char h[10];
  const size_t n = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  if (n == sizeof h) check_pixels(h[6] | (h[7] << 8), h[8] | (h[9] << 8));
}

// Every page's size from a TIFF file's chain of directories, read without
// decoding a page (and in one pass: looking a page up by number walks the
// chain from its start each time). A chain that cannot be followed is left
// to the decoder to report.
void check_tiff_pages(const fs::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return;
  const std::unique_ptr<FILE, int (*)(FILE*)> own(f, std::fclose);
  unsigned char h[16];
  if (std::fread(h, 1, 8, f) != 8) return;
  const bool le = h[0] == 'I';
  auto get = [le](const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t{p[le ? i : bytes - 1 - i]} << (8 * i);
    return v;
  };
  const std::uint64_t magic = get(h + 2, 2);
  const bool big = magic == 43;
  if (magic != 42 && !big) return;
  std::uint64_t next = get(h + 4, 4);
  if (big) {
    if (std::fread(h + 8, 1, 8, f) != 8) return;
    next = get(h + 8, 8);
  }
  const int count_bytes = big ? 8 : 2, entry_bytes = big ? 20 : 12, offset_bytes = big ? 8 : 4;
  std::unordered_set<std::uint64_t> seen;
  std::vector<unsigned char> entries;
  while (next != 0 && seen.insert(next).second) {
    if (fseeko(f, static_cast<off_t>(next), SEEK_SET) != 0 || std::fread(h, 1, count_bytes, f) != size_t(count_bytes))
      return;
    const std::uint64_t count = get(h, count_bytes);
    if (count > 65535) return;
    entries.resize(count * entry_bytes + offset_bytes);
    if (std::fread(entries.data(), 1, entries.size(), f) != entries.size()) return;
    std::int64_t width = 0, height = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      const unsigned char* e = entries.data() + i * entry_bytes;
      const std::uint64_t tag = get(e, 2), type = get(e + 2, 2);
      const unsigned char* value = e + (big ? 12 : 8);
      const std::uint64_t v = type == 3 ? get(value, 2) : type == 4 ? get(value, 4) : type == 16 ? get(value, 8) : 0;
      if (tag == 256) width = static_cast<std::int64_t>(std::min<std::uint64_t>(v, 1u << 31));
      if (tag == 257) height = static_cast<std::int64_t>(std::min<std::uint64_t>(v, 1u << 31));
    }
    check_pixels(width, height);
    next = get(entries.data() + count * entry_bytes, offset_bytes);
  }
}

// Lanczos with support 3, as the usual imaging libraries filter.
double lanczos(double x) {
  auto sinc = [](double v) {
    if (v == 0.0) return 1.0;
    v *= M_PI;
    return std::sin(v) / v;
  };
  if (x > -3.0 && x < 3.0) return sinc(x) * sinc(x / 3.0);
  return 0.0;
}

constexpr int kPrecision = 32 - 8 - 2;

// Fixed-point coefficients of one resampling pass (bounds and weights per output pixel).
struct Coeffs {
  int ksize = 0;
  std::vector<int> bounds;  // xmin, count per output pixel
  std::vector<int> k;       // ksize weights per output pixel
};

Coeffs coefficients(int in_size, int out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double filterscale = std::max(scale, 1.0);
  const double support = 3.0 * filterscale;
  Coeffs c;
  c.ksize = static_cast<int>(std::ceil(support)) * 2 + 1;
  c.bounds.resize(static_cast<size_t>(out_size) * 2);
  c.k.assign(static_cast<size_t>(out_size) * c.ksize, 0);
  std::vector<double> w(static_cast<size_t>(c.ksize));
  for (int xx = 0; xx < out_size; ++xx) {
    const double center = (xx + 0.5) * scale;
    const double ss = 1.0 / filterscale;
    int xmin = static_cast<int>(center - support + 0.5);
    if (xmin < 0) xmin = 0;
    int xmax = static_cast<int>(center + support + 0.5);
    if (xmax > in_size) xmax = in_size;
    xmax -= xmin;
    double ww = 0.0;
    for (int x = 0; x < xmax; ++x) {
      w[x] = lanczos((x + xmin - center + 0.5) * ss);
      ww += w[x];
    }
    for (int x = 0; x < xmax; ++x) {
      double v = ww != 0.0 ? w[x] / ww : w[x];
      c.k[static_cast<size_t>(xx) * c.ksize + x] =
          static_cast<int>(v < 0 ? std::trunc(-0.5 + v * (1 << kPrecision)) : std::trunc(0.5 + v * (1 << kPrecision)));
    }
    c.bounds[xx * 2] = xmin;
    c.bounds[xx * 2 + 1] = xmax;
  }
  return c;
}

inline uint8_t clip8(int v) {
  if (v >= (1 << kPrecision << 8)) return 255;
  if (v <= 0) return 0;
  return static_cast<uint8_t>(v >> kPrecision);
}

// Every frame of an animated WebP file, composed as the animation shows it;
// nullopt for a still WebP (Leptonica reads those).
std::optional<std::vector<RgbImage>> animated_webp_frames(const fs::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string data;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.append(buf, n);
  std::fclose(f);
  if (data.size() < 16 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WEBP") != 0 ||
      data.find("ANIM") == std::string::npos)
    return std::nullopt;
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &features) == VP8_STATUS_OK)
    check_pixels(features.width, features.height);
  WebPData wd{reinterpret_cast<const uint8_t*>(data.data()), data.size()};
  WebPAnimDecoderOptions opts;
  if (!WebPAnimDecoderOptionsInit(&opts)) return std::nullopt;
  opts.color_mode = MODE_RGBA;
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&wd, &opts);
  if (!dec) throw ReadError("No se pudo realizar OCR en la imagen: no se pudo decodificar la animación WebP.");
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(dec, &info);
  std::vector<RgbImage> frames;
  while (WebPAnimDecoderHasMoreFrames(dec)) {
    uint8_t* rgba = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(dec, &rgba, &timestamp)) {
      WebPAnimDecoderDelete(dec);
      throw ReadError("No se pudo realizar OCR en la imagen: no se pudo decodificar un cuadro de la animación WebP.");
    }
    RgbImage img{static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height), {}};
    img.px.resize(static_cast<size_t>(img.width) * img.height * 3);
    for (size_t i = 0, n = static_cast<size_t>(img.width) * img.height; i < n; ++i)
      for (int k = 0; k < 3; ++k) img.px[i * 3 + k] = rgba[i * 4 + k];
    frames.push_back(std::move(img));
  }
  WebPAnimDecoderDelete(dec);
  if (frames.empty()) throw ReadError("No se pudo realizar OCR en la imagen: la animación WebP no tiene cuadros.");
  return frames;
}

}  // namespace

OcrEngine* ocr_engine() {
  auto& e = installed();
  if (!e) e = std::make_shared<TesseractEngine>();
  return e.get();
}

void set_ocr_engine(std::shared_ptr<OcrEngine> engine) { installed() = std::move(engine); }

std::vector<RgbImage> load_frames(const fs::path& path) {
  setMsgSeverity(L_SEVERITY_NONE);
  l_int32 format = IFF_UNKNOWN;
  if (findFileFormat(path.c_str(), &format) != 0 || format == IFF_UNKNOWN)
    throw ReadError("No se pudo realizar OCR en la imagen: el archivo no es una imagen reconocible.");
  if (format == IFF_WEBP)
    if (auto anim = animated_webp_frames(path)) return std::move(*anim);
  std::vector<RgbImage> frames;
  const bool tiff = (format >= IFF_TIFF && format <= IFF_TIFF_ZIP) || format == IFF_TIFF_JPEG;
  if (tiff) {
    check_tiff_pages(path);
    PIXA* pixa = pixaReadMultipageTiff(path.c_str());
    if (!pixa) throw ReadError("No se pudo realizar OCR en la imagen: no se pudo decodificar el TIFF.");
    const PixaOwner own_pages{pixa};
    const l_int32 n = pixaGetCount(pixa);
    for (l_int32 i = 0; i < n; ++i) {
      PIX* p = pixaGetPix(pixa, i, L_CLONE);
      if (!p) throw ReadError("No se pudo realizar OCR en la imagen: no se pudo decodificar una página del TIFF.");
      const PixOwner own{p};
      frames.push_back(from_pix(p));
    }
    if (frames.empty()) throw ReadError("No se pudo realizar OCR en la imagen: el TIFF no tiene páginas.");
    return frames;
  }
  if (format == IFF_GIF) {
    check_gif_header(path);
  } else {
    l_int32 fmt = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    if (pixReadHeader(path.c_str(), &fmt, &w, &h, &bps, &spp, &cmap) == 0) check_pixels(w, h);
  }
  PIX* p = pixRead(path.c_str());
  if (!p) throw ReadError("No se pudo realizar OCR en la imagen: no se pudo decodificar la imagen.");
  const PixOwner own{p};
  frames.push_back(from_pix(p));
  return frames;
}

GreyImage to_grey(const RgbImage& rgb) {
  GreyImage g;
  g.width = rgb.width;
  g.height = rgb.height;
  g.px.resize(static_cast<size_t>(g.width) * g.height);
  for (size_t i = 0; i < g.px.size(); ++i) {
    const uint32_t r = rgb.px[i * 3], gr = rgb.px[i * 3 + 1], b = rgb.px[i * 3 + 2];
    // 299/587/114 per mille in 16-bit fixed point, rounded.
    g.px[i] = static_cast<uint8_t>((r * 19595 + gr * 38470 + b * 7471 + 0x8000) >> 16);
  }
  return g;
}

void autocontrast(GreyImage& img) {
  if (img.px.empty()) return;
  auto [lo_it, hi_it] = std::minmax_element(img.px.begin(), img.px.end());
  const int lo = *lo_it, hi = *hi_it;
  if (hi <= lo) return;
  const double scale = 255.0 / (hi - lo);
  const double offset = -lo * scale;
  uint8_t lut[256];
  for (int v = 0; v < 256; ++v) {
    int n = static_cast<int>(v * scale + offset);
    lut[v] = static_cast<uint8_t>(std::clamp(n, 0, 255));
  }
  for (auto& p : img.px) p = lut[p];
}

std::pair<int, int> prepared_size(int width, int height) {
  const int longer = std::max(width, height);
  if (longer >= 1800) return {width, height};
  const double escala = std::min(3.0, 1800.0 / std::max(longer, 1));
  return {std::max(1, static_cast<int>(width * escala)), std::max(1, static_cast<int>(height * escala))};
}

GreyImage resize_lanczos(const GreyImage& img, int width, int height) {
  if (width == img.width && height == img.height) return img;
  GreyImage cur = img;
  if (width != cur.width) {
    Coeffs c = coefficients(cur.width, width);
    GreyImage out{width, cur.height, std::vector<uint8_t>(static_cast<size_t>(width) * cur.height)};
    for (int y = 0; y < cur.height; ++y) {
      const uint8_t* in = &cur.px[static_cast<size_t>(y) * cur.width];
      for (int xx = 0; xx < width; ++xx) {
        const int xmin = c.bounds[xx * 2], xmax = c.bounds[xx * 2 + 1];
        const int* k = &c.k[static_cast<size_t>(xx) * c.ksize];
        int ss = 1 << (kPrecision - 1);
        for (int x = 0; x < xmax; ++x) ss += in[x + xmin] * k[x];
        out.px[static_cast<size_t>(y) * width + xx] = clip8(ss);
      }
    }
    cur = std::move(out);
  }
  if (height != cur.height) {
    Coeffs c = coefficients(cur.height, height);
    GreyImage out{cur.width, height, std::vector<uint8_t>(static_cast<size_t>(cur.width) * height)};
    for (int yy = 0; yy < height; ++yy) {
      const int ymin = c.bounds[yy * 2], ymax = c.bounds[yy * 2 + 1];
      const int* k = &c.k[static_cast<size_t>(yy) * c.ksize];
      for (int x = 0; x < cur.width; ++x) {
        int ss = 1 << (kPrecision - 1);
        for (int y = 0; y < ymax; ++y) ss += cur.px[static_cast<size_t>(y + ymin) * cur.width + x] * k[y];
        out.px[static_cast<size_t>(yy) * cur.width + x] = clip8(ss);
      }
    }
    cur = std::move(out);
  }
  return cur;
}

GreyImage sharpen(const GreyImage& img) {
  GreyImage out = img;  // border pixels stay as they are
  const int w = img.width, h = img.height;
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      // Rounded to nearest as the reference filter does (half added, then truncated).
      float ss = 0.5f;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const float k = (dx == 0 && dy == 0) ? 32.0f / 16.0f : -2.0f / 16.0f;
          ss += static_cast<float>(img.at(x + dx, y + dy)) * k;
        }
      out.px[static_cast<size_t>(y) * w + x] = ss <= 0.0f ? 0 : ss >= 255.0f ? 255 : static_cast<uint8_t>(ss);
    }
  return out;
}

GreyImage prepare_frame(const RgbImage& frame) {
  GreyImage g = to_grey(frame);
  autocontrast(g);
  auto [w, h] = prepared_size(g.width, g.height);
  if (w != g.width || h != g.height) g = resize_lanczos(g, w, h);
  return sharpen(g);
}

std::string _smart_read_image_text(const fs::path& image_path) {
  OcrEngine* engine = ocr_engine();
  if (!engine)
    throw ReadError(
        "El procesamiento inteligente de imágenes requiere la biblioteca de imágenes Leptonica y el motor "
        "Tesseract OCR.");
  if (!engine->version())
    throw ReadError(
        "No se encontró el motor Tesseract OCR. Instálalo o inclúyelo en la distribución de Varlinde para procesar "
        "imágenes.");
  std::vector<std::string> partes;
  for (const auto& frame : load_frames(image_path)) {
    GreyImage gris = prepare_frame(frame);
    std::vector<std::string> textos;
    for (int psm : {6, 11}) {
      auto t = engine->recognise(gris, "spa+eng", psm);
      if (!t) continue;
      std::string s = shell::trim(*t);
      if (!s.empty()) textos.push_back(std::move(s));
    }
    if (textos.empty()) continue;
    std::string joined;
    for (size_t i = 0; i < textos.size(); ++i) joined += (i ? "\n" : "") + textos[i];
    partes.push_back(std::move(joined));
  }
  std::string out;
  for (size_t i = 0; i < partes.size(); ++i) out += (i ? "\n" : "") + partes[i];
  return out;
}

}  // namespace matching
