// The checks a vector form of MergeImageEx's coverage rule must pass against the rule one position
// at a time, for each architecture's form (NEON, SIMD128). A form is called as
// form(so_far, threshold, coverage, weights, count) and returns its steps (done, any, all).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace matte::coverage_checks {

// Every pair of coverage so far and source coverage, at every threshold: position i holds coverage
// so far i >> 8 and source coverage i & 255, and 7 more positions make a tail that the steps must
// not touch. The weights and the accumulated coverage are the rule's, `accumulate` the byte rule
// of the form's accumulation; the OR and the AND of the weights are the form's.
template <typename Form, typename Accumulate>
void expect_every_pair_at_every_threshold(Form form, Accumulate accumulate, const char* name) {
  constexpr std::size_t kCount = 65536 + 7;
  for (int threshold = -1; threshold <= 255; ++threshold) {
    std::vector<uint8_t> so_far(kCount), coverage(kCount), weights(kCount, 77);
    for (std::size_t i = 0; i < kCount; ++i) {
      so_far[i] = uint8_t(i >> 8);
      coverage[i] = uint8_t(i);
    }
    const auto steps =
        form(so_far.data(), int16_t(threshold), coverage.data(), weights.data(), kCount);
    ASSERT_EQ(steps.done, kCount / 16 * 16);
    uint8_t any = 0, all = 255;
    for (std::size_t i = 0; i < kCount; ++i) {
      const uint8_t a = uint8_t(i >> 8), c = uint8_t(i);
      if (i >= steps.done) {
        ASSERT_EQ(so_far[i], a) << i;
        ASSERT_EQ(weights[i], 77) << i;
        continue;
      }
      const uint8_t weight = int(a) > threshold ? c : (c != 0 ? 255 : 0);
      any |= weight;
      all &= weight;
      ASSERT_EQ(weights[i], weight)
          << name << " threshold " << threshold << " a " << int(a) << " c " << int(c);
      ASSERT_EQ(so_far[i], accumulate(a, c)) << name << " " << i;
    }
    EXPECT_EQ(steps.any, any) << threshold;
    EXPECT_EQ(steps.all, all) << threshold;
  }
}

// A run whose weights are all 255 (every position copied) says so in its AND, which the block
// walk reads to copy the block whole; one with no coverage says so in its OR.
template <typename Form>
void expect_all_copied_and_none_covered_seen(Form form) {
  std::vector<uint8_t> so_far(64, 0), coverage(64, 9), weights(64);
  auto steps = form(so_far.data(), 10, coverage.data(), weights.data(), 64);
  EXPECT_EQ(steps.all, 255);
  EXPECT_EQ(steps.any, 255);
  std::fill(coverage.begin(), coverage.end(), 0);
  steps = form(so_far.data(), 10, coverage.data(), weights.data(), 64);
  EXPECT_EQ(steps.any, 0);
  EXPECT_EQ(steps.all, 0);
}

}  // namespace matte::coverage_checks
