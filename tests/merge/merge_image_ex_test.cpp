// MergeImageEx: the threshold and accumulation table in both forms, random scenes under several
// tilings against a per-pixel reference, placement (outside, straddling, extreme offsets), the
// order of cell locks and rectangle copies, scratch failures, hostile cells and refused buffers.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <ostream>

#include <matte/matte.h>
#include "tests/reference/models.h"
#include "tests/support/service_fixture.h"

namespace matte::testing {
namespace {

using MergeImageExTest = ServiceTest;

// Source and source mask of one size and tiling, destination and destination mask of another.
struct Scene {
  int source_width, source_height;
  int width, height;  // the destination's
  int bytes;          // per image pixel: 1 or 3
  Bytes coverage;     // source mask
  Bytes source;
  Bytes coverage_so_far;  // destination mask
  Bytes destination;
};

Scene random_scene(int source_width, int source_height, int width, int height, int bytes,
                   uint32_t seed) {
  const std::size_t source_pixels = std::size_t(source_width) * source_height;
  const std::size_t pixels = std::size_t(width) * height;
  return {source_width,
          source_height,
          width,
          height,
          bytes,
          random_bytes(source_pixels, seed),
          random_bytes(source_pixels * bytes, seed + 1),
          random_bytes(pixels, seed + 2),
          random_bytes(pixels * bytes, seed + 3)};
}

// The merge pixel by pixel, as the shared model has it: every covered source pixel that lands
// inside the destination is copied (coverage so far at or below the threshold) or blended, and its
// coverage accumulated.
void reference_merge(Scene& scene, int64_t dx, int64_t dy, int threshold, bool saturate) {
  reference::Image coverage_so_far{scene.width, scene.height, scene.coverage_so_far};
  reference::Image destination{scene.width, scene.height, scene.destination, scene.bytes};
  reference::merge_at_offset({scene.source_width, scene.source_height, scene.coverage},
                             {scene.source_width, scene.source_height, scene.source, scene.bytes},
                             coverage_so_far, destination, dx, dy, threshold, saturate);
  scene.coverage_so_far = coverage_so_far.bytes;
  scene.destination = destination.bytes;
}

struct Handles {
  BufferHandle source_mask, source, destination_mask, destination;
};

Handles make_scene(const Scene& scene, Tiling source_tiling = {0, 0},
                   Tiling destination_tiling = {0, 0}) {
  return {make_buffer(scene.source_width, scene.source_height, scene.coverage, 8, source_tiling),
          make_buffer(scene.source_width, scene.source_height, scene.source, scene.bytes * 8,
                      source_tiling),
          make_buffer(scene.width, scene.height, scene.coverage_so_far, 8, destination_tiling),
          make_buffer(scene.width, scene.height, scene.destination, scene.bytes * 8,
                      destination_tiling)};
}

int merge(const Handles& h, int dx, int dy, int threshold, int saturate) {
  return MergeImageEx(h.source_mask, h.source, h.destination_mask, h.destination, dx, dy, threshold,
                      saturate);
}

// The destination side of a scene as the buffers now hold it.
void expect_destination(const Handles& h, const Scene& expected) {
  EXPECT_EQ(read_buffer(h.destination_mask), expected.coverage_so_far) << "destination mask";
  EXPECT_EQ(read_buffer(h.destination), expected.destination) << "destination";
}

struct Call {
  MemFunction function;
  BufferHandle buffer;
  int args[4];
  bool operator==(const Call& other) const {
    return function == other.function && buffer == other.buffer &&
           std::equal(args, args + 4, other.args);
  }
};
std::ostream& operator<<(std::ostream& out, const Call& call) {
  return out << "{fn " << int(call.function) << " buffer " << call.buffer << " args "
             << call.args[0] << "," << call.args[1] << "," << call.args[2] << "," << call.args[3]
             << "}";
}

// Every recorded call except the size queries, which may come in any number before the work.
std::vector<Call> recorded_work() {
  std::vector<Call> calls;
  for (const MemCall& call : recorded_calls()) {
    if (call.function == MEM_GET_BUFFER_INFO || call.function == MEM_GET_BUFFER_SIZE) continue;
    calls.push_back(
        {call.function, call.buffer, {call.args[0], call.args[1], call.args[2], call.args[3]}});
  }
  return calls;
}

long calls_on(MemFunction function, BufferHandle buffer) {
  long count = 0;
  for (const MemCall& call : recorded_calls_of(function))
    count += call.buffer == buffer;
  return count;
}

struct ThresholdCase {
  int c, a, threshold, d, s;
  int new_d, saturated_a, maximum_a;
};

TEST_F(MergeImageExTest, ThresholdAndAccumulationTableInBothFormsAndModes) {
  const ThresholdCase cases[] = {
      // c = 128, d = 0, s = 255: a tie copies, one above blends.
      {128, 50, 50, 0, 255, 255, 178, 128},
      {128, 51, 50, 0, 255, 128, 179, 128},
      // Threshold 0 and no coverage yet: the source pixel whatever c.
      {7, 0, 0, 3, 250, 250, 7, 7},
      {255, 0, 0, 3, 250, 250, 255, 255},
      // A negative threshold blends even where a is 0.
      {128, 0, -1, 0, 255, 128, 128, 128},
      {1, 0, INT_MIN, 255, 0, 254, 1, 1},
      // 255 or more copies everywhere.
      {1, 255, 255, 0, 255, 255, 255, 255},
      {1, 255, INT_MAX, 0, 255, 255, 255, 255},
      {1, 255, 254, 0, 255, 1, 255, 255},
      // c = 255 above the threshold gives s, as a copy would.
      {255, 200, 0, 10, 99, 99, 255, 255},
      // Accumulation pairs.
      {100, 200, 255, 40, 90, 90, 255, 200},
      {100, 50, 255, 40, 90, 90, 150, 100},
      {100, 50, 10, 100, 200, 139, 150, 100},
      // c = 0 leaves both alone, also at or below the threshold.
      {0, 0, 10, 10, 99, 10, 0, 0},
      {0, 200, 0, 10, 99, 10, 200, 200},
  };
  for (const int bytes : {1, 3}) {
    for (const int saturate : {1, 0, -7}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << bytes << " bytes, saturate " << saturate << ", c "
                                          << c.c << " a " << c.a << " t " << c.threshold);
        Scene scene{1, 1, 1, 1, bytes, {uint8_t(c.c)}, {}, {uint8_t(c.a)}, {}};
        for (int b = 0; b < bytes; ++b) {  // the other channels differ, to catch a mix-up
          scene.source.push_back(uint8_t(b == 0 ? c.s : 255 - c.s));
          scene.destination.push_back(uint8_t(b == 0 ? c.d : 255 - c.d / 2));
        }
        Scene expected = scene;
        reference_merge(expected, 0, 0, c.threshold, saturate != 0);
        ASSERT_EQ(expected.destination[0], c.new_d) << "the table itself";
        ASSERT_EQ(expected.coverage_so_far[0], saturate ? c.saturated_a : c.maximum_a)
            << "the table itself";

        MemReset();
        const Handles h = make_scene(scene);
        ASSERT_EQ(merge(h, 0, 0, c.threshold, saturate), 1);
        expect_destination(h, expected);
        EXPECT_EQ(read_buffer(h.source), scene.source);
        EXPECT_EQ(read_buffer(h.source_mask), scene.coverage);
      }
    }
  }
  EXPECT_TRUE(nothing_reported());
}

