// Cells that cannot be had: a cell lock or rectangle copy of a walk fails. The cell it belongs to
// must keep the destination's bytes (nothing stale or unread may be written there), every other
// cell must be done as in a clean run, and the call must then fail with one lock-failure report.
#include <algorithm>
#include <functional>

#include <matte/matte.h>
#include "tests/support/service_fixture.h"

namespace matte::testing {
namespace {

using PartialWalkTest = ServiceTest;

// How the failed call's rectangle (or cell) lies on the destination.
enum class Place {
  kDestinationRect,   // a copy of the destination's own rectangle
  kSourceRectPaired,  // a source rectangle read for destination pixel (x, y) at (x + dx, y + dy)
  kSourceCellPlaced,  // a source cell landing at (x + dx, y + dy)
  kDestinationCell,   // a cell of the destination itself
};

struct Scene {
  int source_width, source_height;
  Tiling source_cells;
  int destination_width, destination_height;
  Tiling destination_cells;
  int dx, dy;
};

struct WalkCase {
  const char* name;
  int function;
  Scene scene;
  std::function<int(BufferHandle, BufferHandle, int, int)> call;
  MemFunction failing;
  Place place;
};

// MaskSubEx's scene is the one whose clipped copies left bytes outside the rectangle unwritten.
const Scene kEdge{33, 29, {8, 8}, 33, 13, {8, 8}, -5, -19};
const Scene kInside{20, 14, {6, 5}, 26, 19, {7, 4}, 3, 2};
const Scene kPaired{26, 19, {7, 4}, 20, 14, {6, 5}, 2, -3};

std::vector<WalkCase> walk_cases() {
  auto add = [](BufferHandle s, BufferHandle d, int dx, int dy) {
    return MaskAddEx(s, d, dx, dy, 1);
  };
  auto subtract = [](BufferHandle s, BufferHandle d, int dx, int dy) {
    return MaskSubEx(s, d, dx, dy, 1);
  };
  auto difference = [](BufferHandle s, BufferHandle d, int dx, int dy) {
    return MaskDiffEx(s, d, dx, dy);
  };
  auto intersect = [](BufferHandle s, BufferHandle d, int dx, int dy) {
    return MaskAndEx(s, d, dx, dy, 1);
  };
  auto erode = [](BufferHandle s, BufferHandle d, int dx, int dy) {
    return MaskErosion(s, d, dx, dy, 1);
  };
  auto dilate = [](BufferHandle s, BufferHandle d, int dx, int dy) {
    return MaskDilation(s, d, dx, dy, 0);
  };
  using P = Place;
  return {
      {"MaskAddEx read", FUNCTION_MASK_ADD_EX, kInside, add, MEM_READ_RECT, P::kDestinationRect},
      {"MaskAddEx cell", FUNCTION_MASK_ADD_EX, kInside, add, MEM_LOCK_CELL, P::kSourceCellPlaced},
      {"MaskSubEx read", FUNCTION_MASK_SUB_EX, kEdge, subtract, MEM_READ_RECT, P::kDestinationRect},
      {"MaskSubEx cell", FUNCTION_MASK_SUB_EX, kEdge, subtract, MEM_LOCK_CELL,
       P::kSourceCellPlaced},
      {"MaskDiffEx read", FUNCTION_MASK_DIFF_EX, kInside, difference, MEM_READ_RECT,
       P::kDestinationRect},
      {"MaskAndEx read", FUNCTION_MASK_AND_EX, kPaired, intersect, MEM_READ_RECT_FILLED,
       P::kSourceRectPaired},
      {"MaskAndEx cell", FUNCTION_MASK_AND_EX, kPaired, intersect, MEM_LOCK_CELL,
       P::kDestinationCell},
      {"MaskErosion destination read", FUNCTION_MASK_EROSION, kPaired, erode, MEM_READ_RECT,
       P::kDestinationRect},
      {"MaskErosion source read", FUNCTION_MASK_EROSION, kPaired, erode, MEM_READ_RECT_FILLED,
       P::kSourceRectPaired},
      {"MaskDilation source read", FUNCTION_MASK_DILATION, kPaired, dilate, MEM_READ_RECT_FILLED,
       P::kSourceRectPaired},
  };
}

struct Rect {
  int64_t x, y, w, h;
  bool contains(int64_t px, int64_t py) const {
    return px >= x && px < x + w && py >= y && py < y + h;
  }
};

// The rectangle of the cell with this index in the in-memory service's row-major grid.
Rect cell_rect(int index, int width, int height, Tiling cells) {
  const int columns = (width + cells.cell_width - 1) / cells.cell_width;
  const int x = index % columns * cells.cell_width, y = index / columns * cells.cell_height;
  return {x, y, std::min(cells.cell_width, width - x), std::min(cells.cell_height, height - y)};
}

// Where on the destination the one failed call of the record lies.
Rect failed_region(const WalkCase& c) {
  for (const MemCall& call : recorded_calls_of(c.failing)) {
    if (call.result != 0) continue;
    const Scene& s = c.scene;
    switch (c.place) {
      case Place::kDestinationRect:
        return {call.args[0], call.args[1], call.args[2], call.args[3]};
      case Place::kSourceRectPaired:
        return {int64_t(call.args[0]) - s.dx, int64_t(call.args[1]) - s.dy, call.args[2],
                call.args[3]};
      case Place::kSourceCellPlaced: {
        const Rect r = cell_rect(call.args[0], s.source_width, s.source_height, s.source_cells);
        return {r.x + s.dx, r.y + s.dy, r.w, r.h};
      }
      case Place::kDestinationCell:
        return cell_rect(call.args[0], s.destination_width, s.destination_height,
                         s.destination_cells);
    }
  }
  ADD_FAILURE() << "no failed call in the record";
  return {0, 0, 0, 0};
}

TEST_F(PartialWalkTest, AFailedCellKeepsItsPixelsAndTheOthersAreDone) {
  for (const WalkCase& c : walk_cases()) {
    const Scene& s = c.scene;
    const Bytes source_bytes = random_bytes(std::size_t(s.source_width) * s.source_height, 91);
    const Bytes before = random_bytes(std::size_t(s.destination_width) * s.destination_height, 92);
    auto make_pair = [&] {
      return std::pair{
          make_buffer(s.source_width, s.source_height, source_bytes, 8, s.source_cells),
          make_buffer(s.destination_width, s.destination_height, before, 8, s.destination_cells)};
    };
    const auto [clean_source, clean_destination] = make_pair();
    MemResetCallCounts();
    ASSERT_EQ(c.call(clean_source, clean_destination, s.dx, s.dy), 1) << c.name;
    const long calls = MemCallCount(c.failing);
    const Bytes after = read_buffer(clean_destination);
    ASSERT_GE(calls, 2) << c.name;
    // Each such call in turn: the first (the scratch then holds nothing of this call), and the
    // later ones (it then holds another cell's bytes).
    int shown = 0;
    for (int nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(::testing::Message() << c.name << ", call " << nth << " of " << calls);
      MemReset();
      test_heap::reset();
      const auto [source, destination] = make_pair();
      MemFailNthCall(c.failing, nth);
      MemStartRecording();
      EXPECT_EQ(c.call(source, destination, s.dx, s.dy), 0);
      MemStopRecording();
      MemClearFaults();
      EXPECT_TRUE(reported_once(c.function, DETAIL_LOCK_FAILURE));
      EXPECT_TRUE(no_lock_held());
      EXPECT_EQ(test_heap::live_blocks(), 0);
      // A source cell that lands off the destination keeps nothing there, and the rest is done.
      const Rect kept = failed_region(c);
      Bytes expected = after;
      for (int y = 0; y < s.destination_height; ++y)
        for (int x = 0; x < s.destination_width; ++x)
          if (kept.contains(x, y))
            expected[std::size_t(y) * s.destination_width + x] =
                before[std::size_t(y) * s.destination_width + x];
      shown += expected != after;
      EXPECT_EQ(read_buffer(destination), expected);
      EXPECT_EQ(read_buffer(source), source_bytes);
    }
    EXPECT_GE(shown, 2) << c.name << ": too few failed cells change the result to show anything";
  }
}

// The blur's enlarged mask with a cell never computed is no result: the call fails as if the
// mask could not be had, the slot is not written, and nothing is left behind.
TEST_F(PartialWalkTest, ABlurWithACellItCannotComputeFails) {
  for (const MemFunction failing : {MEM_LOCK_CELL, MEM_READ_RECT_FILLED}) {
    for (const int nth : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << "service function " << failing << ", call " << nth);
      MemReset();
      test_heap::reset();
      MemSetDefaultCellSize(5, 4);
      const Bytes pixels = random_bytes(13 * 9, 93);
      const BufferHandle source = make_buffer(13, 9, pixels, 8, {5, 4});
      BufferHandle slot = make_buffer(2, 2);
      const BufferHandle entry = slot;
      MemFailNthCall(failing, nth);
      EXPECT_EQ(MaskBlur(source, 2, 1, &slot, 0), 0);
      MemClearFaults();
      EXPECT_TRUE(reported_once(FUNCTION_MASK_BLUR, DETAIL_LOCK_FAILURE));
      EXPECT_EQ(slot, entry) << "the slot was written";
      EXPECT_EQ(MemLiveBufferCount(), 1) << "the enlarged mask or the slot's buffer survives";
      EXPECT_TRUE(no_lock_held());
      EXPECT_EQ(test_heap::live_blocks(), 0);
      EXPECT_EQ(read_buffer(source), pixels);
    }
  }
}

}  // namespace
}  // namespace matte::testing
