// The coverage rule of MergeImageEx in NEON registers, 16 positions a step: the coverage so far
// accumulated, and the weight of each position (its source coverage above the threshold, a copy
// at or below it) with the OR and the AND of them. The accumulation is handed in as a function of
// two byte vectors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cpu.h"

#if MATTE_HAVE_NEON_PATH
#include <arm_neon.h>

namespace matte::merge_detail {

struct NeonCoverageSteps {
  std::size_t done;  // positions weighed: a multiple of 16
  uint8_t any;       // OR of their weights
  uint8_t all;       // AND of their weights
};

// Positions j < n rounded down to 16: so_far[j] = accumulate(so_far[j], coverage[j]), and
// weights[j] = coverage[j] where so_far[j] as read is above `threshold` (-1..255), else 255 where
// coverage[j] is not 0, else 0. The weights, the coverage and the coverage so far do not overlap.
template <typename Accumulate>
[[gnu::always_inline]] inline NeonCoverageSteps coverage_weights_neon(
    uint8_t* __restrict so_far, int16_t threshold, const uint8_t* __restrict coverage,
    uint8_t* __restrict weights, std::size_t n, Accumulate accumulate) {
  const uint8x16_t none = vdupq_n_u8(0);
  const uint8x16_t every = vdupq_n_u8(0xFF);
  const uint8x16_t bound = vdupq_n_u8(uint8_t(threshold < 0 ? 0 : threshold));
  uint8x16_t any = none, all = every;
  std::size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const uint8x16_t c = vld1q_u8(coverage + j);
    const uint8x16_t a = vld1q_u8(so_far + j);
    vst1q_u8(so_far + j, accumulate(a, c));
    const uint8x16_t over = threshold < 0 ? every : threshold > 254 ? none : vcgtq_u8(a, bound);
    const uint8x16_t w = vbslq_u8(over, c, vtstq_u8(c, c));
    vst1q_u8(weights + j, w);
    any = vorrq_u8(any, w);
    all = vandq_u8(all, w);
  }
  // Folded to one byte: the two halves, then the eight bytes of one word.
  const uint64x2_t any_words = vreinterpretq_u64_u8(any), all_words = vreinterpretq_u64_u8(all);
  uint64_t any_word = vgetq_lane_u64(any_words, 0) | vgetq_lane_u64(any_words, 1);
  uint64_t all_word = vgetq_lane_u64(all_words, 0) & vgetq_lane_u64(all_words, 1);
  any_word |= any_word >> 32;
  any_word |= any_word >> 16;
  any_word |= any_word >> 8;
  all_word &= all_word >> 32;
  all_word &= all_word >> 16;
  all_word &= all_word >> 8;
  return {j, uint8_t(any_word), uint8_t(all_word)};
}

}  // namespace matte::merge_detail

#endif
