// The frame of the whole-mask exports that read one mask into another of the same size (MaskOp,
// MaskFill): sizes checked before any lock, the source locked for reading and the destination for
// writing, the walk run over every pixel, the locks released in that same order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame.h"

namespace matte {

// Runs walk(source pixels, destination pixels, pixel count) under the pair's locks. A destination
// of another size would be walked past its end: it returns 0 without a report before locking,
// like a format mismatch. A lock failure reports (function, lock failure) and returns 0.
template <typename Walk>
int combine_mask_pair(BufferHandle source, BufferHandle destination, int function,
                      Walk walk) noexcept {
  Frame frame(function);
  FrameLock source_lock(frame);
  FrameLock destination_lock(frame);

  const BufferInfo info = query_info(source);
  const BufferSize target = query_size(destination);
  if (target.width != info.width || target.height != info.height) return frame.refuse();
  const std::size_t count = pixel_count(info.width, info.height);

  const LocksTaken locks = lock_in_order(
      {{source_lock, source, LOCK_READ}, {destination_lock, destination, LOCK_READWRITE}});
  if (!locks.all_taken) return frame.fail(DETAIL_LOCK_FAILURE);
  if (locks.all_lent_pixels) walk(source_lock.pixels(), destination_lock.pixels(), count);
  return frame.succeed();
}

}  // namespace matte
