// Image files through OCR.
#include "matching/readers/ocr.h"

#include <dlfcn.h>
#include <gif_lib.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "matching/text_read.h"
#include "platform/files.h"
#include "shell/text.h"

namespace matching {

namespace {

// Tesseract's OpenMP teams would contend with the workers that read the files
// of a preview: every parallel region it opens runs on the thread that opens
// it alone, as under OMP_THREAD_LIMIT=1. The runtime reads that variable only
// when it is loaded, before main, so the limit is set on each thread before it
// recognises. A Tesseract built without OpenMP brings no runtime to limit.
void one_thread_per_recognition() {
  using SetLevels = void (*)(int);
  static const auto set_levels = reinterpret_cast<SetLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set_levels) set_levels(0);
}

class TesseractEngine : public OcrEngine {
 public:
  std::optional<std::string> version() override {
    const char* v = tesseract::TessBaseAPI::Version();
    if (!v) return std::nullopt;
    return std::string(v);
  }

  // The language data is loaded at the first recognition and kept for the
  // engine's life: once per worker, not once per file.
  std::optional<std::string> recognise(const GreyImage& image, const std::string& languages, int psm) override {
    one_thread_per_recognition();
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

// A shared engine seen through a per-thread handle.
class SharedEngine : public OcrEngine {
 public:
  explicit SharedEngine(std::shared_ptr<OcrEngine> e) : e_(std::move(e)) {}
  std::optional<std::string> version() override { return e_->version(); }
  std::optional<std::string> recognise(const GreyImage& image, const std::string& languages, int psm) override {
    return e_->recognise(image, languages, psm);
  }

 private:
  std::shared_ptr<OcrEngine> e_;
};

struct Factory {
  std::mutex m;
  OcrEngineFactory make;
  std::atomic<std::uint64_t> generation{1};
};

Factory& factory() {
  static Factory* f = new Factory;  // outlives the threads that end after main
  return *f;
}

std::unique_ptr<OcrEngine> new_engine() {
  OcrEngineFactory make;
  {
    std::lock_guard lk(factory().m);
    make = factory().make;
  }
  if (!make) return std::make_unique<TesseractEngine>();
  return make();
}

// The calling thread's two engines: psm 6 runs on this thread, psm 11 beside it.
struct ThreadEngines {
  std::uint64_t generation = 0;
  std::unique_ptr<OcrEngine> first, second;
};

ThreadEngines& thread_engines() {
  thread_local ThreadEngines t;
  const std::uint64_t g = factory().generation.load();
  if (t.generation != g || !t.first || !t.second) {
    t.first = new_engine();
    t.second = new_engine();
    t.generation = g;
  }
  return t;
}

// A run that fails, in any way, is skipped.
std::optional<std::string> recognise(OcrEngine& engine, const GreyImage& image, int psm) {
  try {
    return engine.recognise(image, "spa+eng", psm);
  } catch (...) {
    return std::nullopt;
  }
}

// Leptonica images are freed by hand: these free them on every way out.
struct PixOwner {
  PIX* p;
  ~PixOwner() { pixDestroy(&p); }
};

void quiet_decoders() {
  static std::once_flag once;
  std::call_once(once, [] {
    setMsgSeverity(L_SEVERITY_NONE);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
  });
}

// 299/587/114 per mille in 16-bit fixed point, rounded.
inline std::uint8_t luma(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint8_t>((r * 19595 + g * 38470 + b * 7471 + 0x8000) >> 16);
}

// A decoded frame: a Leptonica image, or an RGBA canvas of the WebP decoder.
struct DecodedFrame {
  PIX* pix = nullptr;
  const std::uint8_t* rgba = nullptr;
  int width = 0, height = 0;
};

// Calls visit(r, g, b, index) for every pixel in row order.
template <class Visit>
void each_pixel(const DecodedFrame& f, Visit&& visit) {
  if (f.rgba) {
    for (size_t i = 0, n = static_cast<size_t>(f.width) * f.height; i < n; ++i)
      visit(f.rgba[i * 4], f.rgba[i * 4 + 1], f.rgba[i * 4 + 2], i);
    return;
  }
  PIX* p32 = pixGetDepth(f.pix) == 32 ? f.pix : pixConvertTo32(f.pix);
  if (!p32) throw ReadError("No se pudo realizar OCR en la imagen: no se pudo convertir la imagen a RGB.");
  const PixOwner own{p32 == f.pix ? nullptr : p32};
  const int w = static_cast<int>(pixGetWidth(p32)), h = static_cast<int>(pixGetHeight(p32));
  const l_uint32* data = pixGetData(p32);
  const l_int32 wpl = pixGetWpl(p32);
  size_t k = 0;
  for (int y = 0; y < h; ++y) {
    const l_uint32* line = data + static_cast<size_t>(y) * wpl;
    for (int x = 0; x < w; ++x) {
      l_int32 r, g, b;
      extractRGBValues(line[x], &r, &g, &b);
      visit(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(g), static_cast<std::uint32_t>(b), k++);
    }
  }
}

std::pair<int, int> frame_size(const DecodedFrame& f) {
  if (f.rgba) return {f.width, f.height};
  return {static_cast<int>(pixGetWidth(f.pix)), static_cast<int>(pixGetHeight(f.pix))};
}

RgbImage rgb_of(const DecodedFrame& f) {
  auto [w, h] = frame_size(f);
  RgbImage out{w, h, std::vector<std::uint8_t>(static_cast<size_t>(w) * h * 3)};
  each_pixel(f, [&](std::uint32_t r, std::uint32_t g, std::uint32_t b, size_t i) {
    out.px[i * 3] = static_cast<std::uint8_t>(r);
    out.px[i * 3 + 1] = static_cast<std::uint8_t>(g);
    out.px[i * 3 + 2] = static_cast<std::uint8_t>(b);
  });
  return out;
}

// The frame in RGB and then in grey, without keeping the RGB copy.
GreyImage grey_of(const DecodedFrame& f) {
  auto [w, h] = frame_size(f);
  GreyImage out{w, h, std::vector<std::uint8_t>(static_cast<size_t>(w) * h)};
  each_pixel(f, [&](std::uint32_t r, std::uint32_t g, std::uint32_t b, size_t i) { out.px[i] = luma(r, g, b); });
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

// The screen and every frame of a GIF file, read record by record by the
// decoder itself, which allocates every frame when it decodes the file.
void check_gif_frames(const fs::path& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif) return;  // the decoder says what is wrong
  const std::unique_ptr<GifFileType, void (*)(GifFileType*)> own(gif, [](GifFileType* g) {
    int e = 0;
    DGifCloseFile(g, &e);
  });
  check_pixels(gif->SWidth, gif->SHeight);
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return;
    if (type == TERMINATE_RECORD_TYPE) return;
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) return;
      check_pixels(gif->Image.Width, gif->Image.Height);
      int code_size = 0;
      GifByteType* block = nullptr;
      if (DGifGetCode(gif, &code_size, &block) == GIF_ERROR) return;
      while (block)
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return;
    } else if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return;
      while (block)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return;
    }
  }
}

