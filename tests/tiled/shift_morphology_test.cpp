// MaskErosion, MaskDilation: the four rules, the walk rectangle in blocks at any offset under any
// tiling, hostile cell sizes, the call frame and every failure.
#include <algorithm>
#include <array>
#include <climits>

#include <matte/matte.h>
#include "tests/reference/case_table.h"
#include "tests/reference/tiled_exports.h"
#include "tests/support/service_fixture.h"
#include "tests/tiled/tiled_test_support.h"

namespace matte::testing {
namespace {

using ShiftMorphologyTest = ServiceTest;

using Export = reference::TiledExport;
using reference::call;
using reference::Tiled;

const std::vector<Export> kExports =
    reference::tiled_exports_of({Tiled::kErosion, Tiled::kDilation});

// The rule of the shared model: d the destination byte, s the source byte facing it.
int model(const Export& e, int d, int s) {
  return reference::tiled_rule(e.which, e.mode != 0, d, s);
}

// Every destination pixel (x, y) whose source position (x + dx, y + dy) is inside the source
// takes the rule; every other keeps its value.
Bytes shift_combine(const Export& e, const Bytes& source, int source_width, int source_height,
                    const Bytes& destination, int width, int height, int64_t dx, int64_t dy) {
  return reference::tiled_combine(e.which, e.mode != 0, {source_width, source_height, source},
                                  {width, height, destination}, dx, dy)
      .bytes;
}

struct RuleCase {
  bool erosion;
  bool saturating;
  int d, s, expected;
};

TEST_F(ShiftMorphologyTest, EachRuleGivesItsBoundaryValues) {
  const RuleCase cases[] = {
      {true, true, 200, 50, 150},    {true, true, 50, 200, 0},     {true, true, 0, 77, 0},
      {true, true, 77, 0, 77},       {true, false, 200, 1, 0},     {true, false, 200, 0, 200},
      {true, false, 0, 255, 0},      {true, false, 255, 255, 0},   {false, true, 200, 100, 255},
      {false, true, 20, 30, 50},     {false, true, 77, 0, 77},     {false, true, 0, 0, 0},
      {false, false, 30, 200, 200},  {false, false, 200, 30, 200}, {false, false, 0, 0, 0},
      {false, false, 255, 254, 255},
  };
  for (const auto& e : kExports) {
    SCOPED_TRACE(e.name);
    std::vector<reference::PixelPairCase> of_export;
    for (const auto& c : cases)
      if (c.erosion == (e.which == Tiled::kErosion) && c.saturating == (e.mode != 0))
        of_export.push_back({c.d, c.s, c.expected});
    reference::expect_pixel_pair_cases(
        of_export, [&e](int d, int s) { return model(e, d, s); },
        [&e](BufferHandle source, BufferHandle destination) {
          return call(e, source, destination, 0, 0);
        });
  }
  EXPECT_TRUE(nothing_reported());
}

TEST_F(ShiftMorphologyTest, EveryPairOfBytesFollowsTheRule) {
  const auto pairs = reference::every_byte_pair();
  const Bytes &all_d = pairs.d.bytes, &all_s = pairs.s.bytes;
  for (const auto& e : kExports) {
    SCOPED_TRACE(e.name);
    const BufferHandle source = make_buffer(256, 256, all_s);
    const BufferHandle destination = make_buffer(256, 256, all_d, 8, {64, 32});
    ASSERT_EQ(call(e, source, destination, 0, 0), 1);
    EXPECT_EQ(read_buffer(destination), shift_combine(e, all_s, 256, 256, all_d, 256, 256, 0, 0));
    DestroyBuffer(source);
    DestroyBuffer(destination);
  }
}

// The rectangles of the recorded block copies, in order: destination read, source read,
// destination write for each block.
struct BlockCopies {
  std::vector<std::array<int, 4>> destination_reads, source_reads, writes;
};
BlockCopies recorded_blocks(BufferHandle source, BufferHandle destination) {
  BlockCopies copies;
  for (const MemCall& c : recorded_calls()) {
    const std::array<int, 4> rect{c.args[0], c.args[1], c.args[2], c.args[3]};
    if (c.function == MEM_READ_RECT && c.buffer == destination)
      copies.destination_reads.push_back(rect);
    else if (c.function == MEM_READ_RECT_FILLED && c.buffer == source)
      copies.source_reads.push_back(rect);
    else if (c.function == MEM_WRITE_RECT && c.buffer == destination)
      copies.writes.push_back(rect);
    else if (c.function == MEM_READ_RECT || c.function == MEM_READ_RECT_FILLED ||
             c.function == MEM_WRITE_RECT)
      ADD_FAILURE() << "a copy of the wrong buffer, function " << c.function;
  }
  return copies;
}

TEST_F(ShiftMorphologyTest, TheWalkRectangleIsCopiedInCellSizedBlocks) {
  // A 10 x 7 destination in 4 x 3 cells, a 6 x 5 source, dx = 2, dy = -1: the walk rectangle is
  // columns 0..5, rows 1..5, in four blocks; destination columns 4 and 5 face source columns 6
  // and 7, outside the source, and rows 0 and 6 are not copied at all.
  const Bytes s = random_bytes(30, 31), d = random_bytes(70, 32);
  for (const auto& e : kExports) {
    SCOPED_TRACE(e.name);
    const BufferHandle source = make_buffer(6, 5, s);
    const BufferHandle destination = make_buffer(10, 7, d, 8, {4, 3});
    MemStartRecording();
    ASSERT_EQ(call(e, source, destination, 2, -1), 1);
    MemStopRecording();
    const BlockCopies copies = recorded_blocks(source, destination);
    using Rects = std::vector<std::array<int, 4>>;
    const Rects blocks{{0, 1, 4, 3}, {4, 1, 2, 3}, {0, 4, 4, 2}, {4, 4, 2, 2}};
    EXPECT_EQ(copies.destination_reads, blocks);
    EXPECT_EQ(copies.writes, blocks);
    EXPECT_EQ(copies.source_reads, (Rects{{2, 0, 4, 3}, {6, 0, 2, 3}, {2, 3, 4, 2}, {6, 3, 2, 2}}));
    // Each block is read from the destination, then the source, then written back.
    std::vector<MemFunction> sequence;
    for (const MemCall& c : recorded_calls())
      if (c.function == MEM_READ_RECT || c.function == MEM_READ_RECT_FILLED ||
          c.function == MEM_WRITE_RECT)
        sequence.push_back(c.function);
    ASSERT_EQ(sequence.size(), 12u);
    for (std::size_t i = 0; i < 12; i += 3) {
      EXPECT_EQ(sequence[i], MEM_READ_RECT);
      EXPECT_EQ(sequence[i + 1], MEM_READ_RECT_FILLED);
      EXPECT_EQ(sequence[i + 2], MEM_WRITE_RECT);
    }
    const Bytes result = read_buffer(destination);
    EXPECT_EQ(result, shift_combine(e, s, 6, 5, d, 10, 7, 2, -1));
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < 10; ++x) {
        if (y >= 1 && y <= 5 && x <= 3) continue;  // faces the source
        EXPECT_EQ(result[y * 10 + x], d[y * 10 + x]) << "pixel " << x << "," << y;
      }
    }
    DestroyBuffer(source);
    DestroyBuffer(destination);
  }
  EXPECT_TRUE(nothing_reported());
}

