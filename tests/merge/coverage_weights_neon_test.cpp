// MergeImageEx's coverage rule in NEON registers against the rule one position at a time: every
// pair of coverage so far and source coverage, at every threshold, for both accumulations, with
// the OR and AND of the weights, and the positions past the last whole step left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/pixel_math.h"
#include "merge/coverage_weights_neon.h"

namespace matte {
namespace {

struct Accumulation {
  const char* name;
  uint8x16_t (*lanes)(uint8x16_t, uint8x16_t);
  uint8_t (*byte)(uint8_t, uint8_t);
};

const Accumulation kAccumulations[] = {
    {"saturating", [](uint8x16_t a, uint8x16_t c) { return vqaddq_u8(a, c); },
     [](uint8_t a, uint8_t c) { return saturating_add(a, c); }},
    {"maximum", [](uint8x16_t a, uint8x16_t c) { return vmaxq_u8(a, c); },
     [](uint8_t a, uint8_t c) { return std::max(a, c); }},
};

TEST(CoverageWeightsNeon, EveryPairAtEveryThresholdGivesTheRulesWeights) {
  // Position i holds coverage so far i >> 8 and source coverage i & 255; 7 more positions make a
  // tail that the steps must not touch.
  constexpr std::size_t kCount = 65536 + 7;
  for (const Accumulation& accumulation : kAccumulations) {
    for (int threshold = -1; threshold <= 255; ++threshold) {
      std::vector<uint8_t> so_far(kCount), coverage(kCount), weights(kCount, 77);
      for (std::size_t i = 0; i < kCount; ++i) {
        so_far[i] = uint8_t(i >> 8);
        coverage[i] = uint8_t(i);
      }
      const merge_detail::NeonCoverageSteps steps =
          merge_detail::coverage_weights_neon(so_far.data(), int16_t(threshold), coverage.data(),
                                              weights.data(), kCount, accumulation.lanes);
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
        ASSERT_EQ(weights[i], weight) << accumulation.name << " threshold " << threshold << " a "
                                      << int(a) << " c " << int(c);
        ASSERT_EQ(so_far[i], accumulation.byte(a, c)) << accumulation.name << " " << i;
      }
      EXPECT_EQ(steps.any, any) << threshold;
      EXPECT_EQ(steps.all, all) << threshold;
    }
  }
}

// A run whose weights are all 255 (every position copied) says so in its AND, which the block
// walk reads to copy the block whole.
TEST(CoverageWeightsNeon, AllCopiedAndNoneCoveredAreSeen) {
  std::vector<uint8_t> so_far(64, 0), coverage(64, 9), weights(64);
  auto steps = merge_detail::coverage_weights_neon(so_far.data(), 10, coverage.data(),
                                                   weights.data(), 64, kAccumulations[0].lanes);
  EXPECT_EQ(steps.all, 255);
  EXPECT_EQ(steps.any, 255);
  std::fill(coverage.begin(), coverage.end(), 0);
  steps = merge_detail::coverage_weights_neon(so_far.data(), 10, coverage.data(), weights.data(),
                                              64, kAccumulations[0].lanes);
  EXPECT_EQ(steps.any, 0);
  EXPECT_EQ(steps.all, 0);
}

}  // namespace
}  // namespace matte
