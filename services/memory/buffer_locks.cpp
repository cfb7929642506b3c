// The in-memory buffer service's locks: whole-buffer locks and cell locks, which belong to the
// thread that took them (services/memory/buffer_store.h).
#include <cstring>

#include "services/memory/buffer_store.h"
#include "services/memory/instrumentation.h"

using namespace matte::memory;

extern "C" {

// The pointer lent is the buffer's own block, so a writer's changes land at once and the unlock
// has nothing to copy. Every refusal returns 0 with *pixels untouched, because the lock is
// recorded before the pointer is handed out.
int LockBuffer(BufferHandle handle, int mode, uint8_t** pixels) noexcept {
  ServiceCall call(MEM_LOCK_BUFFER, handle, mode);
  if (call.must_fail() || pixels == nullptr) return call.finish(0);
  if (mode != LOCK_READ && mode != LOCK_READWRITE) return call.finish(0);
  BufferPointer buffer = find(handle);
  if (!buffer) return call.finish(0);
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(buffer->mutex);
  if (mode == LOCK_READWRITE) buffer->wait_for_copies(lock);
  // Waiting for copies lets go of the mutex, so another thread may have destroyed or locked the
  // buffer meanwhile; both tests must follow the wait.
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
  // Searches newest first, so a thread that took LOCK_READ and then LOCK_READWRITE gives up the
  // write lock first and still holds the read lock.
  for (auto it = locks.rbegin(); it != locks.rend(); ++it) {
    if (it->owner == self) {
      // A reverse iterator's base() is one past its element, hence the step: for the last of three
      // locks base() is index 3, and next(it).base() is index 2, the lock itself.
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
    // A cell as wide as the buffer has its rows back to back in the block and can be lent in
    // place. With width 100 and cells 64 wide, the columns are 64 and 36 wide, so both are copied.
    CellLockRecord entry{self, cell, w == buffer->width, {}};
    if (entry.direct) {
      block = buffer->pixel_at(x, y);
    } else {
      if (!buffer->spare_copies.empty()) {
        entry.copy = std::move(buffer->spare_copies.back());
        buffer->spare_copies.pop_back();
      }
      // A reused block may still hold another cell's bytes; the copy out overwrites them all,
      // since cell_rect stays inside the buffer.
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
      // Write permission is judged now, not when the cell was locked: a thread that releases its
      // LOCK_READWRITE before the cell loses what it changed in the copy.
      if (buffer->writer_is(self)) {
        int x, y, w, h;
        buffer->cell_rect(cell, x, y, w, h);
        copy_rect(*buffer, x, y, w, h, it->copy.data(), Copy::kIn, 0);
      }
      try {
        // Failing to keep the spare does no harm, as the block is then freed with the erased
        // entry.
        buffer->spare_copies.push_back(std::move(it->copy));
      } catch (...) {
      }
    }
    locks.erase(std::next(it).base());
    return call.finish(1);
  }
  return call.finish(0);
}

}  // extern "C"
