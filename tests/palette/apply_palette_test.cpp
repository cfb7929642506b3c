// ApplyPalette and ApplyPaletteEx: colours and their byte order, placement at any offset under
// any tiling, hostile cell sizes, format refusals, lock order and every failure.
#include <algorithm>
#include <array>
#include <climits>
#include <utility>
#include <vector>

#include <matte/matte.h>
#include "palette/paint.h"
#include "tests/reference/models.h"
#include "tests/support/service_fixture.h"

namespace matte::testing {
namespace {

using ApplyPaletteTest = ServiceTest;
using Palette = std::array<uint8_t, 768>;

Palette grey_palette() {
  Palette palette{};
  for (int k = 0; k < 256; ++k)
    palette[3 * k] = palette[3 * k + 1] = palette[3 * k + 2] = uint8_t(k);
  return palette;
}

// Three different bytes per entry, none of them the index, and entry 0 not black: a swapped
// channel, an entry off by one or an index 0 left unpainted all show.
Palette distinct_palette() {
  Palette palette{};
  for (int k = 0; k < 256; ++k) {
    palette[3 * k] = uint8_t(k * 7 + 1);
    palette[3 * k + 1] = uint8_t(255 - k);
    palette[3 * k + 2] = uint8_t((k ^ 0x5A) + 3);
  }
  return palette;
}

using reference::every_value;

// The image after the index buffer, placed with its corner at (dx, dy), paints every image pixel
// it covers; `painted(ix, iy)` may leave index pixels out (cells that were skipped). The shared
// model over these tests' byte vectors.
template <typename Painted>
Bytes placed(const Bytes& image, int width, int height, const Bytes& indices, int index_width,
             int index_height, long long dx, long long dy, const Palette& palette,
             Painted painted) {
  return reference::paint({width, height, image, 3}, {index_width, index_height, indices},
                          palette.data(), dx, dy,
                          [&](int64_t ix, int64_t iy) { return painted(int(ix), int(iy)); })
      .bytes;
}
Bytes placed(const Bytes& image, int width, int height, const Bytes& indices, int index_width,
             int index_height, long long dx, long long dy, const Palette& palette) {
  return placed(image, width, height, indices, index_width, index_height, dx, dy, palette,
                [](int, int) { return true; });
}

// A call of the record in terms of the two buffers of a test: the image or the index buffer, or
// the report (recorded with buffer 0).
enum Which { kImage, kIndices, kNone };
struct Step {
  MemFunction function;
  Which which;
  int mode;
};
const Step kReport{MEM_REPORT_ERROR, kNone, 0};
std::vector<LockCall> expected_calls(const std::vector<Step>& steps, BufferHandle image,
                                     BufferHandle indices) {
  std::vector<LockCall> calls;
  for (const Step& step : steps)
    calls.push_back({step.function,
                     step.which == kImage     ? image
                     : step.which == kIndices ? indices
                                              : 0,
                     step.mode});
  return calls;
}

// ---- ApplyPalette ----

TEST_F(ApplyPaletteTest, PlainFormPaintsEveryPixelInThePaletteByteOrder) {
  for (const Palette& palette : {grey_palette(), distinct_palette()}) {
    const BufferHandle indices = make_buffer(16, 16, every_value());
    const BufferHandle image = make_buffer(16, 16, random_bytes(768, 1), 24);
    ASSERT_EQ(ApplyPalette(image, palette.data(), indices), 1);
    // Index v sits at pixel v, so the image is the palette itself.
    EXPECT_EQ(read_buffer(image), Bytes(palette.begin(), palette.end()));
    EXPECT_EQ(read_buffer(indices), every_value());
  }
  const Bytes random_indices = random_bytes(13 * 7, 2);
  const BufferHandle indices = make_buffer(13, 7, random_indices);
  const BufferHandle image = make_buffer(13, 7, {}, 24);
  const Palette grey = grey_palette();
  ASSERT_EQ(ApplyPalette(image, grey.data(), indices), 1);
  Bytes expected;
  for (uint8_t k : random_indices)
    expected.insert(expected.end(), 3, k);
  EXPECT_EQ(read_buffer(image), expected) << "a grey palette gives a grey image";
  EXPECT_TRUE(nothing_reported());
}

// The paint walk on its own, on whichever path this run takes: every length up to a few steps of
// 64 past the wide lead-in (and so of eight past the narrow one) and some long ones, each colour
// in palette byte order, nothing written past the last pixel.
TEST(PaintIndices, EveryLengthGetsItsColoursAndNothingPastTheLastPixel) {
  const Palette palette = distinct_palette();
  const PaletteColours colours(palette.data());
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 340; ++n)
    lengths.push_back(n);
  for (std::size_t n : {1000u, 4099u, 65536u})
    lengths.push_back(n);
  for (const std::size_t n : lengths) {
    SCOPED_TRACE(n);
    const Bytes indices = random_bytes(n, uint32_t(n) + 1);
    Bytes painted(3 * n + 40, 0xAB);
    paint_indices(indices.data(), n, colours, painted.data());
    Bytes expected(3 * n + 40, 0xAB);
    for (std::size_t i = 0; i < n; ++i)
      std::copy_n(palette.begin() + 3 * indices[i], 3, expected.begin() + 3 * i);
    ASSERT_EQ(painted, expected);
  }
}

// An index buffer of the image's width and height may be the image itself: index i is then byte i
// of the image, read after every pixel before it has been painted, as a walk one pixel at a time
// would read it.
TEST_F(ApplyPaletteTest, PlainFormWithTheImageAsItsOwnIndicesReadsBytesAsAPixelWalkWould) {
  const Palette palette = distinct_palette();
  for (const auto& [width, height] : {std::pair{1, 1}, {7, 3}, {40, 30}, {300, 5}}) {
    SCOPED_TRACE(::testing::Message() << width << " x " << height);
    const int n = width * height;
    Bytes expected = random_bytes(std::size_t(n) * 3, uint32_t(n));
    const BufferHandle image = make_buffer(width, height, expected, 24);
    for (int i = 0; i < n; ++i) {
      const int index = expected[std::size_t(i)];
      std::copy_n(palette.begin() + 3 * index, 3, expected.begin() + 3 * i);
    }
    ASSERT_EQ(ApplyPalette(image, palette.data(), image), 1);
    EXPECT_EQ(read_buffer(image), expected);
  }
  EXPECT_TRUE(no_lock_held());
}

TEST_F(ApplyPaletteTest, PlainFormRefusesMismatchesSilentlyBeforeLocking) {
  const Palette palette = grey_palette();
  const BufferHandle image = make_buffer(8, 6, Bytes(144, 9), 24);
  const BufferHandle grey_image = make_buffer(8, 6, Bytes(48, 9));
  struct Case {
    const char* name;
    BufferHandle image;
    const uint8_t* palette;
    BufferHandle indices;
  };
  const Case cases[] = {
      {"8-bit image", grey_image, palette.data(), make_buffer(8, 6)},
      {"one pixel narrower", image, palette.data(), make_buffer(7, 6)},
      {"one pixel shorter", image, palette.data(), make_buffer(8, 5)},
      {"wider", image, palette.data(), make_buffer(9, 6)},
      {"no index buffer", image, palette.data(), 0},
      {"no image", 0, palette.data(), make_buffer(8, 6)},
      {"no palette", image, nullptr, make_buffer(8, 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemResetCallCounts();
    EXPECT_EQ(ApplyPalette(c.image, c.palette, c.indices), 0);
    EXPECT_EQ(MemCallCount(MEM_LOCK_BUFFER), 0);
  }
  EXPECT_EQ(read_buffer(image), Bytes(144, 9));
  EXPECT_EQ(read_buffer(grey_image), Bytes(48, 9));
  EXPECT_TRUE(nothing_reported());
}

TEST_F(ApplyPaletteTest, PlainFormLocksTheImageFirstAndReleasesItLast) {
  const Palette palette = grey_palette();
  const BufferHandle image = make_buffer(3, 2, {}, 24);
  const BufferHandle indices = make_buffer(3, 2, Bytes(6, 40));
  MemStartRecording();
  ASSERT_EQ(ApplyPalette(image, palette.data(), indices), 1);
  MemStopRecording();
  EXPECT_EQ(recorded_locks(), (std::vector<LockCall>{{MEM_LOCK_BUFFER, image, LOCK_READWRITE},
                                                     {MEM_LOCK_BUFFER, indices, LOCK_READ},
                                                     {MEM_UNLOCK_BUFFER, indices, 0},
                                                     {MEM_UNLOCK_BUFFER, image, 0}}));
  EXPECT_EQ(read_buffer(image), Bytes(18, 40));
}

TEST_F(ApplyPaletteTest, PlainFormLockFailuresReportFunctionZeroDetailZero) {
  const Palette palette = grey_palette();
  const std::vector<Step> image_fails = {{MEM_LOCK_BUFFER, kImage, LOCK_READWRITE}, kReport};
  const std::vector<Step> indices_fail = {{MEM_LOCK_BUFFER, kImage, LOCK_READWRITE},
                                          {MEM_LOCK_BUFFER, kIndices, LOCK_READ},
                                          {MEM_UNLOCK_BUFFER, kImage, 0},
                                          kReport};
  for (int failing_lock : {1, 2}) {
    SCOPED_TRACE(failing_lock == 1 ? "image lock" : "index lock");
    MemClearErrorReports();
    const BufferHandle image = make_buffer(4, 3, Bytes(36, 9), 24);
    const BufferHandle indices = make_buffer(4, 3, Bytes(12, 200));
    MemFailNthCall(MEM_LOCK_BUFFER, failing_lock);
    MemStartRecording();
    EXPECT_EQ(ApplyPalette(image, palette.data(), indices), 0);
    MemStopRecording();
    MemClearFaults();
    EXPECT_TRUE(reported_once(0, 0));
    EXPECT_EQ(recorded_locks(),
              expected_calls(failing_lock == 1 ? image_fails : indices_fail, image, indices));
    EXPECT_TRUE(no_lock_held());
    EXPECT_EQ(read_buffer(image), Bytes(36, 9));
  }
  EXPECT_EQ(test_heap::live_blocks(), 0);
}

// ---- ApplyPaletteEx ----

TEST_F(ApplyPaletteTest, ExtendedFormPlacesTheIndicesAtAnyOffsetUnderAnyTiling) {
  const int width = 23, height = 17;
  const Bytes image_bytes = random_bytes(std::size_t(width) * height * 3, 3);
  const Palette palette = distinct_palette();
  struct Placement {
    int index_width, index_height, dx, dy;
  };
  const Placement placements[] = {
      {11, 9, 0, 0},
      {11, 9, 5, 4},  // inside
      {11, 9, 15, 12},
      {11, 9, 22, 16},  // straddling the right and bottom edges
      {11, 9, -4, -3},
      {11, 9, -10, -8},  // straddling the left and top edges
      {11, 9, -4, 12},
      {11, 9, 18, -6},  // straddling two corners
      {30, 25, -3, -5},
      {23, 17, 0, 0},  // larger than the image, and the same size
      {11, 9, 23, 0},
      {11, 9, 0, 17},  // just past the right and bottom edges
      {11, 9, -11, 0},
      {11, 9, 0, -9},  // just before the left and top edges
      {11, 9, INT_MAX, 0},
      {11, 9, 0, INT_MAX},  // far past
      {11, 9, INT_MIN, 0},
      {11, 9, 0, INT_MIN},  // far before
      {11, 9, INT_MAX, INT_MIN},
      {11, 9, INT_MIN, INT_MAX},
      {11, 9, INT_MIN, INT_MIN},
      {11, 9, INT_MAX, INT_MAX},
  };
  for (const Tiling tiling : several_tilings()) {
    for (const auto& p : placements) {
      SCOPED_TRACE(::testing::Message() << tiling.name() << " indices " << p.index_width << "x"
                                        << p.index_height << " at " << p.dx << "," << p.dy);
      const Bytes index_bytes = random_bytes(std::size_t(p.index_width) * p.index_height,
                                             uint32_t(p.dx) + uint32_t(p.dy));
      const BufferHandle indices =
          make_buffer(p.index_width, p.index_height, index_bytes, 8, tiling);
      const BufferHandle image = make_buffer(width, height, image_bytes, 24, tiling);
      MemResetCallCounts();
      ASSERT_EQ(ApplyPaletteEx(image, palette.data(), p.dx, p.dy, indices), 1);
      ASSERT_EQ(read_buffer(image), placed(image_bytes, width, height, index_bytes, p.index_width,
                                           p.index_height, p.dx, p.dy, palette));
      // Past the far sides no cell is placed at all, however large the offset: a sum that wrapped
      // around int would land before the image and be written.
      if (p.dx >= width || p.dy >= height) {
        EXPECT_EQ(MemCallCount(MEM_WRITE_RECT), 0);
      }
      DestroyBuffer(indices);
      DestroyBuffer(image);
    }
  }
  EXPECT_TRUE(nothing_reported());
  EXPECT_TRUE(no_lock_held());
  EXPECT_EQ(test_heap::live_blocks(), 0);
}

TEST_F(ApplyPaletteTest, ExtendedFormSkipsCellsLargerThanTheNominalSize) {
  // Real cells of 4 x 4 over a 6 x 6 index buffer: 4x4, 2x4 / 4x2, 2x2. A service that claims
  // 2 x 4 has two cells too wide for the scratch; they are skipped, the others painted.
  const Palette palette = distinct_palette();
  const Bytes index_bytes = random_bytes(36, 4);
  const Bytes image_bytes = random_bytes(8 * 8 * 3, 5);
  struct Case {
    int reported_width, reported_height;
  };
  for (const Case c : {Case{2, 4}, Case{4, 3}, Case{2, 2}, Case{4, 4}, Case{64, 64}}) {
    SCOPED_TRACE(::testing::Message()
                 << "nominal " << c.reported_width << "x" << c.reported_height);
    const BufferHandle indices = make_buffer(6, 6, index_bytes, 8, {4, 4});
    ASSERT_EQ(MemSetReportedCellSize(indices, c.reported_width, c.reported_height), 1);
    const BufferHandle image = make_buffer(8, 8, image_bytes, 24);
    ASSERT_EQ(ApplyPaletteEx(image, palette.data(), 1, 1, indices), 1);
    const auto painted = [&](int ix, int iy) {
      const int cell_width = ix < 4 ? 4 : 2, cell_height = iy < 4 ? 4 : 2;
      return cell_width <= c.reported_width && cell_height <= c.reported_height;
    };
    EXPECT_EQ(read_buffer(image),
              placed(image_bytes, 8, 8, index_bytes, 6, 6, 1, 1, palette, painted));
  }
  EXPECT_TRUE(nothing_reported());
  EXPECT_TRUE(no_lock_held());
}

TEST_F(ApplyPaletteTest, ExtendedFormWithANominalSizeThatFitsNoScratchIsAMemoryFailure) {
  const Palette palette = grey_palette();
  for (auto [cell_width, cell_height] :
       {std::pair{0, 4}, {4, 0}, {0, 0}, {-1, -1}, {-4, 4}, {INT_MIN, 2}, {INT_MAX, INT_MAX}}) {
    SCOPED_TRACE(::testing::Message() << "nominal " << cell_width << "x" << cell_height);
    MemClearErrorReports();
    const BufferHandle indices = make_buffer(6, 6, Bytes(36, 100), 8, {4, 4});
    ASSERT_EQ(MemSetReportedCellSize(indices, cell_width, cell_height), 1);
    const BufferHandle image = make_buffer(8, 8, Bytes(192, 9), 24);
    MemResetCallCounts();
    EXPECT_EQ(ApplyPaletteEx(image, palette.data(), 0, 0, indices), 0);
    EXPECT_TRUE(reported_once(1, 0));
    EXPECT_EQ(MemCallCount(MEM_LOCK_CELL), 0);
    EXPECT_TRUE(no_lock_held());
    EXPECT_EQ(read_buffer(image), Bytes(192, 9));
  }
  EXPECT_EQ(test_heap::live_blocks(), 0);
}

TEST_F(ApplyPaletteTest, ExtendedFormPaintsTheOtherCellsAndFailsForACellItCannotLock) {
  // The cell it cannot lock keeps the image's pixels under it; the others are painted, and the
  // partial work is a failure with the lock report.
  const Palette palette = distinct_palette();
  const Bytes index_bytes = random_bytes(11 * 9, 6);
  const Bytes image_bytes = random_bytes(12 * 10 * 3, 7);
  const BufferHandle indices = make_buffer(11, 9, index_bytes, 8, {4, 4});
  const BufferHandle image = make_buffer(12, 10, image_bytes, 24);
  MemFailNthCall(MEM_LOCK_CELL, 2);  // cell 1: x 4..7, y 0..3
  ASSERT_EQ(ApplyPaletteEx(image, palette.data(), 1, 0, indices), 0);
  const auto painted = [](int ix, int iy) { return !(ix >= 4 && ix < 8 && iy < 4); };
  EXPECT_EQ(read_buffer(image),
            placed(image_bytes, 12, 10, index_bytes, 11, 9, 1, 0, palette, painted));
  EXPECT_TRUE(reported_once(FUNCTION_APPLY_PALETTE_EX, DETAIL_LOCK_FAILURE));
  EXPECT_TRUE(no_lock_held());
  EXPECT_EQ(test_heap::live_blocks(), 0);
}

TEST_F(ApplyPaletteTest, ExtendedFormRefusesMismatchesSilentlyBeforeLocking) {
  const Palette palette = grey_palette();
  const BufferHandle indices = make_buffer(4, 4, Bytes(16, 50));
  const BufferHandle grey_image = make_buffer(8, 8, Bytes(64, 9));
  const BufferHandle image = make_buffer(8, 8, Bytes(192, 9), 24);
  MemResetCallCounts();
  EXPECT_EQ(ApplyPaletteEx(grey_image, palette.data(), 0, 0, indices), 0);
  EXPECT_EQ(ApplyPaletteEx(0, palette.data(), 0, 0, indices), 0);
  EXPECT_EQ(ApplyPaletteEx(image, nullptr, 0, 0, indices), 0);
  EXPECT_EQ(MemCallCount(MEM_LOCK_BUFFER), 0);
  EXPECT_EQ(read_buffer(grey_image), Bytes(64, 9));
  EXPECT_EQ(read_buffer(image), Bytes(192, 9));
  EXPECT_TRUE(nothing_reported());
}

TEST_F(ApplyPaletteTest, ExtendedFormLocksTheImageFirstAndReleasesItFirst) {
  const Palette palette = grey_palette();
  const BufferHandle image = make_buffer(5, 5, {}, 24);
  const BufferHandle indices = make_buffer(3, 3, Bytes(9, 70), 8, {2, 2});
  MemStartRecording();
  ASSERT_EQ(ApplyPaletteEx(image, palette.data(), 1, 1, indices), 1);
  MemStopRecording();
  EXPECT_EQ(recorded_locks(), (std::vector<LockCall>{{MEM_LOCK_BUFFER, image, LOCK_READWRITE},
                                                     {MEM_LOCK_BUFFER, indices, LOCK_READ},
                                                     {MEM_UNLOCK_BUFFER, image, 0},
                                                     {MEM_UNLOCK_BUFFER, indices, 0}}));
  // The cells, each released before the next, between the whole-buffer locks.
  std::vector<std::pair<MemFunction, int>> cells;
  for (const MemCall& call : recorded_calls())
    if (call.function == MEM_LOCK_CELL || call.function == MEM_UNLOCK_CELL)
      cells.push_back({call.function, call.args[0]});
  EXPECT_EQ(cells, (std::vector<std::pair<MemFunction, int>>{{MEM_LOCK_CELL, 0},
                                                             {MEM_UNLOCK_CELL, 0},
                                                             {MEM_LOCK_CELL, 1},
                                                             {MEM_UNLOCK_CELL, 1},
                                                             {MEM_LOCK_CELL, 2},
                                                             {MEM_UNLOCK_CELL, 2},
                                                             {MEM_LOCK_CELL, 3},
                                                             {MEM_UNLOCK_CELL, 3}}));
  Bytes expected(75, 0);
  for (int y = 1; y < 4; ++y)
    for (int x = 1; x < 4; ++x)
      for (int c = 0; c < 3; ++c)
        expected[(y * 5 + x) * 3 + c] = 70;
  EXPECT_EQ(read_buffer(image), expected);
}

TEST_F(ApplyPaletteTest, ExtendedFormFailuresReportFunctionOneWithTheirDetails) {
  const Palette palette = grey_palette();
  struct Case {
    const char* name;
    bool scratch_fails;
    int failing_lock;
    int detail;
    std::vector<Step> sequence;
  };
  const Case cases[] = {
      {"image lock", false, 1, 1, {{MEM_LOCK_BUFFER, kImage, LOCK_READWRITE}, kReport}},
      {"index lock",
       false,
       2,
       1,
       {{MEM_LOCK_BUFFER, kImage, LOCK_READWRITE},
        {MEM_LOCK_BUFFER, kIndices, LOCK_READ},
        {MEM_UNLOCK_BUFFER, kImage, 0},
        kReport}},
      // The image is released first, then the index buffer, both before the report.
      {"scratch",
       true,
       0,
       0,
       {{MEM_LOCK_BUFFER, kImage, LOCK_READWRITE},
        {MEM_LOCK_BUFFER, kIndices, LOCK_READ},
        {MEM_UNLOCK_BUFFER, kImage, 0},
        {MEM_UNLOCK_BUFFER, kIndices, 0},
        kReport}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemClearErrorReports();
    const BufferHandle image = make_buffer(6, 6, Bytes(108, 9), 24);
    const BufferHandle indices = make_buffer(5, 5, Bytes(25, 200), 8, {2, 2});
    if (c.scratch_fails)
      test_heap::fail_nth(test_heap::Kind::kPlain, 1);
    else
      MemFailNthCall(MEM_LOCK_BUFFER, c.failing_lock);
    MemStartRecording();
    EXPECT_EQ(ApplyPaletteEx(image, palette.data(), 0, 0, indices), 0);
    MemStopRecording();
    MemClearFaults();
    test_heap::clear_faults();
    EXPECT_TRUE(reported_once(1, c.detail));
    EXPECT_EQ(recorded_locks(), expected_calls(c.sequence, image, indices));
    EXPECT_EQ(MemCallCount(MEM_LOCK_CELL), 0);
    EXPECT_TRUE(no_lock_held());
    EXPECT_EQ(test_heap::live_blocks(), 0);
    EXPECT_EQ(read_buffer(image), Bytes(108, 9));
  }
}

}  // namespace
}  // namespace matte::testing
