// The value counts of a run of bytes, and the level table the histogram equalisation maps them
// through (shared with the Python module, which counts a mask in parts and maps each part).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace matte {

// Totals are 64-bit, so that a mask of more than INT_MAX pixels counts correctly; below that the
// counts are the same as int counters would hold.
using Histogram = std::array<int64_t, 256>;

// The bytes are counted into eight part histograms in turn: a run of one value (the usual 0 and
// 255 of a mask) then raises eight counters by turns instead of waiting on one. Each part is
// padded by a cache line, so that no two parts lie a multiple of 4 KB apart, where the processor
// would hold a load of one behind a store to another. (Loading eight bytes at a time and shifting
// them out measured slower than byte loads.)
//
// The part counters are `Counter`s (32-bit keeps the parts near 8 KB, inside the first-level
// cache). Each pixel raises one part counter by one, so a stretch of at most the largest Counter
// value of pixels cannot overflow any of them: the mask is counted in such stretches, each added
// into the 64-bit totals and the parts zeroed again before the next. With 32-bit counters a
// stretch is about four billion pixels, so an ordinary mask is counted in one; a narrower Counter
// (in the tests) makes the stretches short.
template <typename Counter = uint32_t>
Histogram count_values(const uint8_t* pixels, std::size_t count) {
  static_assert(std::numeric_limits<Counter>::is_integer &&
                !std::numeric_limits<Counter>::is_signed);
  constexpr std::size_t kParts = 8;
  constexpr std::size_t kPadding = 64 / sizeof(Counter);
  // Whole steps of eight, so that only the last stretch has a tail.
  constexpr std::size_t kStretch = std::size_t(std::numeric_limits<Counter>::max()) / 8 * 8;
  Histogram totals{};
  Counter parts[kParts][256 + kPadding];
  while (count > 0) {
    const std::size_t stretch = std::min(count, kStretch);
    std::memset(parts, 0, sizeof parts);
    std::size_t i = 0;
    for (; i + kParts <= stretch; i += kParts) {
      for (std::size_t part = 0; part < kParts; ++part)
        ++parts[part][pixels[i + part]];
    }
    for (; i < stretch; ++i)
      ++parts[0][pixels[i]];
    for (std::size_t value = 0; value < 256; ++value)
      for (std::size_t part = 0; part < kParts; ++part)
        totals[value] += int64_t(parts[part][value]);
    pixels += stretch;
    count -= stretch;
  }
  return totals;
}

// 0 and 255 keep their values. The level rises by at most one per value, so the surplus of a
// heavily populated value lifts the values after it one level at a time: the running sum loses one
// step per value, not all the steps it holds. `count` is the number of pixels counted.
inline std::array<uint8_t, 256> equalization_table(const Histogram& histogram, std::size_t count) {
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

}  // namespace matte
