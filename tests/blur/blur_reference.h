// The box blur written out plainly for the tests: every output pixel sums its whole box.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace matte::testing {

struct Mask {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  bool operator==(const Mask&) const = default;
};

// The enlarged blur: pixel (X, Y) is the truncated mean of the (2r + 1)^2 box centred on source
// pixel (X - r, Y - r), with zeros outside the source.
inline Mask reference_blur(const Mask& source, int r) {
  Mask out{source.width + 2 * r, source.height + 2 * r, {}};
  out.pixels.assign(std::size_t(out.width) * out.height, 0);
  const int64_t area = int64_t(2 * r + 1) * (2 * r + 1);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      int64_t sum = 0;
      for (int b = 0; b <= 2 * r; ++b) {
        for (int a = 0; a <= 2 * r; ++a) {
          const int u = x - 2 * r + a, v = y - 2 * r + b;
          if (u >= 0 && u < source.width && v >= 0 && v < source.height)
            sum += source.pixels[std::size_t(v) * source.width + u];
        }
      }
      out.pixels[std::size_t(y) * out.width + x] = uint8_t(sum / area);
    }
  }
  return out;
}

// What the result slot should receive, from the enlarged blur: raised to the source where mode is
// 1, cropped to the centre where crop is nonzero, and then multiplied by the source where mode is
// 0.
inline Mask reference_result(const Mask& source, const Mask& blur, int r, int mode, int crop) {
  Mask enlarged = blur;
  if (mode == 1) {
    for (int v = 0; v < source.height; ++v) {
      for (int u = 0; u < source.width; ++u) {
        uint8_t& d = enlarged.pixels[std::size_t(v + r) * enlarged.width + (u + r)];
        d = std::max(d, source.pixels[std::size_t(v) * source.width + u]);
      }
    }
  }
  if (!crop) return enlarged;
  Mask centre{source.width, source.height, {}};
  for (int v = 0; v < source.height; ++v) {
    for (int u = 0; u < source.width; ++u) {
      int d = enlarged.pixels[std::size_t(v + r) * enlarged.width + (u + r)];
      if (mode == 0) d = d * source.pixels[std::size_t(v) * source.width + u] / 255;
      centre.pixels.push_back(uint8_t(d));
    }
  }
  return centre;
}

}  // namespace matte::testing
