// The shared exact arithmetic, checked over its whole input range against plain division.
#include <gtest/gtest.h>

#include <vector>

#include "core/pixel_math.h"
#include "core/pixel_math_simd128.h"
#include "merge/merge_pixels.h"

namespace matte {
namespace {

TEST(PixelMath, DivideBy255IsExactForEverySixteenBitValue) {
  for (uint32_t t = 0; t <= 65535; ++t)
    ASSERT_EQ(divide_by_255(t), t / 255) << t;
}

TEST(PixelMath, NarrowDivideBy255IsExactUpToTheLargestProductOfTwoBytes) {
  for (uint32_t t = 0; t <= 65534; ++t)
    ASSERT_EQ(divide_by_255_narrow(uint16_t(t)), t / 255) << t;
}

TEST(PixelMath, ShiftedDivideBy255IsExactUpToItsBoundAndWrapsJustPastIt) {
  for (uint32_t t = 0; t <= 65279; ++t)
    ASSERT_EQ(divide_by_255_by_shifts(uint16_t(t)), t / 255) << t;
  // Past the bound the sum passes 16 bits: the bound is the real one, not a cautious one.
  EXPECT_NE(divide_by_255_by_shifts(65280), 65280u / 255);
}

#if MATTE_HAVE_SIMD128_PATH
// The SIMD128 division and scaling, every value in every lane position.
MATTE_TARGET_SIMD128 void expect_simd128_division_exact() {
  for (uint32_t t = 0; t <= 65534; t += 8) {
    alignas(16) uint16_t lanes[8];
    for (uint32_t k = 0; k < 8; ++k)
      lanes[k] = uint16_t(std::min<uint32_t>(t + k, 65534));
    wasm_v128_store(lanes, simd128::divided_by_255(wasm_v128_load(lanes)));
    for (uint32_t k = 0; k < 8; ++k)
      ASSERT_EQ(lanes[k], std::min<uint32_t>(t + k, 65534) / 255) << t + k;
  }
}
MATTE_TARGET_SIMD128 void expect_simd128_scaling_exact() {
  for (uint32_t a = 0; a <= 255; ++a)
    for (uint32_t b = 0; b <= 255; b += 16) {
      alignas(16) uint8_t left[16], right[16];
      for (uint32_t k = 0; k < 16; ++k) {
        left[k] = uint8_t(a);
        right[k] = uint8_t(b + k);
      }
      wasm_v128_store(left,
                      simd128::scaled_by_coverage(wasm_v128_load(left), wasm_v128_load(right)));
      for (uint32_t k = 0; k < 16; ++k)
        ASSERT_EQ(left[k], a * (b + k) / 255) << a << " " << b + k;
    }
}

TEST(PixelMath, Simd128DivisionAndScalingAreExactInEveryLane) {
  expect_simd128_division_exact();
  expect_simd128_scaling_exact();
}
#endif

TEST(PixelMath, ByteLaneSaturatingAddMatchesTheWideOne) {
  for (int a = 0; a <= 255; ++a)
    for (int b = 0; b <= 255; ++b)
      ASSERT_EQ(saturating_add_bytes(uint8_t(a), uint8_t(b)), std::min(a + b, 255))
          << a << " " << b;
}

TEST(PixelMath, WordScalingScalesEachByteOnItsOwn) {
  // Every pair of low bytes against a spread of high bytes, and the other way round.
  for (uint32_t pair = 0; pair <= 0xFFFF; ++pair) {
    const uint32_t a = pair & 0xFF, b = pair >> 8;
    for (uint32_t other = 0; other <= 0xFFFF; other += 257 * 3 + 1) {
      const uint32_t c = other & 0xFF, d = other >> 8;
      ASSERT_EQ(scale_by_coverage_words(uint16_t(a | c << 8), uint16_t(b | d << 8)),
                (a * b / 255) | (c * d / 255) << 8)
          << a << " " << b << " " << c << " " << d;
      ASSERT_EQ(scale_by_coverage_words(uint16_t(c | a << 8), uint16_t(d | b << 8)),
                (c * d / 255) | (a * b / 255) << 8)
          << a << " " << b << " " << c << " " << d;
    }
  }
}

TEST(PixelMath, MergeBlendMatchesTheFormulaForEveryTriple) {
  for (uint32_t m = 0; m <= 255; ++m)
    for (uint32_t d = 0; d <= 255; ++d)
      for (uint32_t s = 0; s <= 255; ++s)
        ASSERT_EQ(merge_blend(d, s, m), ((255 - m) * d + m * s) / 255) << m << " " << d << " " << s;
}

#if MATTE_HAVE_AVX2_PATH || MATTE_HAVE_NEON_PATH || MATTE_HAVE_SIMD128_PATH
using BlendForm = void (*)(uint8_t*, const uint8_t*, const uint8_t* __restrict, std::size_t);

// A vector form of the merges' blend gives merge_blend's byte for every triple, at every position
// of a step and in the tail after the last step.
void expect_every_triple_exact(BlendForm blend) {
  std::vector<uint8_t> destination(65536 + 7), source(65536 + 7), weights(65536 + 7);
  for (uint32_t m = 0; m <= 255; ++m) {
    for (uint32_t i = 0; i < destination.size(); ++i) {
      destination[i] = uint8_t(i >> 8);
      source[i] = uint8_t(i);
      weights[i] = uint8_t(m);
    }
    blend(destination.data(), source.data(), weights.data(), destination.size());
    for (uint32_t i = 0; i < destination.size(); ++i) {
      const uint32_t d = (i >> 8) & 255, s = i & 255;
      ASSERT_EQ(destination[i], ((255 - m) * d + m * s) / 255) << m << " " << d << " " << s;
    }
  }
}
#endif

#if MATTE_HAVE_AVX2_PATH
// The merges' AVX2 blend (a multiply-add of offset bytes).
TEST(PixelMath, Avx2MergeBlendMatchesTheFormulaForEveryTriple) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
  expect_every_triple_exact(&merge_detail::blend_bytes_avx2);
}
#endif

#if MATTE_HAVE_NEON_PATH
// The merges' NEON blend (widening multiply-adds, the division by 255 as a high-half add).
TEST(PixelMath, NeonMergeBlendMatchesTheFormulaForEveryTriple) {
  expect_every_triple_exact(&merge_detail::blend_bytes_neon);
}
#endif

#if MATTE_HAVE_SIMD128_PATH
// The merges' SIMD128 blend (widening multiplies, the division by 255 in shifts and adds).
TEST(PixelMath, Simd128MergeBlendMatchesTheFormulaForEveryTriple) {
  expect_every_triple_exact(&merge_detail::blend_bytes_simd128);
}
#endif

TEST(PixelMath, CoverageArithmeticMatchesPlainIntegers) {
  for (int a = 0; a <= 255; ++a)
    for (int b = 0; b <= 255; ++b) {
      ASSERT_EQ(scale_by_coverage(a, b), a * b / 255);
      ASSERT_EQ(saturating_add(a, b), std::min(a + b, 255));
      ASSERT_EQ(floored_subtract(a, b), std::max(a - b, 0));
      ASSERT_EQ(absolute_difference(a, b), std::abs(a - b));
    }
}

}  // namespace
}  // namespace matte
