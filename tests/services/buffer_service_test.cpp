// The in-memory buffer and error services: clipping, coherence of the three views of a buffer,
// locks across threads, bad handles and fault injection.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "tests/support/service_fixture.h"

namespace matte::testing {
namespace {

using BufferServiceTest = ServiceTest;

// A width x height buffer whose pixel (x, y) holds 1 + x + 10 * y (distinct, never 0).
BufferHandle numbered_buffer(int width, int height, Tiling tiling = {0, 0}) {
  Bytes pixels(std::size_t(width) * height);
  // The sum is stored in one byte, so it wraps past 255. On the 7 x 5 buffer the largest value is
  // 1 + 6 + 40 = 47; on a 300 x 200 one values repeat and some are 0, so expectations must apply
  // the same uint8_t cast.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels[std::size_t(y) * width + x] = uint8_t(1 + x + 10 * y);
  return make_buffer(width, height, pixels, 8, tiling);
}

// A rectangle in buffer coordinates, free to start or end outside the buffer. w and h must be
// positive here, because the tests size their blocks as w * h after a cast to an unsigned type.
struct ClipCase {
  const char* name;
  int x, y, w, h;
};

// The expected ReadRectFilled block: inside positions from the numbered buffer, outside `fill`.
Bytes expected_filled(int width, int height, const ClipCase& c, uint8_t fill) {
  // The block starts out as nothing but fill, and the loop then overwrites the positions that fall
  // inside the buffer.
  Bytes block(std::size_t(c.w) * c.h, fill);
  for (int64_t row = 0; row < c.h; ++row)
    for (int64_t column = 0; column < c.w; ++column) {
      // The sum is taken in 64 bits because the far cases would overflow an int: INT_MAX - 1 plus
      // column 2 is already past INT_MAX.
      const int64_t x = int64_t(c.x) + column, y = int64_t(c.y) + row;
      if (x >= 0 && x < width && y >= 0 && y < height)
        block[std::size_t(row * c.w + column)] = uint8_t(1 + x + 10 * y);
    }
  return block;
}

// Runs one table of rectangles through ReadRectFilled, ReadRect and WriteRect and compares each
// with a pixel-by-pixel model. A clipped call still returns 1, even when the rectangle misses the
// buffer completely.
TEST_F(BufferServiceTest, RectangleCopiesClipAtEveryEdge) {
  const int width = 7, height = 5;
  const ClipCase cases[] = {
      {"inside", 1, 1, 3, 2},
      {"whole", 0, 0, 7, 5},
      {"past left", -2, 1, 4, 2},
      {"past right", 5, 1, 4, 2},
      {"past top", 1, -3, 2, 4},
      {"past bottom", 2, 4, 3, 3},
      {"around", -1, -1, 9, 7},
      {"wholly left", -5, 0, 5, 5},
      {"wholly right", 7, 0, 3, 5},
      {"wholly below", 0, 5, 7, 2},
      // Whole rows, which the service copies as one run.
      {"whole rows past top", 0, -1, 7, 3},
      {"whole rows past bottom", 0, 3, 7, 4},
      {"whole rows past both", 0, -2, 7, 9},
      {"one pixel corner", 6, 4, 1, 1},
      {"far negative", INT_MIN, INT_MIN, 3, 3},
      {"far positive", INT_MAX - 1, INT_MAX - 1, 3, 3},
      {"wrapping width", INT_MAX - 2, 0, 8, 2},
  };
  const BufferHandle buffer = numbered_buffer(width, height);
  // The buffer's values end at 47, so neither this fill (238) nor the 0x77 (119) written further
  // down can be mistaken for an original pixel.
  const uint8_t fill = 0xEE;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes filled(std::size_t(c.w) * c.h, 0);
    ASSERT_EQ(ReadRectFilled(buffer, c.x, c.y, c.w, c.h, filled.data(), &fill), 1);
    const Bytes expected = expected_filled(width, height, c, fill);
    EXPECT_EQ(filled, expected);

    // ReadRect leaves outside positions as they were: same result for a block prefilled with fill.
    Bytes plain(std::size_t(c.w) * c.h, fill);
    ASSERT_EQ(ReadRect(buffer, c.x, c.y, c.w, c.h, plain.data()), 1);
    EXPECT_EQ(plain, expected);

    // WriteRect skips outside positions: write a block of 0x77s and compare the whole buffer.
    const BufferHandle target = numbered_buffer(width, height);
    // The target is made anew for each case, so pixels written by one rectangle cannot hide a
    // missed or stray write of the next.
    Bytes block(std::size_t(c.w) * c.h, 0x77);
    ASSERT_EQ(WriteRect(target, c.x, c.y, block.data(), c.w, c.h), 1);
    const Bytes after = read_buffer(target);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // The far edge is computed in 64 bits as well: in the "wrapping width" case INT_MAX - 2 +
        // 8 does not fit an int, and a wrapped edge would misplace the rectangle.
        const bool inside = x >= int64_t(c.x) && x < int64_t(c.x) + c.w && y >= int64_t(c.y) &&
                            y < int64_t(c.y) + c.h;
        EXPECT_EQ(after[std::size_t(y) * width + x], inside ? 0x77 : uint8_t(1 + x + 10 * y))
            << "at " << x << "," << y;
      }
    DestroyBuffer(target);
  }
}

