// MaskEqualize: the partly covered values of a mask spread over output levels counted up from 0,
// one level per step-sized share of the partly covered pixels, with the remainder carried on.
#include <cstdint>

#include <matte/matte.h>
#include "core/histogram.h"
#include "core/span_walk.h"
#include "maskops/point_rules.h"
#include "maskops/single_mask.h"

using namespace matte;

extern "C" int MaskEqualize(BufferHandle mask) noexcept {
  return change_mask(mask, FUNCTION_MASK_EQUALIZE, LOCK_DETAIL_MASK_EQUALIZE,
                     [](uint8_t* pixels, std::size_t count) {
                       const auto table = equalization_table(count_values(pixels, count), count);
                       walk_bytes(pixels, count, TableRule{table.data()});
                     });
}
