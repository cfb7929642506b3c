// MaskEqualize: hand-worked tables, and a plain model of the carried-remainder rule over masks
// whose step is 0, 1 or large, with heavily populated values.
#include <algorithm>
#include <random>

#include <matte/matte.h>
#include "tests/reference/models.h"
#include "tests/support/service_fixture.h"

namespace matte::testing {
namespace {

using EqualizeTest = ServiceTest;

// The shared model: the level table, and the mask mapped through it.
Bytes reference_equalized(const Bytes& mask) {
  return reference::equalize({int(mask.size()), 1, mask}).bytes;
}

Bytes equalized(int width, int height, const Bytes& mask, Tiling tiling = {0, 0}) {
  const BufferHandle handle = make_buffer(width, height, mask, 8, tiling);
  EXPECT_EQ(MaskEqualize(handle), 1);
  Bytes result = read_buffer(handle);
  DestroyBuffer(handle);
  return result;
}

// `count` pixels of each listed value, in order.
Bytes mask_of(std::initializer_list<std::pair<int, int>> runs) {
  Bytes bytes;
  for (auto [value, count] : runs)
    bytes.insert(bytes.end(), std::size_t(count), uint8_t(value));
  return bytes;
}

TEST_F(EqualizeTest, HandWorkedTables) {
  struct Case {
    const char* name;
    Bytes mask;
    std::vector<std::pair<int, int>> expected;  // value -> level
  };
  Bytes each_once;  // 1..254 once: step 1, each value drops one level
  for (int v = 1; v <= 254; ++v)
    each_once.push_back(uint8_t(v));
  const Case cases[] = {
      {"each partly covered value once", each_once, {{1, 0}, {2, 1}, {128, 127}, {254, 253}}},
      // Step 1; value 10 holds 300 pixels, so from 10 on the level rises by one per value while
      // the surplus is worked off, and the later values sit 10 levels down.
      {"one heavily populated value",
       mask_of({{0, 40}, {10, 300}, {20, 1}, {100, 1}, {254, 1}, {255, 9}}),
       {{0, 0}, {10, 0}, {20, 10}, {100, 90}, {254, 244}, {255, 255}}},
      // Step 2 (508 partly covered pixels): value 5 holds 2 (one rise), value 6 holds 506.
      {"step two", mask_of({{5, 2}, {6, 506}, {7, 0}}), {{5, 0}, {6, 1}}},
      // Only 0 and 255, or fewer than 254 partly covered pixels: step 0, the identity.
      {"only uncovered and covered", mask_of({{0, 500}, {255, 500}}), {{0, 0}, {255, 255}}},
      {"253 partly covered", mask_of({{0, 1000}, {3, 100}, {200, 153}}), {{3, 3}, {200, 200}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto model = reference::equalize_table(c.mask);
    for (auto [value, level] : c.expected)
      ASSERT_EQ(model[value], level) << "the model itself, value " << value;
    EXPECT_EQ(equalized(int(c.mask.size()), 1, c.mask), reference_equalized(c.mask));
  }
  EXPECT_TRUE(nothing_reported());
}

TEST_F(EqualizeTest, StepZeroLeavesTheMaskUnchanged) {
  for (auto [width, height] : {std::pair{1, 1}, {253, 1}, {11, 23}}) {
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    const Bytes mask = random_bytes(std::size_t(width) * height, uint32_t(width));
    EXPECT_EQ(equalized(width, height, mask), mask);
  }
  const Bytes binary = mask_of({{0, 3000}, {255, 3000}});
  EXPECT_EQ(equalized(60, 100, binary), binary);
}

TEST_F(EqualizeTest, StepOneAtTheBoundary) {
  // 254 partly covered pixels give step 1; one fewer gives step 0.
  Bytes mask = mask_of({{0, 6}, {1, 54}, {90, 100}, {254, 100}});
  const Bytes result = equalized(26, 10, mask);
  EXPECT_EQ(result, reference_equalized(mask));
  EXPECT_EQ(result[6], 0) << "with step 1 the value 1 maps to 0";
  mask[6] = 0;
  EXPECT_EQ(equalized(26, 10, mask), mask);
}

TEST_F(EqualizeTest, MatchesTheModelOnLargeStepsAndSkewedMasksUnderAnyTiling) {
  const int width = 97, height = 61;  // 5917 pixels: steps up to 23
  std::mt19937 generator(11);
  std::vector<Bytes> masks;
  masks.push_back(random_bytes(std::size_t(width) * height, 12));
  // A few values hold most pixels, so the remainder is carried over long runs.
  for (int round = 0; round < 6; ++round) {
    std::uniform_int_distribution<int> value(1, 254), which(0, 9);
    const int heavy[3] = {value(generator), value(generator), value(generator)};
    Bytes mask(std::size_t(width) * height);
    for (auto& byte : mask) {
      const int k = which(generator);
      byte = k < 6 ? uint8_t(heavy[k % 3]) : k == 6 ? 0 : k == 7 ? 255 : uint8_t(value(generator));
    }
    masks.push_back(mask);
  }
  for (const Tiling tiling : several_tilings()) {
    SCOPED_TRACE(tiling.name());
    for (const Bytes& mask : masks) {
      const Bytes result = equalized(width, height, mask, tiling);
      ASSERT_EQ(result, reference_equalized(mask));
      for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] != 0 && mask[i] != 255) {
          ASSERT_LE(result[i], 253);
        }
      }
    }
  }
  // A 300 x 300 mask, three quarters partly covered: a step of about 265.
  const Bytes large = random_bytes(300 * 300, 13);
  EXPECT_EQ(equalized(300, 300, large), reference_equalized(large));
  EXPECT_EQ(test_heap::allocation_count(test_heap::Kind::kPlain), 0);
  EXPECT_EQ(test_heap::live_blocks(), 0);
  EXPECT_TRUE(nothing_reported());
}

}  // namespace
}  // namespace matte::testing
