// The in-memory buffer service's rectangle copies: ReadRect, ReadRectFilled, WriteRect and
// CopyRectToBuffer, all through one clipped copy (services/memory/buffer_store.h).
#include <cstring>

#include "services/memory/buffer_store.h"
#include "services/memory/instrumentation.h"

namespace matte::memory {
namespace {

// A narrow rectangle of a wide buffer (a cell of a mask thousands of pixels wide) puts each row
// in another page, where the hardware prefetcher does not follow; asking for the rows a few ahead
// keeps several of them in flight instead of waiting for each in turn.
constexpr int64_t kRowsAhead = 16;
// The step between prefetches along a row: 200 bytes take four, at offsets 0, 64, 128 and 192.
constexpr size_t kLine = 64;

void prefetch_row(const uint8_t* row, size_t bytes, bool for_writing) {
  for (size_t offset = 0; offset < bytes; offset += kLine) {
    // The builtin needs its read-or-write argument as a compile-time constant, hence two calls
    // instead of passing for_writing.
    if (for_writing) {
      __builtin_prefetch(row + offset, 1);
    } else {
      __builtin_prefetch(row + offset, 0);
    }
  }
}

}  // namespace

// Takes no lock: callers hold the buffer's mutex or have called begin_copy. The block is w x h
// pixels with no padding between rows. Its part outside the buffer is skipped by kIn, left as it
// was by kOut and set to the fill byte by kOutFilled.
void copy_rect(Buffer& buffer, int x, int y, int w, int h, uint8_t* block, Copy direction,
               uint8_t fill) {
  // Also keeps negative sizes from becoming huge in the size_t casts below; the callers still
  // finish with 1.
  if (w <= 0 || h <= 0) return;
  const size_t bpp = size_t(buffer.bytes_per_pixel);
  // The ends are summed in 64 bits, since x + w can pass INT_MAX. With x -3, w 8 and a width of 4,
  // columns 0 to 4 remain: 3 pixels on the left, 4 in the middle, 1 on the right.
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t x1 = std::min<int64_t>(int64_t(x) + w, buffer.width);
  const int64_t y0 = std::max<int64_t>(y, 0);
  const int64_t y1 = std::min<int64_t>(int64_t(y) + h, buffer.height);
  const size_t block_row = size_t(w) * bpp;
  // Without a shared column x1 - x0 may be negative, so the whole row counts as left and nothing
  // as middle.
  const bool columns_inside = x0 < x1;
  const size_t left = columns_inside ? size_t(x0 - x) * bpp : block_row;
  const size_t middle = columns_inside ? size_t(x1 - x0) * bpp : 0;
  if (x == 0 && int64_t(w) == buffer.width && y0 < y1) {
    // Whole rows (a strip cell's rectangle): the rows inside are one run of bytes in the buffer
    // as in the block, copied at once; the hardware prefetcher follows a run by itself.
    uint8_t* run = block + size_t(y0 - y) * block_row;
    uint8_t* pixels = buffer.pixel_at(0, y0);
    const size_t bytes = size_t(y1 - y0) * block_row;
    if (direction == Copy::kIn) {
      std::memcpy(pixels, run, bytes);
    } else {
      std::memcpy(run, pixels, bytes);
      if (direction == Copy::kOutFilled) {
        // With y -2, h 5 and a height of 2, two rows are filled above the run and -2 + 5 - 2 = 1
        // below it.
        std::memset(block, fill, size_t(y0 - y) * block_row);
        std::memset(run + bytes, fill, size_t(int64_t(y) + h - y1) * block_row);
      }
    }
    return;
  }
  for (int64_t row = 0; row < h; ++row) {
    uint8_t* line = block + size_t(row) * block_row;
    const int64_t buffer_row = int64_t(y) + row;
    const bool row_inside = buffer_row >= y0 && buffer_row < y1 && columns_inside;
    if (!row_inside) {
      if (direction == Copy::kOutFilled) std::memset(line, fill, block_row);
      continue;
    }
    // The bound keeps pixel_at within the clipped rows.
    if (buffer_row + kRowsAhead < y1)
      prefetch_row(buffer.pixel_at(x0, buffer_row + kRowsAhead), middle, direction == Copy::kIn);
    uint8_t* pixels = buffer.pixel_at(x0, buffer_row);
    if (direction == Copy::kIn) {
      std::memcpy(pixels, line + left, middle);
    } else {
      std::memcpy(line + left, pixels, middle);
      if (direction == Copy::kOutFilled) {
        std::memset(line, fill, left);
        std::memset(line + left + middle, fill, block_row - left - middle);
      }
    }
  }
}

namespace {

// The pixels are copied with the mutex released, between begin_copy and end_copy; WriteRect calls
// wait_for_copies under that mutex before it writes.
int read_rect(MemFunction function, BufferHandle handle, int x, int y, int w, int h, uint8_t* bytes,
              const uint8_t* fill) noexcept {
  ServiceCall call(function, handle, x, y, w, h);
  if (call.must_fail() || bytes == nullptr) return call.finish(0);
  // Without this check a null fill would select Copy::kOut below and leave the outside bytes
  // unset.
  if (function == MEM_READ_RECT_FILLED && fill == nullptr) return call.finish(0);
  BufferPointer buffer = find(handle);
  if (!buffer) return call.finish(0);
  std::unique_lock lock(buffer->mutex);
  buffer->begin_copy(lock);
  // Checked after begin_copy, so a refusal has to call end_copy as well.
  if (buffer->destroyed || !buffer->may_read(std::this_thread::get_id())) {
    buffer->end_copy();
    return call.finish(0);
  }
  lock.unlock();
  copy_rect(*buffer, x, y, w, h, bytes, fill ? Copy::kOutFilled : Copy::kOut, fill ? *fill : 0);
  lock.lock();
  buffer->end_copy();
  return call.finish(1);
}

}  // namespace
}  // namespace matte::memory

