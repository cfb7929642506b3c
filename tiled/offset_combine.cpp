// MaskAddEx, MaskSubEx, MaskDiffEx: a tiled source combined into a destination at an offset, cell
// by cell over the source.
#include "core/mask_rules.h"
#include "core/nested_calls.h"
#include "matte.h"
#include "services/frame.h"
#include "tiled/source_cell_walk.h"

namespace matte::tiled {
namespace {

template <typename Rule>
int combine_at_offset(int function, BufferHandle source, BufferHandle destination, int dx, int dy,
                      Rule rule) noexcept {
  // One buffer as both would be written through rectangle copies while its own cells are locked,
  // and a service that writes cell copies back on unlock would undo those writes.
  if (source == destination) return 0;
  const BufferInfo info = query_info(source);

  PairLock locks;
  if (!locks.acquire(source, destination, function)) return 0;
  // Only masks: rectangles of a 24-bit destination would be copied three bytes a pixel into the
  // mask-sized scratch. Refused like a format mismatch, with nothing changed; a query that failed
  // under a lock that succeeded is refused the same way.
  const BufferSize target = query_size(destination, true);
  if (info.bitsPerPixel != 8 || target.bytes_per_pixel != 1) {
    locks.release();
    return 0;
  }
  // A nominal cell of no pixels cannot size the scratch: the same failure as a heap that has none.
  Scratch scratch;
  const auto bytes = cell_scratch_bytes(info.cellWidth, info.cellHeight);
  if (!bytes || !scratch.allocate(*bytes)) {
    locks.release();
    report_failure(function, DETAIL_MEMORY_FAILURE);
    return 0;
  }

  walk_source_cells({source, info.cellCount, info.cellWidth, info.cellHeight, destination,
                     target.width, target.height, dx, dy, scratch.data()},
                    rule);
  locks.release();
  scratch.release();
  return 1;
}

}  // namespace
}  // namespace matte::tiled

using namespace matte::tiled;
namespace rules = matte::rules;

int matte::add_at_offset(BufferHandle source, BufferHandle destination, int dx, int dy,
                         int saturate) noexcept {
  if (saturate)
    return combine_at_offset(FUNCTION_MASK_ADD_EX, source, destination, dx, dy,
                             rules::SaturatingAddRule{});
  return combine_at_offset(FUNCTION_MASK_ADD_EX, source, destination, dx, dy, rules::MaxRule{});
}

extern "C" int MaskAddEx(BufferHandle source, BufferHandle destination, int dx, int dy,
                         int saturate) noexcept {
  return matte::add_at_offset(source, destination, dx, dy, saturate);
}

extern "C" int MaskSubEx(BufferHandle source, BufferHandle destination, int dx, int dy,
                         int saturate) noexcept {
  if (saturate)
    return combine_at_offset(FUNCTION_MASK_SUB_EX, source, destination, dx, dy,
                             rules::SourceMinusDestinationRule{});
  return combine_at_offset(FUNCTION_MASK_SUB_EX, source, destination, dx, dy,
                           rules::OnlyWhereCovered<rules::MinRule>{});
}

extern "C" int MaskDiffEx(BufferHandle source, BufferHandle destination, int dx, int dy) noexcept {
  return combine_at_offset(FUNCTION_MASK_DIFF_EX, source, destination, dx, dy,
                           rules::OnlyWhereCovered<rules::DifferenceRule>{});
}
