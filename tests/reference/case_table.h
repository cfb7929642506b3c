// The runner of the tests' case tables: each case under a trace of its own description, stopping
// at the first fatal failure; and the boundary-value table of a two-mask rule, checked against the
// reference model and through the export on one-pixel masks.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/service_fixture.h"

namespace matte::reference {

template <typename Cases, typename Describe, typename Check>
void run_case_table(const Cases& cases, Describe describe, Check check) {
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c));
    check(c);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// One boundary value of a two-mask rule: the destination byte d combined with the source byte s.
struct PixelPairCase {
  int d, s, expected;
};

// Each case is first checked against `model(d, s)` (the table itself), then run by
// `call(source, destination)` on one-pixel masks: the destination must hold the expected byte and
// the source be unchanged.
inline void expect_pixel_pair_cases(const std::vector<PixelPairCase>& cases,
                                    const std::function<int(int d, int s)>& model,
                                    const std::function<int(BufferHandle, BufferHandle)>& call) {
  using testing::Bytes;
  run_case_table(
      cases,
      [](const PixelPairCase& c) {
        return "d " + std::to_string(c.d) + " s " + std::to_string(c.s);
      },
      [&](const PixelPairCase& c) {
        ASSERT_EQ(model(c.d, c.s), c.expected) << "the table itself";
        const BufferHandle source = testing::make_buffer(1, 1, {uint8_t(c.s)});
        const BufferHandle destination = testing::make_buffer(1, 1, {uint8_t(c.d)});
        ASSERT_EQ(call(source, destination), 1);
        EXPECT_EQ(testing::read_buffer(destination), Bytes{uint8_t(c.expected)});
        EXPECT_EQ(testing::read_buffer(source), Bytes{uint8_t(c.s)});
      });
}

}  // namespace matte::reference
