// MergeImageEx: a tiled source image merged at an offset into a destination image through the
// source's tiled mask, cell by cell, while the destination's own mask accumulates coverage. No
// buffer is locked whole: cells are locked in step, and the destination side is reached only by
// rectangle copies into two cell-sized scratch blocks.
#include <algorithm>
#include <cstring>

#include "matte.h"
#include "merge/merge_pixels.h"
#include "services/frame.h"
#include "tiled/placement.h"

namespace matte {
namespace {

struct SaturatingAccumulation {
  uint8_t operator()(uint32_t a, uint32_t c) const { return saturating_add(a, c); }
};
struct MaximumAccumulation {
  uint8_t operator()(uint32_t a, uint32_t c) const { return uint8_t(a > c ? a : c); }
};

// At a covered position: copy (weight 255) where the destination's coverage so far is at or below
// the threshold, blend under the source mask's weight above it, then accumulate. The test sees the
// coverage as read, before it grows; an uncovered position keeps its pixel and, since accumulating
// 0 changes nothing, its coverage.
template <typename Accumulate>
struct CoverageRule {
  uint8_t* coverage_so_far;
  int16_t threshold;  // clamped to -1..255, which tests a coverage byte the same way
  uint8_t operator()(std::size_t k, uint8_t c) const {
    const uint8_t a = coverage_so_far[k];
    coverage_so_far[k] = Accumulate{}(a, c);
    const uint8_t copy = c != 0 ? 255 : 0;
    return int16_t(a) > threshold ? c : copy;
  }
};

// Everything the cell walk needs of one call.
struct TiledMerge {
  BufferHandle source_mask;
  BufferHandle source;
  BufferHandle destination_mask;
  BufferHandle destination;
  int64_t dx;
  int64_t dy;
  int64_t destination_width;
  int64_t destination_height;
  int cell_count;
  int cell_width;  // nominal: the scratch holds one cell of this size
  int cell_height;
  int16_t threshold;  // as CoverageRule has it
  uint8_t* mask_scratch;
  uint8_t* pixel_scratch;
};

bool same_rectangle(const LockedCell& a, const LockedCell& b) noexcept {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// One cell that meets the destination: its rectangle there copied out, merged, copied back. A
// failed copy-out leaves the scratch holding another cell's bytes, so nothing is written back; a
// failed write-back of the coverage keeps the pixels from being written too, so that the cell
// stays as it was in both. Either leaves the walk incomplete.
template <int kBytes, typename Accumulate>
void merge_cell(const TiledMerge& merge, const LockedCell& coverage, const LockedCell& image, int x,
                int y, WalkOutcome& outcome) {
  const int w = coverage.width, h = coverage.height;
  if (!outcome.check(ReadRect(merge.destination_mask, x, y, w, h, merge.mask_scratch))) return;
  if (!outcome.check(ReadRect(merge.destination, x, y, w, h, merge.pixel_scratch))) return;
  merge_pixels<kBytes>(coverage.pixels, image.pixels, merge.pixel_scratch,
                       std::size_t(w) * std::size_t(h),
                       CoverageRule<Accumulate>{merge.mask_scratch, merge.threshold});
  if (!outcome.check(WriteRect(merge.destination_mask, x, y, merge.mask_scratch, w, h))) return;
  outcome.check(WriteRect(merge.destination, x, y, merge.pixel_scratch, w, h));
}

// The cells of the source mask and the source in step. A source mask cell that misses the
// destination is released without the source's cell being locked; a source cell whose rectangle
// is not the source mask cell's is skipped, as its block may be smaller than the rectangle walked.
// Both cells are released source mask first.
// A cell of either that cannot be locked leaves the walk incomplete.
template <int kBytes, typename Accumulate>
WalkOutcome walk_cells(const TiledMerge& merge) {
  WalkOutcome outcome;
  for (int i = 0; i < merge.cell_count; ++i) {
    CellLock mask_cell(merge.source_mask, i, merge.cell_width, merge.cell_height);
    if (mask_cell.failed()) outcome.miss();
    if (!mask_cell.cell()) continue;
    const LockedCell& coverage = *mask_cell.cell();
    // In int64 so that no offset wraps; a cell that passes lies within int range of the origin.
    const int64_t x = int64_t(coverage.x) + merge.dx;
    const int64_t y = int64_t(coverage.y) + merge.dy;
    if (!meets(x, y, coverage.width, coverage.height, merge.destination_width,
               merge.destination_height))
      continue;
    CellLock source_cell(merge.source, i, merge.cell_width, merge.cell_height);
    if (source_cell.failed()) outcome.miss();
    if (source_cell.cell() && same_rectangle(coverage, *source_cell.cell())) {
      merge_cell<kBytes, Accumulate>(merge, coverage, *source_cell.cell(), int(x), int(y), outcome);
    }
    mask_cell.release();
    source_cell.release();
  }
  return outcome;
}

// The form and the accumulation are chosen once, before any cell.
WalkOutcome merge_cells(const TiledMerge& merge, int pixel_bytes, bool saturate) {
  if (pixel_bytes == 1) {
    if (saturate) return walk_cells<1, SaturatingAccumulation>(merge);
    return walk_cells<1, MaximumAccumulation>(merge);
  }
  if (saturate) return walk_cells<3, SaturatingAccumulation>(merge);
  return walk_cells<3, MaximumAccumulation>(merge);
}

}  // namespace
}  // namespace matte

using namespace matte;

extern "C" int MergeImageEx(BufferHandle sourceMask, BufferHandle source,
                            BufferHandle destinationMask, BufferHandle destination, int dx, int dy,
                            int threshold, int saturate) noexcept {
  const BufferInfo coverage = query_info(sourceMask);
  const BufferSize target = query_size(destination, true);
  // The scratch is sized and walked by these pixel sizes, so any disagreement would read or write
  // past a cell block or a scratch block. A failed query reads as pixel size 0 and ends here too.
  if (target.bytes_per_pixel != 1 && target.bytes_per_pixel != 3) return 0;
  if (coverage.bitsPerPixel != 8) return 0;
  if (query_size(source, true).bytes_per_pixel != target.bytes_per_pixel) return 0;
  const BufferSize target_mask = query_size(destinationMask, true);
  if (target_mask.width != target.width || target_mask.height != target.height ||
      target_mask.bytes_per_pixel != 1) {
    return 0;
  }

  // A nominal cell size of 0 or less gives no scratch a cell could be walked in: a memory failure.
  const auto mask_bytes = cell_scratch_bytes(coverage.cellWidth, coverage.cellHeight);
  Scratch mask_scratch;
  if (!mask_bytes || !mask_scratch.allocate(*mask_bytes)) {
    report_failure(FUNCTION_MERGE_IMAGE_EX, DETAIL_MEMORY_FAILURE);
    return 0;
  }
  const auto pixel_bytes =
      cell_scratch_bytes(coverage.cellWidth, coverage.cellHeight, target.bytes_per_pixel);
  Scratch pixel_scratch;
  if (!pixel_bytes || !pixel_scratch.allocate(*pixel_bytes)) {
    report_failure(FUNCTION_MERGE_IMAGE_EX, DETAIL_MEMORY_FAILURE);
    mask_scratch.release();
    return 0;
  }
  // Positions of a cell straddling the destination's edge are computed on whatever the copy-out
  // left there; zeroing once keeps those bytes defined.
  std::memset(mask_scratch.data(), 0, mask_scratch.size());
  std::memset(pixel_scratch.data(), 0, pixel_scratch.size());

  const TiledMerge merge{sourceMask,
                         source,
                         destinationMask,
                         destination,
                         dx,
                         dy,
                         target.width,
                         target.height,
                         coverage.cellCount,
                         coverage.cellWidth,
                         coverage.cellHeight,
                         int16_t(std::clamp(threshold, -1, 255)),
                         mask_scratch.data(),
                         pixel_scratch.data()};
  const WalkOutcome outcome = merge_cells(merge, target.bytes_per_pixel, saturate != 0);

  pixel_scratch.release();
  mask_scratch.release();
  return walk_result(outcome, FUNCTION_MERGE_IMAGE_EX);
}
