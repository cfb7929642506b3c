// The value counts of a run of bytes, for the histogram equalisation.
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

}  // namespace matte
