// What the tiled combinations check in their frames, written once.
#pragma once

namespace matte::tiled {

// Only masks are combined: rectangles of a 24-bit buffer would be copied three bytes a pixel into
// the mask-sized scratch. Anything else is refused like a format mismatch, once both locks are
// taken and with nothing changed; a size query that failed under a lock that succeeded reads as 0
// bytes a pixel and is refused the same way.
constexpr bool both_masks(int bits_per_pixel, int bytes_per_pixel) noexcept {
  return bits_per_pixel == 8 && bytes_per_pixel == 1;
}

}  // namespace matte::tiled