// New buffers read as zeros whether their block is mapped afresh from the system (2 MB and over)
// or taken from the heap, also where the memory was just given back dirty by a destroyed buffer.
TEST_F(BufferServiceTest, NewBuffersReadZeroWhereverTheirMemoryComesFrom) {
  struct SizeCase {
    int bits_per_pixel, width, height;
  };
  // In bytes these are 51, 1048576, 2097152 (exactly 2 MB), 3150000 and 4226069, so both sides of
  // the 2 MB line are covered as well as the line itself.
  for (const SizeCase c : {SizeCase{8, 17, 3}, SizeCase{8, 1024, 1024}, SizeCase{8, 2048, 1024},
                           SizeCase{24, 1500, 700}, SizeCase{8, 4099, 1031}}) {
    SCOPED_TRACE(::testing::Message() << c.bits_per_pixel << " bpp " << c.width << "x" << c.height);
    const std::size_t bytes = std::size_t(c.width) * c.height * (c.bits_per_pixel / 8);
    // The second round is the one that can be handed the block the first round dirtied and gave
    // back; a single round could pass on memory that merely happened to be zero.
    for (int round = 0; round < 2; ++round) {
      BufferHandle handle = 0;
      ASSERT_EQ(CreateBuffer(&handle, c.bits_per_pixel, c.width, c.height, 0, 0), 1);
      uint8_t* pixels = nullptr;
      ASSERT_EQ(LockBuffer(handle, LOCK_READWRITE, &pixels), 1);
      EXPECT_EQ(std::count(pixels, pixels + bytes, 0), std::ptrdiff_t(bytes));
      std::memset(pixels, 0xA5, bytes);  // dirty, for the next round's buffer
      UnlockBuffer(handle);
      ASSERT_EQ(DestroyBuffer(handle), 1);
    }
  }
  // A copy's block is not zeroed first: the copy writes all of it, zeros outside the source.
  const BufferHandle source = numbered_buffer(300, 200);
  for (int round = 0; round < 2; ++round) {
    BufferHandle copy = 0;
    // The rectangle spans x 250 to 849 and y -40 to 259 of a 300 x 200 source. Only its columns 0
    // to 49 and rows 40 to 239 have source pixels behind them; the rest must come out as 0.
    ASSERT_EQ(CopyRectToBuffer(source, 250, -40, 600, 300, &copy), 1);
    const Bytes pixels = read_buffer(copy);
    for (int y = 0; y < 300; ++y) {
      for (int x = 0; x < 600; ++x) {
        const bool inside = x < 50 && y >= 40 && y < 240;
        // The cast repeats the wrap in numbered_buffer: at x = 5, y = 40 the sum is 256, so the
        // expected byte is 0 although the pixel lies inside the source.
        const uint8_t want = inside ? uint8_t(1 + (250 + x) + 10 * (y - 40)) : 0;
        ASSERT_EQ(pixels[std::size_t(y) * 600 + x], want) << x << ", " << y;
      }
    }
    uint8_t* bytes = nullptr;
    ASSERT_EQ(LockBuffer(copy, LOCK_READWRITE, &bytes), 1);
    std::memset(bytes, 0xA5, pixels.size());  // dirty, for the next round's copy
    UnlockBuffer(copy);
    ASSERT_EQ(DestroyBuffer(copy), 1);
  }
}

// A width or height of zero or less is a successful call that does nothing, not an error: the
// calls return 1 and leave both the caller's block and the buffer as they were.
TEST_F(BufferServiceTest, EmptyAndNegativeRectanglesCopyNothing) {
  const BufferHandle buffer = numbered_buffer(4, 4);
  uint8_t block[4] = {9, 9, 9, 9};
  const uint8_t fill = 0;
  // Spelling out std::pair in the first element fixes the list's element type, so the remaining
  // braces can be plain. INT_MIN is included because it cannot be negated within an int.
  for (auto [w, h] : {std::pair{0, 3}, {3, 0}, {-1, 2}, {2, -5}, {INT_MIN, INT_MIN}}) {
    EXPECT_EQ(ReadRectFilled(buffer, 0, 0, w, h, block, &fill), 1);
    EXPECT_EQ(WriteRect(buffer, 0, 0, block, w, h), 1);
  }
  EXPECT_EQ(block[0], 9);
  EXPECT_EQ(read_buffer(buffer), read_buffer(numbered_buffer(4, 4)));
}

