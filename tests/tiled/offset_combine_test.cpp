// MaskAddEx, MaskSubEx, MaskDiffEx: the rules, placement at any offset under any tiling, hostile
// cell sizes, the call frame and every failure.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include <matte/matte.h>
#include "tests/reference/case_table.h"
#include "tests/reference/tiled_exports.h"
#include "tests/support/service_fixture.h"
#include "tests/tiled/tiled_test_support.h"

namespace matte::testing {
namespace {

using OffsetCombineTest = ServiceTest;

using Op = reference::Tiled;
using Export = reference::TiledExport;
using reference::call;

// The tests below loop over this table and take from each entry the rule (which), the mode, and
// the function number expected in a failure report.
const std::vector<Export> kExports = reference::tiled_exports_of({Op::kAdd, Op::kSub, Op::kDiff});

// The rule of the shared model: c the source byte, d the destination byte.
int model(const Export& e, int d, int c) {
  // Any nonzero mode selects the saturating rule. For an add with d = 200 and c = 128 that gives
  // 255, and with mode 0 it gives 200.
  return reference::tiled_rule(e.which, e.mode != 0, d, c);
}

// The destination after placing the source's pixel (sx, sy) on (sx + dx, sy + dy), pixel by pixel.
Bytes place(const Export& e, const Bytes& source, int source_width, int source_height,
            const Bytes& destination, int width, int height, int64_t dx, int64_t dy) {
  // The expected image is computed from byte vectors alone, without cells, locks or scratch, so a
  // mistake in the export's tiling cannot also appear in the expectation.
  return reference::tiled_combine(e.which, e.mode != 0, {source_width, source_height, source},
                                  {width, height, destination}, dx, dy)
      .bytes;
}

// A case applies to an export only if both the operator and the mode match. The difference cases
// all carry saturating = false, so they reach an entry whose mode is 0.
struct RuleCase {
  Op op;
  bool saturating;
  int d, c, expected;
};

TEST_F(OffsetCombineTest, EachRuleGivesItsBoundaryValues) {
  // A saturating add caps 200 + 128 = 328 at 255, while the plain add keeps the larger byte, 200.
  // A saturating subtract is source minus destination floored at 0, so d = 50, c = 200 gives 150
  // and d = 200, c = 50 gives 0. The plain subtract keeps the smaller byte, except that a source
  // of 0 leaves the destination alone: d = 180, c = 0 stays 180, where the saturating form gives
  // 0.
  const RuleCase cases[] = {
      {Op::kAdd, true, 200, 128, 255},  {Op::kAdd, true, 100, 55, 155},
      {Op::kAdd, true, 200, 0, 200},    {Op::kAdd, true, 0, 0, 0},
      {Op::kAdd, false, 200, 128, 200}, {Op::kAdd, false, 30, 200, 200},
      {Op::kAdd, false, 77, 0, 77},     {Op::kSub, true, 50, 200, 150},
      {Op::kSub, true, 200, 50, 0},     {Op::kSub, true, 180, 0, 0},
      {Op::kSub, true, 0, 255, 255},    {Op::kSub, false, 180, 100, 100},
      {Op::kSub, false, 180, 0, 180},   {Op::kSub, false, 50, 200, 50},
      {Op::kDiff, false, 250, 10, 240}, {Op::kDiff, false, 10, 250, 240},
      {Op::kDiff, false, 99, 0, 99},    {Op::kDiff, false, 77, 77, 0},
  };
  for (const auto& e : kExports) {
    SCOPED_TRACE(e.name);
    std::vector<reference::PixelPairCase> of_export;
    for (const auto& c : cases)
      if (c.op == e.which && c.saturating == (e.mode != 0))
        of_export.push_back({c.d, c.c, c.expected});
    // The model is passed along with the export, so the rule that later tests use for their
    // expectations is held to the same hand-written values.
    reference::expect_pixel_pair_cases(
        of_export, [&e](int d, int s) { return model(e, d, s); },
        [&e](BufferHandle source, BufferHandle destination) {
          return call(e, source, destination, 0, 0);
        });
  }
  EXPECT_TRUE(nothing_reported());
}

TEST_F(OffsetCombineTest, EveryPairOfBytesFollowsTheRule) {
  const auto pairs = reference::every_byte_pair();
  const Bytes &all_d = pairs.d.bytes, &all_c = pairs.s.bytes;
  for (const auto& e : kExports) {
    SCOPED_TRACE(e.name);
    // The 65536 pairs fill a 256 x 256 image, which these cells split into 4 across and 8 down, so
    // the rule is also checked across 32 separate source cells.
    const BufferHandle source = make_buffer(256, 256, all_c, 8, {64, 32});
    const BufferHandle destination = make_buffer(256, 256, all_d);
    ASSERT_EQ(call(e, source, destination, 0, 0), 1);
    EXPECT_EQ(read_buffer(destination), place(e, all_c, 256, 256, all_d, 256, 256, 0, 0));
    DestroyBuffer(source);
    DestroyBuffer(destination);
  }
}

// Offsets that put the source wholly outside on each side, partly outside on each side, inside,
// and straddling cells, for a 13 x 11 source on a 17 x 9 destination.
const std::pair<int, int> kOffsets[] = {
    {17, 0}, {-13, 0},   {0, 9},  {0, -11}, {40, -40}, {-3, 0}, {0, -4}, {10, 0},
    {0, 5},  {-12, -10}, {16, 8}, {2, 1},   {0, 0},    {1, -1}, {3, -2},
};

TEST_F(OffsetCombineTest, AnyTilingGivesThePixelByPixelPlacement) {
  const int sw = 13, sh = 11, w = 17, h = 9;
  const Bytes s = random_bytes(sw * sh, 11), d = random_bytes(w * h, 12);
  for (const Tiling tiling : several_tilings()) {
    SCOPED_TRACE(tiling.name());
    for (const auto& e : kExports) {
      // At (16, 8) only source pixel (0, 0) lands, on the last destination pixel; at (-12, -10)
      // only source pixel (12, 10) lands, on the first.
      for (auto [dx, dy] : kOffsets) {
        SCOPED_TRACE(::testing::Message() << e.name << " offset " << dx << "," << dy);
        const BufferHandle source = make_buffer(sw, sh, s, 8, tiling);
        // The destination's cells take the source's cell height as their width and are 2 high, so
        // the two grids differ for every tiling in the list: a 9 x 1 source grid meets a 1 x 2
        // destination grid.
        const BufferHandle destination = make_buffer(w, h, d, 8, {tiling.cell_height, 2});
        // An offset that puts the source wholly outside still counts as success and returns 1,
        // with the destination unchanged.
        ASSERT_EQ(call(e, source, destination, dx, dy), 1);
        ASSERT_EQ(read_buffer(destination), place(e, s, sw, sh, d, w, h, dx, dy));
        EXPECT_EQ(read_buffer(source), s);
        DestroyBuffer(source);
        DestroyBuffer(destination);
      }
    }
  }
  EXPECT_TRUE(nothing_reported());
  EXPECT_EQ(test_heap::live_blocks(), 0);
}

TEST_F(OffsetCombineTest, OnlyCellsLandingOnTheDestinationAreCopied) {
  // 8 x 6 source in 4 x 3 cells on a 6 x 5 destination at (3, -2): cell 0 lands on (3, -2), cell 2
  // on (3, 1), both straddling the right edge and cell 0 the top; cells 1 and 3 land at x = 7,
  // past the right edge, and are locked but not copied.
  const BufferHandle source = make_buffer(8, 6, Bytes(48, 9), 8, {4, 3});
  const BufferHandle destination = make_buffer(6, 5);
  MemStartRecording();
  ASSERT_EQ(MaskAddEx(source, destination, 3, -2, 1), 1);
  MemStopRecording();
  const auto reads = recorded_calls_of(MEM_READ_RECT);
  const auto writes = recorded_calls_of(MEM_WRITE_RECT);
  ASSERT_EQ(reads.size(), 2u);
  ASSERT_EQ(writes.size(), 2u);
  // Each row is x, y, width, height in destination coordinates. The rectangles keep the full 4 x 3
  // cell size even where they overhang the destination, and the read and the write of a cell must
  // name the same rectangle.
  const int expected[2][4] = {{3, -2, 4, 3}, {3, 1, 4, 3}};
  for (int i = 0; i < 2; ++i) {
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(reads[i].args[k], expected[i][k]) << "read " << i;
      EXPECT_EQ(writes[i].args[k], expected[i][k]) << "write " << i;
    }
    EXPECT_EQ(reads[i].buffer, destination);
  }
  // Every source cell is locked and unlocked once, including the two that land outside, so a
  // skipped cell must not leave its lock behind.
  EXPECT_EQ(recorded_calls_of(MEM_LOCK_CELL).size(), 4u);
  EXPECT_EQ(recorded_calls_of(MEM_UNLOCK_CELL).size(), 4u);
  // Cell 0 covers rows -2 to 0 and cell 2 rows 1 to 3, so rows 0 to 3 of columns 3 to 5 receive 0
  // + 9 = 9, and row 4 stays 0.
  Bytes expected_pixels(30, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 3; x < 6; ++x)
      expected_pixels[y * 6 + x] = 9;
  EXPECT_EQ(read_buffer(destination), expected_pixels);
}

TEST_F(OffsetCombineTest, ExtremeOffsetsChangeNothingAndCopyNothing) {
  const Bytes s = random_bytes(8 * 8, 5), d = random_bytes(6 * 6, 6);
  // These values sit where int arithmetic overflows. With dx = INT_MAX - 5 the cell at x = 4
  // starts at INT_MAX - 1, and its right edge no longer fits in an int; with dy = INT_MAX - 2 the
  // start of the cell at y = 4 does not fit either.
  const int extremes[] = {INT_MIN, INT_MIN + 3, -9, INT_MAX - 5, INT_MAX};
  for (const auto& e : kExports) {
    for (int dx : extremes) {
      for (int dy : {INT_MIN, 0, INT_MAX - 2, INT_MAX}) {
        if (dx == -9 && dy == 0) continue;  // that one lands partly; the others never do
        SCOPED_TRACE(::testing::Message() << e.name << " offset " << dx << "," << dy);
        const BufferHandle source = make_buffer(8, 8, s, 8, {4, 4});
        const BufferHandle destination = make_buffer(6, 6, d);
        MemResetCallCounts();
        ASSERT_EQ(call(e, source, destination, dx, dy), 1);
        // Reading back before the counts are checked is harmless, because read_buffer goes through
        // a whole-buffer lock and adds nothing to the three functions counted below.
        EXPECT_EQ(read_buffer(destination), d);
        EXPECT_EQ(MemCallCount(MEM_READ_RECT), 0);
        EXPECT_EQ(MemCallCount(MEM_WRITE_RECT), 0);
        // The 8 x 8 source has four 4 x 4 cells, and all are still locked; only the copying is
        // skipped.
        EXPECT_EQ(MemCallCount(MEM_LOCK_CELL), 4);
        DestroyBuffer(source);
        DestroyBuffer(destination);
      }
    }
  }
  EXPECT_TRUE(nothing_reported());
}

TEST_F(OffsetCombineTest, CellsLargerThanTheReportedNominalSizeAreSkipped) {
  // Real cells 4 x 4 over a 5 x 5 source: (0,0,4,4), (4,0,1,4), (0,4,4,1), (4,4,1,1). Reported
  // nominal 1 x 4 leaves a scratch of 4 bytes; only the cells that fit it, column 4, are walked.
  const Bytes s = random_bytes(25, 7), d = random_bytes(25, 8);
  for (const auto& e : kExports) {
    SCOPED_TRACE(e.name);
    const BufferHandle source = make_buffer(5, 5, s, 8, {4, 4});
    const BufferHandle destination = make_buffer(5, 5, d);
    // Only the reported size changes, not the real cells. Scratch is sized from the report, so
    // combining a real 4 x 4 cell would put 16 bytes into 4.
    ASSERT_EQ(MemSetReportedCellSize(source, 1, 4), 1);
    ASSERT_EQ(call(e, source, destination, 0, 0), 1);
    Bytes expected = d;
    // The fit is judged by each side and not by the byte count: cell (0,4,4,1) also holds 4 bytes,
    // but its width of 4 exceeds the nominal 1, so columns 0 to 3 of the last row keep their old
    // values.
    for (int y = 0; y < 5; ++y)
      expected[y * 5 + 4] = uint8_t(model(e, d[y * 5 + 4], s[y * 5 + 4]));
    EXPECT_EQ(read_buffer(destination), expected);
    EXPECT_TRUE(no_lock_held());
    DestroyBuffer(source);
    DestroyBuffer(destination);
  }
  EXPECT_TRUE(nothing_reported());
  EXPECT_EQ(test_heap::live_blocks(), 0);
}

TEST_F(OffsetCombineTest, NominalCellOfNoPixelsIsAMemoryFailure) {
  const Bytes d = random_bytes(16, 3);
  for (const auto& e : kExports) {
    // The sides must be checked singly, since -1 x -1 multiplies to a plausible 1, and INT_MIN x 2
    // does not fit in an int.
    for (auto [cw, ch] : {std::pair{0, 4}, {4, 0}, {-1, -1}, {INT_MIN, 2}}) {
      SCOPED_TRACE(::testing::Message() << e.name << " nominal " << cw << "x" << ch);
      // Reports would otherwise add up over the rounds, and reported_once accepts exactly one.
      MemClearErrorReports();
      const BufferHandle source = make_buffer(4, 4, Bytes(16, 200), 8, {2, 2});
      const BufferHandle destination = make_buffer(4, 4, d);
      ASSERT_EQ(MemSetReportedCellSize(source, cw, ch), 1);
      EXPECT_EQ(call(e, source, destination, 0, 0), 0);
      EXPECT_TRUE(reported_once(e.function, DETAIL_MEMORY_FAILURE));
      EXPECT_TRUE(no_lock_held());
      EXPECT_EQ(read_buffer(destination), d);
      EXPECT_EQ(test_heap::live_blocks(), 0);
      DestroyBuffer(source);
      DestroyBuffer(destination);
    }
  }
}

TEST_F(OffsetCombineTest, SourceWithNoCellsLocksReleasesAndReturnsOne) {
  for (const auto& e : kExports) {
    SCOPED_TRACE(e.name);
    const BufferHandle source = make_buffer(0, 0);
    const BufferHandle destination = make_buffer(3, 2, Bytes(6, 40));
    // The count is taken after both buffers are built, so the difference checked below belongs to
    // the call alone.
    const long allocations = test_heap::allocation_count(test_heap::Kind::kPlain);
    MemStartRecording();
    ASSERT_EQ(call(e, source, destination, 0, 0), 1);
    MemStopRecording();
    // The source's info is read before any lock, the destination's size only under both locks. The
    // unlocks run in the order of the locks, source first, not in reverse.
    EXPECT_EQ(recorded_frame(), (std::vector<FrameCall>{{MEM_GET_BUFFER_INFO, source},
                                                        {MEM_LOCK_BUFFER, source},
                                                        {MEM_LOCK_BUFFER, destination},
                                                        {MEM_GET_BUFFER_SIZE, destination},
                                                        {MEM_UNLOCK_BUFFER, source},
                                                        {MEM_UNLOCK_BUFFER, destination}}));
    EXPECT_EQ(recorded_calls_of(MEM_LOCK_CELL).size(), 0u);
    // Scratch is allocated once even when there is no cell to walk, and the live block count that
    // follows shows it was freed again.
    EXPECT_EQ(test_heap::allocation_count(test_heap::Kind::kPlain), allocations + 1);
    EXPECT_EQ(test_heap::live_blocks(), 0);
    EXPECT_EQ(read_buffer(destination), Bytes(6, 40));
    DestroyBuffer(source);
    DestroyBuffer(destination);
  }
  EXPECT_TRUE(nothing_reported());
}

TEST_F(OffsetCombineTest, LocksAreTakenAndReleasedInOrderAroundTheCells) {
  // Two cells of 2 x 2 make the per-cell sequence appear twice, which shows that the first cell is
  // released before the second is locked.
  const BufferHandle source = make_buffer(4, 2, Bytes(8, 1), 8, {2, 2});
  const BufferHandle destination = make_buffer(4, 2);
  MemStartRecording();
  ASSERT_EQ(MaskSubEx(source, destination, 0, 0, 0), 1);
  MemStopRecording();
  std::vector<FrameCall> order;
  // The size queries are left out so that this test fixes only the order of locks and copies; the
  // frame test above covers where the queries fall.
  for (const MemCall& c : recorded_calls())
    if (c.function != MEM_GET_BUFFER_INFO && c.function != MEM_GET_BUFFER_SIZE)
      order.push_back({c.function, c.buffer});
  // The source cell stays locked from before the destination read until after the write, and both
  // buffer locks enclose all the cells.
  EXPECT_EQ(order, (std::vector<FrameCall>{
                       {MEM_LOCK_BUFFER, source},
                       {MEM_LOCK_BUFFER, destination},
                       {MEM_LOCK_CELL, source},
                       {MEM_READ_RECT, destination},
                       {MEM_WRITE_RECT, destination},
                       {MEM_UNLOCK_CELL, source},
                       {MEM_LOCK_CELL, source},
                       {MEM_READ_RECT, destination},
                       {MEM_WRITE_RECT, destination},
                       {MEM_UNLOCK_CELL, source},
                       {MEM_UNLOCK_BUFFER, source},
                       {MEM_UNLOCK_BUFFER, destination},
                   }));
  const auto locks = recorded_calls_of(MEM_LOCK_BUFFER);
  // The record keeps call order, so entry 0 is the source, which is only read, and entry 1 the
  // destination, which is read and written back.
  EXPECT_EQ(locks[0].args[0], LOCK_READ);
  EXPECT_EQ(locks[1].args[0], LOCK_READWRITE);
}

TEST_F(OffsetCombineTest, EachFailureReportsOnceAfterReleasingEverything) {
  // The source is locked first and the destination second, so the first and second MEM_LOCK_BUFFER
  // calls pick out the two lock failures. The scratch row has MEM_FUNCTION_COUNT in the function
  // column because an allocation is not a service call.
  const Failure failures[] = {
      {"source lock", MEM_LOCK_BUFFER, 1, DETAIL_LOCK_FAILURE, 0},
      {"destination lock", MEM_LOCK_BUFFER, 2, DETAIL_LOCK_FAILURE, 1},
      {"scratch", MEM_FUNCTION_COUNT, 1, DETAIL_MEMORY_FAILURE, 2},
  };
  for (const auto& e : kExports) {
    SCOPED_TRACE(e.name);
    for (const auto& f : failures) {
      // Each failure gets new buffers, so nothing left by one round can influence the next.
      const BufferHandle source = make_buffer(4, 3, Bytes(12, 150), 8, {2, 2});
      const BufferHandle destination = make_buffer(4, 3, random_bytes(12, 4));
      // The call is handed over as a lambda and not made here, so the helper can arrange the
      // failure before it runs.
      expect_failure_contract(f, e.function, destination,
                              [&] { return call(e, source, destination, 0, 0); });
      DestroyBuffer(source);
      DestroyBuffer(destination);
    }
  }
}

TEST_F(OffsetCombineTest, OneBufferAsSourceAndDestinationIsRefusedUntouched) {
  const Bytes pixels = random_bytes(20, 9);
  for (const auto& e : kExports) {
    SCOPED_TRACE(e.name);
    // The same handle goes into both places while the helper chooses the offsets. If this were
    // allowed, a shifted combination could read pixels as source that an earlier cell had already
    // overwritten.
    expect_same_handle_refused(
        pixels, [&e](BufferHandle mask, int dx, int dy) { return call(e, mask, mask, dx, dy); });
  }
  // Unlike a failed lock or allocation, this refusal leaves no report.
  EXPECT_TRUE(nothing_reported());
}

}  // namespace
}  // namespace matte::testing
