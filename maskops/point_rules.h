// Rules of the single-mask point operations, each mapping one old byte (and, for the fill, the
// byte of a second mask) to the new byte. The entry points pick one outside the walk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "maskops/pixel_math.h"
#include "maskops/table_lookup.h"

namespace matte {

// Every byte becomes the same value: a threshold at or below 0 or above 255.
struct ConstantRule {
  uint8_t value;
  uint8_t operator()(uint8_t) const { return value; }
};

// 255 at or above the threshold, 0 below; the threshold is 1..255 here, so a byte compare is
// exact.
struct ThresholdRule {
  uint8_t threshold;
  uint8_t operator()(uint8_t v) const { return v >= threshold ? 255 : 0; }
};

// A 256-entry look-up table indexed by the old byte. The table must not lie in the mask walked:
// the look-up reads it all along the walk, eight or thirty-two bytes after the last it wrote.
struct TableRule {
  const uint8_t* table;
  uint8_t operator()(uint8_t v) const { return table[v]; }
  // Eight look-ups gathered into one word; byte k of the result is table[byte k of v], whatever
  // the byte order, since every byte is shifted out and back by the same amount.
  uint64_t octets(uint64_t v) const {
    uint64_t result = 0;
    for (int shift = 0; shift < 64; shift += 8)
      result |= uint64_t(table[(v >> shift) & 255]) << shift;
    return result;
  }
#if MATTE_HAVE_AVX2_PATH
  void avx2_span(uint8_t* bytes, std::size_t count) const {
    look_up_avx2(table, bytes, count);
  }
#endif
};

// Raises the destination byte d to the level scaled by the source coverage s, never lowering it.
// Where s is 0 the scaled level is 0, so d is kept without a separate test.
struct FillRule {
  uint32_t level;  // 0..255
  uint8_t operator()(uint8_t d, uint8_t s) const {
    const uint8_t t = scale_by_coverage(s, level);
    return d > t ? d : t;
  }
};

}  // namespace matte
