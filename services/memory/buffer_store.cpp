// The in-memory buffer service.
//
// Each buffer keeps its pixels as one packed block (rows of width pixels, no gap), its own or one
// the caller lends (MemCreateBufferOver, never freed here), which is what
// LockBuffer lends. Cells are a row-major grid of the nominal cell size laid over it; LockCell
// lends a packed copy of the cell's rectangle (or points straight into the block when the cell
// spans whole rows) and UnlockCell writes the copy back when the calling thread holds the buffer
// for writing. Rectangle copies clip against the buffer in 64-bit arithmetic.
//
// Locks belong to threads. LOCK_READ is shared and LOCK_READWRITE exclusive; a thread may take
// any number of locks of either mode on a buffer it already holds, and each lock needs its own
// UnlockBuffer. A lock that conflicts with another thread's fails at once. A cell lock counts as a
// read lock for conflicts. Rectangle copies by a thread that holds no lock are checked the same
// way at the moment of the copy.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/cpu.h"
#include "services/memory/instrumentation.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace matte::memory {
namespace {

// Blocks the service allocated are freed with the buffer; a block lent by the caller
// (MemCreateBufferOver) is only let go.
struct FreeBlock {
  bool owned = true;
  void operator()(uint8_t* block) const {
    if (owned) std::free(block);
  }
};
using PixelBlock = std::unique_ptr<uint8_t[], FreeBlock>;

// A zeroed block for a buffer's pixels. Large blocks start on a 2 MB boundary and ask for huge
// pages where the system grants them on request: a cell of a wide buffer spans hundreds of 4 KB
// pages, one per row, and walking cells would otherwise spend its time on page-table walks.
uint8_t* allocate_pixels(uint64_t bytes) {
#ifdef __linux__
  constexpr uint64_t kHugePage = uint64_t(1) << 21;
  if (bytes >= kHugePage) {
    const uint64_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void* block = std::aligned_alloc(kHugePage, rounded);
    if (!block) return nullptr;
    madvise(block, rounded, MADV_HUGEPAGE);
    std::memset(block, 0, bytes);
    return static_cast<uint8_t*>(block);
  }
#endif
  return static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
}

struct WholeLock {
  std::thread::id owner;
  int mode;
};

struct CellLock {
  std::thread::id owner;
  int cell;
  bool direct;  // the block is the buffer's own storage
  std::vector<uint8_t> copy;
};

struct Buffer {
  std::mutex mutex;
  int bits_per_pixel = 8;
  int bytes_per_pixel = 1;
  int width = 0;
  int height = 0;
  int cell_width = 1;
  int cell_height = 1;
  int reported_cell_width = 1;
  int reported_cell_height = 1;
  int cell_columns = 0;
  int cell_rows = 0;
  int cell_count = 0;
  PixelBlock pixels;
  std::vector<WholeLock> whole_locks;
  std::vector<CellLock> cell_locks;
  std::vector<std::vector<uint8_t>> spare_copies;
  bool destroyed = false;
  // Copies out of the pixels run without the mutex, so that threads reading one buffer copy at
  // the same time: LockCell's copy under the cell lock it has registered (which keeps writers
  // off), ReadRect's as a copy in flight. A thread about to write pixels outside a cell lock
  // waits for the copies in flight to end, and new ones wait for it, so neither sees the other
  // half done.
  int copies_in_flight = 0;
  int writers_waiting = 0;
  std::condition_variable copies_changed;

  size_t row_bytes() const { return size_t(width) * size_t(bytes_per_pixel); }
  uint8_t* pixel_at(int64_t x, int64_t y) {
    return pixels.get() + (size_t(y) * size_t(width) + size_t(x)) * size_t(bytes_per_pixel);
  }

