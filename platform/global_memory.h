// The Win32 global-memory calls the blur takes its column sums from. Windows builds use the real
// GlobalAlloc and GlobalFree; elsewhere a stand-in with the same names and meaning hands out fixed
// blocks from the general heap, so that the test heap can fail them like any other allocation.
#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace matte::platform {
using ::GlobalAlloc;
using ::GlobalFree;
using ::HGLOBAL;
using ::SIZE_T;
using ::UINT;
}  // namespace matte::platform

#else

#include <cstddef>

#ifndef GMEM_ZEROINIT
#define GMEM_ZEROINIT 0x0040u
#endif

namespace matte::platform {

using HGLOBAL = void*;
using UINT = unsigned int;
using SIZE_T = std::size_t;

// A fixed block of `bytes`, zero-filled when `flags` holds GMEM_ZEROINIT; nullptr on failure.
// Fixed blocks need no GlobalLock: the handle is the address.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) noexcept;
// Frees a block of GlobalAlloc; returns nullptr (success), as Win32 does.
HGLOBAL GlobalFree(HGLOBAL block) noexcept;

}  // namespace matte::platform

#endif
