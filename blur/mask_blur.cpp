// MaskBlur: a box blur into a mask r pixels larger on every side, optionally raised to the source
// or cropped back to the source's size and confined to it.
#include <climits>
#include <optional>

#include <matte/matte.h>
#include "blur/box_filter.h"
#include "core/cells.h"
#include "core/frame.h"
#include "core/placement.h"

namespace matte {
namespace {

// Fills every cell of the locked enlarged mask with the box means of the source under it. The
// nominal cell size bounds every cell that is computed; a cell the service reports larger is
// skipped rather than let overrun the scratch. A cell that cannot be locked, or whose source
// rectangle cannot be read, is not computed, and the walk is incomplete.
// A cell directly under the one computed before it (the same columns, starting on the next row:
// every cell after the first of a buffer cut in full-width strips) takes over the column sums that
// cell left, so each source row is summed into them once, not once more for every cell whose
// margin it lies in.
template <class Sum, class Divide>
WalkOutcome blur_cells(BufferHandle source, BufferHandle enlarged, const BufferInfo& info,
                       int radius, uint8_t* scratch, Sum* columns, const Divide& divide) noexcept {
  static constexpr uint8_t kFill = 0;
  const int64_t reach = 2 * int64_t(radius);
  const CellKernel<Sum, Divide> blur_cell = cell_kernel<Sum, Divide>();
  // Where the column sums left by the last cell computed belong: its columns, and the row after
  // its last. Nothing is carried until a cell has been computed.
  struct Carried {
    int x = 0, width = -1;
    int64_t next_row = 0;
  } carried;
  WalkOutcome outcome;
  for_each_cell(enlarged, cell_grid(info), outcome, [&](const LockedCell& cell) {
    const bool below_last =
        cell.x == carried.x && cell.width == carried.width && int64_t(cell.y) == carried.next_row;
    carried.width = -1;
    // The cell lies over the source from (x - r, y - r); its boxes reach r further on every side.
    // A corner before int's range is so far left or up that no source pixel is under it.
    if (!outcome.check(read_rect_filled(source, int64_t(cell.x) - reach, int64_t(cell.y) - reach,
                                        int(cell.width + reach), int(cell.height + reach), scratch,
                                        &kFill))) {
      return;
    }
    blur_cell(scratch, cell.width, cell.height, radius, columns, below_last, cell.pixels, divide);
    carried = {cell.x, cell.width, int64_t(cell.y) + cell.height};
  });
  return outcome;
}

}  // namespace
}  // namespace matte

using namespace matte;

// The slot's entry buffer belongs to the call in every outcome. When it is the source itself, it
// is read like any source and destroyed only after its last use, so MaskBlur(h, r, mode, &h, crop)
// replaces h with its blur.
extern "C" int MaskBlur(BufferHandle source, int radius, int mode, BufferHandle* result,
                        int crop) noexcept {
  if (result == nullptr) return 0;
  // Released in this order on every exit; a failure is reported once the source is released.
  Frame frame(FUNCTION_MASK_BLUR);
  FrameGlobalBlock columns(frame);
  FrameScratch scratch(frame);
  FrameLock source_lock(frame);
  frame.report_here();
  FrameLock enlarged_lock(frame);
  FrameBuffer enlarged(frame);
  FrameBuffer source_in_slot(frame);
  FrameBuffer entry(frame, *result);
  if (radius < 0 || radius > kMaxRadius) return frame.refuse();

  // The source, read through rectangle copies.
  if (!source_lock.acquire(source, LOCK_READ)) return frame.fail(LOCK_DETAIL_MASK_BLUR);
  const BufferSize size = query_size(source, true);
  const int64_t enlarged_width = int64_t(size.width) + 2 * int64_t(radius);
  const int64_t enlarged_height = int64_t(size.height) + 2 * int64_t(radius);
  // A source of more than one byte a pixel would be copied three bytes a pixel into the
  // mask-sized scratch, and one whose size query fails might be: refused like a size that cannot
  // be created.
  if (enlarged_width > INT_MAX || enlarged_height > INT_MAX || size.bytes_per_pixel != 1)
    return frame.refuse();

  // The entry buffer goes now, unless it is the source: that one goes after its last read.
  if (entry.handle() == source) {
    source_in_slot.adopt(entry.hand_over());
  } else {
    entry.release();
  }

  // The enlarged mask, written cell by cell.
  if (!enlarged.create(8, int(enlarged_width), int(enlarged_height)) ||
      !enlarged_lock.acquire(enlarged.handle(), LOCK_READWRITE)) {
    return frame.fail(BUFFER_DETAIL_MASK_BLUR);
  }
  const BufferInfo info = query_info(enlarged.handle());

  // Scratch for one cell's source rectangle with its margin, and one row of column sums, both
  // sized by the nominal cell size. A nominal size of 0 or less bounds no cell at all, and sizes
  // past int cannot be read through the service: both count as scratch that cannot be had.
  const bool wide_sums = radius > kMaxRadius32;
  const int64_t reach = 2 * int64_t(radius);
  const int64_t row_length = int64_t(info.cellWidth) + reach;
  const int64_t rows = int64_t(info.cellHeight) + reach;
  std::optional<std::size_t> scratch_bytes;
  if (info.cellWidth > 0 && info.cellHeight > 0 && row_length <= INT_MAX && rows <= INT_MAX)
    scratch_bytes = cell_scratch_bytes(row_length, rows);
  const std::size_t sum_bytes = std::size_t(row_length > 0 ? row_length : 0) *
                                (wide_sums ? sizeof(int64_t) : sizeof(int32_t));
  if (!scratch.allocate(scratch_bytes) || !columns.allocate(sum_bytes))
    return frame.fail(MEMORY_DETAIL_MASK_BLUR);

  // The box means, with the division the sums allow.
  const BufferHandle working = enlarged.handle();
  const WalkOutcome outcome = with_box_division(radius, [&](auto sum, const auto& divide) {
    return blur_cells(source, working, info, radius, scratch.data(), columns.as<decltype(sum)>(),
                      divide);
  });
  // An enlarged mask with cells never computed is no blur: it goes, like one that could not be
  // had, and the slot is not written.
  if (!outcome.complete()) return frame.fail(LOCK_DETAIL_MASK_BLUR);
  // The locks go before the offset add and the product, which lock the buffers themselves.
  columns.release();
  scratch.release();
  source_lock.release();
  enlarged_lock.release();

  // Raised to the source; or cropped to the source's size, and then confined to it.
  // The blur is done once its cells are: the maximum with the source, the crop and the product
  // come after it, and the results of those three calls are left unread on purpose. The nested
  // exports report their own failures under their own function numbers; MaskBlur still succeeds.
  // Result ignored: the enlarged blur stands, raised or not.
  if (mode == MATTE_BLUR_MAXIMUM) MaskAddEx(source, working, radius, radius, 0);
  if (crop) {
    *result = 0;
    // Result ignored: the slot holds whatever handle the copy gave, 0 when it gave none.
    CopyRectToBuffer(working, radius, radius, size.width, size.height, result);
    // Result ignored: the cropped blur stands, confined or not.
    if (mode == MATTE_BLUR_PRODUCT) MaskOp(source, *result, MATTE_OP_MULTIPLY);
  } else {
    *result = enlarged.hand_over();
  }
  // The enlarged mask, unless it went into the slot, and the source if it was the slot's.
  return frame.succeed();
}
