/* matte: pixel operations on 8-bit masks and 24-bit images.
 *
 * Every function locks the buffers it is handed through the buffer service, walks their pixels,
 * releases them and returns 1 on success or 0 on failure. Failures for want of a lock, a buffer or
 * memory are recorded through the error service; argument and format mismatches return 0 silently.
 * No function keeps state between calls. */
#ifndef MATTE_H
#define MATTE_H

#include <stdint.h>

#include "exports.h"

/* The library's version. The soname (libmatte.so.0) changes when one of the 18 functions is
 * removed or changes its arguments or meaning; the top CMakeLists.txt checks these against the
 * project's version. */
#define MATTE_VERSION_MAJOR 0
#define MATTE_VERSION_MINOR 1
#define MATTE_VERSION_PATCH 0

#ifndef MATTE_BUFFER_HANDLE_DEFINED
#define MATTE_BUFFER_HANDLE_DEFINED
typedef int32_t BufferHandle; /* names one buffer of the buffer service; 0 names none */
#endif

#if defined(_WIN32)
#if defined(MATTE_BUILDING_LIBRARY) || defined(MATTE_STATIC)
#define MATTE_API /* exported through matte.def, or linked in as a static library */
#else
#define MATTE_API __declspec(dllimport)
#endif
#elif defined(MATTE_BUILDING_LIBRARY) && defined(__wasm__)
/* WebAssembly has no dynamic linker to bind a call elsewhere (the library is linked in as a static
 * library), and no protected visibility. */
#define MATTE_API __attribute__((visibility("default")))
#elif defined(MATTE_BUILDING_LIBRARY)
/* Exported, and bound inside the library: a call of one export from another (MaskBlur's of
 * MaskAddEx and MaskOp) goes straight to the library's own function, never through the dynamic
 * linker to a function of the same name elsewhere in the process. */
#define MATTE_API __attribute__((visibility("protected")))
#else
#define MATTE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define MATTE_NOEXCEPT noexcept
extern "C" {
#else
#define MATTE_NOEXCEPT
#endif

/* The operators of MaskOp (exports.h gives each one's rule): each gives the new destination byte
 * d from d and the source byte s. MATTE_OP_COUNT and larger codes change nothing. */
#define MATTE_OPERATOR_CODE(constant, name, code, rule) MATTE_OP_##constant = code,
enum { MATTE_MASK_OPERATORS(MATTE_OPERATOR_CODE) MATTE_OP_COUNT };
#undef MATTE_OPERATOR_CODE

/* The modes of MaskBlur, MATTE_BLUR_PRODUCT, MATTE_BLUR_MAXIMUM and MATTE_BLUR_PLAIN, are named in
 * exports.h with each one's rule; every other value acts as MATTE_BLUR_PLAIN. */

/* Two-mask operators: destination = op(source, destination), op a MATTE_OP_ code; a larger op
 * changes nothing. */
MATTE_API int MaskOp(BufferHandle source, BufferHandle destination, unsigned int op) MATTE_NOEXCEPT;

/* Single-mask point operations. */
MATTE_API int MaskInvert(BufferHandle mask) MATTE_NOEXCEPT;
MATTE_API int MaskThresh(BufferHandle mask, int threshold) MATTE_NOEXCEPT;
MATTE_API int MaskMap(BufferHandle mask, const uint8_t* table) MATTE_NOEXCEPT;
MATTE_API int MaskFill(BufferHandle source, BufferHandle destination, int level) MATTE_NOEXCEPT;
MATTE_API int MaskEqualize(BufferHandle mask) MATTE_NOEXCEPT;

/* Tiled combination at an offset. */
MATTE_API int MaskAddEx(BufferHandle source, BufferHandle destination, int dx, int dy,
                        int saturate) MATTE_NOEXCEPT;
MATTE_API int MaskSubEx(BufferHandle source, BufferHandle destination, int dx, int dy,
                        int saturate) MATTE_NOEXCEPT;
MATTE_API int MaskDiffEx(BufferHandle source, BufferHandle destination, int dx,
                         int dy) MATTE_NOEXCEPT;
MATTE_API int MaskAndEx(BufferHandle source, BufferHandle destination, int dx, int dy,
                        int bitwise) MATTE_NOEXCEPT;
MATTE_API int MaskErosion(BufferHandle source, BufferHandle destination, int dx, int dy,
                          int saturate) MATTE_NOEXCEPT;
MATTE_API int MaskDilation(BufferHandle source, BufferHandle destination, int dx, int dy,
                           int saturate) MATTE_NOEXCEPT;

/* Box blur into the result slot, which the call takes over on entry; mode a MATTE_BLUR_ value. */
MATTE_API int MaskBlur(BufferHandle source, int radius, int mode, BufferHandle* result,
                       int crop) MATTE_NOEXCEPT;

/* Palette application: 256 entries of 3 bytes. */
MATTE_API int ApplyPalette(BufferHandle image, const uint8_t* palette,
                           BufferHandle indices) MATTE_NOEXCEPT;
MATTE_API int ApplyPaletteEx(BufferHandle image, const uint8_t* palette, int dx, int dy,
                             BufferHandle indices) MATTE_NOEXCEPT;

/* Masked image merging. */
MATTE_API int MergeImage(BufferHandle source, BufferHandle destination,
                         BufferHandle mask) MATTE_NOEXCEPT;
MATTE_API int MergeImage2(BufferHandle source, BufferHandle destination, BufferHandle sourceMask,
                          BufferHandle destinationMask) MATTE_NOEXCEPT;
MATTE_API int MergeImageEx(BufferHandle sourceMask, BufferHandle source,
                           BufferHandle destinationMask, BufferHandle destination, int dx, int dy,
                           int threshold, int saturate) MATTE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* MATTE_H */
