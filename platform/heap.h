// The general heap the library takes its scratch from. The shipped library uses the C runtime's
// heap (heap.cpp); the test build links a heap that can be told to fail.
#pragma once

#include <cstddef>

namespace matte::platform {

void* heap_allocate(std::size_t bytes) noexcept;         // nullptr on failure or for 0 bytes
void* heap_allocate_zeroed(std::size_t bytes) noexcept;  // zero-filled; nullptr on failure
void heap_free(void* block) noexcept;                    // nullptr is ignored

}  // namespace matte::platform