  bool held_by(std::thread::id thread) const {
    for (auto& lock : whole_locks)
      if (lock.owner == thread) return true;
    for (auto& lock : cell_locks)
      if (lock.owner == thread) return true;
    return false;
  }
  bool writer_is(std::thread::id thread) const {
    for (auto& lock : whole_locks)
      if (lock.owner == thread && lock.mode == LOCK_READWRITE) return true;
    return false;
  }
  // Reading is allowed unless another thread holds the buffer for writing.
  bool may_read(std::thread::id thread) const {
    for (auto& lock : whole_locks)
      if (lock.owner != thread && lock.mode == LOCK_READWRITE) return false;
    return true;
  }
  // Writing is allowed when no other thread holds the buffer at all.
  bool may_write(std::thread::id thread) const {
    for (auto& lock : whole_locks)
      if (lock.owner != thread) return false;
    for (auto& lock : cell_locks)
      if (lock.owner != thread) return false;
    return true;
  }
  bool locked() const { return !whole_locks.empty() || !cell_locks.empty(); }

  // Called with the mutex held (by `lock`), before anything that writes pixels or lends them for
  // writing.
  void wait_for_copies(std::unique_lock<std::mutex>& lock) {
    ++writers_waiting;
    copies_changed.wait(lock, [this] { return copies_in_flight == 0; });
    if (--writers_waiting == 0) copies_changed.notify_all();
  }
  // A copy out made without the mutex: begin with it held, then copy unlocked, then end.
  void begin_copy(std::unique_lock<std::mutex>& lock) {
    copies_changed.wait(lock, [this] { return writers_waiting == 0; });
    ++copies_in_flight;
  }
  void end_copy() {
    if (--copies_in_flight == 0) copies_changed.notify_all();
  }

