// Per-pixel rules of the tiled combinations. Each maps (d, s) to the new destination byte, with d
// the destination byte and s the byte of the other mask at the paired position (the source cell's
// byte for the offset add, subtract and difference).
#pragma once

#include <cstdint>

#include "maskops/pixel_math.h"

namespace matte::tiled {

struct SaturatingAddRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return saturating_add_bytes(d, s); }
};
struct LargerRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return d > s ? d : s; }
};
// The destination taken from the source; a zero source byte therefore clears the destination.
struct SourceMinusDestinationRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return floored_subtract(s, d); }
};
struct SmallerWhereCoveredRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return s == 0 ? d : (d < s ? d : s); }
};
struct DifferenceWhereCoveredRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return s == 0 ? d : absolute_difference(s, d); }
};
struct BitwiseAndRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return d & s; }
};
struct ClearWhereUncoveredRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return s == 0 ? 0 : d; }
};
struct DestinationMinusSourceRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return floored_subtract(d, s); }
};
struct ClearWhereCoveredRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return s == 0 ? d : 0; }
};

}  // namespace matte::tiled
