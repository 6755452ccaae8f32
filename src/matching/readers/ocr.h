#pragma once
// Image text recognition: the engine behind a small interface (so tests can
// put a fake in its place), the frames of an image and their preparation.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace matching {

struct GreyImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> px;  // rows top to bottom, one byte a pixel
  std::uint8_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

struct RgbImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> px;  // R, G, B per pixel
};

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // The engine's version; nullopt when the engine cannot be reached.
  virtual std::optional<std::string> version() = 0;
  // The recognised text; nullopt when the run fails.
  virtual std::optional<std::string> recognise(const GreyImage& image, const std::string& languages, int psm) = 0;
};

// Every thread that reads images holds two engines of its own, made once per
// thread by the installed factory (the Tesseract library when none is
// installed), so that a frame's two recognitions run at once. Installing a
// factory makes each thread replace its engines at its next image.
using OcrEngineFactory = std::function<std::unique_ptr<OcrEngine>()>;
void set_ocr_engine_factory(OcrEngineFactory factory);
// One engine shared by every thread (a fake of the tests: it is then called
// from two threads at once); nullptr restores the default.
void set_ocr_engine(std::shared_ptr<OcrEngine> engine);
// The calling thread's first engine.
OcrEngine* ocr_engine();

// Every frame of an image file in RGB, all at once. The reader itself takes
// one frame at a time. Throws ReadError with the decoder's description.
std::vector<RgbImage> load_frames(const std::filesystem::path& path);

// The preparation steps, in the order the reader applies them.
GreyImage to_grey(const RgbImage& rgb);  // L = R*299/1000 + G*587/1000 + B*114/1000
void autocontrast(GreyImage& img);       // darkest level to 0, lightest to 255, no cut-off
std::pair<int, int> prepared_size(int width, int height);
GreyImage resize_lanczos(const GreyImage& img, int width, int height);
GreyImage sharpen(const GreyImage& img);  // 3x3: -2 around, 32 in the middle, / 16
// Contrast, size and sharpening of a frame already in grey.
GreyImage prepare_grey(GreyImage grey);
GreyImage prepare_frame(const RgbImage& frame);

}  // namespace matching