  // Rectangle of cell `index` in buffer pixels.
  void cell_rect(int index, int& x, int& y, int& w, int& h) const {
    int column = index % cell_columns;
    int row = index / cell_columns;
    x = column * cell_width;
    y = row * cell_height;
    w = std::min(cell_width, width - x);
    h = std::min(cell_height, height - y);
  }
};

using BufferPointer = std::shared_ptr<Buffer>;

std::shared_mutex registry_mutex;
std::unordered_map<BufferHandle, BufferPointer> registry;
// Handles count upward and are not reused until the counter wraps, so a destroyed handle stays
// unknown instead of naming somebody else's buffer.
BufferHandle next_handle = 1;
std::atomic<int> default_cell_width{MEM_DEFAULT_CELL_WIDTH};
std::atomic<int> default_cell_height{MEM_DEFAULT_CELL_HEIGHT};
std::atomic<int> default_strip_pixels{MEM_DEFAULT_CELL_STRIP};

// The largest buffer the service will hold, in bytes; larger requests fail like an allocation.
constexpr uint64_t kMaxBufferBytes = uint64_t(1) << 40;

BufferPointer find(BufferHandle handle) {
  std::shared_lock lock(registry_mutex);
  auto found = registry.find(handle);
  return found == registry.end() ? nullptr : found->second;
}

// A new buffer over `borrowed` (the caller's block of width x height pixels) or, when that is
// null, over a zeroed block of its own.
int create(BufferHandle* out, int bits_per_pixel, int width, int height, int cell_width,
           int cell_height, uint8_t* borrowed = nullptr) noexcept {
  if (out == nullptr) return 0;
  if (bits_per_pixel != 8 && bits_per_pixel != 24) return 0;
  if (width < 0 || height < 0) return 0;
  if (cell_width <= 0 || cell_height <= 0) {
    const int strip = default_strip_pixels.load();
    if (strip > 0) {
      // No taller than the buffer, so that a small buffer's cell (and the scratch a library
      // sizes by it) is no larger than the buffer itself.
      cell_width = std::max(width, 1);
      cell_height = std::max(1, std::min(height, strip / cell_width));
    } else {
      cell_width = default_cell_width.load();
      cell_height = default_cell_height.load();
    }
  }
  const int bytes_per_pixel = bits_per_pixel / 8;
  const uint64_t bytes = uint64_t(width) * uint64_t(height) * uint64_t(bytes_per_pixel);
  if (bytes > kMaxBufferBytes) return 0;
  try {
    auto buffer = std::make_shared<Buffer>();
    buffer->bits_per_pixel = bits_per_pixel;
    buffer->bytes_per_pixel = bytes_per_pixel;
    buffer->width = width;
    buffer->height = height;
    buffer->cell_width = buffer->reported_cell_width = cell_width;
    buffer->cell_height = buffer->reported_cell_height = cell_height;
    buffer->cell_columns = int((int64_t(width) + cell_width - 1) / cell_width);
    buffer->cell_rows = int((int64_t(height) + cell_height - 1) / cell_height);
    const int64_t cells = int64_t(buffer->cell_columns) * buffer->cell_rows;
    if (cells > INT32_MAX) return 0;
    buffer->cell_count = int(cells);
    if (borrowed) {
      buffer->pixels = PixelBlock(borrowed, FreeBlock{false});
    } else {
      buffer->pixels.reset(allocate_pixels(bytes));
      if (!buffer->pixels) return 0;
    }
    std::unique_lock lock(registry_mutex);
    BufferHandle handle = next_handle;
    while (handle == 0 || registry.count(handle))
      handle = handle == INT32_MAX ? 1 : handle + 1;
    next_handle = handle == INT32_MAX ? 1 : handle + 1;
    registry.emplace(handle, std::move(buffer));
    *out = handle;
    return 1;
  } catch (...) {
    return 0;
  }
}

enum class Copy { kOut, kOutFilled, kIn };

// A narrow rectangle of a wide buffer (a cell of a mask thousands of pixels wide) puts each row
// in another page, where the hardware prefetcher does not follow; asking for the rows a few ahead
// keeps several of them in flight instead of waiting for each in turn.
constexpr int64_t kRowsAhead = 16;
constexpr size_t kLine = 64;

void prefetch_row(const uint8_t* row, size_t bytes, bool for_writing) {
  for (size_t offset = 0; offset < bytes; offset += kLine) {
    if (for_writing) {
      __builtin_prefetch(row + offset, 1);
    } else {
      __builtin_prefetch(row + offset, 0);
    }
  }
}

// Copies between a w x h packed block and the buffer rectangle at (x, y), clipped to the buffer.
// Outside positions are filled (kOutFilled), left alone (kOut) or skipped (kIn).
void copy_rect(Buffer& buffer, int x, int y, int w, int h, uint8_t* block, Copy direction,
               uint8_t fill) {
  if (w <= 0 || h <= 0) return;
  const size_t bpp = size_t(buffer.bytes_per_pixel);
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t x1 = std::min<int64_t>(int64_t(x) + w, buffer.width);
  const int64_t y0 = std::max<int64_t>(y, 0);
  const int64_t y1 = std::min<int64_t>(int64_t(y) + h, buffer.height);
  const size_t block_row = size_t(w) * bpp;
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

int read_rect(MemFunction function, BufferHandle handle, int x, int y, int w, int h, uint8_t* bytes,
              const uint8_t* fill) noexcept {
  ServiceCall call(function, handle, x, y, w, h);
  if (call.must_fail() || bytes == nullptr) return call.finish(0);
  if (function == MEM_READ_RECT_FILLED && fill == nullptr) return call.finish(0);
  BufferPointer buffer = find(handle);
  if (!buffer) return call.finish(0);
  std::unique_lock lock(buffer->mutex);
  buffer->begin_copy(lock);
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

// Byte inversion 32 bytes a step where the processor has AVX2: half the loads and stores of the
// SSE2 loop, which on a memory-bound in-place walk is what OpenCV's bitwise_not gains on it.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("avx2"))) void invert_wide(uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i)
    bytes[i] = uint8_t(~bytes[i]);
}
bool invert_wide_available() {
  return matte::platform::detected_vector_level() >= matte::platform::VectorLevel::kAvx2;
}
#else
void invert_wide(uint8_t*, int) {}
bool invert_wide_available() {
  return false;
}
#endif

}  // namespace

void reset_buffers() noexcept {
  std::unique_lock lock(registry_mutex);
  registry.clear();
  default_cell_width = MEM_DEFAULT_CELL_WIDTH;
  default_cell_height = MEM_DEFAULT_CELL_HEIGHT;
  default_strip_pixels = MEM_DEFAULT_CELL_STRIP;
}

}  // namespace matte::memory

using namespace matte::memory;