// Walks the cells by index and checks their place, their contents and that together they cover
// each pixel exactly once.
TEST_F(BufferServiceTest, CellsCoverTheBufferRowMajorWithoutOverlap) {
  for (const Tiling tiling : several_tilings()) {
    SCOPED_TRACE(tiling.name());
    const int width = 11, height = 8;
    const BufferHandle buffer = numbered_buffer(width, height, tiling);
    BufferInfo info{};
    ASSERT_EQ(GetBufferInfo(buffer, &info), 1);
    EXPECT_EQ(info.bitsPerPixel, 8);
    EXPECT_EQ(info.width, width);
    EXPECT_EQ(info.height, height);
    EXPECT_EQ(info.cellWidth, tiling.cell_width);
    EXPECT_EQ(info.cellHeight, tiling.cell_height);
    // Rounds up so that a partial column at the right edge counts: a width of 11 with cells 4 wide
    // gives (11 + 3) / 4 = 3 columns, the last one 3 pixels wide.
    const int columns = (width + tiling.cell_width - 1) / tiling.cell_width;
    EXPECT_EQ(info.cellCount, columns * ((height + tiling.cell_height - 1) / tiling.cell_height));

    std::vector<int> covered(std::size_t(width) * height, 0);
    for (int i = 0; i < info.cellCount; ++i) {
      uint8_t* block = nullptr;
      CellInfo cell{};
      ASSERT_EQ(LockCell(buffer, i, &block, &cell), 1);
      // Indexes run along a row of cells before moving down. With 3 columns of 4 x 3 cells, index
      // 4 is column 1, row 1, and starts at x = 4, y = 3.
      EXPECT_EQ(cell.x, (i % columns) * tiling.cell_width);
      EXPECT_EQ(cell.y, (i / columns) * tiling.cell_height);
      EXPECT_LE(cell.width, tiling.cell_width);
      EXPECT_LE(cell.height, tiling.cell_height);
      for (int row = 0; row < cell.height; ++row)
        for (int column = 0; column < cell.width; ++column) {
          const int x = cell.x + column, y = cell.y + row;
          covered[std::size_t(y) * width + x]++;
          // Rows in the lent block are cell.width apart, not the nominal cell width or the
          // buffer's. An edge cell 3 pixels wide therefore has its second row at offset 3.
          EXPECT_EQ(block[row * cell.width + column], uint8_t(1 + x + 10 * y));
        }
      EXPECT_EQ(UnlockCell(buffer, i), 1);
    }
    // A count of 0 would be a gap between cells and a count of 2 an overlap.
    for (int count : covered)
      EXPECT_EQ(count, 1);
    uint8_t* block = nullptr;
    CellInfo cell{};
    // Valid indexes run from 0 to cellCount - 1, so these are the first bad index on either side.
    // A refused lock holds nothing, hence no UnlockCell after it.
    EXPECT_EQ(LockCell(buffer, info.cellCount, &block, &cell), 0);
    EXPECT_EQ(LockCell(buffer, -1, &block, &cell), 0);
  }
}

// Writes through cells, through the whole block and through WriteRect in turn, and reads each
// change back by another route.
TEST_F(BufferServiceTest, WritesThroughEveryViewAreSeenByTheOthers) {
  for (const Tiling tiling : several_tilings()) {
    SCOPED_TRACE(tiling.name());
    const int width = 10, height = 6;
    const BufferHandle buffer = make_buffer(width, height, {}, 8, tiling);
    BufferInfo info{};
    GetBufferInfo(buffer, &info);

    // Cells written under a read/write lock reach the whole block...
    uint8_t* whole = nullptr;
    // This thread keeps the write lock while it locks the cells below; without it the changes to
    // the cells would be dropped, as CellWritesWithoutAWriteLockAreNotKept shows.
    ASSERT_EQ(LockBuffer(buffer, LOCK_READWRITE, &whole), 1);
    for (int i = 0; i < info.cellCount; ++i) {
      uint8_t* block = nullptr;
      CellInfo cell{};
      ASSERT_EQ(LockCell(buffer, i, &block, &cell), 1);
      for (int k = 0; k < cell.width * cell.height; ++k)
        block[k] = uint8_t(cell.x + k % cell.width + 16 * (cell.y + k / cell.width));
      // A cell narrower than the buffer is lent with its rows packed, so several rows of it cannot
      // be the buffer's own memory. Its changes must have been carried into the whole block by the
      // time this call returns, since that block is checked next.
      UnlockCell(buffer, i);
    }
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        EXPECT_EQ(whole[y * width + x], uint8_t(x + 16 * y));
    // ...and the whole block written directly reaches cells and rectangles.
    for (int k = 0; k < width * height; ++k)
      whole[k] = uint8_t(200 - k);
    UnlockBuffer(buffer);

    Bytes rect(3 * 2);
    ASSERT_EQ(ReadRect(buffer, 4, 3, 3, 2, rect.data()), 1);
    // Pixel (4, 3) is at offset 3 * 10 + 4 = 34 and the next row starts at 44, which gives 200 -
    // 34 to 200 - 36 and then 200 - 44 to 200 - 46.
    EXPECT_EQ(rect, (Bytes{uint8_t(200 - 34), uint8_t(200 - 35), uint8_t(200 - 36),
                           uint8_t(200 - 44), uint8_t(200 - 45), uint8_t(200 - 46)}));

    // WriteRect reaches cells.
    const Bytes patch(4 * 4, 0x5A);
    // The patch covers x 2 to 5 and y 1 to 4. Its 0x5A (90) lies below the 141 to 200 left in the
    // buffer by the whole-block write, so old and new pixels cannot be confused.
    ASSERT_EQ(WriteRect(buffer, 2, 1, patch.data(), 4, 4), 1);
    for (int i = 0; i < info.cellCount; ++i) {
      uint8_t* block = nullptr;
      CellInfo cell{};
      LockCell(buffer, i, &block, &cell);
      for (int k = 0; k < cell.width * cell.height; ++k) {
        const int x = cell.x + k % cell.width, y = cell.y + k / cell.width;
        const bool patched = x >= 2 && x < 6 && y >= 1 && y < 5;
        EXPECT_EQ(block[k], patched ? 0x5A : uint8_t(200 - (y * width + x)));
      }
      UnlockCell(buffer, i);
    }
  }
}

TEST_F(BufferServiceTest, CellWritesWithoutAWriteLockAreNotKept) {
  const BufferHandle buffer = numbered_buffer(6, 4, {3, 2});
  uint8_t* block = nullptr;
  CellInfo cell{};
  // Cell 1 starts at x = 3, y = 0, where the buffer holds 4. The 0 written into the lent block
  // must be gone after the unlock, because no LOCK_READWRITE lock is held on the buffer.
  ASSERT_EQ(LockCell(buffer, 1, &block, &cell), 1);
  block[0] = 0;
  UnlockCell(buffer, 1);
  EXPECT_EQ(read_buffer(buffer), read_buffer(numbered_buffer(6, 4)));
}

