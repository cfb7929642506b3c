// The vector forms of the table look-up (AVX2, NEON, SIMD128) against table[v]: every byte value at
// every place of a step (32 bytes or 16), spans that end part-way through a step, and the bytes
// around a span left alone.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "maskops/table_lookup.h"
#include "seams/test_cpu.h"

namespace matte {
namespace {

using Table = std::array<uint8_t, 256>;

// Compares each vector look-up built for this platform with a plain table[v] loop. Compile-time
// switches decide which forms enter the list, and a run-time check in the fixture skips a form the
// processor cannot run. Both tests then run once per form on seeded random tables and spans, so a
// failure can be repeated from the seed or length in its message.
Table random_table(uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  Table table;
  for (auto& entry : table)
    entry = uint8_t(byte(generator));
  return table;
}

std::vector<uint8_t> random_span(std::size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  // Drawn as int and narrowed afterwards, because the standard distribution does not accept 8-bit
  // integer types.
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> bytes(count);
  for (auto& b : bytes)
    b = uint8_t(byte(generator));
  return bytes;
}

#if MATTE_HAVE_AVX2_PATH || MATTE_HAVE_NEON_PATH || MATTE_HAVE_SIMD128_PATH

// A vector form of the look-up, and whether this processor runs it.
struct LookUpForm {
  const char* name;
  void (*look_up)(const uint8_t* table, uint8_t* bytes, std::size_t count) noexcept;
  bool (*runs)();
};

// Being compiled in is enough for NEON and SIMD128, but AVX2 also depends on the processor. Its
// check reads the last supported level, so it relies on the list ending with the highest.
const LookUpForm kForms[] = {
#if MATTE_HAVE_AVX2_PATH
    {"avx2", &look_up_avx2,
     [] { return test_cpu::supported_levels().back() >= platform::VectorLevel::kAvx2; }},
#endif
#if MATTE_HAVE_NEON_PATH
    {"neon", &look_up_neon, [] { return true; }},
#endif
#if MATTE_HAVE_SIMD128_PATH
    {"simd128", &look_up_simd128, [] { return true; }},
#endif
};

class TableLookup : public ::testing::TestWithParam<LookUpForm> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so an unsupported instruction is
  // never reached.
  void SetUp() override {
    if (!GetParam().runs()) GTEST_SKIP() << "this processor does not run " << GetParam().name;
  }
  void look_up(const uint8_t* table, uint8_t* bytes, std::size_t count) const {
    GetParam().look_up(table, bytes, count);
  }
};

TEST_P(TableLookup, EveryValueAtEveryPlaceOfAStep) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    const Table table = random_table(seed);
    const std::vector<uint8_t> background = random_span(64, seed + 100);
    for (int place = 0; place < 32; ++place) {
      for (int value = 0; value < 256; ++value) {
        std::vector<uint8_t> bytes = background;
        bytes[place] = uint8_t(value);
        // The second 32 bytes get the complement at the same place: value 3 at place 5 puts 252 at
        // place 37. A result carried over from the wrong step then differs.
        bytes[place + 32] = uint8_t(255 - value);
        std::vector<uint8_t> expected(bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i)
          expected[i] = table[bytes[i]];
        look_up(table.data(), bytes.data(), bytes.size());
        ASSERT_EQ(bytes, expected) << "seed " << seed << " place " << place << " value " << value;
      }
    }
  }
}

TEST_P(TableLookup, SpansOfAnyLengthStayInsideThemselves) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 100; ++n)
    lengths.push_back(n);
  // These lie around 4096, and 65567 = 2048 * 32 + 31 ends with the longest tail a 32-byte step
  // can leave.
  for (std::size_t n : {4095u, 4096u, 4097u, 65567u})
    lengths.push_back(n);
  const Table table = random_table(7);
  // The span starts at an odd address and has 40 guard bytes on each side.
  constexpr std::size_t kGuard = 40;
  for (std::size_t length : lengths) {
    SCOPED_TRACE(::testing::Message() << "length " << length);
    // The extra byte shifts the span to offset 41, leaving 41 bytes before it and 40 after.
    const std::vector<uint8_t> original = random_span(length + 2 * kGuard + 1, uint32_t(length));
    std::vector<uint8_t> expected = original;
    for (std::size_t i = kGuard + 1; i < kGuard + 1 + length; ++i)
      expected[i] = table[original[i]];
    std::vector<uint8_t> bytes = original;
    look_up(table.data(), bytes.data() + kGuard + 1, length);
    // The whole buffer is compared, guards included, so a write on either side of the span fails
    // as well.
    ASSERT_EQ(bytes, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(VectorForms, TableLookup, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace matte