extern "C" {

int GetBufferInfo(BufferHandle handle, BufferInfo* info) noexcept {
  ServiceCall call(MEM_GET_BUFFER_INFO, handle);
  if (call.must_fail() || info == nullptr) return call.finish(0);
  BufferPointer buffer = find(handle);
  if (!buffer) return call.finish(0);
  std::lock_guard lock(buffer->mutex);
  if (buffer->destroyed) return call.finish(0);
  std::memset(info, 0, sizeof *info);
  info->bitsPerPixel = buffer->bits_per_pixel;
  info->width = buffer->width;
  info->height = buffer->height;
  info->cellCount = buffer->cell_count;
  info->cellWidth = buffer->reported_cell_width;
  info->cellHeight = buffer->reported_cell_height;
  return call.finish(1);
}

int GetBufferSize(BufferHandle handle, int* width, int* height, int* bytesPerPixel) noexcept {
  ServiceCall call(MEM_GET_BUFFER_SIZE, handle);
  if (call.must_fail()) return call.finish(0);
  BufferPointer buffer = find(handle);
  if (!buffer) return call.finish(0);
  std::lock_guard lock(buffer->mutex);
  if (buffer->destroyed) return call.finish(0);
  if (width) *width = buffer->width;
  if (height) *height = buffer->height;
  if (bytesPerPixel) *bytesPerPixel = buffer->bytes_per_pixel;
  return call.finish(1);
}

int LockBuffer(BufferHandle handle, int mode, uint8_t** pixels) noexcept {
  ServiceCall call(MEM_LOCK_BUFFER, handle, mode);
  if (call.must_fail() || pixels == nullptr) return call.finish(0);
  if (mode != LOCK_READ && mode != LOCK_READWRITE) return call.finish(0);
  BufferPointer buffer = find(handle);
  if (!buffer) return call.finish(0);
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(buffer->mutex);
  if (mode == LOCK_READWRITE) buffer->wait_for_copies(lock);
  if (buffer->destroyed) return call.finish(0);
  const bool allowed = mode == LOCK_READ ? buffer->may_read(self) : buffer->may_write(self);
  if (!allowed) return call.finish(0);
  try {
    buffer->whole_locks.push_back({self, mode});
  } catch (...) {
    return call.finish(0);
  }
  *pixels = buffer->pixels.get();
  return call.finish(1);
}

int UnlockBuffer(BufferHandle handle) noexcept {
  ServiceCall call(MEM_UNLOCK_BUFFER, handle);
  if (call.must_fail()) return call.finish(0);
  BufferPointer buffer = find(handle);
  if (!buffer) return call.finish(0);
  const auto self = std::this_thread::get_id();
  std::lock_guard lock(buffer->mutex);
  auto& locks = buffer->whole_locks;
  for (auto it = locks.rbegin(); it != locks.rend(); ++it) {
    if (it->owner == self) {
      locks.erase(std::next(it).base());
      return call.finish(1);
    }
  }
  return call.finish(0);
}

int LockCell(BufferHandle handle, int cell, uint8_t** pixels, CellInfo* info) noexcept {
  ServiceCall call(MEM_LOCK_CELL, handle, cell);
  if (call.must_fail() || pixels == nullptr || info == nullptr) return call.finish(0);
  BufferPointer buffer = find(handle);
  if (!buffer) return call.finish(0);
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(buffer->mutex);
  if (buffer->destroyed || cell < 0 || cell >= buffer->cell_count) return call.finish(0);
  if (!buffer->may_read(self)) return call.finish(0);
  int x, y, w, h;
  buffer->cell_rect(cell, x, y, w, h);
  uint8_t* block;
  bool copy = false;
  try {
    CellLock entry{self, cell, w == buffer->width, {}};
    if (entry.direct) {
      block = buffer->pixel_at(x, y);
    } else {
      if (!buffer->spare_copies.empty()) {
        entry.copy = std::move(buffer->spare_copies.back());
        buffer->spare_copies.pop_back();
      }
      entry.copy.resize(size_t(w) * size_t(h) * size_t(buffer->bytes_per_pixel));
      block = entry.copy.data();
      copy = true;
    }
    buffer->cell_locks.push_back(std::move(entry));
  } catch (...) {
    return call.finish(0);
  }
  // The cell lock is registered, so no other thread writes the pixels until it is released; the
  // copy block moves with its entry when the list grows, but its bytes stay where they are.
  if (copy) {
    lock.unlock();
    copy_rect(*buffer, x, y, w, h, block, Copy::kOut, 0);
  }
  *pixels = block;
  std::memset(info, 0, sizeof *info);
  info->x = x;
  info->y = y;
  info->width = w;
  info->height = h;
  return call.finish(1);
}

int UnlockCell(BufferHandle handle, int cell) noexcept {
  ServiceCall call(MEM_UNLOCK_CELL, handle, cell);
  if (call.must_fail()) return call.finish(0);
  BufferPointer buffer = find(handle);
  if (!buffer) return call.finish(0);
  const auto self = std::this_thread::get_id();
  std::lock_guard lock(buffer->mutex);
  auto& locks = buffer->cell_locks;
  for (auto it = locks.rbegin(); it != locks.rend(); ++it) {
    if (it->owner != self || it->cell != cell) continue;
    if (!it->direct) {
      if (buffer->writer_is(self)) {
        int x, y, w, h;
        buffer->cell_rect(cell, x, y, w, h);
        copy_rect(*buffer, x, y, w, h, it->copy.data(), Copy::kIn, 0);
      }
      try {
        buffer->spare_copies.push_back(std::move(it->copy));
      } catch (...) {
      }
    }
    locks.erase(std::next(it).base());
    return call.finish(1);
  }
  return call.finish(0);
}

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
  buffer->wait_for_copies(lock);
  if (buffer->destroyed || !buffer->may_write(std::this_thread::get_id())) return call.finish(0);
  copy_rect(*buffer, x, y, width, height, const_cast<uint8_t*>(bytes), Copy::kIn, 0);
  return call.finish(1);
}

