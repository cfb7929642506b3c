// MaskAndEx: the two rules, every destination cell changed in place against the source at any
// offset under any tiling, hostile cell sizes, the call frame and every failure.
#include <climits>
#include <set>

#include <matte/matte.h>
#include "tests/reference/case_table.h"
#include "tests/reference/models.h"
#include "tests/support/service_fixture.h"
#include "tests/tiled/tiled_test_support.h"

namespace matte::testing {
namespace {

using OffsetIntersectTest = ServiceTest;

// bitwise 7 and -1 must act as 1.
const int kModes[] = {1, 7, -1, 0};

// The rule of the shared model: d the destination byte, s the source byte facing it.
int model(int bitwise, int d, int s) {
  // Any nonzero mode collapses to true here, so 1, 7 and -1 share one expectation and a call that
  // looked only at the lowest bit or at the sign would not be masked by the model.
  return reference::tiled_rule(reference::Tiled::kAnd, bitwise != 0, d, s);
}

// Every destination pixel (x, y) against the source pixel (x + dx, y + dy), 0 outside the source.
Bytes intersect(int bitwise, const Bytes& source, int source_width, int source_height,
                const Bytes& destination, int width, int height, int64_t dx, int64_t dy) {
  // The model takes its offset in 64 bits, so x + dx stays exact even for offsets near the ends of
  // int.
  return reference::tiled_combine(reference::Tiled::kAnd, bitwise != 0,
                                  {source_width, source_height, source},
                                  {width, height, destination}, dx, dy)
      .bytes;
}

// With bitwise set, the result is d & s; without it, d survives unchanged where s is nonzero and
// becomes 0 where s is 0.
struct RuleCase {
  bool bitwise;
  int d, s, expected;
};

TEST_F(OffsetIntersectTest, EachRuleGivesItsBoundaryValues) {
  // 240 & 60 is 11110000 & 00111100, which is 48. The pair 128, 127 separates the rules: no bit is
  // shared, so bitwise gives 0, while the other rule keeps 128 because 127 is nonzero.
  const RuleCase cases[] = {
      {true, 240, 60, 48},    {true, 255, 77, 77}, {true, 77, 255, 77}, {true, 128, 127, 0},
      {true, 0, 200, 0},      {true, 200, 0, 0},   {false, 255, 0, 0},  {false, 200, 1, 200},
      {false, 255, 255, 255}, {false, 0, 0, 0},    {false, 0, 200, 0},  {false, 128, 127, 128},
  };
  for (int mode : kModes) {
    SCOPED_TRACE(::testing::Message() << "bitwise " << mode);
    std::vector<reference::PixelPairCase> of_mode;
    for (const auto& c : cases)
      if (c.bitwise == (mode != 0)) of_mode.push_back({c.d, c.s, c.expected});
    // The hand-written values go to the model as well as to the export, because the later tests
    // take the model as their expectation.
    reference::expect_pixel_pair_cases(
        of_mode, [mode](int d, int s) { return model(mode, d, s); },
        [mode](BufferHandle source, BufferHandle destination) {
          return MaskAndEx(source, destination, 0, 0, mode);
        });
  }
  EXPECT_TRUE(nothing_reported());
}

TEST_F(OffsetIntersectTest, EveryPairOfBytesFollowsTheRule) {
  // 256 x 256 pixels hold the 65536 pairs of d and s, one pair to a pixel, so one call per mode
  // covers the whole rule.
  const auto pairs = reference::every_byte_pair();
  const Bytes &all_d = pairs.d.bytes, &all_s = pairs.s.bytes;
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    const BufferHandle source = make_buffer(256, 256, all_s);
    // Cells of 64 x 32 split the destination into 4 columns and 8 rows, so the pairs are spread
    // over 32 cells.
    const BufferHandle destination = make_buffer(256, 256, all_d, 8, {64, 32});
    ASSERT_EQ(MaskAndEx(source, destination, 0, 0, mode), 1);
    EXPECT_EQ(read_buffer(destination), intersect(mode, all_s, 256, 256, all_d, 256, 256, 0, 0));
    DestroyBuffer(source);
    DestroyBuffer(destination);
  }
}

// For a 13 x 11 source and a 17 x 9 destination: no destination pixel facing the source (each
// side), partly facing it on each side, and offsets that straddle cells.
const std::pair<int, int> kOffsets[] = {
    {13, 0}, {-17, 0}, {0, 11},   {0, -9}, {40, -40}, {-3, 0}, {5, 0},  {0, -4},
    {0, 4},  {12, 10}, {-16, -8}, {2, 1},  {0, 0},    {1, -1}, {-2, 3},
};

TEST_F(OffsetIntersectTest, AnyTilingGivesThePixelByPixelIntersection) {
  // These sizes belong to kOffsets and must change with it. At (12, 10) only destination pixel (0,
  // 0) faces the source, at its last pixel (12, 10); at (-16, -8) only the last destination pixel
  // (16, 8) does, facing source (0, 0). At dx = 13 or dx = -17 the overlap is gone.
  const int sw = 13, sh = 11, w = 17, h = 9;
  const Bytes s = random_bytes(sw * sh, 21), d = random_bytes(w * h, 22);
  for (const Tiling tiling : several_tilings()) {
    SCOPED_TRACE(tiling.name());
    for (int mode : {1, 0}) {
      for (auto [dx, dy] : kOffsets) {
        SCOPED_TRACE(::testing::Message() << "bitwise " << mode << " offset " << dx << "," << dy);
        // The source gets its own grid, 2 wide and as tall as the destination cell is wide, so a
        // source rectangle may cross source cells wherever the destination cells lie.
        const BufferHandle source = make_buffer(sw, sh, s, 8, {2, tiling.cell_width});
        const BufferHandle destination = make_buffer(w, h, d, 8, tiling);
        ASSERT_EQ(MaskAndEx(source, destination, dx, dy, mode), 1);
        ASSERT_EQ(read_buffer(destination), intersect(mode, s, sw, sh, d, w, h, dx, dy));
        // The source is only read, so its bytes must survive the call.
        EXPECT_EQ(read_buffer(source), s);
        DestroyBuffer(source);
        DestroyBuffer(destination);
      }
    }
  }
  EXPECT_TRUE(nothing_reported());
  EXPECT_EQ(test_heap::live_blocks(), 0);
}

TEST_F(OffsetIntersectTest, EachCellReadsTheSourceRectangleFacingIt) {
  // An 8 x 6 destination in 4 x 3 cells at dx = 2, dy = -1: cell 0 (0, 0, 4, 3) reads the source
  // at (2, -1, 4, 3), so its top row faces source row -1 and becomes 0 in both modes.
  const Bytes s = random_bytes(10 * 8, 23);
  for (int mode : {1, 0}) {
    const BufferHandle source = make_buffer(10, 8, s);
    // A destination of 255 lets the source show through: bitwise yields s itself and the other
    // mode yields 255 for any nonzero s. A 0 in the result can therefore come only from a 0 read
    // on the source side.
    const BufferHandle destination = make_buffer(8, 6, Bytes(48, 255), 8, {4, 3});
    MemStartRecording();
    ASSERT_EQ(MaskAndEx(source, destination, 2, -1, mode), 1);
    MemStopRecording();
    const auto reads = recorded_calls_of(MEM_READ_RECT_FILLED);
    ASSERT_EQ(reads.size(), 4u);
    // The cell corners (0, 0), (4, 0), (0, 3) and (4, 3) are shifted by (2, -1), in index order.
    // The rectangles are passed unclipped, row -1 included, and the filled read supplies the
    // zeros.
    const int expected[4][4] = {{2, -1, 4, 3}, {6, -1, 4, 3}, {2, 2, 4, 3}, {6, 2, 4, 3}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(reads[i].buffer, source);
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(reads[i].args[k], expected[i][k]) << "cell " << i;
    }
    // No plain read and no write may appear, since the destination is changed through its locked
    // cells and not copied out and back.
    EXPECT_EQ(recorded_calls_of(MEM_READ_RECT).size(), 0u);
    EXPECT_EQ(recorded_calls_of(MEM_WRITE_RECT).size(), 0u);
    const Bytes result = read_buffer(destination);
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(result[x], 0) << "top row, column " << x;
    EXPECT_EQ(result, intersect(mode, s, 10, 8, Bytes(48, 255), 8, 6, 2, -1));
    DestroyBuffer(source);
    DestroyBuffer(destination);
  }
}

TEST_F(OffsetIntersectTest, ExtremeOffsetsClearEverythingWithoutWrappedReads) {
  // Every source rectangle asked of the service must be the cell's own corner plus the offset,
  // computed wide; a corner beyond int is never passed on in wrapped form.
  const int extremes[] = {INT_MIN, INT_MIN + 3, 0, INT_MAX - 5, INT_MAX};
  for (int mode : {1, 0}) {
    for (int dx : extremes) {
      for (int dy : extremes) {
        // A zero offset on both axes is the one combination here where the source faces the
        // destination, so pixels would rightly survive.
        if (dx == 0 && dy == 0) continue;
        SCOPED_TRACE(::testing::Message() << "bitwise " << mode << " offset " << dx << "," << dy);
        // A source full of 255 exposes a wrapped read: landing inside the source, it would leave
        // nonzero destination bytes standing.
        const BufferHandle source = make_buffer(6, 6, Bytes(36, 255));
        const BufferHandle destination = make_buffer(8, 8, random_bytes(64, 24), 8, {4, 4});
        MemStartRecording();
        ASSERT_EQ(MaskAndEx(source, destination, dx, dy, mode), 1);
        MemStopRecording();
        EXPECT_EQ(read_buffer(destination), Bytes(64, 0));
        // The number of reads is left open, because a cell whose corner lies beyond int may be
        // cleared without asking the service.
        for (const MemCall& read : recorded_calls_of(MEM_READ_RECT_FILLED)) {
          // Taking the offset off again in 64 bits must give a cell corner, 0 or 4. For dx =
          // INT_MAX, the corner 4 wrapped would arrive as INT_MIN + 3 and give 4 - 2^32 here,
          // which fails.
          const int64_t x = int64_t(read.args[0]) - dx, y = int64_t(read.args[1]) - dy;
          EXPECT_TRUE((x == 0 || x == 4) && (y == 0 || y == 4))
              << "read at " << read.args[0] << "," << read.args[1];
        }
        DestroyBuffer(source);
        DestroyBuffer(destination);
      }
    }
  }
  EXPECT_TRUE(nothing_reported());
}

TEST_F(OffsetIntersectTest, CellsLargerThanTheReportedNominalSizeKeepTheirPixels) {
  // Real cells 4 x 4 over a 5 x 5 destination; reported nominal 1 x 4 leaves a 4-byte source
  // block, so only the cells of column 4 fit it and are walked.
  const Bytes s = random_bytes(25, 25), d = random_bytes(25, 26);
  for (int mode : {1, 0}) {
    const BufferHandle source = make_buffer(5, 5, s);
    const BufferHandle destination = make_buffer(5, 5, d, 8, {4, 4});
    ASSERT_EQ(MemSetReportedCellSize(destination, 1, 4), 1);
    ASSERT_EQ(MaskAndEx(source, destination, 0, 0, mode), 1);
    Bytes expected = d;
    // Fit goes by width and height, not by byte count: the bottom left cell is 4 x 1, just 4
    // bytes, yet it is wider than the nominal 1 and keeps its pixels. Column 4 holds the 1 x 4 and
    // 1 x 1 cells, which both fit.
    for (int y = 0; y < 5; ++y)
      expected[y * 5 + 4] = uint8_t(model(mode, d[y * 5 + 4], s[y * 5 + 4]));
    EXPECT_EQ(read_buffer(destination), expected);
    DestroyBuffer(source);
    DestroyBuffer(destination);
  }
  EXPECT_TRUE(nothing_reported());
  EXPECT_EQ(test_heap::live_blocks(), 0);
}

TEST_F(OffsetIntersectTest, NominalCellOfNoPixelsIsAMemoryFailure) {
  // Each dimension has to be checked by itself: -3 x -3 has the positive product 9 and would pass
  // a test of the product alone.
  for (auto [cw, ch] : {std::pair{0, 4}, {4, 0}, {-3, -3}, {2, INT_MIN}}) {
    SCOPED_TRACE(::testing::Message() << "nominal " << cw << "x" << ch);
    MemClearErrorReports();
    const Bytes d = random_bytes(16, 27);
    // In mode 0 a zero source clears whatever it faces, so even one processed cell would show up
    // in the comparison with d.
    const BufferHandle source = make_buffer(4, 4, Bytes(16, 0));
    const BufferHandle destination = make_buffer(4, 4, d, 8, {2, 2});
    ASSERT_EQ(MemSetReportedCellSize(destination, cw, ch), 1);
    EXPECT_EQ(MaskAndEx(source, destination, 0, 0, 0), 0);
    EXPECT_TRUE(reported_once(FUNCTION_MASK_AND_EX, DETAIL_MEMORY_FAILURE));
    EXPECT_TRUE(no_lock_held());
    EXPECT_EQ(read_buffer(destination), d);
    // Both buffers still exist at this point, so the count concerns blocks taken by the call and
    // not the buffers' pixels.
    EXPECT_EQ(test_heap::live_blocks(), 0);
    DestroyBuffer(source);
    DestroyBuffer(destination);
  }
}

TEST_F(OffsetIntersectTest, DestinationWithNoCellsLocksReleasesAndReturnsOne) {
  const BufferHandle source = make_buffer(3, 3, Bytes(9, 0));
  const BufferHandle destination = make_buffer(0, 0);
  const long allocations = test_heap::allocation_count(test_heap::Kind::kPlain);
  MemStartRecording();
  ASSERT_EQ(MaskAndEx(source, destination, 0, 0, 1), 1);
  MemStopRecording();
  // The destination's layout is asked before the locks; the source only for its pixel size,
  // under them.
  EXPECT_EQ(recorded_frame(), (std::vector<FrameCall>{{MEM_GET_BUFFER_INFO, destination},
                                                      {MEM_LOCK_BUFFER, source},
                                                      {MEM_LOCK_BUFFER, destination},
                                                      {MEM_GET_BUFFER_SIZE, source},
                                                      {MEM_UNLOCK_BUFFER, source},
                                                      {MEM_UNLOCK_BUFFER, destination}}));
  // Six calls in total match the six of the frame, so no cell was locked and no rectangle was
  // read.
  EXPECT_EQ(recorded_calls().size(), 6u);
  // The source block is allocated before the walk, so even a destination without cells costs one
  // allocation, which must be freed again.
  EXPECT_EQ(test_heap::allocation_count(test_heap::Kind::kPlain), allocations + 1);
  EXPECT_EQ(test_heap::live_blocks(), 0);
  EXPECT_TRUE(nothing_reported());
}

TEST_F(OffsetIntersectTest, EachCellIsChangedUnderItsOwnLockInIndexOrder) {
  const BufferHandle source = make_buffer(4, 2, Bytes(8, 9));
  const BufferHandle destination = make_buffer(4, 2, Bytes(8, 1), 8, {2, 2});
  MemStartRecording();
  ASSERT_EQ(MaskAndEx(source, destination, 0, 0, 1), 1);
  MemStopRecording();
  std::vector<FrameCall> order;
  std::vector<int> cells;
  for (const MemCall& c : recorded_calls()) {
    // Layout queries are dropped, so this test does not fix how often or where they happen around
    // the walk.
    if (c.function == MEM_GET_BUFFER_INFO) continue;
    order.push_back({c.function, c.buffer});
    if (c.function == MEM_LOCK_CELL || c.function == MEM_UNLOCK_CELL) cells.push_back(c.args[0]);
  }
  // The source is read while the destination cell is locked, and that cell is released before the
  // next is taken, so no two cells are held together.
  EXPECT_EQ(order, (std::vector<FrameCall>{
                       {MEM_LOCK_BUFFER, source},
                       {MEM_LOCK_BUFFER, destination},
                       {MEM_GET_BUFFER_SIZE, source},
                       {MEM_LOCK_CELL, destination},
                       {MEM_READ_RECT_FILLED, source},
                       {MEM_UNLOCK_CELL, destination},
                       {MEM_LOCK_CELL, destination},
                       {MEM_READ_RECT_FILLED, source},
                       {MEM_UNLOCK_CELL, destination},
                       {MEM_UNLOCK_BUFFER, source},
                       {MEM_UNLOCK_BUFFER, destination},
                   }));
  EXPECT_EQ(cells, (std::vector<int>{0, 0, 1, 1}));
  // 9 & 1 is 1, so the pixels come out as they went in.
  EXPECT_EQ(read_buffer(destination), Bytes(8, 1));
}

TEST_F(OffsetIntersectTest, EachFailureReportsOnceAfterReleasingEverything) {
  // The rows follow the order in which the call acquires things. The block comes from the heap and
  // not from the memory service, so its row carries MEM_FUNCTION_COUNT in place of a service
  // function.
  const Failure failures[] = {
      {"source lock", MEM_LOCK_BUFFER, 1, DETAIL_LOCK_FAILURE, 0},
      {"destination lock", MEM_LOCK_BUFFER, 2, DETAIL_LOCK_FAILURE, 1},
      {"source block", MEM_FUNCTION_COUNT, 1, DETAIL_MEMORY_FAILURE, 2},
  };
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    for (const auto& f : failures) {
      // A zero source would clear the pixels it faces in both modes, so work done before a failure
      // would be visible in the destination.
      const BufferHandle source = make_buffer(4, 3, Bytes(12, 0));
      const BufferHandle destination = make_buffer(4, 3, random_bytes(12, 28), 8, {2, 2});
      expect_failure_contract(f, FUNCTION_MASK_AND_EX, destination,
                              [&] { return MaskAndEx(source, destination, 1, 0, mode); });
      DestroyBuffer(source);
      DestroyBuffer(destination);
    }
  }
}

TEST_F(OffsetIntersectTest, OneBufferAsSourceAndDestinationIsRefusedUntouched) {
  const Bytes pixels = random_bytes(20, 29);
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    // With one handle on both sides, cells changed early would be read back as source by later
    // cells at a nonzero offset, and the result would depend on the tiling.
    expect_same_handle_refused(pixels, [mode](BufferHandle mask, int dx, int dy) {
      return MaskAndEx(mask, mask, dx, dy, mode);
    });
  }
  // This refusal is silent, unlike the lock and memory failures, which each leave a report.
  EXPECT_TRUE(nothing_reported());
}

}  // namespace
}  // namespace matte::testing
