// Rules of the single-mask point operations, each mapping one old byte to the new byte. The entry
// points pick one outside the walk; the fill, which reads a second mask, takes its rule from the
// catalogue of two-mask rules (core/mask_rules.h).
#pragma once

#include <cstddef>
#include <cstdint>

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
  // The whole span at the levels that have a vector form of the look-up (core/span_walk.h).
#if MATTE_HAVE_AVX2_PATH
  template <platform::VectorLevel Level>
  requires(platform::has_avx2(Level)) void span(platform::AtLevel<Level>, uint8_t* bytes,
                                                std::size_t count) const {
    look_up_avx2(table, bytes, count);
  }
#endif
#if MATTE_HAVE_SIMD128_PATH
  void span(platform::AtLevel<platform::VectorLevel::kSimd128>, uint8_t* bytes,
            std::size_t count) const {
    look_up_simd128(table, bytes, count);
  }
#endif
#if MATTE_HAVE_NEON_PATH
  void span(platform::AtLevel<platform::VectorLevel::kBaseline>, uint8_t* bytes,
            std::size_t count) const {
    look_up_neon(table, bytes, count);
  }
#endif
};

}  // namespace matte
