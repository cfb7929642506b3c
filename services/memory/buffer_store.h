// The in-memory buffer service's store, as its parts share it: the buffers with their pixels,
// cells and locks, the registry of handles, and the rectangle copy every part uses.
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
//
// The parts: buffer_store.cpp (the registry, creation and destruction, queries, settings and
// bookkeeping), buffer_locks.cpp (whole-buffer and cell locks), rect_copies.cpp (rectangle
// copies), invert_bytes.cpp (InvertBytes), instrumentation.cpp (fault injection, counts, the call
// record) and error_log.cpp (the error service).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "services/memory/memory_services.h"

namespace matte::memory {

// Gives back a block allocate_pixels mapped from the system.
void unmap_pixels(uint8_t* block, std::size_t mapped_bytes) noexcept;

// Blocks the service allocated are freed with the buffer (unmapped, when they were mapped); a
// block lent by the caller (MemCreateBufferOver) is only let go.
struct FreeBlock {
  bool owned = true;
  std::size_t mapped_bytes = 0;
  void operator()(uint8_t* block) const {
    if (!owned) return;
    if (mapped_bytes) {
      unmap_pixels(block, mapped_bytes);
    } else {
      std::free(block);
    }
  }
};
using PixelBlock = std::unique_ptr<uint8_t[], FreeBlock>;

// A whole-buffer lock as the buffer keeps it: whose, and in which mode.
struct WholeLockRecord {
  std::thread::id owner;
  int mode;
};

// A cell lock as the buffer keeps it: whose, which cell, and the block it lent.
struct CellLockRecord {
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
  std::vector<WholeLockRecord> whole_locks;
  std::vector<CellLockRecord> cell_locks;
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

// The live buffer of `handle`, or null.
BufferPointer find(BufferHandle handle);

// Writes every byte of a new buffer's block before anybody can see the buffer; false: no buffer.
using Initialise = std::function<bool(uint8_t* block)>;

// A new buffer over `borrowed` (the caller's block of width x height pixels) or, when that is
// null, over a block of its own: zeroed, or when `initialise` is given, left as it comes and
// handed to it before the buffer is registered (so no pass zeroes bytes about to be overwritten,
// and no caller ever reads a byte nobody wrote). 1 and the handle in *out, or 0. Cell sides of 0
// or less take the default cells.
int create(BufferHandle* out, int bits_per_pixel, int width, int height, int cell_width,
           int cell_height, uint8_t* borrowed = nullptr,
           const Initialise* initialise = nullptr) noexcept;

enum class Copy { kOut, kOutFilled, kIn };

// Copies between a w x h packed block and the buffer rectangle at (x, y), clipped to the buffer.
// Outside positions are filled (kOutFilled), left alone (kOut) or skipped (kIn).
void copy_rect(Buffer& buffer, int x, int y, int w, int h, uint8_t* block, Copy direction,
               uint8_t fill);

}  // namespace matte::memory
