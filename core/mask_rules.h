// The catalogue of two-mask rules: each maps (d, s), the old destination byte and the byte of the
// other mask paired with it, to the new destination byte. Every family that combines two masks
// takes its rules from here, so each rule is written once and its name says what it does; a
// variant of a rule is an adapter over it, never a copy.
//
// A rule is a small functor, so that a walk instantiated with it is one tight loop the compiler
// vectorises. A rule that multiplies also offers words(d, s): the rule on each byte of two 16-bit
// words on its own, which the span walk uses to keep 16-bit lanes (core/span_walk.h). A rule that
// is one byte instruction of x86-64 also offers lanes(d, s): the rule on a whole vector register,
// at the SSE2 baseline and, built for that target, at AVX2. The compiler does not find the
// saturating adds and subtracts from the plain forms (it adds the least of d and 255 - s, loading
// d twice); with lanes the span walk moves a cache line of both masks a step, each byte loaded
// once. In the wasm SIMD build every rule of MaskOp and MaskFill offers lanes on SIMD128
// registers as well, the multiplying ones among them (MATTE_RULE_SIMD128_LANES, below). The plain
// operator() stays the definition, and the tests hold the lanes to it.
#pragma once

#include <cstdint>

#include "core/pixel_math.h"
#include "core/pixel_math_simd128.h"
#include "platform/cpu.h"

#if MATTE_HAVE_AVX2_PATH
#include <immintrin.h>
#endif
// A rule's lanes: `narrow` on 16-byte registers (SSE2, where the baseline has it: x86-64, not
// every 32-bit build), `wide` on 32-byte ones (AVX2), over d and s.
#if MATTE_HAVE_AVX2_PATH && defined(__SSE2__)
#define MATTE_RULE_LANES(narrow, wide)                           \
  static __m128i lanes(__m128i d, __m128i s) {                   \
    return narrow;                                               \
  }                                                              \
  MATTE_TARGET_AVX2 static __m256i lanes(__m256i d, __m256i s) { \
    return wide;                                                 \
  }
#elif MATTE_HAVE_AVX2_PATH
#define MATTE_RULE_LANES(narrow, wide)                           \
  MATTE_TARGET_AVX2 static __m256i lanes(__m256i d, __m256i s) { \
    return wide;                                                 \
  }
#else
#define MATTE_RULE_LANES(narrow, wide)
#endif
// A rule's lanes on WebAssembly's 16-byte SIMD128 registers, at the SIMD build's simd128 level.
// There a rule that multiplies is walked in these, not in words: the compiler takes the words'
// division by 255 to 32-bit lanes (SIMD128 has no 16-bit high-half multiply), which the
// hand-written division keeps in 16.
#if MATTE_HAVE_SIMD128_PATH
#define MATTE_RULE_SIMD128_LANES(lanes_of_d_and_s)               \
  MATTE_TARGET_SIMD128 static v128_t lanes(v128_t d, v128_t s) { \
    return lanes_of_d_and_s;                                     \
  }
#else
#define MATTE_RULE_SIMD128_LANES(lanes_of_d_and_s)
#endif

