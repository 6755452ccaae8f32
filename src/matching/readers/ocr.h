#pragma once
// Image text recognition: the engine behind a small interface (so tests can
// put a fake in its place), the frames of an image and their preparation.
#include <cstdint>
#include <filesystem>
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

// The engine used by the image reader: the Tesseract library, loaded once per
// process and kept; tests may install their own (nullptr restores the default).
OcrEngine* ocr_engine();
void set_ocr_engine(std::shared_ptr<OcrEngine> engine);

// Every frame of an image file in RGB. Throws ReadError with the decoder's description.
std::vector<RgbImage> load_frames(const std::filesystem::path& path);

// The preparation steps, in the order the reader applies them.
GreyImage to_grey(const RgbImage& rgb);  // L = R*299/1000 + G*587/1000 + B*114/1000
void autocontrast(GreyImage& img);       // darkest level to 0, lightest to 255, no cut-off
std::pair<int, int> prepared_size(int width, int height);
GreyImage resize_lanczos(const GreyImage& img, int width, int height);
GreyImage sharpen(const GreyImage& img);  // 3x3: -2 around, 32 in the middle, / 16
GreyImage prepare_frame(const RgbImage& frame);

}  // namespace matching
