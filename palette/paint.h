// The palette walk: index bytes turned into three-byte colours, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/dispatch.h"
#include "platform/cpu.h"

#if MATTE_HAVE_AVX512_PATH
#include <immintrin.h>
#endif

namespace matte {

// The 256 colours of a palette, each widened to four bytes (the fourth 0) so that a pixel is one
// four-byte store, and the same colours as three planes of 256 bytes, one per channel, for the
// byte permutes of AVX-512 VBMI. The palette's byte order is kept; channels are never reordered.
class PaletteColours {
 public:
  explicit PaletteColours(const uint8_t* palette) {
    for (int k = 0; k < 256; ++k) {
      entries_[k] = 0;
      std::memcpy(&entries_[k], palette + 3 * k, 3);
      for (int c = 0; c < 3; ++c)
        planes_[c][k] = palette[3 * k + c];
    }
  }
  const uint32_t& operator[](uint8_t index) const { return entries_[index]; }
  // Channel c (0, 1, 2 in the palette's byte order) of the 256 colours.
  const uint8_t* plane(int c) const { return planes_[c]; }

 private:
  uint32_t entries_[256];
  alignas(64) uint8_t planes_[3][256];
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

#if MATTE_HAVE_AVX512_PATH
#define MATTE_TARGET_AVX512_VBMI \
  __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi")))

// Pixels painted one at a time (and by eights) before the 64-pixel steps start: as with kLeadIn,
// far enough in that a step's stores, from byte 3i on, lie past its 64 indices.
constexpr std::size_t kWideLeadIn = 64;

// The byte selectors that interleave three planes of 64 bytes (r, g, b: one channel of 64 pixels
// each) into the 192 colour bytes of those pixels. Output byte p of the three stores is channel
// p % 3 of pixel p / 3; the first two channels come from one two-plane permute (selector bit 6
// picks the plane), the third from a masked permute of its own plane.
struct Interleave {
  alignas(64) uint8_t pair[3][64];   // into (r, g): pixel, or 64 + pixel for g
  alignas(64) uint8_t third[3][64];  // into b: the pixel
  uint64_t third_lanes[3];           // the output bytes taken from b
};
constexpr Interleave interleave_selectors() {
  Interleave selectors{};
  for (int store = 0; store < 3; ++store) {
    for (int b = 0; b < 64; ++b) {
      const int p = 64 * store + b;
      const int pixel = p / 3, channel = p % 3;
      selectors.pair[store][b] = uint8_t(channel == 1 ? 64 + pixel : pixel);
      selectors.third[store][b] = uint8_t(pixel);
      if (channel == 2) selectors.third_lanes[store] |= uint64_t(1) << b;
    }
  }
  return selectors;
}
inline constexpr Interleave kInterleave = interleave_selectors();

// 64 pixels a step: the indices in one load; each channel looked up in its plane by two
// two-register byte permutes (index bits 0-6) and picked by bit 7; the three channel vectors
// interleaved into three stores of 64 bytes, which end at 3i + 191 exactly. With `kIndicesAhead`,
// the indices kIndicesAhead bytes on are asked for a step early. Returns the first pixel not
// painted.
template <std::size_t kIndicesAhead>
MATTE_TARGET_AVX512_VBMI inline std::size_t paint_by_64s_vbmi(const uint8_t* indices,
                                                              std::size_t begin, std::size_t count,
                                                              const PaletteColours& palette,
                                                              uint8_t* colours) {
  __m512i tables[3][4];
  for (int c = 0; c < 3; ++c)
    for (int q = 0; q < 4; ++q)
      tables[c][q] = _mm512_loadu_si512(palette.plane(c) + 64 * q);
  __m512i pair[3], third[3];
  for (int store = 0; store < 3; ++store) {
    pair[store] = _mm512_load_si512(kInterleave.pair[store]);
    third[store] = _mm512_load_si512(kInterleave.third[store]);
  }
  std::size_t i = begin;
  for (; i + 64 <= count; i += 64) {
    if constexpr (kIndicesAhead > 0) {
      platform::prefetch_lines(indices + i + kIndicesAhead, 64);
    }
    const __m512i index = _mm512_loadu_si512(indices + i);
    const __mmask64 upper = _mm512_movepi8_mask(index);
    __m512i channel[3];
    for (int c = 0; c < 3; ++c) {
      const __m512i low = _mm512_permutex2var_epi8(tables[c][0], index, tables[c][1]);
      const __m512i high = _mm512_permutex2var_epi8(tables[c][2], index, tables[c][3]);
      channel[c] = _mm512_mask_blend_epi8(upper, low, high);
    }
    for (int store = 0; store < 3; ++store) {
      const __m512i two = _mm512_permutex2var_epi8(channel[0], pair[store], channel[1]);
      const __m512i all = _mm512_mask_permutexvar_epi8(two, kInterleave.third_lanes[store],
                                                       third[store], channel[2]);
      _mm512_storeu_si512(colours + 3 * i + 64 * store, all);
    }
  }
  return i;
}
#endif

// The paint walk as a kernel of the processor dispatch: at the AVX-512 level, on a processor with
// VBMI's byte permutes, 64 pixels a step, the rest (and every other level) by eights. The 64-pixel
// steps ask for the indices kIndicesAhead bytes on (none when 0).
template <std::size_t kIndicesAhead>
struct PaintWalk {
  template <platform::VectorLevel Level>
  [[gnu::always_inline]] static void run(const uint8_t* indices, std::size_t count,
                                         const PaletteColours* palette, uint8_t* colours) {
    const std::size_t lead_in = count < kLeadIn ? count : kLeadIn;
    paint_one_by_one(indices, 0, lead_in, count, *palette, colours);
    std::size_t painted = lead_in;
#if MATTE_HAVE_AVX512_PATH
    if constexpr (Level == platform::VectorLevel::kAvx512) {
      if (count >= kWideLeadIn + 64 && platform::has_byte_permutes()) {
        // Eights from the lead-in to pixel kWideLeadIn exactly; their last store's two bytes past
        // it are written again by the first 64-pixel step.
        static_assert((kWideLeadIn - kLeadIn) % 8 == 0);
        painted = paint_by_eights(indices, painted, kWideLeadIn + 1, *palette, colours);
        painted = paint_by_64s_vbmi<kIndicesAhead>(indices, painted, count, *palette, colours);
      }
    }
#endif
    painted = paint_by_eights(indices, painted, count, *palette, colours);
    paint_one_by_one(indices, painted, count, count, *palette, colours);
  }
};

}  // namespace paint_detail

// colours[3i .. 3i + 2] = the colour of indices[i], for every i < count, never writing past
// colours[3 count - 1]. Indices are read in memory order, each step's before any of its colours is
// stored, and a byte written ahead of its pixel is written again before its index would be read, so
// an index buffer that is also the image gives the same result as a byte-by-byte walk: pixel i
// writes bytes from 3i on, which for i >= kLeadIn lie past every index of its eight-pixel step
// (and for i >= kWideLeadIn past every index of its 64-pixel step).
inline void paint_indices(const uint8_t* indices, std::size_t count, const PaletteColours& palette,
                          uint8_t* colours) {
  kernel_path<paint_detail::PaintWalk<0>, const uint8_t*, std::size_t, const PaletteColours*,
              uint8_t*>()(indices, count, &palette, colours);
}

// paint_indices for indices in a cell the service lends, painted into scratch: the cell's bytes
// are asked for 4 KiB ahead of the 64-pixel steps, which on the processors with those steps keeps
// more of the cell's lines on their way while the scratch is written.
inline void paint_cell_indices(const uint8_t* indices, std::size_t count,
                               const PaletteColours& palette, uint8_t* colours) {
  kernel_path<paint_detail::PaintWalk<4096>, const uint8_t*, std::size_t, const PaletteColours*,
              uint8_t*>()(indices, count, &palette, colours);
}

}  // namespace matte
