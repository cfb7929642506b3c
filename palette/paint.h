// The palette walk: index bytes turned into three-byte colours, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace matte {

// The 256 colours of a palette, each widened to four bytes (the fourth 0) so that a pixel is one
// four-byte store. The palette's byte order is kept; channels are never reordered.
class PaletteColours {
 public:
  explicit PaletteColours(const uint8_t* palette) {
    for (int k = 0; k < 256; ++k) {
      entries_[k] = 0;
      std::memcpy(&entries_[k], palette + 3 * k, 3);
    }
  }
  const uint32_t& operator[](uint8_t index) const { return entries_[index]; }

 private:
  uint32_t entries_[256];
};

// colours[3i .. 3i + 2] = the colour of indices[i], for every i < count. Each pixel but the last
// is stored four bytes wide; the fourth byte lands on the next pixel, which is stored next.
// Indices are read in memory order, each before its colour is stored, so an index buffer that is
// also the image gives the same result as a byte-by-byte walk: the extra byte at 3i + 3 is written
// again by pixel i + 1 before index 3i + 3 is read.
inline void paint_indices(const uint8_t* indices, std::size_t count, const PaletteColours& palette,
                          uint8_t* colours) {
  if (count == 0) return;
  for (std::size_t i = 0; i + 1 < count; ++i)
    std::memcpy(colours + 3 * i, &palette[indices[i]], 4);
  std::memcpy(colours + 3 * (count - 1), &palette[indices[count - 1]], 3);
}

}  // namespace matte