// Byte i of the image holds i + 1, so a wrong pixel stride or row stride shows up directly in the
// values read back.
TEST_F(BufferServiceTest, TwentyFourBitBuffersKeepThreeBytesPerPixel) {
  Bytes pixels(4 * 3 * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = uint8_t(i + 1);
  const BufferHandle image = make_buffer(4, 3, pixels, 24, {3, 2});
  int width = 0, height = 0, bytes_per_pixel = 0;
  ASSERT_EQ(GetBufferSize(image, &width, &height, &bytes_per_pixel), 1);
  EXPECT_EQ(bytes_per_pixel, 3);
  // The bytes-per-pixel pointer is optional; callers that need only the size may pass null.
  EXPECT_EQ(GetBufferSize(image, &width, &height, nullptr), 1);
  uint8_t* block = nullptr;
  CellInfo cell{};
  ASSERT_EQ(LockCell(image, 1, &block, &cell), 1);  // x 3, y 0, 1 x 2
  EXPECT_EQ(cell.width, 1);
  // A row is 4 * 3 = 12 bytes. Pixel (3, 0) starts at offset 9 and holds 10, 11, 12; the one below
  // it starts at 21 and holds 22, 23, 24.
  EXPECT_EQ(Bytes(block, block + 6), (Bytes{10, 11, 12, 22, 23, 24}));
  UnlockCell(image, 1);
  const uint8_t fill = 0;
  Bytes rect(2 * 3, 0xFF);
  ReadRectFilled(image, 3, 2, 2, 1, rect.data(), &fill);
  // Pixel (3, 2) starts at offset 2 * 12 + 9 = 33 and holds 34 to 36. Its right neighbour is
  // outside the image, so the one fill byte is repeated over its three bytes.
  EXPECT_EQ(rect, (Bytes{34, 35, 36, 0, 0, 0}));
}

// Locks belong to the thread that takes them: readers share, a writer excludes other threads, and
// a conflicting request returns 0 instead of waiting for the holder.
TEST_F(BufferServiceTest, ReadLocksShareAndWriteLocksExcludeOtherThreads) {
  const BufferHandle buffer = make_buffer(8, 8);
  uint8_t* pixels = nullptr;
  // Runs the call on a thread of its own and joins it before reading the result, so the calls
  // never overlap. The result starts at -1 to stay distinct from the service's 0 and 1, and the
  // time limit checks that a refusal comes back promptly.
  auto from_other_thread = [&](auto call) {
    int result = -1;
    const auto started = std::chrono::steady_clock::now();
    std::thread([&] { result = call(); }).join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    return result;
  };
  auto other_lock = [&](int mode) {
    return from_other_thread([&] {
      uint8_t* p = nullptr;
      const int locked = LockBuffer(buffer, mode, &p);
      // The lock has to be released on the thread that took it, because an unlock from another
      // thread is refused. Releasing it here also leaves the lock state unchanged for the next
      // check.
      if (locked) UnlockBuffer(buffer);
      return locked;
    });
  };

  ASSERT_EQ(LockBuffer(buffer, LOCK_READ, &pixels), 1);
  EXPECT_EQ(other_lock(LOCK_READ), 1);
  EXPECT_EQ(other_lock(LOCK_READWRITE), 0);
  // The holder itself may take the write lock too (MaskOp(h, h, op) does), and unlocks twice.
  ASSERT_EQ(LockBuffer(buffer, LOCK_READWRITE, &pixels), 1);
  EXPECT_EQ(other_lock(LOCK_READ), 0);
  // WriteRect takes no explicit lock but still counts as a writer, so it is refused while this
  // thread holds the buffer.
  EXPECT_EQ(from_other_thread([&] {
              Bytes block(4);
              return WriteRect(buffer, 0, 0, block.data(), 2, 2);
            }),
            0);
  // A thread that holds no lock cannot release someone else's; the held count of 2 on the next
  // line confirms that nothing was let go.
  EXPECT_EQ(from_other_thread([&] { return UnlockBuffer(buffer); }), 0);
  EXPECT_EQ(MemHeldLockCount(), 2);
  // The count goes from 2 to 1 here, and the lock that remains still keeps a writer on another
  // thread out. The second unlock brings it to 0, and a third has nothing to release and fails.
  EXPECT_EQ(UnlockBuffer(buffer), 1);
  EXPECT_EQ(other_lock(LOCK_READWRITE), 0);
  EXPECT_EQ(UnlockBuffer(buffer), 1);
  EXPECT_EQ(UnlockBuffer(buffer), 0);
  EXPECT_EQ(other_lock(LOCK_READWRITE), 1);

  // A cell lock is a read lock for other threads.
  CellInfo cell{};
  ASSERT_EQ(LockCell(buffer, 0, &pixels, &cell), 1);
  EXPECT_EQ(other_lock(LOCK_READWRITE), 0);
  EXPECT_EQ(other_lock(LOCK_READ), 1);
  UnlockCell(buffer, 0);
  EXPECT_EQ(MemHeldLockCount(), 0);
}

// Eight threads try for the same buffer without waiting. The test does not fix how many attempts
// succeed, only that each one returns and that no lock is left behind.
TEST_F(BufferServiceTest, ContendedLocksNeverBlockOrLeak) {
  const BufferHandle buffer = make_buffer(64, 64, {}, 8, {16, 16});
  std::atomic<int> successes{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2000; ++round) {
        uint8_t* pixels = nullptr;
        // About a third of each thread's attempts ask for the write lock, and adding t shifts the
        // pattern so that the threads do not all ask for it in the same round.
        const int mode = (t + round) % 3 == 0 ? LOCK_READWRITE : LOCK_READ;
        if (LockBuffer(buffer, mode, &pixels)) {
          // 4096 is the 64 * 64 bytes of the buffer, so the index stays inside the block.
          if (mode == LOCK_READWRITE) pixels[round % 4096] = uint8_t(t);
          UnlockBuffer(buffer);
          successes++;
        } else {
          failures++;
        }
      }
    });
  for (auto& thread : threads)
    thread.join();
  // Each of the 16000 attempts must have been counted once, as a success or as a failure.
  EXPECT_EQ(successes + failures, 8 * 2000);
  EXPECT_GT(successes, 0);
  EXPECT_EQ(MemHeldLockCount(), 0);
}

