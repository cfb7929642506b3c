// MaskErosion, MaskDilation: a destination combined in place with a source read at a fixed
// shift, block by block over the rectangle where the two can meet.
#include "core/mask_rules.h"
#include "matte.h"
#include "services/frame.h"
#include "tiled/block_walk.h"

namespace matte::tiled {
namespace {

template <typename Rule>
int combine_shifted(int function, BufferHandle source, BufferHandle destination, int dx, int dy,
                    Rule rule) noexcept {
  // One buffer as both would read pixels already combined by earlier blocks, giving a result
  // that depends on the tiling.
  if (source == destination) return 0;
  const uint8_t fill = 0;

  PairLock locks;
  if (!locks.acquire(source, destination, function)) return 0;
  const BufferSize source_size = query_size(source, true);
  const BufferInfo info = query_info(destination);
  // Only masks: rectangles of a 24-bit buffer would be copied three bytes a pixel into the
  // mask-sized blocks. Refused like a format mismatch, with nothing changed; a query that failed
  // under a lock that succeeded is refused the same way.
  if (source_size.bytes_per_pixel != 1 || info.bitsPerPixel != 8) {
    locks.release();
    return 0;
  }
  const WalkRectangle area =
      walk_rectangle(source_size.width, source_size.height, info.width, info.height, dx, dy);

  // A nominal cell of no pixels cannot size the blocks: the same failure as a heap that has none.
  Scratch source_block;
  Scratch destination_block;
  const auto bytes = cell_scratch_bytes(info.cellWidth, info.cellHeight);
  if (!bytes || !source_block.allocate(*bytes) || !destination_block.allocate(*bytes)) {
    locks.release();
    report_failure(function, DETAIL_MEMORY_FAILURE);
    source_block.release();
    return 0;
  }

  walk_blocks({source, destination, area, info.cellWidth, info.cellHeight, dx, dy,
               source_block.data(), destination_block.data(), &fill},
              rule);
  locks.release();
  source_block.release();
  destination_block.release();
  return 1;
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
