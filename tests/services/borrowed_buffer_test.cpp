// Buffers over memory the caller owns (MemCreateBufferOver): the caller's bytes are the buffer,
// every view of it behaves as for a buffer of the service's own, and destroying it leaves the
// bytes alone. Also the error record read back per thread (MemTakeThreadErrorReports).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include <matte/matte.h>
#include "tests/support/service_fixture.h"

namespace matte::testing {
namespace {

using BorrowedBufferTest = ServiceTest;

// Pixel i of the block holds a value that depends on its position and is never 0.
Bytes numbered(std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = uint8_t(1 + i % 251);
  return bytes;
}

TEST_F(BorrowedBufferTest, EveryViewReadsAndWritesTheCallersBytes) {
  for (const int bits : {8, 24}) {
    for (const Tiling tiling : several_tilings()) {
      SCOPED_TRACE(std::to_string(bits) + " bits, cells " + tiling.name());
      const int width = 11, height = 7, bpp = bits / 8;
      Bytes block = numbered(std::size_t(width) * height * bpp);
      const Bytes original = block;
      BufferHandle buffer = 0;
      ASSERT_EQ(MemCreateBufferOver(&buffer, block.data(), bits, width, height, tiling.cell_width,
                                    tiling.cell_height),
                1);
      ASSERT_NE(buffer, 0);

      BufferInfo info{};
      ASSERT_EQ(GetBufferInfo(buffer, &info), 1);
      EXPECT_EQ(info.bitsPerPixel, bits);
      EXPECT_EQ(info.width, width);
      EXPECT_EQ(info.height, height);
      EXPECT_EQ(info.cellWidth, tiling.cell_width);
      EXPECT_EQ(info.cellHeight, tiling.cell_height);
      const int columns = (width + tiling.cell_width - 1) / tiling.cell_width;
      const int rows = (height + tiling.cell_height - 1) / tiling.cell_height;
      EXPECT_EQ(info.cellCount, columns * rows);

      // The whole lock lends the caller's block itself: no copy was made.
      uint8_t* pixels = nullptr;
      ASSERT_EQ(LockBuffer(buffer, LOCK_READWRITE, &pixels), 1);
      EXPECT_EQ(pixels, block.data());

      // Each cell is the block's rectangle; a change to a cell under the write lock reaches the
      // caller's bytes at that rectangle, and nowhere else.
      Bytes expected = original;
      for (int cell = 0; cell < info.cellCount; ++cell) {
        uint8_t* cell_pixels = nullptr;
        CellInfo rect{};
        ASSERT_EQ(LockCell(buffer, cell, &cell_pixels, &rect), 1);
        for (int y = 0; y < rect.height; ++y)
          for (int x = 0; x < rect.width * bpp; ++x) {
            const std::size_t at =
                (std::size_t(rect.y + y) * width + rect.x) * bpp + std::size_t(x);
            ASSERT_EQ(cell_pixels[std::size_t(y) * rect.width * bpp + x], original[at]);
            cell_pixels[std::size_t(y) * rect.width * bpp + x] = uint8_t(255 - original[at]);
            expected[at] = uint8_t(255 - original[at]);
          }
        ASSERT_EQ(UnlockCell(buffer, cell), 1);
      }
      EXPECT_EQ(block, expected);

      // Rectangle copies clip as for any buffer, and write into the caller's bytes.
      Bytes rect(std::size_t(4) * 3 * bpp, 0xAA);
      const uint8_t fill = 7;
      ASSERT_EQ(ReadRectFilled(buffer, width - 2, -1, 4, 3, rect.data(), &fill), 1);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
          for (int b = 0; b < bpp; ++b) {
            const int bx = width - 2 + x, by = y - 1;
            const bool inside = bx < width && by >= 0;
            const uint8_t want = inside ? expected[(std::size_t(by) * width + bx) * bpp + b] : fill;
            EXPECT_EQ(rect[(std::size_t(y) * 4 + x) * bpp + b], want);
          }
      Bytes ones(std::size_t(2) * 2 * bpp, 1);
      ASSERT_EQ(WriteRect(buffer, -1, height - 1, ones.data(), 2, 2), 1);
      for (int b = 0; b < bpp; ++b)
        expected[(std::size_t(height - 1) * width) * bpp + b] = 1;
      EXPECT_EQ(block, expected);
      ASSERT_EQ(UnlockBuffer(buffer), 1);

      // A copy of a rectangle is a buffer of the service's own.
      BufferHandle copy = 0;
      ASSERT_EQ(CopyRectToBuffer(buffer, 1, 1, 3, 2, &copy), 1);
      const Bytes copied = read_buffer(copy);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3 * bpp; ++x)
          EXPECT_EQ(copied[std::size_t(y) * 3 * bpp + x],
                    expected[(std::size_t(1 + y) * width + 1) * bpp + x]);
      ASSERT_EQ(DestroyBuffer(copy), 1);

      // Released without freeing: the bytes stay as the buffer left them (the vector frees them
      // at the end of the scope, which would fail under ASan if the service had freed them).
      ASSERT_EQ(DestroyBuffer(buffer), 1);
      EXPECT_EQ(block, expected);
      EXPECT_EQ(GetBufferInfo(buffer, &info), 0);
      EXPECT_EQ(MemLiveBufferCount(), 0);
    }
  }
}

TEST_F(BorrowedBufferTest, LocksBelongToThreadsAsForOtherBuffers) {
  Bytes block(64 * 64);
  BufferHandle buffer = 0;
  ASSERT_EQ(MemCreateBufferOver(&buffer, block.data(), 8, 64, 64, 16, 16), 1);
  auto other_thread_locks = [&](int mode) {
    int locked = -1;
    std::thread([&] {
      uint8_t* pixels = nullptr;
      locked = LockBuffer(buffer, mode, &pixels);
      if (locked) UnlockBuffer(buffer);
    }).join();
    return locked;
  };
  uint8_t* pixels = nullptr;
  ASSERT_EQ(LockBuffer(buffer, LOCK_READ, &pixels), 1);
  EXPECT_EQ(other_thread_locks(LOCK_READ), 1);
  EXPECT_EQ(other_thread_locks(LOCK_READWRITE), 0);
  // A held buffer is not destroyed, and its bytes are not let go either.
  EXPECT_EQ(DestroyBuffer(buffer), 0);
  ASSERT_EQ(UnlockBuffer(buffer), 1);
  ASSERT_EQ(LockBuffer(buffer, LOCK_READWRITE, &pixels), 1);
  EXPECT_EQ(other_thread_locks(LOCK_READ), 0);
  ASSERT_EQ(UnlockBuffer(buffer), 1);
  EXPECT_EQ(other_thread_locks(LOCK_READWRITE), 1);
  EXPECT_EQ(DestroyBuffer(buffer), 1);
}

TEST_F(BorrowedBufferTest, RefusesWhatCreateBufferRefusesAndMissingBytes) {
  uint8_t byte = 0;
  struct Case {
    const char* name;
    uint8_t* pixels;
    int bits, width, height, cell_width, cell_height;
    int result;
  } const cases[] = {
      {"null block", nullptr, 8, 2, 2, 0, 0, 0},
      {"depth 16", &byte, 16, 1, 1, 0, 0, 0},
      {"negative width", &byte, 8, -1, 1, 0, 0, 0},
      {"negative cell", &byte, 8, 1, 1, -1, 4, 0},
      {"one cell side 0", &byte, 8, 1, 1, 0, 4, 0},
      {"past 2^40 bytes", &byte, 24, 1 << 30, 1 << 30, 0, 0, 0},
      {"empty, null block", nullptr, 8, 0, 5, 0, 0, 1},
      {"1 x 1, default cells", &byte, 8, 1, 1, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BufferHandle buffer = 0;
    EXPECT_EQ(MemCreateBufferOver(&buffer, c.pixels, c.bits, c.width, c.height, c.cell_width,
                                  c.cell_height),
              c.result);
    if (c.result) {
      BufferInfo info{};
      ASSERT_EQ(GetBufferInfo(buffer, &info), 1);
      EXPECT_EQ(info.cellWidth, std::max(c.width, 1));  // the default strip cells
      EXPECT_EQ(info.cellHeight, std::max(c.height, 1));
      EXPECT_EQ(DestroyBuffer(buffer), 1);
    }
  }
  EXPECT_EQ(MemLiveBufferCount(), 0);
  // Fault injection counts it as a creation.
  BufferHandle buffer = 0;
  MemFailNthCall(MEM_CREATE_BUFFER, 1);
  EXPECT_EQ(MemCreateBufferOver(&buffer, &byte, 8, 1, 1, 0, 0), 0);
  EXPECT_EQ(MemCreateBufferOver(&buffer, &byte, 8, 1, 1, 0, 0), 1);
  EXPECT_EQ(DestroyBuffer(buffer), 1);
}

TEST_F(BorrowedBufferTest, ExportsChangeTheCallersBytesInPlace) {
  const int width = 37, height = 23;
  Bytes source = random_bytes(std::size_t(width) * height, 5);
  Bytes destination = random_bytes(std::size_t(width) * height, 6);
  const Bytes before = destination;
  BufferHandle s = 0, d = 0;
  ASSERT_EQ(MemCreateBufferOver(&s, source.data(), 8, width, height, 4, 3), 1);
  ASSERT_EQ(MemCreateBufferOver(&d, destination.data(), 8, width, height, 5, 7), 1);
  ASSERT_EQ(MaskAddEx(s, d, 3, -2, 1), 1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int sx = x - 3, sy = y + 2;
      const std::size_t at = std::size_t(y) * width + x;
      int want = before[at];
      if (sx >= 0 && sx < width && sy >= 0 && sy < height) {
        const int c = source[std::size_t(sy) * width + sx];
        if (c) want = std::min(want + c, 255);
      }
      ASSERT_EQ(destination[at], want) << x << ", " << y;
    }
  EXPECT_EQ(DestroyBuffer(s), 1);
  EXPECT_EQ(DestroyBuffer(d), 1);
}

TEST_F(BorrowedBufferTest, EachThreadTakesBackItsOwnReports) {
  // Two threads report in turn while both live; each takes back exactly its own, in order, and
  // leaves the other's in the record.
  std::atomic<int> step{0};
  auto wait_for = [&](int value) {
    while (step.load() != value)
      std::this_thread::yield();
  };
  int theirs_count = -1;
  MemErrorReport theirs[4]{};
  std::thread other([&] {
    wait_for(1);
    ReportError(nullptr, 1001, 2, 75100, 2, 20);
    ReportError(nullptr, 1001, 2, 75100, 3, 30);
    step = 2;
    wait_for(3);
    theirs_count = MemTakeThreadErrorReports(theirs, 4);
    step = 4;
  });
  ReportError(nullptr, 1001, 2, 75100, 1, 10);
  step = 1;
  wait_for(2);
  ReportError(nullptr, 1001, 2, 75100, 4, 40);
  step = 3;
  wait_for(4);
  other.join();

  ASSERT_EQ(theirs_count, 2);
  EXPECT_EQ(theirs[0].function, 2);
  EXPECT_EQ(theirs[1].function, 3);
  EXPECT_EQ(theirs[1].detail, 30);
  ASSERT_EQ(MemErrorReportCount(), 2);

  MemErrorReport mine[1]{};
  EXPECT_EQ(MemTakeThreadErrorReports(mine, 1), 2);  // two, of which the first is copied
  EXPECT_EQ(mine[0].function, 1);
  EXPECT_EQ(mine[0].detail, 10);
  EXPECT_EQ(mine[0].a, 1001);
  EXPECT_EQ(mine[0].c, 75100);
  EXPECT_EQ(MemTakeThreadErrorReports(nullptr, 0), 0);
  EXPECT_EQ(MemErrorReportCount(), 0);
}

}  // namespace
}  // namespace matte::testing
