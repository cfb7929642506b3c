// The box filter of one cell: the reciprocal division is exact for every box sum it is used for,
// and both sum widths give the plain box means.
#include "blur/box_filter.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/service_fixture.h"

namespace matte {
namespace {

// floor(n * m / 2^k) never decreases as n grows, so it equals floor(n / d) on all of
// [q d, q d + d - 1] once it gives q at both ends. Checking both ends of every quotient 0 to 255
// covers every box sum 0 to 255 d.
TEST(ReciprocalDivide, ExactForEveryBoxSumUpToRadius1450) {
  for (int r = 0; r <= kMaxRadius32; ++r) {
    const uint32_t area = uint32_t(box_area(r));
    const ReciprocalDivide divide(area);
    for (uint32_t q = 0; q <= 255; ++q) {
      const int64_t low = int64_t(q) * area, high = low + area - 1;
      ASSERT_LE(low, INT32_MAX);
      ASSERT_EQ(divide(int32_t(low)), q) << "r " << r << " sum " << low;
      if (q < 255) {
        ASSERT_EQ(divide(int32_t(high)), q) << "r " << r << " sum " << high;
      }
    }
  }
  EXPECT_GT(255 * box_area(kMaxRadius32 + 1), int64_t(INT32_MAX)) << "1450 is the last radius";
}

TEST(ReciprocalDivide, ExactForEverySumOfSmallBoxes) {
  for (int r = 0; r <= 40; ++r) {
    const int32_t area = int32_t(box_area(r));
    const ReciprocalDivide divide{uint32_t(area)};
    for (int32_t sum = 0; sum <= 255 * area; ++sum)
      ASSERT_EQ(divide(sum), sum / area) << "r " << r << " sum " << sum;
  }
}

// Box sums of the scratch bytes, written out directly.
std::vector<uint8_t> reference_cell(const std::vector<uint8_t>& scratch, int width, int height,
                                    int r) {
  const int row_length = width + 2 * r;
  std::vector<uint8_t> out;
  for (int k = 0; k < height; ++k) {
    for (int j = 0; j < width; ++j) {
      int64_t sum = 0;
      for (int b = 0; b <= 2 * r; ++b)
        for (int a = 0; a <= 2 * r; ++a)
          sum += scratch[std::size_t(k + b) * row_length + (j + a)];
      out.push_back(uint8_t(sum / box_area(r)));
    }
  }
  return out;
}

TEST(BoxBlurCell, BothSumWidthsGiveTheBoxMeans) {
  uint32_t seed = 40;
  for (auto [width, height] : {std::pair{1, 1}, {1, 9}, {8, 1}, {13, 6}}) {
    for (int r : {0, 1, 3, 9}) {
      SCOPED_TRACE(::testing::Message() << width << "x" << height << " r " << r);
      const std::size_t row_length = std::size_t(width) + 2 * r;
      const auto scratch =
          testing::random_bytes(row_length * (std::size_t(height) + 2 * r), ++seed);
      const auto expected = reference_cell(scratch, width, height, r);
      // Column sums left dirty by an earlier cell must not matter.
      std::vector<int32_t> narrow(row_length, 12345);
      std::vector<int64_t> wide(row_length, -999);
      std::vector<uint8_t> out(std::size_t(width) * height, 7);
      box_blur_cell(scratch.data(), width, height, r, narrow.data(), out.data(),
                    ReciprocalDivide(uint32_t(box_area(r))));
      EXPECT_EQ(out, expected);
      out.assign(out.size(), 7);
      box_blur_cell(scratch.data(), width, height, r, wide.data(), out.data(),
                    PlainDivide{box_area(r)});
      EXPECT_EQ(out, expected);
    }
  }
}

}  // namespace
}  // namespace matte
