// MaskAndEx: a tiled destination intersected in place, cell by cell, with a source seen at an
// offset.
#include <matte/matte.h>
#include "core/cells.h"
#include "core/frame.h"
#include "core/mask_rules.h"
#include "tiled/destination_cell_walk.h"
#include "tiled/tiled_frame.h"

namespace matte::tiled {
namespace {

template <typename Rule>
int intersect_at_offset(BufferHandle source, BufferHandle destination, int dx, int dy,
                        Rule rule) noexcept {
  // One buffer as both would be read through rectangle copies while its own cells are locked and
  // partly changed, giving a result that depends on the tiling.
  if (source == destination) return 0;
  const uint8_t fill = 0;
  TiledFrame<1> frame(FUNCTION_MASK_AND_EX);
  const BufferInfo info = query_info(destination);
  if (!frame.lock(source, destination)) return frame.fail(DETAIL_LOCK_FAILURE);
  // MaskAndEx asks the source's pixel size for this.
  if (!both_masks(info.bitsPerPixel, query_size(source, true).bytes_per_pixel))
    return frame.refuse();
  if (!frame.allocate_blocks(info.cellWidth, info.cellHeight))
    return frame.fail(DETAIL_MEMORY_FAILURE);

  const WalkOutcome outcome = walk_destination_cells(
      {destination, cell_grid(info), source, dx, dy, frame.first_block(), &fill}, rule);
  return finish_walk(frame, outcome);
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

// The codes of MaskAndEx's row.
static_assert(int(LOCK_DETAIL_MASK_AND_EX) == DETAIL_LOCK_FAILURE &&
              int(MEMORY_DETAIL_MASK_AND_EX) == DETAIL_MEMORY_FAILURE);