int CreateBuffer(BufferHandle* handle, int bitsPerPixel, int width, int height, int reserved1,
                 int reserved2) noexcept {
  ServiceCall call(MEM_CREATE_BUFFER, 0, bitsPerPixel, width, height);
  if (call.must_fail()) return call.finish(0);
  return call.finish(create(handle, bitsPerPixel, width, height, reserved1, reserved2));
}

int DestroyBuffer(BufferHandle handle) noexcept {
  ServiceCall call(MEM_DESTROY_BUFFER, handle);
  if (call.must_fail()) return call.finish(0);
  std::unique_lock registry_lock(registry_mutex);
  auto found = registry.find(handle);
  if (found == registry.end()) return call.finish(0);
  BufferPointer buffer = found->second;
  std::lock_guard lock(buffer->mutex);
  // A buffer somebody still holds is not pulled from under them.
  if (buffer->locked()) return call.finish(0);
  buffer->destroyed = true;
  registry.erase(found);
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
  BufferHandle made = 0;
  if (!create(&made, bits_per_pixel, width, height, 0, 0)) return call.finish(0);
  BufferPointer target = find(made);
  bool copied = false;
  {
    std::lock_guard lock(source->mutex);
    if (!source->destroyed && source->may_read(std::this_thread::get_id())) {
      copy_rect(*source, x, y, width, height, target->pixels.get(), Copy::kOutFilled, 0);
      copied = true;
    }
  }
  if (!copied) {
    std::unique_lock registry_lock(registry_mutex);
    registry.erase(made);
    return call.finish(0);
  }
  *copy = made;
  return call.finish(1);
}

