// The merge family's pixel level: one or three bytes per pixel as a template parameter, so each
// form is its own loop, and the walk over pixels under a coverage byte that every merge shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "maskops/pixel_math.h"

namespace matte {

// Every byte of the pixel at `destination` blended with the same byte of `source` under weight m
// (1 to 255), in byte order.
template <int kBytes>
inline void blend_pixel(uint8_t* destination, const uint8_t* source, uint32_t m) noexcept {
  for (int b = 0; b < kBytes; ++b)
    destination[b] = merge_blend(destination[b], source[b], m);
}

template <int kBytes>
inline void copy_pixel(uint8_t* destination, const uint8_t* source) noexcept {
  for (int b = 0; b < kBytes; ++b)
    destination[b] = source[b];
}

// For every position k < count whose coverage byte is nonzero, rule(k, destination pixel, source
// pixel, coverage). An uncovered position costs one byte read. The buffers may alias (a merge of
// an image into itself), so no restrict.
template <int kBytes, typename Rule>
inline void walk_covered(const uint8_t* coverage, const uint8_t* source, uint8_t* destination,
                         std::size_t count, Rule rule) {
  for (std::size_t k = 0; k < count; ++k) {
    const uint32_t m = coverage[k];
    if (m == 0) continue;
    rule(k, destination + k * kBytes, source + k * kBytes, m);
  }
}

}  // namespace matte
