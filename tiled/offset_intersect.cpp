// MaskAndEx: a tiled destination intersected in place, cell by cell, with a source seen at an
// offset.
#include "core/mask_rules.h"
#include "matte.h"
#include "services/frame.h"
#include "tiled/destination_cell_walk.h"

namespace matte::tiled {
namespace {

template <typename Rule>
int intersect_at_offset(BufferHandle source, BufferHandle destination, int dx, int dy,
                        Rule rule) noexcept {
  // One buffer as both would be read through rectangle copies while its own cells are locked and
  // partly changed, giving a result that depends on the tiling.
  if (source == destination) return 0;
  const uint8_t fill = 0;
  const BufferInfo info = query_info(destination);

  PairLock locks;
  if (!locks.acquire(source, destination, FUNCTION_MASK_AND_EX)) return 0;
  // Only masks: rectangles of a 24-bit source would be copied three bytes a pixel into the
  // mask-sized block. Refused like a format mismatch, with nothing changed; a query that failed
  // under a lock that succeeded is refused the same way.
  if (info.bitsPerPixel != 8 || query_size(source, true).bytes_per_pixel != 1) {
    locks.release();
    return 0;
  }
  // A nominal cell of no pixels cannot size the block: the same failure as a heap that has none.
  Scratch source_block;
  const auto bytes = cell_scratch_bytes(info.cellWidth, info.cellHeight);
  if (!bytes || !source_block.allocate(*bytes)) {
    locks.release();
    report_failure(FUNCTION_MASK_AND_EX, DETAIL_MEMORY_FAILURE);
    return 0;
  }

  walk_destination_cells({destination, info.cellCount, info.cellWidth, info.cellHeight, source, dx,
                          dy, source_block.data(), &fill},
                         rule);
  locks.release();
  source_block.release();
  return 1;
}

}  // namespace
}  // namespace matte::tiled

using namespace matte::tiled;
namespace rules = matte::rules;

extern "C" int MaskAndEx(BufferHandle source, BufferHandle destination, int dx, int dy,
                         int bitwise) noexcept {
  if (bitwise) return intersect_at_offset(source, destination, dx, dy, rules::BitwiseAndRule{});
  return intersect_at_offset(source, destination, dx, dy, rules::ClearWhereUncoveredRule{});
}