TEST_F(MergeImageExTest, RandomScenesGiveTheSameBytesUnderEveryTiling) {
  struct Placement {
    int dx, dy, threshold;
  };
  const Placement placements[] = {{0, 0, 128},    {-5, 7, 0},    {11, -3, -1},
                                  {-20, -14, 40}, {27, 16, 255}, {3, 2, 200}};
  for (const int bytes : {1, 3}) {
    for (const int saturate : {0, 1}) {
      for (const auto& [dx, dy, threshold] : placements) {
        SCOPED_TRACE(::testing::Message() << bytes << " bytes, saturate " << saturate << ", at "
                                          << dx << "," << dy << " threshold " << threshold);
        const Scene scene = random_scene(23, 17, 31, 19, bytes, uint32_t(dx * 100 + dy));
        Scene expected = scene;
        reference_merge(expected, dx, dy, threshold, saturate);
        const std::vector<Tiling> tilings = several_tilings();
        for (std::size_t t = 0; t < tilings.size(); ++t) {
          SCOPED_TRACE(tilings[t].name());
          MemReset();
          const Handles h = make_scene(scene, tilings[t], tilings[(t + 3) % tilings.size()]);
          ASSERT_EQ(merge(h, dx, dy, threshold, saturate), 1);
          expect_destination(h, expected);
          EXPECT_EQ(read_buffer(h.source), scene.source);
          EXPECT_TRUE(no_lock_held());
        }
      }
    }
  }
  EXPECT_TRUE(nothing_reported());
}