// Every directory of a TIFF file as the decoder reads it (one pass down the
// chain, nothing decoded), each checked; returns their offsets in page order.
std::vector<std::uint64_t> tiff_directories(const fs::path& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "rm");
  if (!tif) throw ReadError("No se pudo realizar OCR en la imagen: no se pudo decodificar el TIFF.");
  const std::unique_ptr<TIFF, void (*)(TIFF*)> own(tif, TIFFClose);
  std::vector<std::uint64_t> offsets;
  do {
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    check_pixels(width, height);
    offsets.push_back(TIFFCurrentDirOffset(tif));
  } while (TIFFReadDirectory(tif));
  return offsets;
}

// Decodes the frames one after another: `visit` sees each while it is
// decoded, `after` runs once it is freed, before the next one is decoded.
using Visit = std::function<void(const DecodedFrame&)>;
using After = std::function<void()>;
void each_decoded(const fs::path& path, const Visit& visit, const After& after);

template <class T, class Convert, class Then>
void each_frame(const fs::path& path, Convert&& convert, Then&& then) {
  std::optional<T> held;
  each_decoded(
      path, [&](const DecodedFrame& f) { held = convert(f); },
      [&] {
        T value = std::move(*held);
        held.reset();
        then(std::move(value));
      });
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


// The frames of an animated WebP file, composed as the animation shows it,
// one at a time; false for a still WebP (Leptonica reads those).
bool animated_webp_frames(const fs::path& path, const Visit& visit, const After& after) {
  std::string cause;
  auto read = platform::read_regular_file(path, cause, kMaxImageFileBytes);
  if (!read) return false;  // the decoder says what is wrong
  const std::string& data = *read;
  if (data.size() < 16 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WEBP") != 0 ||
      data.find("ANIM") == std::string::npos)
    return false;
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &features) == VP8_STATUS_OK)
    check_pixels(features.width, features.height);
  WebPData wd{reinterpret_cast<const uint8_t*>(data.data()), data.size()};
  WebPAnimDecoderOptions opts;
  if (!WebPAnimDecoderOptionsInit(&opts)) return false;
  opts.color_mode = MODE_RGBA;
  opts.use_threads = 0;
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&wd, &opts);
  if (!dec) throw ReadError("No se pudo realizar OCR en la imagen: no se pudo decodificar la animación WebP.");
  const std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> own(dec, WebPAnimDecoderDelete);
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(dec, &info);
  check_pixels(info.canvas_width, info.canvas_height);
  bool any = false;
  while (WebPAnimDecoderHasMoreFrames(dec)) {
    uint8_t* rgba = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(dec, &rgba, &timestamp))
      throw ReadError("No se pudo realizar OCR en la imagen: no se pudo decodificar un cuadro de la animación WebP.");
    visit(DecodedFrame{nullptr, rgba, static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height)});
    after();
    any = true;
  }
  if (!any) throw ReadError("No se pudo realizar OCR en la imagen: la animación WebP no tiene cuadros.");
  return true;
}

