#pragma once
// The signature image of the mail settings dialog: its named sizes and the
// preview shown at the end of the body editor.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mail {

// Preview box (width, height) of "Pequeña", "Mediana" and "Grande"; nullopt
// for any other name.
std::optional<std::pair<int, int>> signature_preview_size(const std::string& size_name);
// The box the dialog opens with: 250 x 90 for every name but the small and the large one.
std::pair<int, int> signature_initial_preview_size(const std::string& size_name);
// Width of the image in a message: 180, 320, or 250 for any other name.
int signature_message_width(const std::string& size_name);

// Straight (not premultiplied) RGBA, 4 bytes a pixel, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// Lanczos (a = 3) resampling to exactly width x height; the aspect ratio is
// not kept. Works on premultiplied values so transparent pixels leave no fringe.
RgbaImage lanczos_resize(const RgbaImage& src, int width, int height);

// Reads an image file and scales it to the preview box. Throws
// std::runtime_error with a Spanish description when the file cannot be read
// as an image.
RgbaImage load_signature_preview(const std::filesystem::path& file, int width, int height);

}  // namespace mail