// Cells of more pixels than the walk weighs at a time, with stretches of the source mask all 0 and
// all 255 across those blocks: coverage is still tested before it grows at every pixel.
TEST_F(MergeImageExTest, LargeCellsWithUncoveredAndCoveredStretchesMatchTheReference) {
  for (const int bytes : {1, 3}) {
    for (const int saturate : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << bytes << " bytes, saturate " << saturate);
      Scene scene = random_scene(90, 60, 80, 70, bytes, 901);
      std::fill(scene.coverage.begin() + 400, scene.coverage.begin() + 1700, uint8_t(0));
      std::fill(scene.coverage.begin() + 2000, scene.coverage.begin() + 3500, uint8_t(255));
      Scene expected = scene;
      reference_merge(expected, -7, 5, 100, saturate);
      for (const Tiling tiling : {Tiling{4096, 4096}, Tiling{50, 30}}) {
        SCOPED_TRACE(tiling.name());
        MemReset();
        const Handles h = make_scene(scene, tiling, {64, 64});
        ASSERT_EQ(merge(h, -7, 5, 100, saturate), 1);
        expect_destination(h, expected);
      }
    }
  }
}

TEST_F(MergeImageExTest, RepeatedCallsBuildCoverageUp) {
  Scene scene = random_scene(9, 7, 12, 10, 3, 77);
  const Handles h = make_scene(scene, {4, 3}, {5, 5});
  for (const auto& [dx, dy] : {std::pair{0, 0}, {2, 1}, {3, 3}, {-1, 4}}) {
    reference_merge(scene, dx, dy, 100, dx % 2);
    ASSERT_EQ(merge(h, dx, dy, 100, dx % 2), 1);
  }
  expect_destination(h, scene);
}

// Cell 0 meets the destination, cell 1 lies wholly to its right: the exact calls of the walk.
TEST_F(MergeImageExTest, CellLocksAndRectangleCopiesComeInOrder) {
  const Scene scene = random_scene(8, 4, 4, 4, 3, 5);
  const Handles h = make_scene(scene, {4, 4});
  MemStartRecording();
  ASSERT_EQ(merge(h, 0, 0, 128, 1), 1);
  MemStopRecording();
  const std::vector<Call> expected = {
      {MEM_LOCK_CELL, h.source_mask, {0}},
      {MEM_LOCK_CELL, h.source, {0}},
      {MEM_READ_RECT, h.destination_mask, {0, 0, 4, 4}},
      {MEM_READ_RECT, h.destination, {0, 0, 4, 4}},
      {MEM_WRITE_RECT, h.destination_mask, {0, 0, 4, 4}},
      {MEM_WRITE_RECT, h.destination, {0, 0, 4, 4}},
      {MEM_UNLOCK_CELL, h.source_mask, {0}},
      {MEM_UNLOCK_CELL, h.source, {0}},
      {MEM_LOCK_CELL, h.source_mask, {1}},
      {MEM_UNLOCK_CELL, h.source_mask, {1}},
  };
  EXPECT_EQ(recorded_work(), expected);
  EXPECT_EQ(test_heap::allocation_count(test_heap::Kind::kPlain), 2);
  EXPECT_EQ(test_heap::live_blocks(), 0);
}

