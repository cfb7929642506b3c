// MaskOp: a source mask combined into a destination mask of the same size, pixel by pixel.
#include <matte/matte.h>
#include "core/mask_rules.h"
#include "core/span_walk.h"
#include "maskops/mask_pair.h"

namespace matte {
namespace {

// Chooses the rule once and runs the walk with it; a code past the last changes nothing.
void combine(unsigned op, const uint8_t* source, uint8_t* destination, std::size_t count) {
  switch (op) {
    case MATTE_OP_ADD:
      return walk_pairs(source, destination, count, rules::SaturatingAddRule{});
    // The order of operands matters: the destination is taken from the source, so s = 80 and d =
    // 50 give 30, while s = 50 and d = 80 give 0.
    case MATTE_OP_SUBTRACT:
      return walk_pairs(source, destination, count, rules::SourceMinusDestinationRule{});
    case MATTE_OP_DIFFERENCE:
      return walk_pairs(source, destination, count, rules::DifferenceRule{});
    case MATTE_OP_MULTIPLY:
      return walk_pairs(source, destination, count, rules::MultiplyRule{});
    // Truncation makes this and the plain multiply fall short of d together: for d = 200 and s =
    // 128 they give 99 and 100.
    case MATTE_OP_MULTIPLY_INVERSE:
      return walk_pairs(source, destination, count, rules::MultiplyInverseRule{});
    case MATTE_OP_MAX:
      return walk_pairs(source, destination, count, rules::MaxRule{});
    case MATTE_OP_MIN:
      return walk_pairs(source, destination, count, rules::MinRule{});
    case MATTE_OP_AND:
      return walk_pairs(source, destination, count, rules::BitwiseAndRule{});
    case MATTE_OP_OR:
      return walk_pairs(source, destination, count, rules::BitwiseOrRule{});
    case MATTE_OP_CLEAR_UNCOVERED:
      return walk_pairs(source, destination, count, rules::ClearWhereUncoveredRule{});
    // Only s = 255 clears; at s = 254 the destination byte stays whole.
    case MATTE_OP_CLEAR_COVERED:
      return walk_pairs(source, destination, count, rules::ClearWhereFullyCoveredRule{});
    // An unknown code is no error: the locks are still taken and the call still ends in success.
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

// MaskOp and MaskFill lock their pair of masks through mask_pair.h: the lock code of both rows.
static_assert(int(LOCK_DETAIL_MASK_OP) == DETAIL_LOCK_FAILURE &&
              int(LOCK_DETAIL_MASK_FILL) == DETAIL_LOCK_FAILURE);
