// The cell iterator: the cells of one tiled buffer in order, or of two tiled buffers in step, each
// locked for the length of its visit. The oversized-cell rule is written once here: a cell whose
// lock fails, that lends no pixels, or whose rectangle is empty or larger than the nominal size the
// caller sized its scratch by, is never visited.
#pragma once

#include <cstdint>
#include <optional>

#include "services/buffer_service.h"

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
// UnlockCell is called only for a lock that succeeded.
class CellLock {
 public:
  CellLock(BufferHandle buffer, int index, int max_width, int max_height) noexcept
      : buffer_(buffer), index_(index) {
    uint8_t* pixels = nullptr;
    CellInfo info{};
    held_ = LockCell(buffer, index, &pixels, &info) != 0;
    if (held_ && pixels != nullptr && info.width > 0 && info.height > 0 &&
        info.width <= max_width && info.height <= max_height) {
      cell_ = LockedCell{pixels, info.x, info.y, info.width, info.height};
    }
  }
  CellLock(const CellLock&) = delete;
  CellLock& operator=(const CellLock&) = delete;
  ~CellLock() { release(); }

  const std::optional<LockedCell>& cell() const noexcept { return cell_; }
  void release() noexcept {
    if (held_) UnlockCell(buffer_, index_);
    held_ = false;
    cell_.reset();
  }

 private:
  BufferHandle buffer_;
  int index_;
  bool held_ = false;
  std::optional<LockedCell> cell_;
};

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

// visit(cell) for every cell of `buffer` in index order, under the cell's lock.
template <typename Visit>
void for_each_cell(BufferHandle buffer, const CellGrid& grid, Visit&& visit) {
  for (int i = 0; i < grid.count; ++i) {
    CellLock lock(buffer, i, grid.width, grid.height);
    if (lock.cell()) visit(*lock.cell());
  }
}

// The cells of two buffers cut alike, in step: cell i of `leading` is locked first, and
// `wanted(cell)` says whether its partner cell i of `following` is needed at all (a leading cell
// it turns down is released without the partner being locked). visit(leading cell, following
// cell) runs only when the partner's rectangle is the leading cell's, since its block may be
// smaller than the rectangle walked. The leading cell is released first.
template <typename Wanted, typename Visit>
void for_each_cell_in_step(BufferHandle leading, BufferHandle following, const CellGrid& grid,
                           Wanted&& wanted, Visit&& visit) {
  for (int i = 0; i < grid.count; ++i) {
    CellLock leading_lock(leading, i, grid.width, grid.height);
    if (!leading_lock.cell() || !wanted(*leading_lock.cell())) continue;
    CellLock following_lock(following, i, grid.width, grid.height);
    if (following_lock.cell() && leading_lock.cell()->same_rectangle(*following_lock.cell()))
      visit(*leading_lock.cell(), *following_lock.cell());
    leading_lock.release();
    following_lock.release();
  }
}

}  // namespace matte
