// Masks made and read back through the buffer service's C functions alone, so that the same
// helpers serve a test over the in-memory services and one over a host's own.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "services/buffer_service.h"

namespace windows_testing {

using Bytes = std::vector<uint8_t>;

// A mask holding `bytes`; a positive cell size asks the service for that nominal cell size, 0 for
// its own. Handle 0 if the service refuses.
inline BufferHandle make_mask(int width, int height, const Bytes& bytes, int cell_width = 0,
                              int cell_height = 0) {
  BufferHandle mask = 0;
  uint8_t* pixels = nullptr;
  if (!CreateBuffer(&mask, 8, width, height, cell_width, cell_height)) return 0;
  if (!LockBuffer(mask, LOCK_READWRITE, &pixels)) return 0;
  std::memcpy(pixels, bytes.data(), bytes.size());
  UnlockBuffer(mask);
  return mask;
}

inline Bytes read_mask(BufferHandle mask) {
  int width = 0, height = 0;
  uint8_t* pixels = nullptr;
  if (!GetBufferSize(mask, &width, &height, nullptr) || !LockBuffer(mask, LOCK_READ, &pixels))
    return {};
  Bytes bytes(pixels, pixels + width * height);
  UnlockBuffer(mask);
  return bytes;
}

}  // namespace windows_testing
