// The palette walk: index bytes turned into three-byte colours, in order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace matte {

// colours[3i .. 3i + 2] = palette entry indices[i], for every i < count. The palette's byte order
// is kept; channels are never reordered. Indices are read in memory order, each before its colour
// is stored, so an index buffer that is also the image gives the same result as a plain walk.
inline void paint_indices(const uint8_t* indices, std::size_t count, const uint8_t* palette,
                          uint8_t* colours) {
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* colour = palette + 3 * std::size_t(indices[i]);
    uint8_t* pixel = colours + 3 * i;
    pixel[0] = colour[0];
    pixel[1] = colour[1];
    pixel[2] = colour[2];
  }
}

}  // namespace matte
