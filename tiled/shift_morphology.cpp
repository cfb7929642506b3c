// MaskErosion, MaskDilation: a destination combined in place with a source read at a fixed
// shift, block by block over the rectangle where the two can meet.
#include <matte/matte.h>
#include "core/cells.h"
#include "core/frame.h"
#include "core/mask_rules.h"
#include "tiled/block_walk.h"
#include "tiled/tiled_frame.h"

namespace matte::tiled {
namespace {

template <typename Rule>
int combine_shifted(int function, BufferHandle source, BufferHandle destination, int dx, int dy,
                    Rule rule) noexcept {
  // One buffer as both would read pixels already combined by earlier blocks, giving a result
  // that depends on the tiling.
  if (source == destination) return 0;
  const uint8_t fill = 0;
  TiledFrame<2> frame(function);
  if (!frame.lock(source, destination)) return frame.fail(DETAIL_LOCK_FAILURE);
  const BufferSize source_size = query_size(source, true);
  const BufferInfo info = query_info(destination);
  if (!both_masks(info.bitsPerPixel, source_size.bytes_per_pixel)) return frame.refuse();
  const WalkRectangle area =
      walk_rectangle(source_size.width, source_size.height, info.width, info.height, dx, dy);
  if (!frame.allocate_blocks(info.cellWidth, info.cellHeight))
    return frame.fail(DETAIL_MEMORY_FAILURE);

  const WalkOutcome outcome =
      walk_blocks({source, destination, area, info.cellWidth, info.cellHeight, dx, dy,
                   frame.first_block(), frame.second_block(), &fill},
                  rule);
  return finish_walk(frame, outcome);
}

}  // namespace
}  // namespace matte::tiled

using namespace matte::tiled;
namespace rules = matte::rules;

extern "C" int MaskErosion(BufferHandle source, BufferHandle destination, int dx, int dy,
                           int saturate) noexcept {
  if (saturate)
    return combine_shifted(FUNCTION_MASK_EROSION, source, destination, dx, dy,
                           rules::DestinationMinusSourceRule{});
  return combine_shifted(FUNCTION_MASK_EROSION, source, destination, dx, dy,
                         rules::ClearWhereAnyCoverageRule{});
}

extern "C" int MaskDilation(BufferHandle source, BufferHandle destination, int dx, int dy,
                            int saturate) noexcept {
  if (saturate)
    return combine_shifted(FUNCTION_MASK_DILATION, source, destination, dx, dy,
                           rules::SaturatingAddRule{});
  return combine_shifted(FUNCTION_MASK_DILATION, source, destination, dx, dy, rules::MaxRule{});
}

// The walk above reports for MaskErosion and MaskDilation the codes of their rows.
static_assert(int(LOCK_DETAIL_MASK_EROSION) == DETAIL_LOCK_FAILURE &&
              int(LOCK_DETAIL_MASK_DILATION) == DETAIL_LOCK_FAILURE &&
              int(MEMORY_DETAIL_MASK_EROSION) == DETAIL_MEMORY_FAILURE &&
              int(MEMORY_DETAIL_MASK_DILATION) == DETAIL_MEMORY_FAILURE);
