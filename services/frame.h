// The library's side of the two services: queries that never leave garbage behind, whole-buffer
// locks, cell locks, reports and heap scratch. Entry points use these; walks and pixel rules never
// see a service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "platform/heap.h"
#include "services/buffer_service.h"
#include "services/error_service.h"

namespace matte {

// One ReportError call with the fixed leading arguments.
inline void report_failure(int function, int detail) noexcept {
  ReportError(nullptr, REPORT_CONSTANT_A, REPORT_CONSTANT_B, REPORT_CONSTANT_C, function, detail);
}

// GetBufferInfo into a zeroed record: a failed query reads as an empty buffer with no cells.
inline BufferInfo query_info(BufferHandle buffer) noexcept {
  BufferInfo info{};
  if (!GetBufferInfo(buffer, &info)) info = BufferInfo{};
  return info;
}

struct BufferSize {
  int width = 0;
  int height = 0;
  int bytes_per_pixel = 0;
};

// GetBufferSize, or nothing when the query fails. Bytes per pixel are asked for only when wanted.
inline std::optional<BufferSize> query_known_size(BufferHandle buffer,
                                                  bool with_bytes_per_pixel = false) noexcept {
  BufferSize size;
  if (!GetBufferSize(buffer, &size.width, &size.height,
                     with_bytes_per_pixel ? &size.bytes_per_pixel : nullptr)) {
    return std::nullopt;
  }
  return size;
}

// GetBufferSize; a failed query reads as 0 x 0 (and 0 bytes per pixel, which no check accepts).
inline BufferSize query_size(BufferHandle buffer, bool with_bytes_per_pixel = false) noexcept {
  return query_known_size(buffer, with_bytes_per_pixel).value_or(BufferSize{});
}

// Pixel count of a width x height area, 0 when either side is 0 or negative (a service may report
// anything) or when the count does not fit the address space.
inline std::size_t pixel_count(int64_t width, int64_t height) noexcept {
  if (width <= 0 || height <= 0) return 0;
  const uint64_t count = uint64_t(width) * uint64_t(height);
  if (count > (uint64_t(SIZE_MAX) >> 2)) return 0;
  return std::size_t(count);
}

// A whole-buffer lock. Released explicitly, in the order the call requires; the destructor only
// backs that up.
class BufferLock {
 public:
  BufferLock() = default;
  BufferLock(const BufferLock&) = delete;
  BufferLock& operator=(const BufferLock&) = delete;
  ~BufferLock() { release(); }

  // LockBuffer; true on success. A service that succeeds without an address lends no pixels.
  bool acquire(BufferHandle buffer, int mode) noexcept {
    uint8_t* pixels = nullptr;
    if (!LockBuffer(buffer, mode, &pixels)) return false;
    buffer_ = buffer;
    pixels_ = pixels;
    held_ = true;
    return true;
  }
  void release() noexcept {
    if (held_) UnlockBuffer(buffer_);
    held_ = false;
    pixels_ = nullptr;
  }
  uint8_t* pixels() const noexcept { return pixels_; }

 private:
  BufferHandle buffer_ = 0;
  uint8_t* pixels_ = nullptr;
  bool held_ = false;
};

// One whole-buffer lock of an export's sequence: which lock object takes which buffer, how.
struct LockRequest {
  BufferLock& lock;
  BufferHandle buffer;
  int mode;
};

// Takes the locks in the order given. When one fails, releases those already taken, the most
// recent first, reports (function, detail) and returns false.
inline bool acquire_in_order(std::initializer_list<LockRequest> requests, int function,
                             int detail) noexcept {
  for (auto taken = requests.begin(); taken != requests.end(); ++taken) {
    if (taken->lock.acquire(taken->buffer, taken->mode)) continue;
    while (taken != requests.begin())
      (--taken)->lock.release();
    report_failure(function, detail);
    return false;
  }
  return true;
}

// The two whole-buffer locks of an export that reads one buffer into another: the source for
// reading, then the destination for writing, released in that same order.
class PairLock {
 public:
  PairLock() = default;
  PairLock(const PairLock&) = delete;
  PairLock& operator=(const PairLock&) = delete;
  ~PairLock() { release(); }  // members alone would release the destination first

