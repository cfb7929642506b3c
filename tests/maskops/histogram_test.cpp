// The value counts of the equalisation against a plain count, with part counters narrow enough
// that every few hundred pixels must be added into the totals before they overflow.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/histogram.h"

namespace matte {
namespace {

std::vector<int64_t> plain_count(const std::vector<uint8_t>& bytes, std::size_t begin) {
  std::vector<int64_t> count(256, 0);
  for (std::size_t i = begin; i < bytes.size(); ++i)
    count[bytes[i]]++;
  return count;
}

template <typename Counter>
std::vector<int64_t> counted(const std::vector<uint8_t>& bytes, std::size_t begin) {
  const Histogram histogram = count_values<Counter>(bytes.data() + begin, bytes.size() - begin);
  return std::vector<int64_t>(histogram.begin(), histogram.end());
}

std::vector<uint8_t> random_bytes(std::size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(count);
  for (auto& b : bytes)
    b = uint8_t(generator());
  return bytes;
}

TEST(CountValues, OneValueFarMoreOftenThanANarrowCounterHolds) {
  // 100 000 pixels of one value: each of the eight 8-bit part counters of that value would be
  // raised 12 500 times without the stretches.
  for (int value : {0, 1, 128, 255}) {
    const std::vector<uint8_t> bytes(100000, uint8_t(value));
    const std::vector<int64_t> expected = plain_count(bytes, 0);
    EXPECT_EQ(counted<uint8_t>(bytes, 0), expected) << value;
    EXPECT_EQ(counted<uint16_t>(bytes, 0), expected) << value;
    EXPECT_EQ(counted<uint32_t>(bytes, 0), expected) << value;
  }
}

TEST(CountValues, LengthsAroundTheStretchesAndTheEightByteSteps) {
  // An 8-bit counter makes stretches of 248 pixels; lengths on either side of one and two of
  // them, and short ones that are all tail, starting at an odd address.
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 20; ++n)
    lengths.push_back(n);
  for (std::size_t n : {247u, 248u, 249u, 255u, 256u, 495u, 496u, 497u, 4099u, 65537u})
    lengths.push_back(n);
  for (std::size_t length : lengths) {
    SCOPED_TRACE(::testing::Message() << "length " << length);
    // Skewed bytes, so that a few values fill their counters fast.
    std::vector<uint8_t> bytes = random_bytes(length + 1, uint32_t(length));
    for (std::size_t i = 0; i < bytes.size(); i += 3)
      bytes[i] = i % 2 ? 255 : 7;
    const std::vector<int64_t> expected = plain_count(bytes, 1);
    EXPECT_EQ(counted<uint8_t>(bytes, 1), expected);
    EXPECT_EQ(counted<uint32_t>(bytes, 1), expected);
  }
}

}  // namespace
}  // namespace matte