TEST_F(MergeImageExTest, OffsetsWhollyOutsideLockNoSourceCell) {
  const Scene scene = random_scene(6, 5, 7, 4, 3, 21);
  struct Offset {
    int dx, dy;
  };
  const Offset offsets[] = {{7, 0},
                            {-6, 0},
                            {0, 4},
                            {0, -5},
                            {INT_MAX, 0},
                            {INT_MIN, 0},
                            {0, INT_MAX},
                            {0, INT_MIN},
                            {INT_MAX, -3},
                            {-2, INT_MIN},
                            {INT_MAX - 2, INT_MAX - 1},
                            {INT_MIN, INT_MIN}};
  for (const auto& [dx, dy] : offsets) {
    for (const Tiling tiling : {Tiling{2, 2}, Tiling{16, 16}}) {
      SCOPED_TRACE(::testing::Message() << "at " << dx << "," << dy << " cells " << tiling.name());
      MemReset();
      const Handles h = make_scene(scene, tiling);
      MemStartRecording();
      ASSERT_EQ(merge(h, dx, dy, 0, 1), 1);
      MemStopRecording();
      EXPECT_EQ(calls_on(MEM_LOCK_CELL, h.source), 0);
      EXPECT_EQ(MemCallCount(MEM_READ_RECT) + MemCallCount(MEM_WRITE_RECT), 0);
      EXPECT_EQ(calls_on(MEM_LOCK_CELL, h.source_mask), calls_on(MEM_UNLOCK_CELL, h.source_mask));
      EXPECT_GT(calls_on(MEM_LOCK_CELL, h.source_mask), 0);
      expect_destination(h, scene);
      EXPECT_TRUE(no_lock_held());
    }
  }
  EXPECT_TRUE(nothing_reported());
}

TEST_F(MergeImageExTest, StraddlingCellChangesOnlyTheInside) {
  // One 4 x 4 cell, fully covered, placed with its lower right 2 x 2 corner over the destination's
  // upper left; then a cell past the lower right corner the other way.
  for (const auto& [dx, dy] : {std::pair{-2, -2}, {3, 2}}) {
    for (const int bytes : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << bytes << " bytes at " << dx << "," << dy);
      MemReset();
      Scene scene{4,
                  4,
                  5,
                  4,
                  bytes,
                  Bytes(16, 255),
                  Bytes(16 * bytes, 200),
                  Bytes(20, 9),
                  Bytes(20 * bytes, 50)};
      const Handles h = make_scene(scene, {4, 4});
      ASSERT_EQ(merge(h, dx, dy, 100, 1), 1);
      Scene expected = scene;
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
          if (x - dx < 0 || x - dx >= 4 || y - dy < 0 || y - dy >= 4) continue;
          expected.coverage_so_far[y * 5 + x] = 255;
          for (int b = 0; b < bytes; ++b)
            expected.destination[(y * 5 + x) * bytes + b] = 200;
        }
      }
      expect_destination(h, expected);
    }
  }
}

TEST_F(MergeImageExTest, SourceMaskWithNoCellsObtainsAndFreesBothScratchBlocks) {
  const Scene scene = random_scene(0, 0, 3, 3, 3, 8);
  const Handles h = make_scene(scene);
  MemStartRecording();
  ASSERT_EQ(merge(h, 0, 0, 0, 1), 1);
  MemStopRecording();
  EXPECT_TRUE(recorded_work().empty());
  EXPECT_EQ(test_heap::allocation_count(test_heap::Kind::kPlain), 2);
  EXPECT_EQ(test_heap::live_blocks(), 0);
  expect_destination(h, scene);
  EXPECT_TRUE(nothing_reported());
}

TEST_F(MergeImageExTest, ScratchFailureReportsBeforeTouchingAnyBuffer) {
  for (const int failing : {1, 2}) {
    SCOPED_TRACE(failing == 1 ? "mask scratch" : "pixel scratch");
    MemReset();
    test_heap::reset();
    const Scene scene = random_scene(5, 5, 5, 5, 3, 31);
    const Handles h = make_scene(scene, {2, 2});
    test_heap::fail_nth(test_heap::Kind::kPlain, failing);
    MemStartRecording();
    EXPECT_EQ(merge(h, 0, 0, 0, 1), 0);
    MemStopRecording();
    const std::vector<Call> report = {
        {MEM_REPORT_ERROR, 0, {FUNCTION_MERGE_IMAGE_EX, DETAIL_MEMORY_FAILURE}}};
    EXPECT_EQ(recorded_work(), report);
    EXPECT_TRUE(reported_once(FUNCTION_MERGE_IMAGE_EX, DETAIL_MEMORY_FAILURE));
    EXPECT_EQ(test_heap::allocation_count(test_heap::Kind::kPlain), failing);
    EXPECT_EQ(test_heap::live_blocks(), 0);
    expect_destination(h, scene);
  }
}

