// MaskEqualize: the partly covered values of a mask spread over output levels counted up from 0,
// one level per step-sized share of the partly covered pixels, with the remainder carried on.
#include <array>
#include <cstdint>

#include "core/span_walk.h"
#include "maskops/histogram.h"
#include "maskops/point_rules.h"
#include "maskops/single_mask.h"
#include "matte.h"

namespace matte {
namespace {

// 0 and 255 keep their values. The level rises by at most one per value, so the surplus of a
// heavily populated value lifts the values after it one level at a time: the running sum loses one
// step per value, not all the steps it holds.
std::array<uint8_t, 256> level_table(const Histogram& histogram, std::size_t count) {
  std::array<uint8_t, 256> table{};
  table[0] = 0;
  table[255] = 255;
  const int64_t partly_covered = int64_t(count) - histogram[255] - histogram[0];
  const int64_t step = partly_covered / 254;
  // With a step of 0 the level rises at every value from 1: the identity.
  int64_t level = step <= 0 ? 1 : 0;
  int64_t sum = 0;
  for (int value = 1; value <= 254; ++value) {
    sum += histogram[value];
    table[value] = uint8_t(level);  // at most 254: one rise per value from a start of 0 or 1
    if (sum >= step) {
      ++level;
      sum -= step;
    }
  }
  return table;
}

}  // namespace
}  // namespace matte

using namespace matte;

extern "C" int MaskEqualize(BufferHandle mask) noexcept {
  return change_mask(mask, FUNCTION_MASK_EQUALIZE, DETAIL_LOCK_FAILURE,
                     [](uint8_t* pixels, std::size_t count) {
                       const auto table = level_table(count_values(pixels, count), count);
                       walk_bytes(pixels, count, TableRule{table.data()});
                     });
}
