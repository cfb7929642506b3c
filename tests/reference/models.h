// The reference models of every export, written plainly in int over the one image type, pixel by
// pixel as the operations are defined, and independent of the library's rules, walks and cells.
// The unit tests and the fuzzers compare every byte with these.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include <matte/matte.h>
#include "tests/reference/image.h"

namespace matte::reference {

// MaskOp: the new destination byte for operator `op` from the old destination byte d and the
// source byte s; a code from MATTE_OP_COUNT on changes nothing.
inline int mask_op(unsigned op, int d, int s) {
  switch (op) {
    case MATTE_OP_ADD:
      return std::min(d + s, 255);
    case MATTE_OP_SUBTRACT:
      return std::max(s - d, 0);
    case MATTE_OP_DIFFERENCE:
      return std::abs(s - d);
    case MATTE_OP_MULTIPLY:
      return d * s / 255;
    case MATTE_OP_MULTIPLY_INVERSE:
      return d * (255 - s) / 255;
    case MATTE_OP_MAX:
      return std::max(s, d);
    case MATTE_OP_MIN:
      return std::min(s, d);
    case MATTE_OP_AND:
      return d & s;
    case MATTE_OP_OR:
      return d | s;
    case MATTE_OP_CLEAR_UNCOVERED:
      return s == 0 ? 0 : d;
    case MATTE_OP_CLEAR_COVERED:
      return s == 255 ? 0 : d;
    default:
      return d;
  }
}

// The point operations' new byte from the old byte v: MaskInvert, MaskThresh (255 from the
// threshold t up, compared as ints), and MaskFill's through its source byte s (the destination
// raised to s L / 255 where s is nonzero, L the level's low 8 bits).
inline int invert(int v) {
  return 255 - v;
}
inline int threshold(int v, int t) {
  return v >= t ? 255 : 0;
}
inline int fill(int d, int s, int level) {
  return s == 0 ? d : std::max(d, s * (level & 255) / 255);
}

// The six tiled combinations.
enum class Tiled { kAdd, kSub, kDiff, kAnd, kErosion, kDilation };

// Whether the source cell at (x, y) lands on the destination at (x + dx, y + dy) (the offset add,
// subtract and difference); otherwise the destination pixel (x, y) faces the source pixel
// (x + dx, y + dy).
constexpr bool places_source(Tiled which) {
  return which == Tiled::kAdd || which == Tiled::kSub || which == Tiled::kDiff;
}

// The new destination byte from the destination byte d and the source byte s paired with it;
// `mode` is the export's flag (saturate, or bitwise for MaskAndEx) taken as a truth value.
inline int tiled_rule(Tiled which, bool mode, int d, int s) {
  switch (which) {
    case Tiled::kAdd:
      return s == 0 ? d : mode ? std::min(d + s, 255) : std::max(d, s);
    case Tiled::kSub:
      return mode ? std::max(s - d, 0) : s == 0 ? d : std::min(d, s);
    case Tiled::kDiff:
      return s == 0 ? d : std::abs(s - d);
    case Tiled::kAnd:
      return mode ? (d & s) : s == 0 ? 0 : d;
    case Tiled::kErosion:
      return mode ? std::max(d - s, 0) : s != 0 ? 0 : d;
    case Tiled::kDilation:
      return mode ? std::min(d + s, 255) : std::max(d, s);
  }
  return -1;
}

// The destination after a tiled combination with the source at offset (dx, dy). Under the offset
// add, subtract and difference every source pixel that lands inside the destination combines with
// the pixel under it; MaskAndEx combines every destination pixel with the source byte facing it,
// 0 outside the source; the erosion and dilation only the pixels that face the source.
inline Image tiled_combine(Tiled which, bool mode, const Image& source, Image destination,
                           int64_t dx, int64_t dy) {
  if (places_source(which)) {
    for (int64_t v = 0; v < source.height; ++v)
      for (int64_t u = 0; u < source.width; ++u)
        if (destination.inside(u + dx, v + dy)) {
          uint8_t& d = destination.at(u + dx, v + dy);
          d = uint8_t(tiled_rule(which, mode, d, source.at(u, v)));
        }
    return destination;
  }
  for (int64_t y = 0; y < destination.height; ++y)
    for (int64_t x = 0; x < destination.width; ++x)
      if (which == Tiled::kAnd || source.inside(x + dx, y + dy)) {
        uint8_t& d = destination.at(x, y);
        d = uint8_t(tiled_rule(which, mode, d, source.or_zero(x + dx, y + dy)));
      }
  return destination;
}

// The merge blend of a source byte s into a destination byte d under weight m.
inline int blend(int d, int s, int m) {
  return ((255 - m) * d + m * s) / 255;
}

// MergeImage (no destination mask) and MergeImage2: each pixel blended under its source mask
// byte; with a destination mask, a covered pixel whose destination mask byte is 0 is copied.
inline Image merge(Image destination, const Image& source, const Image& mask,
                   const Image* destination_mask = nullptr) {
  for (int64_t y = 0; y < destination.height; ++y)
    for (int64_t x = 0; x < destination.width; ++x) {
      const int m = mask.at(x, y);
      if (m == 0) continue;
      const bool copy = destination_mask != nullptr && destination_mask->at(x, y) == 0;
      for (int b = 0; b < destination.bytes_per_pixel; ++b) {
        uint8_t& d = destination.at(x, y, b);
        d = copy ? source.at(x, y, b) : uint8_t(blend(d, source.at(x, y, b), m));
      }
    }
  return destination;
}

// MergeImageEx: every covered source pixel that lands inside the destination at (dx, dy) is
// copied (coverage so far at or below the threshold) or blended under its coverage, and the
// coverage accumulated (saturating sum, or maximum).
inline void merge_at_offset(const Image& coverage, const Image& source, Image& coverage_so_far,
                            Image& destination, int64_t dx, int64_t dy, int threshold,
                            bool saturate) {
  for (int64_t v = 0; v < coverage.height; ++v)
    for (int64_t u = 0; u < coverage.width; ++u) {
      const int64_t x = u + dx, y = v + dy;
      const int c = coverage.at(u, v);
      if (c == 0 || !destination.inside(x, y)) continue;
      const int before = coverage_so_far.at(x, y);
      for (int b = 0; b < destination.bytes_per_pixel; ++b) {
        uint8_t& d = destination.at(x, y, b);
        d = before > threshold ? uint8_t(blend(d, source.at(u, v, b), c)) : source.at(u, v, b);
      }
      coverage_so_far.at(x, y) =
          uint8_t(saturate ? std::min(before + c, 255) : std::max(before, c));
    }
}

// MaskEqualize's level of each value: count, step = partly covered pixels / 254, then walk 1..254
// raising the level at most once per value and carrying the remainder.
inline std::array<uint8_t, 256> equalize_table(const std::vector<uint8_t>& mask) {
  std::array<int64_t, 256> count{};
  for (const uint8_t v : mask)
    ++count[v];
  const int64_t step = (int64_t(mask.size()) - count[0] - count[255]) / 254;
  std::array<uint8_t, 256> table{};
  table[255] = 255;
  int64_t level = step <= 0 ? 1 : 0, sum = 0;
  for (int i = 1; i <= 254; ++i) {
    sum += count[i];
    table[i] = uint8_t(level);
    if (sum >= step) {
      ++level;
      sum -= step;
    }
  }
  return table;
}

inline Image equalize(Image mask) {
  const auto table = equalize_table(mask.bytes);
  for (uint8_t& v : mask.bytes)
    v = table[v];
  return mask;
}

// MaskBlur's enlarged blur: pixel (X, Y) is the truncated mean of the (2r + 1)^2 box centred on
// source pixel (X - r, Y - r), with zeros outside the source. Each box sum is taken from the
// source's table of corner sums, so that large radii over tiny sources stay cheap.
inline Image blur(const Image& source, int r) {
  Image out = Image::blank(source.width + 2 * r, source.height + 2 * r);
  const int64_t area = int64_t(2 * r + 1) * (2 * r + 1);
  // corner[v * (W + 1) + u]: the sum of the source pixels left of column u and above row v.
  const int64_t stride = int64_t(source.width) + 1;
  std::vector<int64_t> corner(std::size_t(stride) * (std::size_t(source.height) + 1), 0);
  for (int64_t v = 0; v < source.height; ++v)
    for (int64_t u = 0; u < source.width; ++u)
      corner[std::size_t((v + 1) * stride + u + 1)] =
          source.at(u, v) + corner[std::size_t(v * stride + u + 1)] +
          corner[std::size_t((v + 1) * stride + u)] - corner[std::size_t(v * stride + u)];
  const auto at_corner = [&](int64_t u, int64_t v) {
    u = std::clamp<int64_t>(u, 0, source.width);
    v = std::clamp<int64_t>(v, 0, source.height);
    return corner[std::size_t(v * stride + u)];
  };
  // No box can then sum to the area: every mean is 0, as `out` already holds (the common case of
  // the large radii over tiny sources, whose sums the call must still get right to give it).
  if (255 * int64_t(source.width) * source.height < area) return out;
  for (int64_t y = 0; y < out.height; ++y)
    for (int64_t x = 0; x < out.width; ++x) {
      // The box covers source columns x - 2r .. x and rows y - 2r .. y.
      const int64_t sum = at_corner(x + 1, y + 1) - at_corner(x - 2 * r, y + 1) -
                          at_corner(x + 1, y - 2 * r) + at_corner(x - 2 * r, y - 2 * r);
      out.at(x, y) = uint8_t(sum / area);
    }
  return out;
}

// What MaskBlur's slot receives, from the enlarged blur: raised to the source in the maximum
// mode, cropped to the centre with a crop, and then multiplied by the source in the product mode.
inline Image blur_result(const Image& source, Image enlarged, int r, int mode, int crop) {
  if (mode == MATTE_BLUR_MAXIMUM)
    for (int64_t v = 0; v < source.height; ++v)
      for (int64_t u = 0; u < source.width; ++u) {
        uint8_t& d = enlarged.at(u + r, v + r);
        d = std::max(d, source.at(u, v));
      }
  if (!crop) return enlarged;
  Image centre = Image::blank(source.width, source.height);
  for (int64_t v = 0; v < source.height; ++v)
    for (int64_t u = 0; u < source.width; ++u) {
      const int d = enlarged.at(u + r, v + r);
      centre.at(u, v) = uint8_t(mode == MATTE_BLUR_PRODUCT ? d * source.at(u, v) / 255 : d);
    }
  return centre;
}

// ApplyPalette (offset 0) and ApplyPaletteEx: every index pixel (u, v) that lands inside the image
// at (u + dx, v + dy) paints it with its palette entry; `painted(u, v)` may leave index pixels out
// (cells a hostile service made the export skip).
template <typename Painted>
Image paint(Image image, const Image& indices, const uint8_t* palette, int64_t dx, int64_t dy,
            Painted painted) {
  for (int64_t v = 0; v < indices.height; ++v)
    for (int64_t u = 0; u < indices.width; ++u) {
      if (!image.inside(u + dx, v + dy) || !painted(u, v)) continue;
      for (int b = 0; b < 3; ++b)
        image.at(u + dx, v + dy, b) = palette[3 * indices.at(u, v) + b];
    }
  return image;
}
inline Image paint(Image image, const Image& indices, const uint8_t* palette, int64_t dx = 0,
                   int64_t dy = 0) {
  return paint(std::move(image), indices, palette, dx, dy, [](int64_t, int64_t) { return true; });
}

// Every byte value once, 0 to 255.
inline std::vector<uint8_t> every_value() {
  std::vector<uint8_t> bytes(256);
  for (int v = 0; v < 256; ++v)
    bytes[std::size_t(v)] = uint8_t(v);
  return bytes;
}

// Every (d, s) pair of bytes once, as two 256 x 256 masks: d runs along the rows, s down them.
struct BytePairs {
  Image d;
  Image s;
};
inline BytePairs every_byte_pair() {
  BytePairs pairs{Image::blank(256, 256), Image::blank(256, 256)};
  for (int i = 0; i < 65536; ++i) {
    pairs.d.bytes[std::size_t(i)] = uint8_t(i & 255);
    pairs.s.bytes[std::size_t(i)] = uint8_t(i >> 8);
  }
  return pairs;
}

}  // namespace matte::reference