// A nominal cell size that gives no usable scratch is a memory failure, found before allocating.
TEST_F(MergeImageExTest, NominalCellSizeOfZeroOrLessIsAMemoryFailure) {
  for (const auto& [cell_width, cell_height] :
       {std::pair{0, 4}, {4, 0}, {0, 0}, {-1, 4}, {4, INT_MIN}}) {
    SCOPED_TRACE(::testing::Message() << "nominal " << cell_width << "x" << cell_height);
    MemReset();
    test_heap::reset();
    const Scene scene = random_scene(4, 4, 4, 4, 1, 41);
    const Handles h = make_scene(scene, {4, 4});
    MemSetReportedCellSize(h.source_mask, cell_width, cell_height);
    EXPECT_EQ(merge(h, 0, 0, 0, 1), 0);
    EXPECT_TRUE(reported_once(FUNCTION_MERGE_IMAGE_EX, DETAIL_MEMORY_FAILURE));
    EXPECT_EQ(test_heap::allocation_count(test_heap::Kind::kPlain), 0);
    EXPECT_EQ(MemCallCount(MEM_LOCK_CELL), 0);
    expect_destination(h, scene);
  }
}

// Cells larger than the nominal size the scratch was sized by are skipped, still unlocked.
TEST_F(MergeImageExTest, CellsLargerThanNominalAreSkipped) {
  const Scene scene = random_scene(8, 8, 8, 8, 3, 51);
  const Handles h = make_scene(scene, {4, 4});
  MemSetReportedCellSize(h.source_mask, 4, 3);
  MemStartRecording();
  ASSERT_EQ(merge(h, 0, 0, 0, 1), 1);
  MemStopRecording();
  EXPECT_EQ(calls_on(MEM_LOCK_CELL, h.source_mask), 4);
  EXPECT_EQ(calls_on(MEM_UNLOCK_CELL, h.source_mask), 4);
  EXPECT_EQ(calls_on(MEM_LOCK_CELL, h.source), 0);
  EXPECT_EQ(MemCallCount(MEM_READ_RECT), 0);
  EXPECT_LE(test_heap::peak_bytes(), std::size_t(4 * 3 * 4));
  expect_destination(h, scene);
  EXPECT_TRUE(no_lock_held());
}

// A source cell whose rectangle is not the source mask cell's is skipped; both cells unlocked.
TEST_F(MergeImageExTest, SourceCellOfAnotherRectangleIsSkipped) {
  // Source mask 8 x 4 in 4 x 4 cells; the source 6 x 4 in 4 x 4 cells, so its cell 1 is 2 wide.
  Scene scene = random_scene(8, 4, 8, 4, 3, 61);
  Handles h = make_scene(scene, {4, 4});
  const Bytes narrow_source = random_bytes(6 * 4 * 3, 62);
  h.source = make_buffer(6, 4, narrow_source, 24, {4, 4});
  MemStartRecording();
  ASSERT_EQ(merge(h, 0, 0, 0, 1), 1);
  MemStopRecording();
  // Expected: the left 4 columns merged from the narrow source, the right 4 untouched.
  Scene left = scene;
  left.source_width = 4;
  left.coverage.clear();
  left.source.clear();
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      left.coverage.push_back(scene.coverage[y * 8 + x]);
      for (int b = 0; b < 3; ++b)
        left.source.push_back(narrow_source[(y * 6 + x) * 3 + b]);
    }
  }
  reference_merge(left, 0, 0, 0, true);
  expect_destination(h, left);
  EXPECT_EQ(calls_on(MEM_LOCK_CELL, h.source), 2);
  EXPECT_EQ(calls_on(MEM_UNLOCK_CELL, h.source), 2);
  EXPECT_EQ(MemCallCount(MEM_READ_RECT), 2);  // cell 0 only
  EXPECT_TRUE(no_lock_held());

  // A source tiled differently throughout: no cell matches, nothing changes.
  h.source = make_buffer(8, 4, scene.source, 24, {3, 3});
  ASSERT_EQ(merge(h, 0, 0, 0, 1), 1);
  expect_destination(h, left);
  EXPECT_TRUE(no_lock_held());
}