// For a 13 x 11 source and a 17 x 9 destination (and the source larger than the destination):
// offsets facing no source on each side, partly facing it on each side, and straddling cells.
const std::pair<int, int> kOffsets[] = {
    {13, 0}, {-17, 0}, {0, 11},   {0, -9}, {40, -40}, {-3, 0}, {5, 0},  {0, -4},
    {0, 4},  {12, 10}, {-16, -8}, {2, 1},  {0, 0},    {1, -1}, {-2, 3},
};

TEST_F(ShiftMorphologyTest, AnyTilingGivesThePixelByPixelResult) {
  for (auto [sw, sh, w, h] : {std::array{13, 11, 17, 9}, std::array{23, 19, 9, 7}}) {
    const Bytes s = random_bytes(std::size_t(sw) * sh, 33),
                d = random_bytes(std::size_t(w) * h, 34);
    for (const Tiling tiling : several_tilings()) {
      SCOPED_TRACE(tiling.name());
      for (const auto& e : kExports) {
        for (auto [dx, dy] : kOffsets) {
          SCOPED_TRACE(::testing::Message()
                       << e.name << " source " << sw << "x" << sh << " offset " << dx << "," << dy);
          const BufferHandle source = make_buffer(sw, sh, s, 8, {3, 2});
          const BufferHandle destination = make_buffer(w, h, d, 8, tiling);
          ASSERT_EQ(call(e, source, destination, dx, dy), 1);
          ASSERT_EQ(read_buffer(destination), shift_combine(e, s, sw, sh, d, w, h, dx, dy));
          EXPECT_EQ(read_buffer(source), s);
          DestroyBuffer(source);
          DestroyBuffer(destination);
        }
      }
    }
  }
  EXPECT_TRUE(nothing_reported());
  EXPECT_EQ(test_heap::live_blocks(), 0);
}

