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

namespace paint_detail {

// Pixels begin <= i < end painted one at a time, each but the last of the whole walk (`count`)
// stored four bytes wide; the fourth byte lands on the next pixel, which is stored next.
inline void paint_one_by_one(const uint8_t* indices, std::size_t begin, std::size_t end,
                             std::size_t count, const PaletteColours& palette, uint8_t* colours) {
  if (begin >= end) return;  // and otherwise count >= end > 0
  const std::size_t wide_end = end < count ? end : count - 1;
  std::size_t i = begin;
  for (; i < wide_end; ++i)
    std::memcpy(colours + 3 * i, &palette[indices[i]], 4);
  if (i < end) std::memcpy(colours + 3 * i, &palette[indices[i]], 3);
}

// Pixels painted one at a time before the eight-pixel steps start: far enough in that the bytes
// an index buffer shares with the image it colours are never written in the same step as read.
constexpr std::size_t kLeadIn = 16;

// Eight pixels a step: their indices in one load, then two pixels (six colour bytes) per
// eight-byte store; the last two bytes of a store land on the next pixel, which the next store (or
// the tail) writes again. Returns the first pixel not painted.
inline std::size_t paint_by_eights(const uint8_t* indices, std::size_t begin, std::size_t count,
                                   const PaletteColours& palette, uint8_t* colours) {
  std::size_t i = begin;
  // The last store of a step reaches 3i + 26 bytes: at most 3 count.
  for (; i + 9 <= count; i += 8) {
    uint64_t eight;
    std::memcpy(&eight, indices + i, 8);
    for (int pair = 0; pair < 4; ++pair, eight >>= 16) {
      const uint64_t colours_of_pair =
          uint64_t(palette[uint8_t(eight)]) | uint64_t(palette[uint8_t(eight >> 8)]) << 24;
      std::memcpy(colours + 3 * (i + 2 * pair), &colours_of_pair, 8);
    }
  }
  return i;
}

}  // namespace paint_detail

// colours[3i .. 3i + 2] = the colour of indices[i], for every i < count, never writing past
// colours[3 count - 1]. Indices are read in memory order, each step's before any of its colours is
// stored, and a byte written ahead of its pixel is written again before its index would be read, so
// an index buffer that is also the image gives the same result as a byte-by-byte walk: pixel i
// writes bytes from 3i on, which for i >= kLeadIn lie past every index of its eight-pixel step.
inline void paint_indices(const uint8_t* indices, std::size_t count, const PaletteColours& palette,
                          uint8_t* colours) {
  using namespace paint_detail;
  const std::size_t lead_in = count < kLeadIn ? count : kLeadIn;
  paint_one_by_one(indices, 0, lead_in, count, palette, colours);
  const std::size_t painted = paint_by_eights(indices, lead_in, count, palette, colours);
  paint_one_by_one(indices, painted, count, count, palette, colours);
}

}  // namespace matte
