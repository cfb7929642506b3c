// The shared exact arithmetic, checked over its whole input range against plain division.
#include <gtest/gtest.h>

#include "core/pixel_math.h"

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
