// The frame shared by the exports that change one mask in place: size, lock for writing, change,
// release, and the one report of a failed lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/frame.h"

namespace matte {

// `change(pixels, count)` sees the mask's W x H bytes, as GetBufferSize gives them. Only the bytes
// per pixel of a true mask are walked; a 24-bit buffer handed in as a mask holds three times as
// many bytes, so walking W x H of them stays inside it. A lock that lends no address is handed on
// with a count of 0. A mask that cannot be sized is refused before the lock, without a report:
// nothing could be changed under it.
template <typename Change>
int change_mask(BufferHandle mask, int function, int detail, Change change) noexcept {
  Frame frame(function);
  FrameLock lock(frame);

  const std::optional<BufferSize> size = try_query_size(mask);
  if (!size) return frame.refuse();
  const std::size_t count = pixel_count(size->width, size->height);
  if (!lock.acquire(mask, LOCK_READWRITE)) return frame.fail(detail);
  change(lock.pixels(), lock.pixels() ? count : 0);
  return frame.succeed();
}

}  // namespace matte