TEST_F(BufferServiceTest, BadHandlesFailWithoutCrashing) {
  BufferHandle destroyed = make_buffer(3, 3);
  ASSERT_EQ(DestroyBuffer(destroyed), 1);
  BufferInfo info{};
  uint8_t* pixels = nullptr;
  CellInfo cell{};
  uint8_t block[9] = {};
  const uint8_t fill = 0;
  BufferHandle copy = 0;
  int width = 0, height = 0;
  // Three numbers that name no buffer and one that did until it was destroyed. Each call has to
  // report 0 for them, including a second DestroyBuffer of the same handle.
  for (BufferHandle bad : {BufferHandle(0), BufferHandle(-1), BufferHandle(123456), destroyed}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(GetBufferInfo(bad, &info), 0);
    EXPECT_EQ(GetBufferSize(bad, &width, &height, nullptr), 0);
    EXPECT_EQ(LockBuffer(bad, LOCK_READ, &pixels), 0);
    EXPECT_EQ(UnlockBuffer(bad), 0);
    EXPECT_EQ(LockCell(bad, 0, &pixels, &cell), 0);
    EXPECT_EQ(UnlockCell(bad, 0), 0);
    EXPECT_EQ(ReadRect(bad, 0, 0, 3, 3, block), 0);
    EXPECT_EQ(ReadRectFilled(bad, 0, 0, 3, 3, block, &fill), 0);
    EXPECT_EQ(WriteRect(bad, 0, 0, block, 3, 3), 0);
    EXPECT_EQ(DestroyBuffer(bad), 0);
    EXPECT_EQ(CopyRectToBuffer(bad, 0, 0, 3, 3, &copy), 0);
  }
  // A destroyed handle's number is not handed out again.
  for (int i = 0; i < 100; ++i)
    EXPECT_NE(make_buffer(1, 1), destroyed);
}

TEST_F(BufferServiceTest, CreateRefusesWhatItCannotHold) {
  BufferHandle handle = 0;
  EXPECT_EQ(CreateBuffer(&handle, 16, 4, 4, 0, 0), 0);
  EXPECT_EQ(CreateBuffer(&handle, 8, -1, 4, 0, 0), 0);
  // At 3 bytes a pixel this comes to about 1.4e19 bytes, more than a signed 64-bit count can hold,
  // so the size check must not rely on the plain product.
  EXPECT_EQ(CreateBuffer(&handle, 24, INT_MAX, INT_MAX, 0, 0), 0);
  EXPECT_EQ(CreateBuffer(nullptr, 8, 4, 4, 0, 0), 0);
  // A refused creation must not leave a half-made buffer in the live count.
  EXPECT_EQ(MemLiveBufferCount(), 0);
  ASSERT_EQ(CreateBuffer(&handle, 8, 0, 5, 0, 0), 1);  // empty: no cells
  BufferInfo info{};
  GetBufferInfo(handle, &info);
  EXPECT_EQ(info.cellCount, 0);
  // Default strip cells: one pixel wide at least, no taller than the buffer.
  EXPECT_EQ(info.cellWidth, 1);
  EXPECT_EQ(info.cellHeight, 5);
  ASSERT_EQ(MemSetDefaultCellSize(MEM_DEFAULT_CELL_WIDTH, MEM_DEFAULT_CELL_HEIGHT), 1);
  ASSERT_EQ(CreateBuffer(&handle, 8, 0, 5, 0, 0), 1);
  GetBufferInfo(handle, &info);
  EXPECT_EQ(info.cellCount, 0);
  // The fixed default size is reported as it was set, even for an empty buffer, whereas the strip
  // cells above were fitted to the buffer's height of 5.
  EXPECT_EQ(info.cellWidth, MEM_DEFAULT_CELL_WIDTH);
  EXPECT_EQ(info.cellHeight, MEM_DEFAULT_CELL_HEIGHT);
}

TEST_F(BufferServiceTest, DefaultCellSizeAppliesToNewBuffers) {
  ASSERT_EQ(MemSetDefaultCellSize(5, 2), 1);
  // A zero side is refused and the earlier 5 x 2 setting stays in force, which the buffer created
  // next confirms.
  EXPECT_EQ(MemSetDefaultCellSize(0, 2), 0);
  BufferHandle handle = 0;
  ASSERT_EQ(CreateBuffer(&handle, 8, 12, 5, 0, 0), 1);
  BufferInfo info{};
  GetBufferInfo(handle, &info);
  EXPECT_EQ(info.cellWidth, 5);
  EXPECT_EQ(info.cellHeight, 2);
  // Width 12 splits into 5, 5 and 2, and height 5 into 2, 2 and 1, so there are three cells each
  // way.
  EXPECT_EQ(info.cellCount, 3 * 3);
}