namespace matte::rules {

// d + s, at most 255.
struct SaturatingAddRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return saturating_add_bytes(d, s); }
  MATTE_RULE_LANES(_mm_adds_epu8(d, s), _mm256_adds_epu8(d, s))
  MATTE_RULE_SIMD128_LANES(wasm_u8x16_add_sat(d, s))
};
// s - d, at least 0: the destination taken from the source, so a zero source byte clears it.
struct SourceMinusDestinationRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return floored_subtract(s, d); }
  MATTE_RULE_LANES(_mm_subs_epu8(s, d), _mm256_subs_epu8(s, d))
  MATTE_RULE_SIMD128_LANES(wasm_u8x16_sub_sat(s, d))
};
// d - s, at least 0.
struct DestinationMinusSourceRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return floored_subtract(d, s); }
  MATTE_RULE_LANES(_mm_subs_epu8(d, s), _mm256_subs_epu8(d, s))
  MATTE_RULE_SIMD128_LANES(wasm_u8x16_sub_sat(d, s))
};
// |s - d|.
struct DifferenceRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return absolute_difference(s, d); }
  MATTE_RULE_LANES(_mm_or_si128(_mm_subs_epu8(s, d), _mm_subs_epu8(d, s)),
                   _mm256_or_si256(_mm256_subs_epu8(s, d), _mm256_subs_epu8(d, s)))
  MATTE_RULE_SIMD128_LANES(wasm_v128_or(wasm_u8x16_sub_sat(s, d), wasm_u8x16_sub_sat(d, s)))
};
// d s / 255, truncating.
struct MultiplyRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return scale_by_coverage(d, s); }
  uint16_t words(uint16_t d, uint16_t s) const { return scale_by_coverage_words(d, s); }
  MATTE_RULE_SIMD128_LANES(simd128::scaled_by_coverage(d, s))
};
// d (255 - s) / 255, truncating.
struct MultiplyInverseRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return scale_by_coverage(d, 255u - s); }
  uint16_t words(uint16_t d, uint16_t s) const {
    return scale_by_coverage_words(d, uint16_t(~s));  // 255 - s in each byte
  }
  MATTE_RULE_SIMD128_LANES(simd128::scaled_by_coverage(d, wasm_v128_not(s)))
};
struct MaxRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return d > s ? d : s; }
  MATTE_RULE_LANES(_mm_max_epu8(d, s), _mm256_max_epu8(d, s))
  MATTE_RULE_SIMD128_LANES(wasm_u8x16_max(d, s))
};
struct MinRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return d < s ? d : s; }
  MATTE_RULE_LANES(_mm_min_epu8(d, s), _mm256_min_epu8(d, s))
  MATTE_RULE_SIMD128_LANES(wasm_u8x16_min(d, s))
};
struct BitwiseAndRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return d & s; }
  MATTE_RULE_LANES(_mm_and_si128(d, s), _mm256_and_si256(d, s))
  MATTE_RULE_SIMD128_LANES(wasm_v128_and(d, s))
};
struct BitwiseOrRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return d | s; }
  MATTE_RULE_LANES(_mm_or_si128(d, s), _mm256_or_si256(d, s))
  MATTE_RULE_SIMD128_LANES(wasm_v128_or(d, s))
};
// 0 where the source is 0, d elsewhere.
struct ClearWhereUncoveredRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return s == 0 ? 0 : d; }
  MATTE_RULE_SIMD128_LANES(wasm_v128_andnot(d, wasm_i8x16_eq(s, wasm_i8x16_splat(0))))
};
// 0 where the source is 255, d elsewhere.
struct ClearWhereFullyCoveredRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return s == 255 ? 0 : d; }
  MATTE_RULE_SIMD128_LANES(wasm_v128_andnot(d, wasm_i8x16_eq(s, wasm_i8x16_splat(-1))))
};
// 0 wherever the source has any coverage, d where it is 0.
struct ClearWhereAnyCoverageRule {
  uint8_t operator()(uint8_t d, uint8_t s) const { return s == 0 ? d : 0; }
};
// The destination raised to `level` scaled by the source coverage, never lowered. Where s is 0
// the scaled level is 0, so d is kept without a separate test.
struct FillToLevelRule {
  uint32_t level;  // 0..255
  uint8_t operator()(uint8_t d, uint8_t s) const {
    const uint8_t t = scale_by_coverage(s, level);
    return d > t ? d : t;
  }
#if MATTE_HAVE_SIMD128_PATH
  MATTE_TARGET_SIMD128 v128_t lanes(v128_t d, v128_t s) const {
    return wasm_u8x16_max(d, simd128::scaled_by_coverage(s, wasm_i8x16_splat(int8_t(level))));
  }
#endif
};

// A rule applied only where the source byte is set (s != 0); d is kept where s is 0.
template <typename Rule>
struct OnlyWhereSourceSet {
  Rule rule{};
  uint8_t operator()(uint8_t d, uint8_t s) const { return s == 0 ? d : rule(d, s); }
};

}  // namespace matte::rules
