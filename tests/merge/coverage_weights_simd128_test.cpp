// MergeImageEx's coverage rule in WebAssembly SIMD128 registers against the rule one position at a
// time (coverage_weights_check.h), for both accumulations (the two-mask rules' SIMD128 lanes).
#include <gtest/gtest.h>

#include <cstdint>

#include "core/mask_rules.h"
#include "merge/coverage_weights_simd128.h"
#include "tests/merge/coverage_weights_check.h"

namespace matte {
namespace {

template <typename Accumulate>
merge_detail::Simd128CoverageSteps simd128_form(uint8_t* so_far, int16_t threshold,
                                                const uint8_t* coverage, uint8_t* weights,
                                                std::size_t count) {
  return merge_detail::coverage_weights_simd128<Accumulate>(so_far, threshold, coverage, weights,
                                                            count);
}

TEST(CoverageWeightsSimd128, EveryPairAtEveryThresholdGivesTheRulesWeights) {
  coverage_checks::expect_every_pair_at_every_threshold(simd128_form<rules::SaturatingAddRule>,
                                                        rules::SaturatingAddRule{}, "saturating");
  coverage_checks::expect_every_pair_at_every_threshold(simd128_form<rules::MaxRule>,
                                                        rules::MaxRule{}, "maximum");
}

TEST(CoverageWeightsSimd128, AllCopiedAndNoneCoveredAreSeen) {
  coverage_checks::expect_all_copied_and_none_covered_seen(simd128_form<rules::SaturatingAddRule>);
}

}  // namespace
}  // namespace matte