void each_decoded(const fs::path& path, const Visit& visit, const After& after) {
  quiet_decoders();
  l_int32 format = IFF_UNKNOWN;
  if (findFileFormat(path.c_str(), &format) != 0 || format == IFF_UNKNOWN)
    throw ReadError("No se pudo realizar OCR en la imagen: el archivo no es una imagen reconocible.");
  if (format == IFF_WEBP && animated_webp_frames(path, visit, after)) return;
  const bool tiff = (format >= IFF_TIFF && format <= IFF_TIFF_ZIP) || format == IFF_TIFF_JPEG;
  if (tiff) {
    // Every page is checked before the first is decoded; then one page at a time.
    for (std::uint64_t offset : tiff_directories(path)) {
      {
        size_t at = static_cast<size_t>(offset);
        PIX* p = pixReadFromMultipageTiff(path.c_str(), &at);
        if (!p) throw ReadError("No se pudo realizar OCR en la imagen: no se pudo decodificar una página del TIFF.");
        const PixOwner own{p};
        visit(DecodedFrame{p, nullptr, 0, 0});
      }
      after();
    }
    return;
  }
  if (format == IFF_GIF) {
    check_gif_frames(path);
  } else {
    l_int32 fmt = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    if (pixReadHeader(path.c_str(), &fmt, &w, &h, &bps, &spp, &cmap) == 0) check_pixels(w, h);
  }
  {
    PIX* p = pixRead(path.c_str());
    if (!p) throw ReadError("No se pudo realizar OCR en la imagen: no se pudo decodificar la imagen.");
    const PixOwner own{p};
    visit(DecodedFrame{p, nullptr, 0, 0});
  }
  after();
}

}  // namespace

void set_ocr_engine_factory(OcrEngineFactory make) {
  std::lock_guard lk(factory().m);
  factory().make = std::move(make);
  factory().generation.fetch_add(1);
}

void set_ocr_engine(std::shared_ptr<OcrEngine> engine) {
  if (!engine) return set_ocr_engine_factory(nullptr);
  set_ocr_engine_factory([engine] { return std::make_unique<SharedEngine>(engine); });
}

OcrEngine* ocr_engine() { return thread_engines().first.get(); }

std::vector<RgbImage> load_frames(const fs::path& path) {
  std::vector<RgbImage> frames;
  each_frame<RgbImage>(path, rgb_of, [&](RgbImage&& f) { frames.push_back(std::move(f)); });
  return frames;
}

GreyImage to_grey(const RgbImage& rgb) {
  GreyImage g;
  g.width = rgb.width;
  g.height = rgb.height;
  g.px.resize(static_cast<size_t>(g.width) * g.height);
  for (size_t i = 0; i < g.px.size(); ++i) {
    g.px[i] = luma(rgb.px[i * 3], rgb.px[i * 3 + 1], rgb.px[i * 3 + 2]);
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

GreyImage prepare_grey(GreyImage g) {
  autocontrast(g);
  auto [w, h] = prepared_size(g.width, g.height);
  if (w != g.width || h != g.height) g = resize_lanczos(g, w, h);
  return sharpen(g);
}

GreyImage prepare_frame(const RgbImage& frame) { return prepare_grey(to_grey(frame)); }

std::string _smart_read_image_text(const fs::path& image_path) {
  ThreadEngines& engines = thread_engines();
  if (!engines.first || !engines.second)
    throw ReadError(
        "El procesamiento inteligente de imágenes requiere la biblioteca de imágenes Leptonica y el motor "
        "Tesseract OCR.");
  if (!engines.first->version())
    throw ReadError(
        "No se encontró el motor Tesseract OCR. Instálalo o inclúyelo en la distribución de Varlinde para procesar "
        "imágenes.");
  std::string out;
  // One frame at a time: decoded, prepared, recognised and let go.
  each_frame<GreyImage>(image_path, grey_of, [&](GreyImage&& grey) {
    const GreyImage gris = prepare_grey(std::move(grey));
    // The two recognitions of the frame run at once, each engine on its own thread.
    std::optional<std::string> sparse;
    std::thread beside;
    try {
      beside = std::thread([&] { sparse = recognise(*engines.second, gris, 11); });
    } catch (const std::system_error&) {
    }
    std::optional<std::string> block = recognise(*engines.first, gris, 6);
    if (beside.joinable())
      beside.join();
    else
      sparse = recognise(*engines.second, gris, 11);
    std::string textos;
    for (const auto* t : {&block, &sparse}) {
      if (!*t) continue;
      std::string s = shell::trim(**t);
      if (s.empty()) continue;
      if (!textos.empty()) textos += '\n';
      textos += s;
    }
    if (textos.empty()) return;
    if (!out.empty()) out += '\n';
    out += textos;
  });
  return out;
}

}  // namespace matching