// The strip setting is a number of pixels per cell. A cell takes the buffer's full width and as
// many whole rows as fit in that number, but at least one and no more than the buffer has.
TEST_F(BufferServiceTest, StripCellsSpanTheBufferAndAreLentInPlace) {
  EXPECT_EQ(MemGetDefaultCellStrip(), MEM_DEFAULT_CELL_STRIP);  // the default
  BufferHandle large = 0;
  ASSERT_EQ(CreateBuffer(&large, 8, 8192, 300, 0, 0), 1);
  BufferInfo large_info{};
  GetBufferInfo(large, &large_info);
  EXPECT_EQ(large_info.cellWidth, 8192);
  EXPECT_EQ(large_info.cellHeight, MEM_DEFAULT_CELL_STRIP / 8192);
  EXPECT_EQ(large_info.cellCount, (300 + large_info.cellHeight - 1) / large_info.cellHeight);
  ASSERT_EQ(DestroyBuffer(large), 1);

  ASSERT_EQ(MemSetDefaultCellStrip(20), 1);
  EXPECT_EQ(MemGetDefaultCellStrip(), 20);
  // A mask and an image of one width get the same cells in pixels (MergeImageEx pairs them).
  for (const int bits : {8, 24}) {
    BufferHandle handle = 0;
    ASSERT_EQ(CreateBuffer(&handle, bits, 6, 7, 0, 0), 1);
    BufferInfo info{};
    ASSERT_EQ(GetBufferInfo(handle, &info), 1);
    EXPECT_EQ(info.cellWidth, 6) << bits;
    // 20 pixels hold three whole rows of 6, so the 7 rows split into 3, 3 and 1. The setting
    // counts pixels and not bytes, which is why the 24-bit image gets the same cells as the mask.
    EXPECT_EQ(info.cellHeight, 20 / 6) << bits;
    EXPECT_EQ(info.cellCount, 3) << bits;
    uint8_t* whole = nullptr;
    ASSERT_EQ(LockBuffer(handle, LOCK_READ, &whole), 1);
    uint8_t* cell = nullptr;
    CellInfo rect{};
    ASSERT_EQ(LockCell(handle, 2, &cell, &rect), 1);
    // Cell 2 starts at row 6, which is 6 * 6 pixels into the buffer. Equal pointers show that the
    // cell is the buffer's own memory, possible because a full-width strip has its rows next to
    // each other.
    EXPECT_EQ(cell, whole + 6 * 6 * (bits / 8)) << bits;
    EXPECT_EQ(rect.y, 6);
    EXPECT_EQ(rect.height, 1);  // the edge cell
    UnlockCell(handle, 2);
    UnlockBuffer(handle);
  }
  // Wider than the setting: one row a cell; shorter than it: the buffer's height. An explicit
  // size still wins.
  BufferHandle wide = 0, fixed = 0;
  ASSERT_EQ(CreateBuffer(&wide, 8, 50, 2, 0, 0), 1);
  ASSERT_EQ(CreateBuffer(&fixed, 8, 50, 2, 4, 4), 1);
  BufferInfo info{};
  GetBufferInfo(wide, &info);
  EXPECT_EQ(info.cellWidth, 50);
  // 20 / 50 is 0 rows in integer division, so the height is raised to 1.
  EXPECT_EQ(info.cellHeight, 1);
  GetBufferInfo(fixed, &info);
  EXPECT_EQ(info.cellWidth, 4);
  BufferHandle short_one = 0;
  ASSERT_EQ(CreateBuffer(&short_one, 8, 2, 3, 0, 0), 1);
  GetBufferInfo(short_one, &info);
  EXPECT_EQ(info.cellWidth, 2);
  // 20 / 2 would allow 10 rows, but the buffer has only 3.
  EXPECT_EQ(info.cellHeight, 3);
  EXPECT_EQ(info.cellCount, 1);
  // Off again (a setting of 0 or less, or MemReset): the fixed default size.
  EXPECT_EQ(MemSetDefaultCellStrip(-3), 1);
  // A negative setting is accepted and reads back as 0, not as the -3 passed in.
  EXPECT_EQ(MemGetDefaultCellStrip(), 0);
  ASSERT_EQ(CreateBuffer(&wide, 8, 50, 2, 0, 0), 1);
  GetBufferInfo(wide, &info);
  EXPECT_EQ(info.cellWidth, MEM_DEFAULT_CELL_WIDTH);
  // A fixed size set turns strips off; MemReset brings the default strips back.
  MemSetDefaultCellStrip(20);
  ASSERT_EQ(MemSetDefaultCellSize(7, 7), 1);
  EXPECT_EQ(MemGetDefaultCellStrip(), 0);
  MemReset();
  EXPECT_EQ(MemGetDefaultCellStrip(), MEM_DEFAULT_CELL_STRIP);
}

