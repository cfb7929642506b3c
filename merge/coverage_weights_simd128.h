// The coverage rule of MergeImageEx in WebAssembly SIMD128 registers, 16 positions a step, at the
// SIMD build's simd128 level: the coverage so far accumulated, and the weight of each position
// (its source coverage above the threshold, a copy at or below it) with the OR and the AND of
// them. The accumulation is a type whose static lanes(a, c) accumulates two byte vectors, as the
// two-mask rules' SIMD128 lanes do (core/mask_rules.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cpu.h"

#if MATTE_HAVE_SIMD128_PATH
#include <wasm_simd128.h>

namespace matte::merge_detail {

struct Simd128CoverageSteps {
  std::size_t done;  // positions weighed: a multiple of 16
  uint8_t any;       // OR of their weights
  uint8_t all;       // AND of their weights
};

// Positions j < n rounded down to 16: so_far[j] = Accumulate::lanes(so_far[j], coverage[j]), and
// weights[j] = coverage[j] where so_far[j] as read is above `threshold` (-1..255), else 255 where
// coverage[j] is not 0, else 0. The weights, the coverage and the coverage so far do not overlap.
template <typename Accumulate>
MATTE_TARGET_SIMD128 inline Simd128CoverageSteps coverage_weights_simd128(
    uint8_t* __restrict so_far, int16_t threshold, const uint8_t* __restrict coverage,
    uint8_t* __restrict weights, std::size_t n) {
  const v128_t none = wasm_i8x16_splat(0);
  const v128_t every = wasm_i8x16_splat(-1);
  const v128_t bound = wasm_u8x16_splat(uint8_t(threshold < 0 ? 0 : threshold));
  v128_t any = none, all = every;
  std::size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const v128_t c = wasm_v128_load(coverage + j);
    const v128_t a = wasm_v128_load(so_far + j);
    wasm_v128_store(so_far + j, Accumulate::lanes(a, c));
    const v128_t over = threshold < 0 ? every : threshold > 254 ? none : wasm_u8x16_gt(a, bound);
    const v128_t copy = wasm_v128_not(wasm_i8x16_eq(c, none));
    const v128_t w = wasm_v128_bitselect(c, copy, over);
    wasm_v128_store(weights + j, w);
    any = wasm_v128_or(any, w);
    all = wasm_v128_and(all, w);
  }
  // Folded to one byte: the two halves, then the eight bytes of one word.
  uint64_t any_word = uint64_t(wasm_i64x2_extract_lane(any, 0) | wasm_i64x2_extract_lane(any, 1));
  uint64_t all_word = uint64_t(wasm_i64x2_extract_lane(all, 0) & wasm_i64x2_extract_lane(all, 1));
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
