// MaskInvert, MaskThresh, MaskMap and MaskFill: one mask changed pixel by pixel by a point rule.
#include <algorithm>
#include <climits>

#include "maskops/point_rules.h"
#include "maskops/single_mask.h"
#include "maskops/whole_walk.h"
#include "matte.h"
#include "services/frame.h"

using namespace matte;

extern "C" int MaskInvert(BufferHandle mask) noexcept {
  return change_mask(mask, FUNCTION_MASK_INVERT, DETAIL_LOCK_FAILURE,
                     [](uint8_t* pixels, std::size_t count) {
                       // The service inverts, and is called even for an empty mask. Its count is
                       // an int, so a larger mask goes over in int-sized pieces.
                       do {
                         const int piece = int(std::min<std::size_t>(count, INT_MAX));
                         InvertBytes(nullptr, pixels, piece);
                         pixels += piece;
                         count -= std::size_t(piece);
                       } while (count > 0);
                     });
}

extern "C" int MaskThresh(BufferHandle mask, int threshold) noexcept {
  return change_mask(mask, FUNCTION_MASK_THRESH, DETAIL_LOCK_FAILURE,
                     [threshold](uint8_t* pixels, std::size_t count) {
                       // Outside 1..255 every byte lands on the same side of the threshold.
                       if (threshold <= 0) return walk_bytes(pixels, count, ConstantRule{255});
                       if (threshold > 255) return walk_bytes(pixels, count, ConstantRule{0});
                       walk_bytes(pixels, count, ThresholdRule{uint8_t(threshold)});
                     });
}

extern "C" int MaskMap(BufferHandle mask, const uint8_t* table) noexcept {
  // No table is an argument error, not a failure of the services.
  if (table == nullptr) return 0;
  return change_mask(
      mask, FUNCTION_MASK_MAP, DETAIL_LOCK_FAILURE_0,
      [table](uint8_t* pixels, std::size_t count) { walk_bytes(pixels, count, TableRule{table}); });
}

extern "C" int MaskFill(BufferHandle source, BufferHandle destination, int level) noexcept {
  const BufferInfo info = query_info(source);
  // A destination of another size would be walked past its end: refused like a format mismatch.
  const BufferSize target = query_size(destination);
  if (target.width != info.width || target.height != info.height) return 0;
  const std::size_t count = pixel_count(info.width, info.height);

  BufferLock source_lock;
  if (!source_lock.acquire(source, LOCK_READ)) {
    report_failure(FUNCTION_MASK_FILL, DETAIL_LOCK_FAILURE);
    return 0;
  }
  BufferLock destination_lock;
  if (!destination_lock.acquire(destination, LOCK_READWRITE)) {
    source_lock.release();
    report_failure(FUNCTION_MASK_FILL, DETAIL_LOCK_FAILURE);
    return 0;
  }
  if (source_lock.pixels() && destination_lock.pixels()) {
    walk_pairs(source_lock.pixels(), destination_lock.pixels(), count,
               FillRule{uint32_t(level) & 255u});
  }
  source_lock.release();
  destination_lock.release();
  return 1;
}
