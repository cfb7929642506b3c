// The frame of the whole-mask exports that read one mask into another of the same size (MaskOp,
// MaskFill): sizes checked before any lock, the pair locked, the walk run over every pixel, the
// locks released in order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/frame.h"

namespace matte {

// Runs walk(source pixels, destination pixels, pixel count) under the pair's locks. A destination
// of another size would be walked past its end: it returns 0 without a report before locking,
// like a format mismatch. A lock failure reports (function, lock failure) and returns 0.
template <typename Walk>
int combine_mask_pair(BufferHandle source, BufferHandle destination, int function,
                      Walk walk) noexcept {
  const BufferInfo info = query_info(source);
  const BufferSize target = query_size(destination);
  if (target.width != info.width || target.height != info.height) return 0;
  const std::size_t count = pixel_count(info.width, info.height);

  PairLock locks;
  if (!locks.acquire(source, destination, function)) return 0;
  if (locks.source_pixels() && locks.destination_pixels()) {
    walk(locks.source_pixels(), locks.destination_pixels(), count);
  }
  locks.release();
  return 1;
}

}  // namespace matte