// Copies out of one buffer run in several threads at once; a writer replacing the whole buffer
// must never be seen half done by any of them, through ReadRect or a cell's copy.
TEST_F(BufferServiceTest, ConcurrentCopiesNeverSeeAWriteHalfDone) {
  constexpr int kSide = 256;
  // The buffer starts filled with 1, one of the two values the writer alternates between, so a
  // reader that copies before the first write already sees a valid state.
  const BufferHandle buffer = make_buffer(kSide, kSide, Bytes(kSide * kSide, 1), 8, {64, 64});
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::atomic<long> torn{0}, copies{0}, writes{0};
  // The writer starts once every reader runs and makes up to 2000 writes in 20 seconds (under
  // valgrind, one thread at a time, far fewer); one refused while a reader holds a cell lock is
  // tried again.
  std::thread writer([&] {
    // Waiting for the four readers makes sure the writes really overlap with copies.
    while (started < 4)
      std::this_thread::yield();
    Bytes state(kSide * kSide);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 2000 && std::chrono::steady_clock::now() < deadline;) {
      std::memset(state.data(), round % 2 ? 2 : 1, state.size());
      // The round advances only when the write went through, so a refused write is retried with
      // the same value and the alternation between 1 and 2 is kept.
      if (WriteRect(buffer, 0, 0, state.data(), kSide, kSide)) {
        writes++;
        ++round;
      }
      std::this_thread::yield();
    }
    // The readers loop until this is set, so it has to follow the write loop whether that ended by
    // count or by deadline.
    stop = true;
  });
  // A block is whole if its bytes are equal and hold 1 or 2. A mixture of both values means that a
  // copy overlapped a write.
  auto uniform = [](const uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 1; i < count; ++i)
      if (bytes[i] != bytes[0]) return false;
    return bytes[0] == 1 || bytes[0] == 2;
  };
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      Bytes block(kSide * kSide);
      started++;
      while (!stop) {
        // Even-numbered readers copy the whole buffer with ReadRect; odd-numbered ones lock cell 1
        // or 3. A refused call goes back to the loop test and is not counted as a copy.
        if (t % 2 == 0) {
          if (!ReadRect(buffer, 0, 0, kSide, kSide, block.data())) continue;
          if (!uniform(block.data(), block.size())) torn++;
        } else {
          uint8_t* cell = nullptr;
          CellInfo info{};
          if (!LockCell(buffer, t, &cell, &info)) continue;
          // The cell is checked before UnlockCell, while its lock still keeps the writer out.
          if (!uniform(cell, std::size_t(info.width) * info.height)) torn++;
          UnlockCell(buffer, t);
          // A cell lock keeps the writer out; leave it room between copies.
          std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        copies++;
      }
    });
  // The writer is joined first because it is the one that sets stop; the readers cannot finish
  // before that.
  writer.join();
  for (auto& reader : readers)
    reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(copies, 0);
  EXPECT_GT(writes, 0);
  EXPECT_EQ(MemHeldLockCount(), 0);
}

TEST_F(BufferServiceTest, CopyRectToBufferMakesANewBufferOfTheRectangle) {
  const BufferHandle buffer = numbered_buffer(5, 4);
  BufferHandle copy = 0;
  ASSERT_EQ(CopyRectToBuffer(buffer, 3, 2, 3, 2, &copy), 1);
  EXPECT_NE(copy, buffer);
  // The rectangle covers x 3 to 5 and y 2 to 3 of a buffer 5 wide. Column 5 lies outside it, so
  // each row is two source pixels followed by a 0.
  EXPECT_EQ(read_buffer(copy), (Bytes{24, 25, 0, 34, 35, 0}));
  EXPECT_EQ(MemLiveBufferCount(), 2);
}

TEST_F(BufferServiceTest, LockedBuffersAreNotDestroyed) {
  const BufferHandle buffer = make_buffer(2, 2);
  uint8_t* pixels = nullptr;
  LockBuffer(buffer, LOCK_READ, &pixels);
  // The refusal is not a deferred destroy: the buffer stays alive after the unlock and needs a
  // second call to go away.
  EXPECT_EQ(DestroyBuffer(buffer), 0);
  UnlockBuffer(buffer);
  EXPECT_EQ(DestroyBuffer(buffer), 1);
  EXPECT_EQ(MemLiveBufferCount(), 0);
}

TEST_F(BufferServiceTest, InvertBytesInvertsCountBytes) {
  Bytes bytes{0, 1, 128, 255, 7};
  // The count stops one short of the vector, so the final 7 shows that nothing past it is touched.
  EXPECT_EQ(InvertBytes(nullptr, bytes.data(), 4), 1);
  EXPECT_EQ(bytes, (Bytes{255, 254, 127, 0, 7}));
  // A count of zero or less succeeds and changes nothing, like the empty rectangles above.
  EXPECT_EQ(InvertBytes(nullptr, bytes.data(), 0), 1);
  EXPECT_EQ(InvertBytes(nullptr, bytes.data(), -3), 1);
  EXPECT_EQ(bytes, (Bytes{255, 254, 127, 0, 7}));
}