TEST_F(ShiftMorphologyTest, OffsetsFacingNoSourceStillTakeAndReleaseEverything) {
  // dx <= -Wd or dx >= Ws (and likewise dy): nothing changes, both locks and both blocks are
  // still taken and released.
  const Bytes d = random_bytes(8 * 6, 35);
  for (const auto& e : kExports) {
    for (auto [dx, dy] : {std::pair{-8, 0}, {5, 0}, {0, -6}, {0, 4}}) {
      SCOPED_TRACE(::testing::Message() << e.name << " offset " << dx << "," << dy);
      const BufferHandle source = make_buffer(5, 4, Bytes(20, 255));
      const BufferHandle destination = make_buffer(8, 6, d, 8, {3, 3});
      const long allocations = test_heap::allocation_count(test_heap::Kind::kPlain);
      MemStartRecording();
      ASSERT_EQ(call(e, source, destination, dx, dy), 1);
      MemStopRecording();
      EXPECT_EQ(read_buffer(destination), d);
      EXPECT_EQ(test_heap::allocation_count(test_heap::Kind::kPlain), allocations + 2);
      EXPECT_EQ(test_heap::live_blocks(), 0);
      EXPECT_EQ(recorded_calls_of(MEM_LOCK_BUFFER).size(), 2u);
      EXPECT_EQ(recorded_calls_of(MEM_UNLOCK_BUFFER).size(), 2u);
      DestroyBuffer(source);
      DestroyBuffer(destination);
    }
  }
}

TEST_F(ShiftMorphologyTest, ExtremeOffsetsNeitherOverflowNorWrapTheSourceReads) {
  // A wide offset either leaves the walk rectangle empty (dx or dy hugely negative: nothing is
  // copied) or walks it reading only fill bytes; no source rectangle is asked for at a wrapped
  // position. The destination never changes.
  const int extremes[] = {INT_MIN, INT_MIN + 3, 0, INT_MAX - 5, INT_MAX};
  const Bytes d = random_bytes(64, 36);
  for (const auto& e : kExports) {
    for (int dx : extremes) {
      for (int dy : extremes) {
        if (dx == 0 && dy == 0) continue;
        SCOPED_TRACE(::testing::Message() << e.name << " offset " << dx << "," << dy);
        const BufferHandle source = make_buffer(6, 6, Bytes(36, 255));
        const BufferHandle destination = make_buffer(8, 8, d, 8, {4, 4});
        MemStartRecording();
        ASSERT_EQ(call(e, source, destination, dx, dy), 1);
        MemStopRecording();
        EXPECT_EQ(read_buffer(destination), d);
        const BlockCopies copies = recorded_blocks(source, destination);
        if (dx < 0 || dy < 0) {
          EXPECT_TRUE(copies.destination_reads.empty());
        }
        // Each source read is its block's corner plus the offset, exactly.
        std::size_t next = 0;
        for (const auto& block : copies.destination_reads) {
          const int64_t sx = int64_t(block[0]) + dx, sy = int64_t(block[1]) + dy;
          if (sx > INT_MAX || sy > INT_MAX) continue;  // beyond int: read as fill, not asked
          ASSERT_LT(next, copies.source_reads.size());
          EXPECT_EQ(copies.source_reads[next][0], sx);
          EXPECT_EQ(copies.source_reads[next][1], sy);
          ++next;
        }
        EXPECT_EQ(next, copies.source_reads.size());
        DestroyBuffer(source);
        DestroyBuffer(destination);
      }
    }
  }
  EXPECT_TRUE(nothing_reported());
}

TEST_F(ShiftMorphologyTest, ReportedNominalSizeOnlySetsTheBlocks) {
  // The cells play no part: a reported nominal size smaller or larger than the real cells gives
  // other blocks, within the scratch, and the same pixels.
  const Bytes s = random_bytes(7 * 6, 37), d = random_bytes(9 * 8, 38);
  for (const auto& e : kExports) {
    for (auto [cw, ch] : {std::pair{1, 2}, {5, 1}, {100, 100}}) {
      SCOPED_TRACE(::testing::Message() << e.name << " nominal " << cw << "x" << ch);
      const BufferHandle source = make_buffer(7, 6, s);
      const BufferHandle destination = make_buffer(9, 8, d, 8, {4, 4});
      ASSERT_EQ(MemSetReportedCellSize(destination, cw, ch), 1);
      MemStartRecording();
      ASSERT_EQ(call(e, source, destination, 1, -1), 1);
      MemStopRecording();
      EXPECT_EQ(read_buffer(destination), shift_combine(e, s, 7, 6, d, 9, 8, 1, -1));
      for (const auto& block : recorded_blocks(source, destination).writes) {
        EXPECT_LE(block[2], cw);
        EXPECT_LE(block[3], ch);
      }
      DestroyBuffer(source);
      DestroyBuffer(destination);
    }
  }
  EXPECT_TRUE(nothing_reported());
  EXPECT_EQ(test_heap::live_blocks(), 0);
}

