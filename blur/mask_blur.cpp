// MaskBlur: a box blur into a mask r pixels larger on every side, optionally raised to the source
// or cropped back to the source's size and confined to it.
#include <climits>
#include <cstring>

#include "blur/box_filter.h"
#include "core/nested_calls.h"
#include "matte.h"
#include "platform/global_memory.h"
#include "services/frame.h"

namespace matte {
namespace {

// The column sums: one row of them, zero-filled, from the platform's global memory.
class ColumnSums {
 public:
  ColumnSums() = default;
  ColumnSums(const ColumnSums&) = delete;
  ColumnSums& operator=(const ColumnSums&) = delete;
  ~ColumnSums() { release(); }

  bool allocate(std::size_t bytes) noexcept {
    release();
    block_ = platform::GlobalAlloc(GMEM_ZEROINIT, bytes);
    return block_ != nullptr;
  }
  void release() noexcept {
    if (block_) platform::GlobalFree(block_);
    block_ = nullptr;
  }
  template <class Sum>
  Sum* as() const noexcept {
    return static_cast<Sum*>(block_);
  }

 private:
  platform::HGLOBAL block_ = nullptr;
};

// Fills every cell of the locked enlarged mask with the box means of the source under it. The
// nominal cell size bounds every cell that is computed; a cell the service reports larger is
// skipped rather than let overrun the scratch.
template <class Sum, class Divide>
void blur_cells(BufferHandle source, BufferHandle enlarged, const BufferInfo& info, int radius,
                uint8_t* scratch, Sum* columns, const Divide& divide) noexcept {
  static constexpr uint8_t kFill = 0;
  const int64_t reach = 2 * int64_t(radius);
  const CellKernel<Sum, Divide> blur_cell = cell_kernel<Sum, Divide>();
  for (int i = 0; i < info.cellCount; ++i) {
    CellLock lock(enlarged, i, info.cellWidth, info.cellHeight);
    const auto& cell = lock.cell();
    if (!cell) continue;
    // The cell lies over the source from (x - r, y - r); its boxes reach r further on every side.
    const int64_t left = int64_t(cell->x) - reach;
    const int64_t top = int64_t(cell->y) - reach;
    const int read_width = int(cell->width + reach);
    const int read_height = int(cell->height + reach);
    if (left >= INT_MIN && top >= INT_MIN) {
      ReadRectFilled(source, int(left), int(top), read_width, read_height, scratch, &kFill);
    } else {
      // Placed so far left or up that no source pixel can be under it.
      std::memset(scratch, 0, std::size_t(read_width) * std::size_t(read_height));
    }
    blur_cell(scratch, cell->width, cell->height, radius, columns, cell->pixels, divide);
    lock.release();
  }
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
  BufferHandle working = *result;
  if (radius < 0 || radius > kMaxRadius) {
    if (working) DestroyBuffer(working);
    return 0;
  }

  BufferLock source_lock;
  if (!source_lock.acquire(source, LOCK_READ)) {
    report_failure(FUNCTION_MASK_BLUR, DETAIL_LOCK_FAILURE);
    if (working) DestroyBuffer(working);
    return 0;
  }
  const BufferSize size = query_size(source, true);
  const int64_t enlarged_width = int64_t(size.width) + 2 * int64_t(radius);
  const int64_t enlarged_height = int64_t(size.height) + 2 * int64_t(radius);
  // A source of more than one byte a pixel would be copied three bytes a pixel into the
  // mask-sized scratch, and one whose size query fails might be: refused like a size that cannot
  // be created.
  if (enlarged_width > INT_MAX || enlarged_height > INT_MAX || size.bytes_per_pixel != 1) {
    source_lock.release();
    if (working) DestroyBuffer(working);
    return 0;
  }

  BufferHandle source_in_slot = 0;  // destroyed once the source is no longer read
  if (working) {
    if (working == source) {
      source_in_slot = source;
    } else {
      DestroyBuffer(working);
    }
    working = 0;
  }
  const auto finish_source_in_slot = [&] {
    if (source_in_slot) DestroyBuffer(source_in_slot);
  };

  BufferLock enlarged_lock;
  if (!CreateBuffer(&working, 8, int(enlarged_width), int(enlarged_height), 0, 0) ||
      !enlarged_lock.acquire(working, LOCK_READWRITE)) {
    source_lock.release();
    report_failure(FUNCTION_MASK_BLUR, DETAIL_BUFFER_FAILURE);
    if (working) DestroyBuffer(working);
    finish_source_in_slot();
    return 0;
  }
  const BufferInfo info = query_info(working);

  // Scratch for one cell's source rectangle with its margin, and one row of column sums, both
  // sized by the nominal cell size. A nominal size of 0 or less bounds no cell at all, and sizes
  // past int cannot be read through the service: both count as scratch that cannot be had.
  const bool wide_sums = radius > kMaxRadius32;
  const int64_t reach = 2 * int64_t(radius);
  const int64_t row_length = int64_t(info.cellWidth) + reach;
  const int64_t rows = int64_t(info.cellHeight) + reach;
  std::optional<std::size_t> scratch_bytes;
  if (info.cellWidth > 0 && info.cellHeight > 0 && row_length <= INT_MAX && rows <= INT_MAX) {
    scratch_bytes = cell_scratch_bytes(row_length, rows);
  }
  const std::size_t sum_bytes = std::size_t(row_length > 0 ? row_length : 0) *
                                (wide_sums ? sizeof(int64_t) : sizeof(int32_t));
  Scratch scratch;
  ColumnSums columns;
  if (!scratch_bytes || !scratch.allocate(*scratch_bytes) || !columns.allocate(sum_bytes)) {
    columns.release();
    scratch.release();
    source_lock.release();
    report_failure(FUNCTION_MASK_BLUR, DETAIL_MEMORY_FAILURE);
    enlarged_lock.release();
    DestroyBuffer(working);
    finish_source_in_slot();
    return 0;
  }

  if (wide_sums) {
    blur_cells(source, working, info, radius, scratch.data(), columns.as<int64_t>(),
               PlainDivide{box_area(radius)});
  } else if (const auto divide = FloatDivide::for_area(uint32_t(box_area(radius)))) {
    blur_cells(source, working, info, radius, scratch.data(), columns.as<int32_t>(), *divide);
  } else {
    blur_cells(source, working, info, radius, scratch.data(), columns.as<int32_t>(),
               ReciprocalDivide(uint32_t(box_area(radius))));
  }
  columns.release();
  scratch.release();
  source_lock.release();
  enlarged_lock.release();

  if (mode == MATTE_BLUR_MAXIMUM) add_at_offset(source, working, radius, radius, 0);
  if (crop) {
    *result = 0;
    CopyRectToBuffer(working, radius, radius, size.width, size.height, result);
    if (mode == MATTE_BLUR_PRODUCT) combine_masks(source, *result, MATTE_OP_MULTIPLY);
    DestroyBuffer(working);
  } else {
    *result = working;
  }
  finish_source_in_slot();
  return 1;
}
