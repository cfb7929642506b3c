/*
 * Wraps the C runtime's heap.
 */
#include "platform/heap.h"

#include <cstdlib>

namespace matte::platform {

void* heap_allocate(std::size_t bytes) noexcept {
  // malloc(0) may return a non-null pointer, so zero is caught first to give nullptr everywhere.
  return bytes ? std::malloc(bytes) : nullptr;
}

void* heap_allocate_zeroed(std::size_t bytes) noexcept {
  return bytes ? std::calloc(bytes, 1) : nullptr;
}

void heap_free(void* block) noexcept {
  std::free(block);
}

}  // namespace matte::platform