TEST_F(ShiftMorphologyTest, NominalCellOfNoPixelsIsAMemoryFailure) {
  for (const auto& e : kExports) {
    for (auto [cw, ch] : {std::pair{0, 4}, {4, 0}, {-1, 3}, {INT_MIN, INT_MIN}}) {
      SCOPED_TRACE(::testing::Message() << e.name << " nominal " << cw << "x" << ch);
      MemClearErrorReports();
      const Bytes d = random_bytes(16, 39);
      const BufferHandle source = make_buffer(4, 4, Bytes(16, 99));
      const BufferHandle destination = make_buffer(4, 4, d, 8, {2, 2});
      ASSERT_EQ(MemSetReportedCellSize(destination, cw, ch), 1);
      const long allocations = test_heap::allocation_count(test_heap::Kind::kPlain);
      MemStartRecording();
      EXPECT_EQ(call(e, source, destination, 0, 0), 0);
      MemStopRecording();
      EXPECT_TRUE(reported_once(e.function, DETAIL_MEMORY_FAILURE));
      EXPECT_TRUE(no_lock_held());
      EXPECT_EQ(test_heap::allocation_count(test_heap::Kind::kPlain), allocations);
      EXPECT_EQ(recorded_calls_of(MEM_READ_RECT).size(), 0u);
      EXPECT_EQ(read_buffer(destination), d);
      DestroyBuffer(source);
      DestroyBuffer(destination);
    }
  }
}

TEST_F(ShiftMorphologyTest, SizesAreAskedUnderTheLocks) {
  const BufferHandle source = make_buffer(3, 3, Bytes(9, 5));
  const BufferHandle destination = make_buffer(3, 3, Bytes(9, 1), 8, {2, 2});
  MemStartRecording();
  ASSERT_EQ(MaskDilation(source, destination, 0, 0, 1), 1);
  MemStopRecording();
  EXPECT_EQ(recorded_frame(), (std::vector<FrameCall>{{MEM_LOCK_BUFFER, source},
                                                      {MEM_LOCK_BUFFER, destination},
                                                      {MEM_GET_BUFFER_SIZE, source},
                                                      {MEM_GET_BUFFER_INFO, destination},
                                                      {MEM_UNLOCK_BUFFER, source},
                                                      {MEM_UNLOCK_BUFFER, destination}}));
  const auto locks = recorded_calls_of(MEM_LOCK_BUFFER);
  EXPECT_EQ(locks[0].args[0], LOCK_READ);
  EXPECT_EQ(locks[1].args[0], LOCK_READWRITE);
  EXPECT_EQ(recorded_calls_of(MEM_LOCK_CELL).size(), 0u);
  EXPECT_EQ(read_buffer(destination), Bytes(9, 6));
}

TEST_F(ShiftMorphologyTest, EachFailureReportsOnceAfterReleasingEverything) {
  const Failure failures[] = {
      {"source lock", MEM_LOCK_BUFFER, 1, DETAIL_LOCK_FAILURE, 0},
      {"destination lock", MEM_LOCK_BUFFER, 2, DETAIL_LOCK_FAILURE, 1},
      {"source block", MEM_FUNCTION_COUNT, 1, DETAIL_MEMORY_FAILURE, 2},
      {"destination block", MEM_FUNCTION_COUNT, 2, DETAIL_MEMORY_FAILURE, 2},
  };
  for (const auto& e : kExports) {
    SCOPED_TRACE(e.name);
    for (const auto& f : failures) {
      const BufferHandle source = make_buffer(4, 3, Bytes(12, 120));
      const BufferHandle destination = make_buffer(4, 3, random_bytes(12, 40), 8, {2, 2});
      expect_failure_contract(f, e.function, destination,
                              [&] { return call(e, source, destination, 1, 0); });
      DestroyBuffer(source);
      DestroyBuffer(destination);
    }
  }
}

TEST_F(ShiftMorphologyTest, OneBufferAsSourceAndDestinationIsRefusedUntouched) {
  const Bytes pixels = random_bytes(20, 41);
  for (const auto& e : kExports) {
    SCOPED_TRACE(e.name);
    expect_same_handle_refused(
        pixels, [&e](BufferHandle mask, int dx, int dy) { return call(e, mask, mask, dx, dy); });
  }
  EXPECT_TRUE(nothing_reported());
}

}  // namespace
}  // namespace matte::testing
