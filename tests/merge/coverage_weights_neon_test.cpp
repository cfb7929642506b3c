// MergeImageEx's coverage rule in NEON registers against the rule one position at a time
// (coverage_weights_check.h), for both accumulations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "core/pixel_math.h"
#include "merge/coverage_weights_neon.h"
#include "tests/merge/coverage_weights_check.h"

namespace matte {
namespace {

// Both members must compute the same accumulation: lanes is handed to the vector form, and byte
// gives the value the check expects in so_far afterwards.
struct Accumulation {
  const char* name;
  uint8x16_t (*lanes)(uint8x16_t, uint8x16_t);
  uint8_t (*byte)(uint8_t, uint8_t);
};

// The position in this array is the K of neon_form, so reordering entries changes which one a test
// runs. The lambdas capture nothing, which lets them convert to plain function pointers.
const Accumulation kAccumulations[] = {
    {"saturating", [](uint8x16_t a, uint8x16_t c) { return vqaddq_u8(a, c); },
     [](uint8_t a, uint8_t c) { return saturating_add(a, c); }},
    {"maximum", [](uint8x16_t a, uint8x16_t c) { return vmaxq_u8(a, c); },
     [](uint8_t a, uint8_t c) { return std::max(a, c); }},
};

// Binds the accumulation at compile time, because the checks call a form with five arguments and
// coverage_weights_neon takes a sixth.
template <int K>
merge_detail::NeonCoverageSteps neon_form(uint8_t* so_far, int16_t threshold,
                                          const uint8_t* coverage, uint8_t* weights,
                                          std::size_t count) {
  return merge_detail::coverage_weights_neon(so_far, threshold, coverage, weights, count,
                                             kAccumulations[K].lanes);
}

TEST(CoverageWeightsNeon, EveryPairAtEveryThresholdGivesTheRulesWeights) {
  coverage_checks::expect_every_pair_at_every_threshold(neon_form<0>, kAccumulations[0].byte,
                                                        kAccumulations[0].name);
  coverage_checks::expect_every_pair_at_every_threshold(neon_form<1>, kAccumulations[1].byte,
                                                        kAccumulations[1].name);
}

// One accumulation is enough: the check reads only any and all, which come from the weights.
TEST(CoverageWeightsNeon, AllCopiedAndNoneCoveredAreSeen) {
  coverage_checks::expect_all_copied_and_none_covered_seen(neon_form<0>);
}

}  // namespace
}  // namespace matte
