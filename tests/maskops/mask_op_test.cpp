// MaskOp: the eleven operators, tiling independence, lock failures and the size mismatch.
#include <algorithm>

#include <matte/matte.h>
#include "seams/test_cpu.h"
#include "tests/reference/models.h"
#include "tests/support/service_fixture.h"

namespace matte::testing {
namespace {

using MaskOpTest = ServiceTest;

// Checks MaskOp against a per-byte reference function and then checks the frame around the walk.
// Hand-written cases come first and test the reference itself, so the later sweeps over byte
// pairs, tilings and vector levels can take their expected bytes from it. The remaining tests
// watch the fake host: which locks are taken, in what order, and what is reported. Those depend on
// shared call counters and a recorder, which are reset or started after the buffers exist so that
// building them is not counted.
struct OpCase {
  unsigned op;
  int d, s, expected;
};

TEST_F(MaskOpTest, EachOperatorGivesItsBoundaryValues) {
  // Worked rows: operator 0 clips 200 + 100 to 255, operator 1 is s - d held at 0, operator 3
  // gives 128 * 128 / 255 = 64 after truncation, and operator 4 gives 200 * (255 - 100) / 255 =
  // 121. Operators 7 and 8 work on bits: 240 & 60 = 48 and 1 | 2 = 3. Operator 9 clears d where s
  // is 0, operator 10 where s is 255. From 11 up, d stays.
  const OpCase cases[] = {
      {0, 200, 100, 255}, {0, 0, 0, 0},      {0, 100, 55, 155},
      {1, 50, 200, 150},  {1, 200, 50, 0},   {1, 77, 77, 0},
      {2, 90, 90, 0},     {2, 250, 10, 240}, {2, 10, 250, 240},
      {3, 77, 255, 77},   {3, 77, 0, 0},     {3, 128, 128, 64},
      {4, 77, 0, 77},     {4, 77, 255, 0},   {4, 200, 100, 121},
      {5, 30, 200, 200},  {5, 200, 30, 200}, {6, 30, 200, 30},
      {7, 240, 60, 48},   {7, 128, 127, 0},  {8, 128, 127, 255},
      {8, 1, 2, 3},       {9, 99, 0, 0},     {9, 99, 1, 99},
      {9, 99, 255, 99},   {10, 99, 255, 0},  {10, 99, 254, 99},
      {10, 99, 0, 99},    {11, 99, 5, 99},   {0xFFFFFFFFu, 99, 5, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "op " << c.op << " d " << c.d << " s " << c.s);
    // Checked before MaskOp runs, so a mistake in a row or in the reference is not mistaken for a
    // failure of the operator.
    ASSERT_EQ(reference::mask_op(c.op, c.d, c.s), c.expected) << "the table itself";
    const BufferHandle source = make_buffer(1, 1, {uint8_t(c.s)});
    const BufferHandle destination = make_buffer(1, 1, {uint8_t(c.d)});
    ASSERT_EQ(MaskOp(source, destination, c.op), 1);
    EXPECT_EQ(read_buffer(destination), Bytes{uint8_t(c.expected)});
    EXPECT_EQ(read_buffer(source), Bytes{uint8_t(c.s)});
  }
  EXPECT_TRUE(nothing_reported());
}

TEST_F(MaskOpTest, EveryByteOfEveryOperatorMatchesTheReferenceUnderAnyTiling) {
  // Every (d, s) pair appears once in a 256 x 256 mask, and again in random masks.
  const auto pairs = reference::every_byte_pair();
  const Bytes &all_d = pairs.d.bytes, &all_s = pairs.s.bytes;
  // 11 and 12 lie past the last operator, so the sweep also covers numbers that must leave the
  // destination as it was.
  for (unsigned op = 0; op <= 12; ++op) {
    SCOPED_TRACE(op);
    const BufferHandle source = make_buffer(256, 256, all_s);
    const BufferHandle destination = make_buffer(256, 256, all_d);
    ASSERT_EQ(MaskOp(source, destination, op), 1);
    const Bytes result = read_buffer(destination);
    for (int i = 0; i < 65536; ++i)
      ASSERT_EQ(result[i], reference::mask_op(op, all_d[i], all_s[i]))
          << "d " << int(all_d[i]) << " s " << int(all_s[i]);
    DestroyBuffer(source);
    DestroyBuffer(destination);
  }
  // Both sides are prime, so a tile side other than 1 or the full length leaves a partial tile at
  // the edge.
  const int width = 37, height = 23;
  const Bytes s = random_bytes(width * height, 1), d = random_bytes(width * height, 2);
  for (const Tiling tiling : several_tilings()) {
    SCOPED_TRACE(tiling.name());
    for (unsigned op = 0; op <= 10; ++op) {
      const BufferHandle source = make_buffer(width, height, s, 8, tiling);
      const BufferHandle destination = make_buffer(width, height, d, 8, tiling);
      ASSERT_EQ(MaskOp(source, destination, op), 1);
      Bytes expected(d.size());
      for (std::size_t i = 0; i < d.size(); ++i)
        expected[i] = uint8_t(reference::mask_op(op, d[i], s[i]));
      EXPECT_EQ(read_buffer(destination), expected) << "op " << op;
      DestroyBuffer(source);
      DestroyBuffer(destination);
    }
  }
}

TEST_F(MaskOpTest, EveryVectorPathGivesTheReferenceBytes) {
  // Every (d, s) pair once, at lengths that leave every tail size after the vector body (and a
  // start past an aligned boundary), on the plain path and on each wider one.
  Bytes all_d(65536 + 97), all_s(65536 + 97);
  // For a fixed low byte of i, the low byte of i * 7 is fixed too, and the XOR with i >> 8 then
  // runs through all 256 values of s. That gives each pair once in the first 65536 entries. For i
  // = 258, d is 2 and s is 1 ^ 14 = 15.
  for (std::size_t i = 0; i < all_d.size(); ++i) {
    all_d[i] = uint8_t(i & 255);
    all_s[i] = uint8_t((i >> 8) ^ (i * 7));
  }
  for (const platform::VectorLevel level : test_cpu::supported_levels()) {
    test_cpu::ScopedLevel capped(level);
    SCOPED_TRACE(int(level));
    // Against a 32-byte step, 1, 15 and 31 are all tail, while 33, 65 and 65633 leave one byte
    // over. Only the last width reaches every pair.
    for (const int width : {1, 15, 31, 33, 65, 256 * 256 + 97}) {
      SCOPED_TRACE(width);
      const Bytes d(all_d.begin(), all_d.begin() + width), s(all_s.begin(), all_s.begin() + width);
      for (unsigned op = 0; op <= 10; ++op) {
        const BufferHandle source = make_buffer(width, 1, s);
        const BufferHandle destination = make_buffer(width, 1, d);
        ASSERT_EQ(MaskOp(source, destination, op), 1);
        const Bytes result = read_buffer(destination);
        for (int i = 0; i < width; ++i)
          ASSERT_EQ(result[i], reference::mask_op(op, d[i], s[i])) << "op " << op << " at " << i;
        // The same buffer as both operands: the walk must not read bytes it already wrote.
        ASSERT_EQ(MaskOp(source, source, op), 1);
        // Compared with the original s, so this also fails if the first call changed its source.
        const Bytes self = read_buffer(source);
        for (int i = 0; i < width; ++i)
          ASSERT_EQ(self[i], reference::mask_op(op, s[i], s[i])) << "op " << op << " at " << i;
        DestroyBuffer(source);
        DestroyBuffer(destination);
      }
    }
  }
}

TEST_F(MaskOpTest, OneBufferAsSourceAndDestination) {
  const BufferHandle mask = make_buffer(3, 1, {0, 100, 200});
  ASSERT_EQ(MaskOp(mask, mask, 0), 1);
  // 100 + 100 = 200 fits and 200 + 200 is clipped to 255. The next call starts from these bytes,
  // and the difference of a byte with itself is 0.
  EXPECT_EQ(read_buffer(mask), (Bytes{0, 200, 255}));
  ASSERT_EQ(MaskOp(mask, mask, 2), 1);
  EXPECT_EQ(read_buffer(mask), (Bytes{0, 0, 0}));
  EXPECT_TRUE(no_lock_held());
}

TEST_F(MaskOpTest, UnknownOperatorLocksReleasesAndReturnsOne) {
  const BufferHandle source = make_buffer(2, 2, {1, 2, 3, 4});
  const BufferHandle destination = make_buffer(2, 2, {5, 6, 7, 8});
  MemStartRecording();
  EXPECT_EQ(MaskOp(source, destination, 11), 1);
  MemStopRecording();
  EXPECT_EQ(read_buffer(destination), (Bytes{5, 6, 7, 8}));
  std::vector<MemFunction> locks;
  // Other recorded host calls are dropped, so the comparison is about the order of locks and
  // unlocks alone.
  for (const MemCall& call : recorded_calls())
    if (call.function == MEM_LOCK_BUFFER || call.function == MEM_UNLOCK_BUFFER)
      locks.push_back(call.function);
  EXPECT_EQ(locks, (std::vector<MemFunction>{MEM_LOCK_BUFFER, MEM_LOCK_BUFFER, MEM_UNLOCK_BUFFER,
                                             MEM_UNLOCK_BUFFER}));
  EXPECT_TRUE(nothing_reported());
}

TEST_F(MaskOpTest, EmptyMasksReturnOne) {
  const BufferHandle source = make_buffer(0, 0);
  const BufferHandle destination = make_buffer(0, 0);
  EXPECT_EQ(MaskOp(source, destination, 0), 1);
  EXPECT_TRUE(nothing_reported());
}

TEST_F(MaskOpTest, LockFailuresReportOnceAndReleaseEverything) {
  for (int failing_lock : {1, 2}) {
    SCOPED_TRACE(failing_lock == 1 ? "source lock" : "destination lock");
    MemClearErrorReports();
    const BufferHandle source = make_buffer(4, 2, Bytes(8, 200));
    const BufferHandle destination = make_buffer(4, 2, Bytes(8, 100));
    // Failure 1 hits the source and 2 the destination. In the second round the source is already
    // locked and has to be released on the way out.
    MemFailNthCall(MEM_LOCK_BUFFER, failing_lock);
    EXPECT_EQ(MaskOp(source, destination, 0), 0);
    EXPECT_TRUE(reported_once(FUNCTION_MASK_OP, DETAIL_LOCK_FAILURE));
    EXPECT_TRUE(no_lock_held());
    // Operator 0 would have turned 100 into 255, so an early write would show.
    EXPECT_EQ(read_buffer(destination), Bytes(8, 100));
  }
}

TEST_F(MaskOpTest, DestinationOfAnotherSizeIsRefusedBeforeLocking) {
  const BufferHandle source = make_buffer(4, 4, Bytes(16, 9));
  // 16 x 1 has as many pixels as 4 x 4 and is still refused: width and height must each match, not
  // just the area.
  for (auto [width, height] : {std::pair{3, 4}, {4, 5}, {16, 1}}) {
    const BufferHandle destination = make_buffer(width, height);
    MemResetCallCounts();
    EXPECT_EQ(MaskOp(source, destination, 0), 0);
    EXPECT_EQ(MemCallCount(MEM_LOCK_BUFFER), 0);
    EXPECT_EQ(read_buffer(destination), Bytes(std::size_t(width) * height, 0));
  }
  EXPECT_EQ(MaskOp(source, 0, 0), 0);  // no destination at all
  EXPECT_TRUE(nothing_reported());
}

}  // namespace
}  // namespace matte::testing
