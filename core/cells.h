// The cell iterator: the cells of one tiled buffer in order, or of two tiled buffers in step, each
// locked for the length of its visit. The oversized-cell rule is written once here: a cell whose
// lock fails, that lends no pixels, or whose rectangle is empty or larger than the nominal size the
// caller sized its scratch by, is never visited.
#pragma once

#include <cstdint>
#include <optional>

#include "services/buffer_service.h"
#include "services/error_service.h"

namespace matte {

// The cell a LockCell handed back, with its rectangle.
struct LockedCell {
  uint8_t* pixels = nullptr;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool same_rectangle(const LockedCell& other) const noexcept {
    return x == other.x && y == other.y && width == other.width && height == other.height;
  }
};

// One cell lock for the length of a scope. `cell()` is empty when the lock failed, lent no
// pixels, or reported a rectangle that is empty or larger than `max_width` x `max_height`.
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
// on with the others; the export then fails with one lock report, since its work is partial.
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

// The end of an export that walked cells, for its frame (core/frame.h): success when the walk was
// complete; otherwise everything released and one lock report, since the work is partial.
template <typename Frame>
int finish_walk(Frame& frame, const WalkOutcome& outcome) noexcept {
  return outcome.complete() ? frame.succeed() : frame.fail(DETAIL_LOCK_FAILURE);
}

// The cells of a tiled buffer as its info gives them: how many, and the nominal size that bounds
// every cell visited.
struct CellGrid {
  int count;
  int width;
  int height;
};

inline CellGrid cell_grid(const BufferInfo& info) noexcept {
  return {info.cellCount, info.cellWidth, info.cellHeight};
}

// visit(cell) for every cell of `buffer` in index order, under the cell's lock. A cell whose lock
// fails makes the walk incomplete.
template <typename Visit>
void for_each_cell(BufferHandle buffer, const CellGrid& grid, WalkOutcome& outcome, Visit&& visit) {
  for (int i = 0; i < grid.count; ++i) {
    CellLock lock(buffer, i, grid.width, grid.height);
    if (lock.failed()) outcome.miss();
    if (lock.cell()) visit(*lock.cell());
  }
}

// The cells of two buffers cut alike, in step: cell i of `leading` is locked first, and
// `wanted(cell)` says whether its partner cell i of `following` is needed at all (a leading cell
// it turns down is released without the partner being locked). visit(leading cell, following
// cell) runs only when the partner's rectangle is the leading cell's, since its block may be
// smaller than the rectangle walked. The leading cell is released first. A cell of either whose
// lock fails makes the walk incomplete.
template <typename Wanted, typename Visit>
void for_each_cell_in_step(BufferHandle leading, BufferHandle following, const CellGrid& grid,
                           WalkOutcome& outcome, Wanted&& wanted, Visit&& visit) {
  for (int i = 0; i < grid.count; ++i) {
    CellLock leading_lock(leading, i, grid.width, grid.height);
    if (leading_lock.failed()) outcome.miss();
    if (!leading_lock.cell() || !wanted(*leading_lock.cell())) continue;
    CellLock following_lock(following, i, grid.width, grid.height);
    if (following_lock.failed()) outcome.miss();
    if (following_lock.cell() && leading_lock.cell()->same_rectangle(*following_lock.cell()))
      visit(*leading_lock.cell(), *following_lock.cell());
    leading_lock.release();
    following_lock.release();
  }
}

}  // namespace matte
