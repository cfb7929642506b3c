// The shared exact arithmetic, checked over its whole input range against plain division.
#include <gtest/gtest.h>

#include "maskops/pixel_math.h"

namespace matte {
namespace {

// The counter is wider than sixteen bits, so it can pass 65535 and end the loop; a uint16_t would
// wrap to 0 and never stop.
TEST(PixelMath, DivideBy255IsExactForEverySixteenBitValue) {
  for (uint32_t t = 0; t <= 65535; ++t)
    ASSERT_EQ(divide_by_255(t), t / 255) << t;
}

TEST(PixelMath, NarrowDivideBy255IsExactUpToTheLargestProductOfTwoBytes) {
  // The largest product is 255 * 255 = 65025, so the range covers every product and some values
  // beyond; 65535 is not part of what is checked.
  for (uint32_t t = 0; t <= 65534; ++t)
    ASSERT_EQ(divide_by_255_narrow(uint16_t(t)), t / 255) << t;
}

TEST(PixelMath, ByteLaneSaturatingAddMatchesTheWideOne) {
  for (int a = 0; a <= 255; ++a)
    for (int b = 0; b <= 255; ++b)
      ASSERT_EQ(saturating_add_bytes(uint8_t(a), uint8_t(b)), std::min(a + b, 255))
          << a << " " << b;
}

// m weighs s against d, with truncation: d 100, s 200, m 128 gives (12700 + 25600) / 255 = 150.
TEST(PixelMath, MergeBlendMatchesTheFormulaForEveryTriple) {
  for (uint32_t m = 0; m <= 255; ++m)
    for (uint32_t d = 0; d <= 255; ++d)
      for (uint32_t s = 0; s <= 255; ++s)
        ASSERT_EQ(merge_blend(d, s, m), ((255 - m) * d + m * s) / 255) << m << " " << d << " " << s;
}

TEST(PixelMath, CoverageArithmeticMatchesPlainIntegers) {
  for (int a = 0; a <= 255; ++a)
    for (int b = 0; b <= 255; ++b) {
      // The product is formed before the division; dividing first would give 0 for every a below
      // 255.
      ASSERT_EQ(scale_by_coverage(a, b), a * b / 255);
      ASSERT_EQ(saturating_add(a, b), std::min(a + b, 255));
      ASSERT_EQ(floored_subtract(a, b), std::max(a - b, 0));
      ASSERT_EQ(absolute_difference(a, b), std::abs(a - b));
    }
}

}  // namespace
}  // namespace matte
