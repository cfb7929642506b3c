/*
 * Serves the global-memory calls from the general heap, and defines nothing on Windows.
 */
#include "platform/global_memory.h"

#if !defined(_WIN32)

#include "platform/heap.h"

namespace matte::platform {

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) noexcept {
  // Flags other than GMEM_ZEROINIT have no effect.
  return (flags & GMEM_ZEROINIT) ? heap_allocate_zeroed(bytes) : heap_allocate(bytes);
}

HGLOBAL GlobalFree(HGLOBAL block) noexcept {
  heap_free(block);
  return nullptr;
}

}  // namespace matte::platform

#endif