int InvertBytes(void* /*context*/, uint8_t* bytes, int count) noexcept {
  ServiceCall call(MEM_INVERT_BYTES, 0, count);
  if (call.must_fail()) return call.finish(0);
  if (count <= 0) return call.finish(1);
  if (bytes == nullptr) return call.finish(0);
  // 255 - v is ~v for a byte, so eight go at a time; the library's MaskInvert spends all its
  // time here. The lines a block ahead are asked for early where the processor's prefetch policy
  // says so (Intel), as the library's own walks do; on AMD's Zen that only slows the hardware
  // prefetcher down (0.089 against 0.067 ns a byte on 64 MB), so there the block loop runs without.
  constexpr int kBlock = 4096, kLine = 64;
  const int kAhead = int(matte::platform::prefetch_distance());
  const bool wide = invert_wide_available();
  const auto invert_words = [bytes, wide](int begin, int end) {
    if (wide) {
      invert_wide(bytes + begin, (end - begin) / 32 * 32);
      begin += (end - begin) / 32 * 32;
    }
    for (; begin + 8 <= end; begin += 8) {
      uint64_t word;
      std::memcpy(&word, bytes + begin, 8);
      word = ~word;
      std::memcpy(bytes + begin, &word, 8);
    }
  };
  int i = 0;
  if (kAhead != 0) {
    for (; count - i >= kAhead + kBlock; i += kBlock) {
      for (int k = 0; k < kBlock; k += kLine)
        __builtin_prefetch(bytes + i + kAhead + k, 1);
      invert_words(i, i + kBlock);
    }
  }
  invert_words(i, count);
  i += (count - i) / 8 * 8;
  for (; i < count; ++i)
    bytes[i] = uint8_t(255 - bytes[i]);
  return call.finish(1);
}

int MemSetDefaultCellSize(int cellWidth, int cellHeight) noexcept {
  if (cellWidth < 1 || cellHeight < 1) return 0;
  default_cell_width = cellWidth;
  default_cell_height = cellHeight;
  default_strip_pixels = 0;
  return 1;
}

void MemGetDefaultCellSize(int* cellWidth, int* cellHeight) noexcept {
  if (cellWidth) *cellWidth = default_cell_width;
  if (cellHeight) *cellHeight = default_cell_height;
}

int MemSetDefaultCellStrip(int pixels) noexcept {
  default_strip_pixels = std::max(pixels, 0);
  return 1;
}

int MemGetDefaultCellStrip(void) noexcept {
  return default_strip_pixels;
}

int MemCreateBuffer(BufferHandle* buffer, int bitsPerPixel, int width, int height, int cellWidth,
                    int cellHeight) noexcept {
  if (cellWidth < 1 || cellHeight < 1) return 0;
  return CreateBuffer(buffer, bitsPerPixel, width, height, cellWidth, cellHeight);
}

int MemCreateBufferOver(BufferHandle* buffer, uint8_t* pixels, int bitsPerPixel, int width,
                        int height, int cellWidth, int cellHeight) noexcept {
  if (cellWidth < 0 || cellHeight < 0 || (cellWidth == 0) != (cellHeight == 0)) return 0;
  if (width < 0 || height < 0) return 0;
  // An empty buffer lends no bytes; a block of its own (of one byte) keeps its pixel address
  // valid whatever the caller passed.
  if (width == 0 || height == 0)
    return CreateBuffer(buffer, bitsPerPixel, width, height, cellWidth, cellHeight);
  if (pixels == nullptr) return 0;
  ServiceCall call(MEM_CREATE_BUFFER, 0, bitsPerPixel, width, height);
  if (call.must_fail()) return call.finish(0);
  return call.finish(create(buffer, bitsPerPixel, width, height, cellWidth, cellHeight, pixels));
}

int MemSetReportedCellSize(BufferHandle handle, int cellWidth, int cellHeight) noexcept {
  BufferPointer buffer = find(handle);
  if (!buffer) return 0;
  std::lock_guard lock(buffer->mutex);
  buffer->reported_cell_width = cellWidth;
  buffer->reported_cell_height = cellHeight;
  return 1;
}

int MemLiveBufferCount(void) noexcept {
  std::shared_lock lock(registry_mutex);
  return static_cast<int>(registry.size());
}

int MemHeldLockCount(void) noexcept {
  std::shared_lock registry_lock(registry_mutex);
  size_t held = 0;
  for (auto& [handle, buffer] : registry) {
    std::lock_guard lock(buffer->mutex);
    held += buffer->whole_locks.size() + buffer->cell_locks.size();
  }
  return static_cast<int>(held);
}

void MemReset(void) noexcept {
  reset_buffers();
  reset_instrumentation();
  MemClearErrorReports();
}

}  // extern "C"