// Lengths around the eight-, 64- and 128-byte steps and the prefetched blocks: every byte of the
// count inverted, none after it.
// The same held to the baseline's loop (MemSetThreadBaselineOnly), which the wide forms otherwise
// leave to the tails alone.
TEST_F(BufferServiceTest, InvertBytesOfAnyLengthStopsAtTheCount) {
  for (const int baseline_only : {0, 1}) {
    MemSetThreadBaselineOnly(baseline_only);
    for (const int count :
         {1, 7, 8, 9, 63, 64, 65, 100, 127, 128, 129, 255, 4095, 5119, 5120, 5121, 9000, 20003}) {
      SCOPED_TRACE(::testing::Message()
                   << "count " << count << ", baseline only " << baseline_only);
      // The nine bytes after the count are there to catch an overrun. Seeding by count gives both
      // passes the same data for a given length.
      const Bytes original = random_bytes(std::size_t(count) + 9, uint32_t(count));
      Bytes bytes = original;
      ASSERT_EQ(InvertBytes(nullptr, bytes.data(), count), 1);
      for (int i = 0; i < count + 9; ++i)
        ASSERT_EQ(bytes[i], i < count ? uint8_t(255 - original[i]) : original[i]) << i;
    }
  }
  // The setting belongs to the thread, so it is put back for whatever this thread runs next.
  MemSetThreadBaselineOnly(0);
}

TEST_F(BufferServiceTest, FaultInjectionFailsExactlyTheNthCall) {
  const BufferHandle buffer = make_buffer(2, 2);
  // Counting starts when the fault is armed: the first lock below works, the second fails, and the
  // third works again without any reset.
  ASSERT_EQ(MemFailNthCall(MEM_LOCK_BUFFER, 2), 1);
  uint8_t* pixels = nullptr;
  EXPECT_EQ(LockBuffer(buffer, LOCK_READ, &pixels), 1);
  UnlockBuffer(buffer);
  // Cleared so that the check after the failing call proves the call wrote no pointer; otherwise
  // the one from the first lock would still be here.
  pixels = nullptr;
  EXPECT_EQ(LockBuffer(buffer, LOCK_READ, &pixels), 0);
  EXPECT_EQ(pixels, nullptr);
  EXPECT_EQ(LockBuffer(buffer, LOCK_READ, &pixels), 1);
  UnlockBuffer(buffer);
  // The call that was made to fail is counted along with the two that succeeded.
  EXPECT_EQ(MemCallCount(MEM_LOCK_BUFFER), 3);

  MemFailNthCall(MEM_GET_BUFFER_INFO, 1);
  BufferInfo info{};
  info.width = -7;
  EXPECT_EQ(GetBufferInfo(buffer, &info), 0);
  EXPECT_EQ(info.width, -7);  // a failed query writes nothing
  MemFailNthCall(MEM_CREATE_BUFFER, 1);
  BufferHandle handle = 0;
  EXPECT_EQ(CreateBuffer(&handle, 8, 1, 1, 0, 0), 0);
  MemFailNthCall(MEM_REPORT_ERROR, 1);
  EXPECT_EQ(ReportError(nullptr, 1, 2, 3, 4, 5), 0);
  // A report that was made to fail leaves no entry in the record.
  EXPECT_EQ(MemErrorReportCount(), 0);
}

TEST_F(BufferServiceTest, TheCallRecordKeepsArgumentsAndResults) {
  const BufferHandle buffer = make_buffer(4, 4);
  MemStartRecording();
  Bytes block(4);
  ReadRect(buffer, -1, 2, 2, 2, block.data());
  uint8_t* pixels = nullptr;
  LockBuffer(buffer, LOCK_READWRITE, &pixels);
  UnlockBuffer(buffer);
  MemStopRecording();
  // Made after recording stopped, so it must not show up: the three entries are the first
  // ReadRect, LockBuffer and UnlockBuffer.
  ReadRect(buffer, 0, 0, 1, 1, block.data());
  ASSERT_EQ(MemRecordedCallCount(), 3);
  MemCall call{};
  MemGetRecordedCall(0, &call);
  EXPECT_EQ(call.function, MEM_READ_RECT);
  EXPECT_EQ(call.buffer, buffer);
  // The record keeps the arguments as the caller passed them, so x is still -1 and not the clipped
  // 0.
  EXPECT_EQ(call.args[0], -1);
  EXPECT_EQ(call.args[1], 2);
  EXPECT_EQ(call.args[2], 2);
  EXPECT_EQ(call.args[3], 2);
  EXPECT_EQ(call.result, 1);
  MemGetRecordedCall(1, &call);
  EXPECT_EQ(call.function, MEM_LOCK_BUFFER);
  EXPECT_EQ(call.args[0], LOCK_READWRITE);
}

TEST_F(BufferServiceTest, ReportedCellSizeCanLie) {
  const BufferHandle buffer = make_buffer(8, 8, {}, 8, {4, 4});
  // Only the size given by GetBufferInfo changes; the cells themselves stay 4 x 4. A height of 0
  // is accepted here although MemSetDefaultCellSize refuses a zero side, which lets tests give
  // callers an impossible cell size.
  ASSERT_EQ(MemSetReportedCellSize(buffer, 2, 0), 1);
  BufferInfo info{};
  GetBufferInfo(buffer, &info);
  EXPECT_EQ(info.cellWidth, 2);
  EXPECT_EQ(info.cellHeight, 0);
  uint8_t* pixels = nullptr;
  CellInfo cell{};
  LockCell(buffer, 0, &pixels, &cell);
  EXPECT_EQ(cell.width, 4);  // the real cell, larger than reported
  UnlockCell(buffer, 0);
}

// Eight threads make 100 reports each without coordination, so a lost update in the record would
// show as a count below 800. The order of the reports is not checked.
TEST_F(BufferServiceTest, ErrorServiceRecordsEveryReportFromAllThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i)
        ReportError(nullptr, 1001, 2, 75100, t, i);
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(MemErrorReportCount(), 800);
  MemClearErrorReports();
  EXPECT_EQ(MemErrorReportCount(), 0);
}

}  // namespace
}  // namespace matte::testing
