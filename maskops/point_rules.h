// Rules of the single-mask point operations, each mapping one old byte (and, for the fill, the
// byte of a second mask) to the new byte. The entry points pick one outside the walk.
#pragma once

#include <cstdint>

#include "maskops/pixel_math.h"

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

// A 256-entry look-up table indexed by the old byte.
struct TableRule {
  const uint8_t* table;
  uint8_t operator()(uint8_t v) const { return table[v]; }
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