  // Takes both locks; on a failure releases what it took, reports (function, lock failure) and
  // returns false.
  bool acquire(BufferHandle source, BufferHandle destination, int function) noexcept {
    return acquire_in_order(
        {{source_, source, LOCK_READ}, {destination_, destination, LOCK_READWRITE}}, function,
        DETAIL_LOCK_FAILURE);
  }
  void release() noexcept {
    source_.release();
    destination_.release();
  }
  uint8_t* source_pixels() const noexcept { return source_.pixels(); }
  uint8_t* destination_pixels() const noexcept { return destination_.pixels(); }

 private:
  BufferLock source_;
  BufferLock destination_;
};

// The cell a LockCell handed back, with its rectangle.
struct LockedCell {
  uint8_t* pixels = nullptr;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// One cell lock for the length of a scope. `cell()` is empty when the lock failed, lent no
// pixels, or reported a rectangle that is empty or larger than `max_width` x `max_height` (the
// nominal cell size the caller sized its scratch by): such a cell is skipped, never walked.
// `failed()` tells the first two apart: the cell was there to be done and could not be had, so a
// walk that skips it has not done its work. UnlockCell is called only for a lock that succeeded.
class CellLock {
 public:
  CellLock(BufferHandle buffer, int index, int max_width, int max_height) noexcept
      : buffer_(buffer), index_(index) {
    uint8_t* pixels = nullptr;
    CellInfo info{};
    held_ = LockCell(buffer, index, &pixels, &info) != 0;
    failed_ = !held_ || pixels == nullptr;
    if (!failed_ && info.width > 0 && info.height > 0 && info.width <= max_width &&
        info.height <= max_height) {
      cell_ = LockedCell{pixels, info.x, info.y, info.width, info.height};
    }
  }
  CellLock(const CellLock&) = delete;
  CellLock& operator=(const CellLock&) = delete;
  ~CellLock() { release(); }

  const std::optional<LockedCell>& cell() const noexcept { return cell_; }
  bool failed() const noexcept { return failed_; }
  void release() noexcept {
    if (held_) UnlockCell(buffer_, index_);
    held_ = false;
    cell_.reset();
  }

 private:
  BufferHandle buffer_;
  int index_;
  bool held_ = false;
  bool failed_ = false;
  std::optional<LockedCell> cell_;
};

// What a cell or block walk tells its export: whether every cell it had to change was locked,
// read and written back. A cell whose lock or copy-out failed is left as it was and the walk goes
// on with the others; the export then fails with one report, since its work is partial.
class WalkOutcome {
 public:
  // Takes a service call's result; false (and the walk incomplete) when it failed.
  bool check(int result) noexcept {
    if (result == 0) complete_ = false;
    return result != 0;
  }
  void miss() noexcept { complete_ = false; }
  bool complete() const noexcept { return complete_; }

 private:
  bool complete_ = true;
};

// The end of an export that walked cells, once its locks and scratch are released: 1 when the
// walk was complete; otherwise one report (function, lock failure) and 0.
inline int walk_result(const WalkOutcome& outcome, int function) noexcept {
  if (outcome.complete()) return 1;
  report_failure(function, DETAIL_LOCK_FAILURE);
  return 0;
}

// Scratch from the general heap, freed explicitly or at the end of its scope.
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { release(); }

  // Allocates `bytes`; false on failure (also for 0 bytes, which no walk can use).
  bool allocate(std::size_t bytes) noexcept {
    release();
    block_ = static_cast<uint8_t*>(platform::heap_allocate(bytes));
    size_ = block_ ? bytes : 0;
    return block_ != nullptr;
  }
  void release() noexcept {
    platform::heap_free(block_);
    block_ = nullptr;
    size_ = 0;
  }
  uint8_t* data() const noexcept { return block_; }
  std::size_t size() const noexcept { return size_; }

 private:
  uint8_t* block_ = nullptr;
  std::size_t size_ = 0;
};

// Bytes of a nominal cell of `bytes_per_pixel`, or nothing when the nominal size is 0 or less or
// the count overflows: such a service cannot be walked with cell-sized scratch.
inline std::optional<std::size_t> cell_scratch_bytes(int64_t cell_width, int64_t cell_height,
                                                     int64_t bytes_per_pixel = 1) noexcept {
  if (cell_width <= 0 || cell_height <= 0 || bytes_per_pixel <= 0) return std::nullopt;
  const std::size_t pixels = pixel_count(cell_width, cell_height);
  if (pixels == 0 || pixels > SIZE_MAX / 4 / std::size_t(bytes_per_pixel)) return std::nullopt;
  return pixels * std::size_t(bytes_per_pixel);
}

}  // namespace matte
