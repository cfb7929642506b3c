// Control of the heap that the test build of the library allocates its scratch from.
#pragma once

#include <cstddef>

namespace matte::test_heap {

enum class Kind { kPlain, kZeroed };  // heap_allocate, heap_allocate_zeroed

// The nth allocation of `kind` from now on (n >= 1) fails once; n <= 0 cancels.
void fail_nth(Kind kind, int n);
void clear_faults();
// Allocations of `kind` since the last reset (failed ones included).
long allocation_count(Kind kind);
// Blocks handed out and not yet freed, and the most bytes live at once since the last reset.
long live_blocks();
std::size_t peak_bytes();
void reset();

}  // namespace matte::test_heap