// A failed copy-out leaves the scratch holding another cell's bytes: that cell writes nothing
// back, the walk goes on, and the partial merge fails with the lock report.
TEST_F(MergeImageExTest, FailedRectangleReadWritesNothingBack) {
  for (const int failing_read : {1, 2, 3, 4}) {
    SCOPED_TRACE(::testing::Message() << "read " << failing_read);
    MemReset();
    const Scene scene = random_scene(8, 4, 8, 4, 3, 71);
    const Handles h = make_scene(scene, {4, 4});
    MemFailNthCall(MEM_READ_RECT, failing_read);
    ASSERT_EQ(merge(h, 0, 0, 90, 0), 0);
    EXPECT_TRUE(reported_once(FUNCTION_MERGE_IMAGE_EX, DETAIL_LOCK_FAILURE));
    // Reads 1 and 2 belong to cell 0, 3 and 4 to cell 1; the merged cell is the other one.
    const int merged_cell = failing_read <= 2 ? 1 : 0;
    Scene part = scene;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x)
        if (x / 4 != merged_cell) part.coverage[y * 8 + x] = 0;
    reference_merge(part, 0, 0, 90, false);
    expect_destination(h, part);
    EXPECT_EQ(MemCallCount(MEM_WRITE_RECT), 2);
    EXPECT_TRUE(no_lock_held());
    EXPECT_EQ(test_heap::live_blocks(), 0);
  }
}

// Buffers whose pixel sizes or sizes disagree are refused before any scratch or lock.
TEST_F(MergeImageExTest, MismatchedBuffersAreRefusedBeforeAllocating) {
  const Scene scene = random_scene(4, 4, 5, 3, 3, 81);
  const Handles good = make_scene(scene, {2, 2});
  const BufferHandle source_8 = make_buffer(4, 4, Bytes(16, 7), 8, {2, 2});
  const BufferHandle destination_8 = make_buffer(5, 3, Bytes(15, 7), 8);
  const BufferHandle destination_mask_24 = make_buffer(5, 3, Bytes(45, 7), 24);
  const BufferHandle source_mask_24 = make_buffer(4, 4, Bytes(48, 255), 24, {2, 2});
  const BufferHandle wider_mask = make_buffer(6, 3, Bytes(18, 7));
  const BufferHandle taller_mask = make_buffer(5, 4, Bytes(20, 7));
  const BufferHandle smaller_mask = make_buffer(5, 2, Bytes(10, 7));
  struct Mismatch {
    const char* what;
    Handles h;
    MemFunction failing_query;
  };
  const Handles g = good;
  const Mismatch cases[] = {
      {"8-bit source, 24-bit destination",
       {g.source_mask, source_8, g.destination_mask, g.destination},
       MEM_FUNCTION_COUNT},
      {"24-bit source, 8-bit destination",
       {g.source_mask, g.source, g.destination_mask, destination_8},
       MEM_FUNCTION_COUNT},
      {"wider destination mask",
       {g.source_mask, g.source, wider_mask, g.destination},
       MEM_FUNCTION_COUNT},
      {"taller destination mask",
       {g.source_mask, g.source, taller_mask, g.destination},
       MEM_FUNCTION_COUNT},
      {"smaller destination mask",
       {g.source_mask, g.source, smaller_mask, g.destination},
       MEM_FUNCTION_COUNT},
      {"24-bit destination mask",
       {g.source_mask, g.source, destination_mask_24, g.destination},
       MEM_FUNCTION_COUNT},
      {"24-bit source mask",
       {source_mask_24, g.source, g.destination_mask, g.destination},
       MEM_FUNCTION_COUNT},
      {"no destination", {g.source_mask, g.source, g.destination_mask, 0}, MEM_FUNCTION_COUNT},
      {"no source", {g.source_mask, 0, g.destination_mask, g.destination}, MEM_FUNCTION_COUNT},
      {"failed destination size (pixel size 0)", g, MEM_GET_BUFFER_SIZE},
      {"failed source mask info", g, MEM_GET_BUFFER_INFO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_heap::reset();
    MemResetCallCounts();
    if (c.failing_query != MEM_FUNCTION_COUNT) MemFailNthCall(c.failing_query, 1);
    EXPECT_EQ(merge(c.h, 0, 0, 0, 1), 0);
    MemClearFaults();
    EXPECT_EQ(test_heap::allocation_count(test_heap::Kind::kPlain), 0);
    EXPECT_EQ(MemCallCount(MEM_LOCK_CELL), 0);
    EXPECT_EQ(MemCallCount(MEM_READ_RECT), 0);
  }
  expect_destination(good, scene);
  EXPECT_EQ(read_buffer(destination_8), Bytes(15, 7));
  EXPECT_EQ(read_buffer(wider_mask), Bytes(18, 7));
  EXPECT_TRUE(nothing_reported());
}

}  // namespace
}  // namespace matte::testing
