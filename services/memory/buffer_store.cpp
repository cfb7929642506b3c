// The in-memory buffer service's store (services/memory/buffer_store.h): the registry of
// handles, creation and destruction of buffers, their queries, the default cells and the
// bookkeeping the tests read.
#include "services/memory/buffer_store.h"

#include <atomic>
#include <cstring>
#include <shared_mutex>
#include <unordered_map>

#include "services/memory/instrumentation.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace matte::memory {
namespace {

// A zeroed block for a buffer's pixels, with no zeroing pass of its own where the system hands
// the memory out zeroed. Large blocks are mapped straight from the system (whose pages come
// zeroed), on a 2 MB boundary, and ask for huge pages where the system grants them on request: a
// cell of a wide buffer spans hundreds of 4 KB pages, one per row, and walking cells would
// otherwise spend its time on page-table walks. Small ones come from calloc, which clears only
// what it reuses; or, for a block the caller writes whole at once (`zeroed` false), malloc.
PixelBlock allocate_pixels(uint64_t bytes, bool zeroed) {
#ifdef __linux__
  constexpr uint64_t kHugePage = uint64_t(1) << 21;
  if (bytes >= kHugePage && bytes <= SIZE_MAX - 2 * kHugePage) {
    const std::size_t rounded = std::size_t((bytes + kHugePage - 1) & ~(kHugePage - 1));
    const std::size_t reserved = rounded + kHugePage;
    void* mapped =
        mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return PixelBlock(nullptr, FreeBlock{});
    // Keep the aligned part only: the pages before and after it go back at once.
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    if (aligned > start) munmap(mapped, aligned - start);
    const std::size_t after = reserved - (aligned - start) - rounded;
    if (after) munmap(reinterpret_cast<void*>(aligned + rounded), after);
    auto* block = reinterpret_cast<uint8_t*>(aligned);
    madvise(block, rounded, MADV_HUGEPAGE);
    return PixelBlock(block, FreeBlock{true, rounded});
  }
#endif
  const std::size_t size = bytes ? std::size_t(bytes) : 1;
  return PixelBlock(static_cast<uint8_t*>(zeroed ? std::calloc(size, 1) : std::malloc(size)),
                    FreeBlock{});
}

std::shared_mutex registry_mutex;
std::unordered_map<BufferHandle, BufferPointer> registry;
// Handles count upward and are not reused until the counter wraps, so a destroyed handle stays
// unknown instead of naming somebody else's buffer.
BufferHandle next_handle = 1;
std::atomic<int> default_cell_width{MEM_DEFAULT_CELL_WIDTH};
std::atomic<int> default_cell_height{MEM_DEFAULT_CELL_HEIGHT};
std::atomic<int> default_strip_pixels{MEM_DEFAULT_CELL_STRIP};

// The calling thread's own cells for new buffers (MemSetThreadCellSize); 0 x 0: the defaults.
thread_local int thread_cell_width = 0;
thread_local int thread_cell_height = 0;
// The calling thread's MemSetThreadBaselineOnly.
thread_local bool thread_baseline = false;

// The largest buffer the service will hold, in bytes; larger requests fail like an allocation.
constexpr uint64_t kMaxBufferBytes = uint64_t(1) << 40;

}  // namespace

void unmap_pixels(uint8_t* block, std::size_t mapped_bytes) noexcept {
#ifdef __linux__
  munmap(block, mapped_bytes);
#else
  (void)block;
  (void)mapped_bytes;
#endif
}

BufferPointer find(BufferHandle handle) {
  std::shared_lock lock(registry_mutex);
  auto found = registry.find(handle);
  return found == registry.end() ? nullptr : found->second;
}

int create(BufferHandle* out, int bits_per_pixel, int width, int height, int cell_width,
           int cell_height, uint8_t* borrowed, const Initialise* initialise) noexcept {
  if (out == nullptr) return 0;
  if (bits_per_pixel != 8 && bits_per_pixel != 24) return 0;
  if (width < 0 || height < 0) return 0;
  if ((cell_width <= 0 || cell_height <= 0) && thread_cell_width > 0) {
    cell_width = thread_cell_width;
    cell_height = thread_cell_height;
  }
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
      buffer->pixels = allocate_pixels(bytes, initialise == nullptr);
      if (!buffer->pixels) return 0;
      if (initialise && !(*initialise)(buffer->pixels.get())) return 0;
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

void reset_buffers() noexcept {
  thread_cell_width = thread_cell_height = 0;
  std::unique_lock lock(registry_mutex);
  registry.clear();
  default_cell_width = MEM_DEFAULT_CELL_WIDTH;
  default_cell_height = MEM_DEFAULT_CELL_HEIGHT;
  default_strip_pixels = MEM_DEFAULT_CELL_STRIP;
}

bool thread_baseline_only() noexcept {
  return thread_baseline;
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

int MemSetThreadCellSize(int cellWidth, int cellHeight) noexcept {
  const bool cleared = cellWidth == 0 && cellHeight == 0;
  if (!cleared && (cellWidth < 1 || cellHeight < 1)) return 0;
  thread_cell_width = cellWidth;
  thread_cell_height = cellHeight;
  return 1;
}

void MemGetThreadCellSize(int* cellWidth, int* cellHeight) noexcept {
  if (cellWidth) *cellWidth = thread_cell_width;
  if (cellHeight) *cellHeight = thread_cell_height;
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

void MemSetThreadBaselineOnly(int baseline) noexcept {
  thread_baseline = baseline != 0;
}

void MemReset(void) noexcept {
  reset_buffers();
  reset_instrumentation();
  MemClearErrorReports();
  MemSetThreadBaselineOnly(0);
}

}  // extern "C"
