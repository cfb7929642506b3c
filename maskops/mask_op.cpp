// MaskOp: a source mask combined into a destination mask of the same size, pixel by pixel.
#include "maskops/mask_pair.h"
#include "maskops/pixel_math.h"
#include "maskops/whole_walk.h"
#include "matte.h"
#include "services/frame.h"

namespace matte {
namespace {

// The eleven operators; each maps (old destination byte d, source byte s) to the new d.
struct AddRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return saturating_add_bytes(d, s); }
};
struct SubtractRule {  // source minus destination
  uint8_t operator()(uint8_t d, uint8_t s) const { return floored_subtract(s, d); }
};
struct DifferenceRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return absolute_difference(s, d); }
};
struct MultiplyRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return scale_by_coverage(d, s); }
  uint16_t words(uint16_t d, uint16_t s) const { return scale_by_coverage_words(d, s); }
};
struct MultiplyInverseRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return scale_by_coverage(d, 255u - s); }
  uint16_t words(uint16_t d, uint16_t s) const {
    return scale_by_coverage_words(d, uint16_t(~s));  // 255 - s in each byte
  }
};
struct MaxRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return d > s ? d : s; }
};
struct MinRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return d < s ? d : s; }
};
struct AndRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return d & s; }
};
struct OrRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return d | s; }
};
struct ClearWhereUncoveredRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return s == 0 ? 0 : d; }
};
struct ClearWhereCoveredRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return s == 255 ? 0 : d; }
};

// Chooses the rule once and runs the walk with it; a code above 10 changes nothing.
void combine(unsigned op, const uint8_t* source, uint8_t* destination, std::size_t count) {
  switch (op) {
    case 0:
      return walk_pairs(source, destination, count, AddRule{});
    case 1:
      return walk_pairs(source, destination, count, SubtractRule{});
    case 2:
      return walk_pairs(source, destination, count, DifferenceRule{});
    case 3:
      return walk_pairs(source, destination, count, MultiplyRule{});
    case 4:
      return walk_pairs(source, destination, count, MultiplyInverseRule{});
    case 5:
      return walk_pairs(source, destination, count, MaxRule{});
    case 6:
      return walk_pairs(source, destination, count, MinRule{});
    case 7:
      return walk_pairs(source, destination, count, AndRule{});
    case 8:
      return walk_pairs(source, destination, count, OrRule{});
    case 9:
      return walk_pairs(source, destination, count, ClearWhereUncoveredRule{});
    case 10:
      return walk_pairs(source, destination, count, ClearWhereCoveredRule{});
    default:
      return;
  }
}

}  // namespace
}  // namespace matte

using namespace matte;

extern "C" int MaskOp(BufferHandle source, BufferHandle destination, unsigned int op) noexcept {
  return combine_mask_pair(
      source, destination, FUNCTION_MASK_OP,
      [op](const uint8_t* source_pixels, uint8_t* destination_pixels, std::size_t count) {
        combine(op, source_pixels, destination_pixels, count);
      });
}
