// MaskInvert, MaskThresh, MaskMap and MaskFill: their rules at the boundaries, the frame around
// them (lock order, failures, argument refusals) and the bounds of the walk.
#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <random>
#include <utility>

#include <matte/matte.h>
#include "tests/reference/models.h"
#include "tests/support/service_fixture.h"

namespace matte::testing {
namespace {

using PointOpsTest = ServiceTest;

using reference::every_value;

// Runs the single-mask operations and MaskFill on small masks and compares the bytes read back
// with a rule computed in the test. The early tests cover values: boundaries, look-up tables,
// lengths and tilings. The later ones cover the frame: lock order, refusals before locking, failed
// locks and size queries, and bytes past the mask. These use the fake host's counters, recorder,
// error reports and injected faults, which persist between calls, so loops clear what an earlier
// round may have left before judging the next one.
TEST_F(PointOpsTest, ThresholdSplitsAtItsValueAndSaturatesOutsideTheByteRange) {
  struct Case {
    int threshold;
    int byte;
    int expected;
  };
  // The outer rows show that the threshold is compared as a full int. Cut to a byte, 256 would
  // become 0 and turn byte 255 into 255 instead of 0, and -1 would become 255 and turn byte 0 into
  // 0 instead of 255.
  const Case cases[] = {
      {INT_MIN, 0, 255}, {-1, 0, 255},    {0, 0, 255},   {1, 0, 0},
      {1, 1, 255},       {127, 126, 0},   {128, 127, 0}, {128, 128, 255},
      {255, 254, 0},     {255, 255, 255}, {256, 255, 0}, {INT_MAX, 255, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "threshold " << c.threshold << " byte " << c.byte);
    const BufferHandle mask = make_buffer(1, 1, {uint8_t(c.byte)});
    ASSERT_EQ(MaskThresh(mask, c.threshold), 1);
    EXPECT_EQ(read_buffer(mask), Bytes{uint8_t(c.expected)});
  }
  // Every byte value against thresholds around each boundary.
  for (int threshold : {INT_MIN, -1, 0, 1, 2, 127, 128, 129, 254, 255, 256, INT_MAX}) {
    SCOPED_TRACE(threshold);
    // Pixel v holds the value v, so one call tests all 256 bytes and the index into the result is
    // also the input.
    const BufferHandle mask = make_buffer(16, 16, every_value());
    ASSERT_EQ(MaskThresh(mask, threshold), 1);
    const Bytes result = read_buffer(mask);
    for (int v = 0; v < 256; ++v)
      ASSERT_EQ(result[v], v >= threshold ? 255 : 0) << "byte " << v;
  }
  EXPECT_TRUE(nothing_reported());
}

TEST_F(PointOpsTest, InvertGoesThroughTheServiceOnceAndTwiceRestores) {
  const Bytes original = random_bytes(37 * 23, 3);
  const BufferHandle mask = make_buffer(37, 23, original);
  // Recording covers only the first inversion, so the second call further down does not add to the
  // count.
  MemStartRecording();
  ASSERT_EQ(MaskInvert(mask), 1);
  MemStopRecording();
  Bytes expected(original.size());
  for (std::size_t i = 0; i < original.size(); ++i)
    expected[i] = uint8_t(255 - original[i]);
  EXPECT_EQ(read_buffer(mask), expected);
  int inversions = 0;
  for (const MemCall& call : recorded_calls_of(MEM_INVERT_BYTES)) {
    ++inversions;
    EXPECT_EQ(call.args[0], 37 * 23) << "one call over W x H bytes";
  }
  // The loop above passes when nothing was recorded, so the number of calls needs its own check.
  EXPECT_EQ(inversions, 1);
  ASSERT_EQ(MaskInvert(mask), 1);
  EXPECT_EQ(read_buffer(mask), original);
  EXPECT_TRUE(nothing_reported());
}

TEST_F(PointOpsTest, InvertCallsTheServiceEvenForAnEmptyMask) {
  // Zero width, zero height and both are tried, since an early return on either side alone would
  // skip the service call expected here.
  for (auto [width, height] : {std::pair{0, 0}, {0, 5}, {5, 0}}) {
    const BufferHandle mask = make_buffer(width, height);
    MemResetCallCounts();
    EXPECT_EQ(MaskInvert(mask), 1);
    EXPECT_EQ(MemCallCount(MEM_INVERT_BYTES), 1);
  }
  EXPECT_TRUE(nothing_reported());
  EXPECT_TRUE(no_lock_held());
}

TEST_F(PointOpsTest, MapLooksEveryByteUpInTheTable) {
  std::array<uint8_t, 256> identity{}, reversing{}, scrambled{};
  for (int v = 0; v < 256; ++v) {
    identity[v] = uint8_t(v);
    reversing[v] = uint8_t(255 - v);
    // 73 is odd, so this is a permutation of the 256 values with no simple order: 0 goes to 11,
    // and 4 goes to (292 + 11) & 255 = 47. An entry fetched from the wrong place therefore gives a
    // wrong byte.
    scrambled[v] = uint8_t((v * 73 + 11) & 255);
  }
  for (const auto* table : {&identity, &reversing, &scrambled}) {
    const Bytes original = random_bytes(29 * 17, 4);
    const BufferHandle mask = make_buffer(29, 17, original);
    ASSERT_EQ(MaskMap(mask, table->data()), 1);
    Bytes expected(original.size());
    for (std::size_t i = 0; i < original.size(); ++i)
      expected[i] = (*table)[original[i]];
    EXPECT_EQ(read_buffer(mask), expected);
  }
  const BufferHandle mask = make_buffer(16, 16, every_value());
  ASSERT_EQ(MaskMap(mask, identity.data()), 1);
  EXPECT_EQ(read_buffer(mask), every_value()) << "the identity changes nothing";
  EXPECT_TRUE(nothing_reported());
}

TEST_F(PointOpsTest, MapOverMasksThatEndPartWayThroughAStepOrABlock) {
  // Lengths around the walk's 32-pixel steps and its 4096-pixel blocks (the first block is taken
  // from 5120 pixels on), with a random table.
  std::mt19937 generator(21);
  // Random entries may repeat, unlike the permutations of the previous test.
  std::array<uint8_t, 256> table{};
  for (auto& entry : table)
    entry = uint8_t(generator());
  // 31 is all tail, 33 is one step and a byte, and 32 x 3 is three whole steps. 5119 stays just
  // below the first block, while 5120 takes one and leaves 1024 pixels for the steps. 1000 x 9 and
  // 97 x 131 hold more than two and three blocks, with a remainder that does not end on a step.
  const std::pair<int, int> sizes[] = {{1, 1},    {31, 1},   {33, 1},   {32, 3},  {5119, 1},
                                       {5120, 1}, {5121, 1}, {1000, 9}, {97, 131}};
  for (auto [width, height] : sizes) {
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    const Bytes original = random_bytes(std::size_t(width) * height, uint32_t(width + height));
    const BufferHandle mask = make_buffer(width, height, original);
    ASSERT_EQ(MaskMap(mask, table.data()), 1);
    Bytes expected(original.size());
    for (std::size_t i = 0; i < original.size(); ++i)
      expected[i] = table[original[i]];
    EXPECT_EQ(read_buffer(mask), expected);
  }
  EXPECT_TRUE(nothing_reported());
}

TEST_F(PointOpsTest, MapReadsATableLyingInTheMaskAsItWasBeforeTheCall) {
  // The host may hand the mask's own first row as the table; every byte is then looked up in that
  // row as it was, not as the walk has rewritten it, on every path alike.
  const Bytes original = random_bytes(256 * 40, 5);
  // A width of 256 makes the first row exactly one table long.
  const BufferHandle mask = make_buffer(256, 40, original);
  uint8_t* pixels = nullptr;
  // The lock serves only to learn the address of the pixels. It is released before MaskMap takes
  // its own, so the test relies on the buffer staying where it is after the unlock.
  ASSERT_EQ(LockBuffer(mask, LOCK_READ, &pixels), 1);
  ASSERT_EQ(UnlockBuffer(mask), 1);
  ASSERT_EQ(MaskMap(mask, pixels), 1);
  Bytes expected(original.size());
  // If byte i is 3 and byte 3 was 200, the result is 200, although the walk may have replaced byte
  // 3 long before it reaches i.
  for (std::size_t i = 0; i < original.size(); ++i)
    expected[i] = original[original[i]];
  EXPECT_EQ(read_buffer(mask), expected);
  EXPECT_TRUE(nothing_reported());
}

TEST_F(PointOpsTest, MapWithoutATableIsRefusedBeforeLocking) {
  const BufferHandle mask = make_buffer(4, 4, Bytes(16, 77));
  MemResetCallCounts();
  EXPECT_EQ(MaskMap(mask, nullptr), 0);
  // Read before read_buffer runs, so nothing that helper does can enter the count.
  EXPECT_EQ(MemCallCount(MEM_LOCK_BUFFER), 0);
  EXPECT_EQ(read_buffer(mask), Bytes(16, 77));
  EXPECT_TRUE(nothing_reported());
}

TEST_F(PointOpsTest, FillRaisesToTheScaledLevelAndNeverLowers) {
  struct Case {
    int d, s, level, expected;
  };
  // The rule is t = s * (level & 255) / 255, truncated, and the result is the larger of d and t. A
  // level of 300 acts as 300 - 256 = 44, so a full source byte over 0 gives 44.
  const Case cases[] = {
      {0, 255, 0, 0},        // level 0 changes nothing
      {90, 255, 0, 90},      //
      {0, 255, 255, 255},    // a full source byte gives the whole level
      {0, 128, 255, 128},    // t = 128 * 255 / 255
      {0, 255, 256, 0},      // only the low 8 bits count: 256 acts as 0
      {0, 255, -1, 255},     // -1 is 255 in its low byte
      {0, 255, 511, 255},    //
      {0, 255, 300, 44},     //
      {50, 128, 200, 100},   // 128 * 200 / 255 = 100.39
      {0, 1, 254, 0},        // truncated to 0
      {200, 255, 100, 200},  // never lowered
      {100, 255, 100, 100},  //
      {77, 0, 255, 77},      // an uncovered source byte leaves d alone
      {0, 0, 255, 0},        //
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "d " << c.d << " s " << c.s << " level " << c.level);
    const BufferHandle source = make_buffer(1, 1, {uint8_t(c.s)});
    const BufferHandle destination = make_buffer(1, 1, {uint8_t(c.d)});
    ASSERT_EQ(MaskFill(source, destination, c.level), 1);
    EXPECT_EQ(read_buffer(destination), Bytes{uint8_t(c.expected)});
    EXPECT_EQ(read_buffer(source), Bytes{uint8_t(c.s)});
  }
  EXPECT_TRUE(nothing_reported());
}

TEST_F(PointOpsTest, FillMatchesTheRuleOverRandomMasksUnderAnyTiling) {
  const int width = 41, height = 19;
  const Bytes s = random_bytes(width * height, 5), d = random_bytes(width * height, 6);
  for (const Tiling tiling : several_tilings()) {
    // Level 1 is the extreme of truncation: s * 1 / 255 is 0 for each source byte except 255. All
    // four levels fit in a byte, so the expected value needs no masking.
    for (int level : {1, 128, 200, 255}) {
      SCOPED_TRACE(::testing::Message() << tiling.name() << " level " << level);
      const BufferHandle source = make_buffer(width, height, s, 8, tiling);
      const BufferHandle destination = make_buffer(width, height, d, 8, tiling);
      ASSERT_EQ(MaskFill(source, destination, level), 1);
      // Starting from a copy of d leaves the pixels under an uncovered source byte as they were.
      Bytes expected(d);
      for (std::size_t i = 0; i < d.size(); ++i)
        if (s[i] != 0) expected[i] = uint8_t(std::max<int>(d[i], s[i] * level / 255));
      EXPECT_EQ(read_buffer(destination), expected);
      DestroyBuffer(source);
      DestroyBuffer(destination);
    }
  }
}

TEST_F(PointOpsTest, FillLocksSourceThenDestinationAndReleasesInThatOrder) {
  const BufferHandle source = make_buffer(3, 3, Bytes(9, 255));
  const BufferHandle destination = make_buffer(3, 3);
  MemStartRecording();
  ASSERT_EQ(MaskFill(source, destination, 9), 1);
  MemStopRecording();
  // The source is locked for reading only, and it is released first rather than in reverse order
  // of locking.
  EXPECT_EQ(recorded_locks(), (std::vector<LockCall>{{MEM_LOCK_BUFFER, source, LOCK_READ},
                                                     {MEM_LOCK_BUFFER, destination, LOCK_READWRITE},
                                                     {MEM_UNLOCK_BUFFER, source, 0},
                                                     {MEM_UNLOCK_BUFFER, destination, 0}}));
  EXPECT_EQ(read_buffer(destination), Bytes(9, 9));
}

TEST_F(PointOpsTest, FillIntoADestinationOfAnotherSizeIsRefusedBeforeLocking) {
  const BufferHandle source = make_buffer(4, 4, Bytes(16, 255));
  // 16 x 1 matches the source in area but not in shape, and 0 x 0 shows that an empty destination
  // does not count as nothing to do when the source has pixels.
  for (auto [width, height] : {std::pair{3, 4}, {4, 3}, {5, 4}, {16, 1}, {0, 0}}) {
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    const BufferHandle destination = make_buffer(width, height);
    MemResetCallCounts();
    EXPECT_EQ(MaskFill(source, destination, 255), 0);
    EXPECT_EQ(MemCallCount(MEM_LOCK_BUFFER), 0);
    // Source and level are both 255, so a single written pixel would read 255 instead of 0.
    EXPECT_EQ(read_buffer(destination), Bytes(std::size_t(width) * height, 0));
  }
  EXPECT_EQ(MaskFill(source, 0, 255), 0);  // no destination at all
  EXPECT_TRUE(nothing_reported());
}

TEST_F(PointOpsTest, SingleMaskOperationsWalkOnlyWidthTimesHeightBytes) {
  // A 24-bit buffer handed in as a mask: the first W x H of its 3 x W x H bytes are changed and
  // the rest are left as they were.
  const int width = 5, height = 3, pixels = width * height;
  // 45 bytes, of which the first 15 count as the mask and the other 30 must survive.
  const Bytes original = random_bytes(3 * pixels, 7);
  std::array<uint8_t, 256> reversing{};
  for (int v = 0; v < 256; ++v)
    reversing[v] = uint8_t(255 - v);
  const std::pair<const char*, std::function<int(BufferHandle)>> operations[] = {
      {"MaskInvert", [](BufferHandle b) { return MaskInvert(b); }},
      {"MaskThresh", [](BufferHandle b) { return MaskThresh(b, 0); }},
      {"MaskMap", [&](BufferHandle b) { return MaskMap(b, reversing.data()); }},
      {"MaskEqualize", [](BufferHandle b) { return MaskEqualize(b); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    const BufferHandle image = make_buffer(width, height, original, 24);
    ASSERT_EQ(operation(image), 1);
    const Bytes result = read_buffer(image);
    // Only the tail is compared here; what happens to the first 15 bytes is left to the tests of
    // each operation.
    EXPECT_TRUE(std::equal(result.begin() + pixels, result.end(), original.begin() + pixels));
  }
}

TEST_F(PointOpsTest, LockFailuresReportTheirNumbersOnceAndReleaseEverything) {
  // Function numbers as the host reads them: MaskInvert and MaskEqualize share 6, MaskThresh has 7
  // (which MaskAndEx shares), and MaskMap passes detail 0 for a failed lock.
  std::array<uint8_t, 256> table{};
  // One row drives one export. The callable takes two masks so that both kinds share a loop, and
  // single-mask exports ignore the second. failing_lock counts from 1, and together with two_masks
  // it selects the expected call log below.
  struct Case {
    const char* name;
    std::function<int(BufferHandle, BufferHandle)> call;
    bool two_masks;
    int failing_lock;
    int function;
    int detail;
  };
  const Case cases[] = {
      {"MaskInvert", [](BufferHandle m, BufferHandle) { return MaskInvert(m); }, false, 1, 6, 1},
      {"MaskEqualize", [](BufferHandle m, BufferHandle) { return MaskEqualize(m); }, false, 1, 6,
       1},
      {"MaskThresh", [](BufferHandle m, BufferHandle) { return MaskThresh(m, 100); }, false, 1, 7,
       1},
      {"MaskMap", [&](BufferHandle m, BufferHandle) { return MaskMap(m, table.data()); }, false, 1,
       11, 0},
      {"MaskFill source", [](BufferHandle m, BufferHandle d) { return MaskFill(m, d, 255); }, true,
       1, 10, 1},
      {"MaskFill destination", [](BufferHandle m, BufferHandle d) { return MaskFill(m, d, 255); },
       true, 2, 10, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemClearErrorReports();
    const Bytes original = random_bytes(6 * 4, 8);
    const BufferHandle mask = make_buffer(6, 4, original);
    const BufferHandle other = make_buffer(6, 4, Bytes(24, 1));
    // Set after both masks are built, so that the failure falls on a lock of the operation under
    // test.
    MemFailNthCall(MEM_LOCK_BUFFER, c.failing_lock);
    MemStartRecording();
    EXPECT_EQ(c.call(mask, other), 0);
    MemStopRecording();
    // Faults are removed before the masks are read back, so the checks below are not disturbed by
    // them.
    MemClearFaults();
    EXPECT_TRUE(reported_once(c.function, c.detail));
    // Whatever was locked is released before the report.
    std::vector<LockCall> expected;
    // A refused lock is still recorded but has no matching unlock. Single-mask operations ask for
    // read-write access at once, while MaskFill asks for its source with read access only.
    if (!c.two_masks) {
      expected = {{MEM_LOCK_BUFFER, mask, LOCK_READWRITE}, {MEM_REPORT_ERROR, 0, 0}};
    } else if (c.failing_lock == 1) {
      expected = {{MEM_LOCK_BUFFER, mask, LOCK_READ}, {MEM_REPORT_ERROR, 0, 0}};
    } else {
      // The source was held when the second lock failed, so its unlock must come before the
      // report.
      expected = {{MEM_LOCK_BUFFER, mask, LOCK_READ},
                  {MEM_LOCK_BUFFER, other, LOCK_READWRITE},
                  {MEM_UNLOCK_BUFFER, mask, 0},
                  {MEM_REPORT_ERROR, 0, 0}};
    }
    EXPECT_EQ(recorded_locks(), expected);
    EXPECT_TRUE(no_lock_held());
    EXPECT_EQ(read_buffer(mask), original);
    EXPECT_EQ(read_buffer(other), Bytes(24, 1));
  }
  EXPECT_EQ(test_heap::allocation_count(test_heap::Kind::kPlain), 0) << "no scratch is needed";
  EXPECT_EQ(test_heap::live_blocks(), 0);
}

TEST_F(PointOpsTest, AMaskThatCannotBeSizedIsRefusedBeforeLocking) {
  // The size query fails though the mask exists and could be locked: nothing is known to change,
  // so the call refuses it as MaskFill refuses sizes that differ: 0, no report, no lock taken.
  std::array<uint8_t, 256> table{};
  // A constant table changes random bytes, which the last check of the loop depends on.
  table.fill(9);
  const std::pair<const char*, std::function<int(BufferHandle)>> exports[] = {
      {"MaskInvert", [](BufferHandle m) { return MaskInvert(m); }},
      {"MaskThresh", [](BufferHandle m) { return MaskThresh(m, 100); }},
      {"MaskMap", [&](BufferHandle m) { return MaskMap(m, table.data()); }},
      {"MaskEqualize", [](BufferHandle m) { return MaskEqualize(m); }},
  };
  const Bytes original = random_bytes(40 * 30, 12);
  for (const auto& [name, call] : exports) {
    SCOPED_TRACE(name);
    const BufferHandle mask = make_buffer(40, 30, original);
    MemResetCallCounts();
    MemFailNthCall(MEM_GET_BUFFER_SIZE, 1);
    EXPECT_EQ(call(mask), 0);
    MemClearFaults();
    EXPECT_EQ(MemCallCount(MEM_GET_BUFFER_SIZE), 1);
    EXPECT_EQ(MemCallCount(MEM_LOCK_BUFFER), 0);
    // MaskInvert calls this service even for an empty mask, so a count of 0 shows that an unknown
    // size is not treated as an empty one.
    EXPECT_EQ(MemCallCount(MEM_INVERT_BYTES), 0);
    EXPECT_TRUE(nothing_reported());
    EXPECT_TRUE(no_lock_held());
    EXPECT_EQ(read_buffer(mask), original);
    // The same mask, sized, is changed as usual.
    EXPECT_EQ(call(mask), 1);
    // The mask is large enough for MaskEqualize too: about 1190 of its 1200 random pixels are
    // partly covered, which gives a step of 4, whereas fewer than 254 would give the identity.
    EXPECT_NE(read_buffer(mask), original);
  }
}

TEST_F(PointOpsTest, EmptyMasksReturnOne) {
  std::array<uint8_t, 256> table{};
  const BufferHandle empty = make_buffer(0, 0);
  const BufferHandle other = make_buffer(0, 0);
  EXPECT_EQ(MaskThresh(empty, 5), 1);
  EXPECT_EQ(MaskMap(empty, table.data()), 1);
  // Two 0 x 0 masks agree in size, so this succeeds where an empty destination under a 4 x 4
  // source is refused.
  EXPECT_EQ(MaskFill(empty, other, 255), 1);
  EXPECT_EQ(MaskEqualize(empty), 1);
  EXPECT_TRUE(nothing_reported());
  EXPECT_TRUE(no_lock_held());
}

}  // namespace
}  // namespace matte::testing