using namespace matte::memory;

extern "C" {

int ReadRect(BufferHandle handle, int x, int y, int width, int height, uint8_t* bytes) noexcept {
  return read_rect(MEM_READ_RECT, handle, x, y, width, height, bytes, nullptr);
}

int ReadRectFilled(BufferHandle handle, int x, int y, int width, int height, uint8_t* bytes,
                   const uint8_t* fill) noexcept {
  return read_rect(MEM_READ_RECT_FILLED, handle, x, y, width, height, bytes, fill);
}

int WriteRect(BufferHandle handle, int x, int y, const uint8_t* bytes, int width,
              int height) noexcept {
  ServiceCall call(MEM_WRITE_RECT, handle, x, y, width, height);
  if (call.must_fail() || bytes == nullptr) return call.finish(0);
  BufferPointer buffer = find(handle);
  if (!buffer) return call.finish(0);
  std::unique_lock lock(buffer->mutex);
  // Comes before the checks, so they see the buffer as it is once the wait is over. The mutex then
  // stays held through the copy.
  buffer->wait_for_copies(lock);
  if (buffer->destroyed || !buffer->may_write(std::this_thread::get_id())) return call.finish(0);
  // Copy::kIn only reads the block, so casting away const writes nothing to the caller's bytes.
  copy_rect(*buffer, x, y, width, height, const_cast<uint8_t*>(bytes), Copy::kIn, 0);
  return call.finish(1);
}

int CopyRectToBuffer(BufferHandle handle, int x, int y, int width, int height,
                     BufferHandle* copy) noexcept {
  ServiceCall call(MEM_COPY_RECT_TO_BUFFER, handle, x, y, width, height);
  if (call.must_fail() || copy == nullptr) return call.finish(0);
  BufferPointer source = find(handle);
  if (!source) return call.finish(0);
  int bits_per_pixel;
  {
    std::lock_guard lock(source->mutex);
    if (source->destroyed) return call.finish(0);
    bits_per_pixel = source->bits_per_pixel;
  }
  // The copy writes every byte of the new block (outside the source, zeros), before the buffer
  // is registered: no zeroing pass first, and no handle to it until it holds the copy.
  const Initialise copy_in = [&](uint8_t* block) {
    std::lock_guard lock(source->mutex);
    if (source->destroyed || !source->may_read(std::this_thread::get_id())) return false;
    copy_rect(*source, x, y, width, height, block, Copy::kOutFilled, 0);
    return true;
  };
  BufferHandle made = 0;
  if (!create(&made, bits_per_pixel, width, height, 0, 0, nullptr, &copy_in)) return call.finish(0);
  *copy = made;
  return call.finish(1);
}

}  // extern "C"
