// MaskAddEx, MaskSubEx, MaskDiffEx: a tiled source combined into a destination at an offset, cell
// by cell over the source.
#include <matte/matte.h>
#include "core/cells.h"
#include "core/frame.h"
#include "core/mask_rules.h"
#include "tiled/source_cell_walk.h"
#include "tiled/tiled_frame.h"

namespace matte::tiled {
namespace {

// The minimum where the source is set, with the rule in vector lanes for the span walk: a source
// byte of 0 raised to 255 first leaves the destination byte as the minimum, so the lanes are two
// instructions and the minimum, with no blend.
struct MinWhereSourceSet : rules::OnlyWhereSourceSet<rules::MinRule> {
  MATTE_RULE_LANES(
      _mm_min_epu8(d, _mm_or_si128(s, _mm_cmpeq_epi8(s, _mm_setzero_si128()))),
      _mm256_min_epu8(d, _mm256_or_si256(s, _mm256_cmpeq_epi8(s, _mm256_setzero_si256()))))
};

template <typename Rule>
int combine_at_offset(int function, BufferHandle source, BufferHandle destination, int dx, int dy,
                      Rule rule) noexcept {
  // One buffer as both would be written through rectangle copies while its own cells are locked,
  // and a service that writes cell copies back on unlock would undo those writes.
  if (source == destination) return 0;
  TiledFrame<1> frame(function);
  const BufferInfo info = query_info(source);
  if (!frame.lock(source, destination)) return frame.fail(DETAIL_LOCK_FAILURE);
  const BufferSize target = query_size(destination, true);
  if (!both_masks(info.bitsPerPixel, target.bytes_per_pixel)) return frame.refuse();
  if (!frame.allocate_blocks(info.cellWidth, info.cellHeight))
    return frame.fail(DETAIL_MEMORY_FAILURE);

  const WalkOutcome outcome = walk_source_cells({source, cell_grid(info), destination, target.width,
                                                 target.height, dx, dy, frame.first_block()},
                                                rule);
  return finish_walk(frame, outcome);
}

}  // namespace
}  // namespace matte::tiled

using namespace matte::tiled;
namespace rules = matte::rules;

extern "C" int MaskAddEx(BufferHandle source, BufferHandle destination, int dx, int dy,
                         int saturate) noexcept {
  if (saturate)
    return combine_at_offset(FUNCTION_MASK_ADD_EX, source, destination, dx, dy,
                             rules::SaturatingAddRule{});
  return combine_at_offset(FUNCTION_MASK_ADD_EX, source, destination, dx, dy, rules::MaxRule{});
}

extern "C" int MaskSubEx(BufferHandle source, BufferHandle destination, int dx, int dy,
                         int saturate) noexcept {
  if (saturate)
    return combine_at_offset(FUNCTION_MASK_SUB_EX, source, destination, dx, dy,
                             rules::SourceMinusDestinationRule{});
  return combine_at_offset(FUNCTION_MASK_SUB_EX, source, destination, dx, dy, MinWhereSourceSet{});
}

// The difference where the source is set is the difference alone: where the source byte is 0,
// |0 - d| is d, the byte kept. So MaskDiffEx walks the plain rule, which has vector lanes.
extern "C" int MaskDiffEx(BufferHandle source, BufferHandle destination, int dx, int dy) noexcept {
  return combine_at_offset(FUNCTION_MASK_DIFF_EX, source, destination, dx, dy,
                           rules::DifferenceRule{});
}

// The walk above reports for MaskAddEx, MaskSubEx and MaskDiffEx the codes of their rows.
static_assert(int(LOCK_DETAIL_MASK_ADD_EX) == DETAIL_LOCK_FAILURE &&
              int(LOCK_DETAIL_MASK_SUB_EX) == DETAIL_LOCK_FAILURE &&
              int(LOCK_DETAIL_MASK_DIFF_EX) == DETAIL_LOCK_FAILURE);
static_assert(int(MEMORY_DETAIL_MASK_ADD_EX) == DETAIL_MEMORY_FAILURE &&
              int(MEMORY_DETAIL_MASK_SUB_EX) == DETAIL_MEMORY_FAILURE &&
              int(MEMORY_DETAIL_MASK_DIFF_EX) == DETAIL_MEMORY_FAILURE);
