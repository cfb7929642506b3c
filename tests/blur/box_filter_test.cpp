// The box filter of one cell: each division is exact for every box sum it is used for, on every
// vector path, and every division and sum width gives the plain box means.
#include "blur/box_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <vector>

#include "core/dispatch.h"
#include "tests/support/service_fixture.h"

namespace matte {
namespace {

// The cell kernel's division pass on its own, built for each vector path as the kernel is.
struct DividePass {
  template <platform::VectorLevel Level, class Divide>
  [[gnu::always_inline]] static void run(const uint32_t* sums, std::size_t count, uint8_t* out,
                                         const Divide& divide) {
    divide_sums<platform::kRegisterBytes<Level> / sizeof(uint32_t)>(sums, count, out, divide);
  }
};

template <class Divide>
void divide_row(const uint32_t* sums, std::size_t count, uint8_t* out, const Divide& divide) {
  kernel_path<DividePass, const uint32_t*, std::size_t, uint8_t*, const Divide&>()(sums, count, out,
                                                                                   divide);
}

// Each test runs on the vector path the program's run names (tests/CMakeLists.txt runs it once per
// level), which the service fixture sets up.
class ReciprocalDivideRule : public testing::ServiceTest {};
class DivideRow : public testing::ServiceTest {};
class HalfDivideRule : public testing::ServiceTest {};
class BoxBlurCell : public testing::ServiceTest {};

// One cell through this run's path of the kernel, its column sums not carried in.
template <class Sum, class Divide>
void box_blur_cell(const uint8_t* scratch, int width, int height, int radius, Sum* columns,
                   uint8_t* out, const Divide& divide) {
  cell_kernel<Sum, Divide>()(scratch, width, height, radius, columns, false, out, divide);
}

// floor(n * m / 2^k) never decreases as n grows, so it equals floor(n / d) on all of
// [q d, q d + d - 1] once it gives q at both ends. Checking both ends of every quotient 0 to 255
// covers every box sum 0 to 255 d.
TEST_F(ReciprocalDivideRule, ExactForEveryBoxSumUpToRadius1450) {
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

TEST_F(ReciprocalDivideRule, ExactForEverySumOfSmallBoxes) {
  for (int r = 0; r <= 40; ++r) {
    const int32_t area = int32_t(box_area(r));
    const ReciprocalDivide divide{uint32_t(area)};
    for (int32_t sum = 0; sum <= 255 * area; ++sum)
      ASSERT_EQ(divide(sum), sum / area) << "r " << r << " sum " << sum;
  }
}

// The sums at both ends of every quotient step for the box of radius r, with their quotients.
struct StepEnds {
  std::vector<uint32_t> sums;
  std::vector<uint8_t> quotients;
};
StepEnds step_ends(int r) {
  const uint32_t area = uint32_t(box_area(r));
  StepEnds ends;
  for (uint32_t q = 0; q <= 255; ++q) {
    ends.sums.push_back(q * area);
    ends.quotients.push_back(uint8_t(q));
    if (q < 255) {
      ends.sums.push_back(q * area + area - 1);
      ends.quotients.push_back(uint8_t(q));
    }
  }
  return ends;
}

template <class Divide>
std::vector<uint8_t> divide_all(const std::vector<uint32_t>& sums, const Divide& divide) {
  std::vector<uint8_t> out(sums.size(), 0xAA);
  divide_row(sums.data(), sums.size(), out.data(), divide);
  return out;
}

// The division pass as the cell kernel runs it (vectorised, on this run's path), not only the
// rule one sum at a time.
TEST_F(DivideRow, ReciprocalIsExactAtBothEndsOfEveryStepUpToRadius1450) {
  for (int r = 0; r <= kMaxRadius32; ++r) {
    const StepEnds ends = step_ends(r);
    ASSERT_EQ(divide_all(ends.sums, ReciprocalDivide(uint32_t(box_area(r)))), ends.quotients)
        << "r " << r;
  }
}

// Single precision is exact only for some multipliers and only below 2^24, so the rule is
// offered where it holds; there it must hold on the vector paths too.
TEST_F(DivideRow, FloatIsExactAtBothEndsOfEveryStepWhereverItIsOffered) {
  int offered = 0;
  for (int r = 0; r <= 127; ++r) {
    const auto divide = FloatDivide::for_area(uint32_t(box_area(r)));
    if (!divide) continue;
    ++offered;
    const StepEnds ends = step_ends(r);
    ASSERT_EQ(divide_all(ends.sums, *divide), ends.quotients) << "r " << r;
  }
#if FLT_EVAL_METHOD == 0
  EXPECT_GE(offered, 100) << "the float division should serve most radii below 128";
  for (int r : {1, 4, 16, 64})
    EXPECT_TRUE(FloatDivide::for_area(uint32_t(box_area(r)))) << "r " << r;
#endif
  for (int r : {128, 200, 1450})
    EXPECT_FALSE(FloatDivide::for_area(uint32_t(box_area(r)))) << "sums reach 2^24 at r " << r;
}

// Double precision converts every sum below 2^31 exactly, so it is offered for every radius whose
// box sums fit 32 bits that one of its two multipliers divides exactly; it must hold on the
// vector paths too.
TEST_F(DivideRow, DoubleIsExactAtBothEndsOfEveryStepUpToRadius1450) {
  int offered = 0;
  for (int r = 0; r <= kMaxRadius32; ++r) {
    const auto divide = DoubleDivide::for_area(uint32_t(box_area(r)));
    if (!divide) continue;
    ++offered;
    const StepEnds ends = step_ends(r);
    ASSERT_EQ(divide_all(ends.sums, *divide), ends.quotients) << "r " << r;
  }
#if FLT_EVAL_METHOD == 0
  EXPECT_EQ(offered, kMaxRadius32 + 1) << "the double division should serve every 32-bit radius";
#endif
  EXPECT_FALSE(DoubleDivide::for_area(uint32_t(box_area(kMaxRadius32 + 1))))
      << "sums pass int32 past r " << kMaxRadius32;
}

TEST_F(DivideRow, FloatIsExactForEverySumOfSmallBoxes) {
  for (int r = 0; r <= 40; ++r) {
    const auto divide = FloatDivide::for_area(uint32_t(box_area(r)));
    if (!divide) continue;
    const uint32_t area = uint32_t(box_area(r));
    std::vector<uint32_t> sums(255 * area + 1);
    std::vector<uint8_t> expected(sums.size());
    for (uint32_t s = 0; s < sums.size(); ++s) {
      sums[s] = s;
      expected[s] = uint8_t(s / area);
    }
    ASSERT_EQ(divide_all(sums, *divide), expected) << "r " << r;
  }
}

// The 16-bit division holds for every sum of the boxes whose sums fit 16 bits (radii 0 to 7), and
// is offered for no larger box.
TEST_F(HalfDivideRule, ExactForEverySumOfTheBoxesItIsOfferedFor) {
  for (int r = 0; r <= 7; ++r) {
    const uint32_t area = uint32_t(box_area(r));
    const auto divide = HalfDivide::for_area(area);
    ASSERT_TRUE(divide) << "r " << r;
    for (uint32_t sum = 0; sum <= 255 * area; ++sum)
      ASSERT_EQ((*divide)(uint16_t(sum)), sum / area) << "r " << r << " sum " << sum;
  }
  for (int r : {8, 16, 128})
    EXPECT_FALSE(HalfDivide::for_area(uint32_t(box_area(r)))) << "sums pass 16 bits at r " << r;
}

// Scratch for one output row of `width` whose every box sums to `sum`: column sums repeating with
// the box's period 2r + 1 and adding up to `sum` over it, each column's bytes adding up to its
// sum, both filled greedily.
std::vector<uint8_t> scratch_of_equal_boxes(int width, int r, uint32_t sum) {
  const int side = 2 * r + 1;
  const int row_length = width + 2 * r;
  std::vector<uint32_t> period(std::size_t(side), 0);
  for (uint32_t left = sum, j = 0; left > 0; ++j) {
    period[j] = std::min(left, uint32_t(255 * side));
    left -= period[j];
  }
  std::vector<uint8_t> scratch(std::size_t(row_length) * side, 0);
  for (int m = 0; m < row_length; ++m) {
    uint32_t left = period[std::size_t(m % side)];
    for (int q = 0; q < side && left > 0; ++q) {
      const uint32_t byte = std::min(left, 255u);
      scratch[std::size_t(q) * row_length + m] = uint8_t(byte);
      left -= byte;
    }
  }
  return scratch;
}

// The cell kernel's own 16-bit division (its vector form on this run's path, and the plain one
// past the last whole step) at both ends of every quotient step of every box it serves: rows wide
// enough for two vector steps of any path and a remainder.
TEST_F(HalfDivideRule, TheKernelDividesBothEndsOfEveryStep) {
  constexpr int kWidth = 2 * 64 + 7;
  for (int r = 0; r <= 7; ++r) {
    const auto divide = HalfDivide::for_area(uint32_t(box_area(r)));
    ASSERT_TRUE(divide);
    const StepEnds ends = step_ends(r);
    std::vector<int32_t> columns(std::size_t(kWidth) + 2 * r);
    std::vector<uint8_t> out(kWidth);
    for (std::size_t e = 0; e < ends.sums.size(); ++e) {
      const auto scratch = scratch_of_equal_boxes(kWidth, r, ends.sums[e]);
      cell_kernel<int32_t, HalfDivide>()(scratch.data(), kWidth, 1, r, columns.data(), false,
                                         out.data(), *divide);
      ASSERT_EQ(out, std::vector<uint8_t>(kWidth, ends.quotients[e]))
          << "r " << r << " sum " << ends.sums[e];
    }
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

// Every division the blur uses, over cells narrow and wide (wider than the stretch of row sums the
// kernel divides at once), on random bytes and on full boxes (the largest sums).
TEST_F(BoxBlurCell, EveryDivisionAndSumWidthGivesTheBoxMeans) {
  uint32_t seed = 40;
  for (auto [width, height] : {std::pair{1, 1}, {1, 9}, {8, 1}, {13, 6}, {37, 2}, {601, 3}}) {
    // Up to 7: row sums added up, from 8 slid; up to 128: 16-bit column sums (a full box's reach
    // 65535 at 128); 113, 128: no float division; 129: past both; 130: more scratch rows than
    // the column sums add up at once.
    for (int r : {0, 1, 2, 3, 7, 8, 9, 113, 127, 128, 129, 130}) {
      if (r > 100 && width > 13) continue;  // the reference is slow at these box sizes
      for (bool full : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << width << "x" << height << " r " << r << (full ? " full" : " random"));
        const std::size_t row_length = std::size_t(width) + 2 * r;
        const std::size_t bytes = row_length * (std::size_t(height) + 2 * r);
        const auto scratch =
            full ? std::vector<uint8_t>(bytes, 255) : testing::random_bytes(bytes, ++seed);
        const auto expected = reference_cell(scratch, width, height, r);
        const uint32_t area = uint32_t(box_area(r));
        // Column sums left dirty by an earlier cell must not matter.
        std::vector<int32_t> narrow(row_length, 12345);
        std::vector<int64_t> wide(row_length, -999);
        std::vector<uint8_t> out(std::size_t(width) * height, 7);
        box_blur_cell(scratch.data(), width, height, r, narrow.data(), out.data(),
                      ReciprocalDivide(area));
        EXPECT_EQ(out, expected) << "reciprocal";
        if (const auto divide = HalfDivide::for_area(area)) {
          narrow.assign(row_length, -1);
          out.assign(out.size(), 7);
          box_blur_cell(scratch.data(), width, height, r, narrow.data(), out.data(), *divide);
          EXPECT_EQ(out, expected) << "16-bit";
        }
        if (const auto divide = FloatDivide::for_area(area)) {
          narrow.assign(row_length, -1);
          out.assign(out.size(), 7);
          box_blur_cell(scratch.data(), width, height, r, narrow.data(), out.data(), *divide);
          EXPECT_EQ(out, expected) << "float";
        }
        if (const auto divide = DoubleDivide::for_area(area)) {
          narrow.assign(row_length, -1);
          out.assign(out.size(), 7);
          box_blur_cell(scratch.data(), width, height, r, narrow.data(), out.data(), *divide);
          EXPECT_EQ(out, expected) << "double";
        }
        out.assign(out.size(), 7);
        box_blur_cell(scratch.data(), width, height, r, wide.data(), out.data(),
                      PlainDivide{box_area(r)});
        EXPECT_EQ(out, expected) << "plain";
      }
    }
  }
}

// A tall cell `width` wide blurred in strips of the given heights, r being the radius.
struct StripsCase {
  int width;
  std::vector<int> strips;
  int r;
  int rows() const {
    int total = 0;
    for (int h : strips)
      total += h;
    return total;
  }
  std::size_t row_length() const { return std::size_t(width) + 2 * std::size_t(r); }
  // The tall cell's scratch: its rows and the margin's, each of row_length bytes.
  std::size_t scratch_bytes() const {
    return row_length() * (std::size_t(rows()) + 2 * std::size_t(r));
  }
};

// The tall cell's scratch `tall` blurred strip by strip, as the blur walks a buffer cut in
// strips: each strip's scratch read into the same block, its column sums carried in from the
// strip above (`stale` fills them before the first, which must not matter).
template <class Sum, class Divide>
std::vector<uint8_t> blur_through_strips(const std::vector<uint8_t>& tall, const StripsCase& c,
                                         Sum stale, const Divide& divide) {
  const std::size_t row_length = c.row_length();
  std::vector<Sum> columns(row_length, stale);
  std::vector<uint8_t> scratch, out(std::size_t(c.rows()) * std::size_t(c.width), 7);
  int top = 0;
  for (std::size_t i = 0; i < c.strips.size(); ++i) {
    const int h = c.strips[i];
    scratch.assign(tall.begin() + std::ptrdiff_t(std::size_t(top) * row_length),
                   tall.begin() + std::ptrdiff_t(std::size_t(top + h + 2 * c.r) * row_length));
    cell_kernel<Sum, Divide>()(scratch.data(), c.width, h, c.r, columns.data(), i > 0,
                               out.data() + std::size_t(top) * std::size_t(c.width), divide);
    top += h;
  }
  return out;
}

// A tall cell cut into strips of the given heights, each strip's scratch read into the same
// block (as the blur reads each cell's), its column sums carried in from the strip above: the
// strips together give the tall cell's box means, for strips shorter and taller than the margin
// and for every width of the column sums.
TEST_F(BoxBlurCell, ColumnSumsCarriedDownStripsGiveTheTallCellsMeans) {
  const StripsCase cases[] = {
      {5, {1, 1, 1, 1}, 0},  {9, {3, 4, 2}, 1},  {13, {1, 2, 1, 5, 1}, 3}, {20, {2, 2, 2}, 9},
      {140, {3, 5, 1}, 2},   {131, {2, 9}, 7},   {300, {4, 7}, 8},         {7, {1, 30, 2}, 20},
      {3, {40, 1, 60}, 128}, {2, {5, 300}, 140},
  };
  uint32_t seed = 90;
  for (const StripsCase& c : cases) {
    const auto tall = testing::random_bytes(c.scratch_bytes(), ++seed);
    const auto expected = reference_cell(tall, c.width, c.rows(), c.r);
    const uint32_t area = uint32_t(box_area(c.r));
    const auto through_strips = [&](auto sum_type, const auto& divide) {
      return blur_through_strips(tall, c, decltype(sum_type)(-77), divide);
    };
    SCOPED_TRACE(::testing::Message() << c.width << " wide, r " << c.r);
    EXPECT_EQ(through_strips(int32_t{}, ReciprocalDivide(area)), expected) << "reciprocal";
    if (const auto divide = HalfDivide::for_area(area)) {
      EXPECT_EQ(through_strips(int32_t{}, *divide), expected) << "16-bit";
    }
    if (const auto divide = FloatDivide::for_area(area)) {
      EXPECT_EQ(through_strips(int32_t{}, *divide), expected) << "float";
    }
    if (const auto divide = DoubleDivide::for_area(area)) {
      EXPECT_EQ(through_strips(int32_t{}, *divide), expected) << "double";
    }
    EXPECT_EQ(through_strips(int64_t{}, PlainDivide{box_area(c.r)}), expected) << "plain";
  }
}

// Box means by a summed-area table of the scratch, for cells too large for reference_cell.
std::vector<uint8_t> summed_area_cell(const std::vector<uint8_t>& scratch, int width, int height,
                                      int r) {
  const std::size_t row_length = std::size_t(width) + 2 * r;
  const std::size_t rows = std::size_t(height) + 2 * r;
  // table[q][m]: the sum of the scratch rows before q and the columns before m.
  std::vector<int64_t> table((rows + 1) * (row_length + 1), 0);
  const auto at = [&](std::size_t q, std::size_t m) -> int64_t& {
    return table[q * (row_length + 1) + m];
  };
  for (std::size_t q = 0; q < rows; ++q)
    for (std::size_t m = 0; m < row_length; ++m)
      at(q + 1, m + 1) = scratch[q * row_length + m] + at(q, m + 1) + at(q + 1, m) - at(q, m);
  std::vector<uint8_t> out;
  const std::size_t side = 2 * std::size_t(r) + 1;
  for (std::size_t k = 0; k < std::size_t(height); ++k) {
    for (std::size_t j = 0; j < std::size_t(width); ++j) {
      const int64_t sum = at(k + side, j + side) - at(k, j + side) - at(k + side, j) + at(k, j);
      out.push_back(uint8_t(sum / box_area(r)));
    }
  }
  return out;
}

// The sliding radii of 16-bit column sums take their rows sixteen at a time at some vector levels:
// strips whose heights leave groups of every size after the first row (one full group, a full one
// and a short one, rows too few for a group), widths that end inside a 16-output step and inside
// a 32-column step, column sums carried from strip to strip, the smallest sliding radius, both
// sides of 64 (column sums past 2^15), the last radius of each division and of 16-bit column
// sums (128), and the first past them; rows longer than the kernel keeps at once; random bytes,
// and full boxes for the largest sums.
TEST_F(BoxBlurCell, RowsInGroupsGiveTheTallCellsMeans) {
  // The largest radius whose box sums single precision divides exactly (below 128).
  int last_float = 0;
  for (int r = 8; r < kMaxRadius16; ++r)
    if (FloatDivide::for_area(uint32_t(box_area(r)))) last_float = r;
  const StripsCase cases[] = {
      {17, {17, 42, 8}, 8},
      {1, {9, 24}, 8},
      {47, {33, 16}, 9},
      {16, {26, 1, 17}, 16},
      {100, {40}, 20},
      {31, {17, 23}, 63},
      {15, {18, 30}, 64},
      {5, {17, 9}, last_float},
      {33, {25, 17}, 127},
      {20, {16, 18}, 128},
      {7, {17, 10}, 129},
      // Rows longer than the 512 columns the kernel's ring of transposed column sums holds.
      {601, {17, 9}, 8},
      {300, {18}, 128},
  };
  uint32_t seed = 700;
  for (const StripsCase& c : cases) {
    for (bool full : {false, true}) {
      const std::size_t bytes = c.scratch_bytes();
      const auto tall =
          full ? std::vector<uint8_t>(bytes, 255) : testing::random_bytes(bytes, ++seed);
      const auto expected = summed_area_cell(tall, c.width, c.rows(), c.r);
      const uint32_t area = uint32_t(box_area(c.r));
      const auto through_strips = [&](const auto& divide) {
        return blur_through_strips(tall, c, int32_t(-5), divide);
      };
      SCOPED_TRACE(::testing::Message() << c.width << " wide, r " << c.r << (full ? " full" : ""));
      EXPECT_EQ(through_strips(ReciprocalDivide(area)), expected) << "reciprocal";
      if (const auto divide = FloatDivide::for_area(area)) {
        EXPECT_EQ(through_strips(*divide), expected) << "float";
      }
      if (const auto divide = DoubleDivide::for_area(area)) {
        EXPECT_EQ(through_strips(*divide), expected) << "double";
      }
    }
  }
}

}  // namespace
}  // namespace matte
