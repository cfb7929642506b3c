// The test build's GlobalAlloc and GlobalFree on Windows. The library's objects call them through
// kernel32's import pointers (__imp_GlobalAlloc, __imp_GlobalFree); defining those pointers here,
// in the test build of the library, binds the objects to the test heap before the linker reaches
// kernel32's import library, so a test can fail the blur's column sums on Windows as elsewhere.
// matte.dll itself keeps the real calls.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/heap.h"

namespace {

HGLOBAL WINAPI test_global_alloc(UINT flags, SIZE_T bytes) {
  return (flags & GMEM_ZEROINIT) ? matte::platform::heap_allocate_zeroed(bytes)
                                 : matte::platform::heap_allocate(bytes);
}

HGLOBAL WINAPI test_global_free(HGLOBAL block) {
  matte::platform::heap_free(block);
  return nullptr;
}

}  // namespace

// The import pointers' names: stdcall-decorated on 32-bit Windows.
#if defined(_WIN64)
#define MATTE_IMPORT_POINTER(name, bytes) "__imp_" #name
#else
#define MATTE_IMPORT_POINTER(name, bytes) "__imp__" #name "@" #bytes
#endif

extern "C" {
extern decltype(&test_global_alloc)
    const test_global_alloc_pointer __asm__(MATTE_IMPORT_POINTER(GlobalAlloc, 8));
extern decltype(&test_global_free)
    const test_global_free_pointer __asm__(MATTE_IMPORT_POINTER(GlobalFree, 4));
decltype(&test_global_alloc) const test_global_alloc_pointer = &test_global_alloc;
decltype(&test_global_free) const test_global_free_pointer = &test_global_free;
}
