// The one image type of the reference models: a buffer's pixels as the tests and the fuzzers see
// them, row-major, one or three bytes a pixel, with positions computed wide so that any offset can
// be asked about.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace matte::reference {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;
  int bytes_per_pixel = 1;

  Image() = default;
  Image(int w, int h, std::vector<uint8_t> pixels, int bpp = 1)
      : width(w), height(h), bytes(std::move(pixels)), bytes_per_pixel(bpp) {}
  // width x height pixels of `bpp` bytes, all 0.
  static Image blank(int w, int h, int bpp = 1) {
    return Image(w, h, std::vector<uint8_t>(std::size_t(w) * std::size_t(h) * std::size_t(bpp), 0),
                 bpp);
  }

  bool inside(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  std::size_t index(int64_t x, int64_t y, int b = 0) const {
    return (std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(bytes_per_pixel) +
           std::size_t(b);
  }
  uint8_t& at(int64_t x, int64_t y, int b = 0) { return bytes[index(x, y, b)]; }
  uint8_t at(int64_t x, int64_t y, int b = 0) const { return bytes[index(x, y, b)]; }
  // 0 outside: the fill byte the tiled reads use.
  uint8_t or_zero(int64_t x, int64_t y) const { return inside(x, y) ? at(x, y) : 0; }

  bool operator==(const Image&) const = default;
};

}  // namespace matte::reference
