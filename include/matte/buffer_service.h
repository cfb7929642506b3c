/* The buffer service as matte uses it: the host's library that owns every buffer and lends its
 * pixels. matte calls these functions and never defines them; the dynamic linker binds them to
 * whichever library of the process exports them (the host's own, or libmatte_services). */
#ifndef MATTE_BUFFER_SERVICE_H
#define MATTE_BUFFER_SERVICE_H

#include <stddef.h>
#include <stdint.h>

#ifndef MATTE_BUFFER_HANDLE_DEFINED
#define MATTE_BUFFER_HANDLE_DEFINED
typedef int32_t BufferHandle; /* names one buffer; 0 names none */
#endif

#if defined(_WIN32)
#if defined(MATTE_BUILDING_SERVICES)
#define MATTE_SERVICE_API __declspec(dllexport)
#else
#define MATTE_SERVICE_API __declspec(dllimport)
#endif
#else
#define MATTE_SERVICE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define MATTE_SERVICE_NOEXCEPT noexcept
extern "C" {
#else
#define MATTE_SERVICE_NOEXCEPT
#endif

/* Lock modes. */
enum { LOCK_READ = 1, LOCK_READWRITE = 3 };

/* 96-byte record; only the named fields are meaningful. */
typedef struct BufferInfo {
  int32_t reserved0[2];
  int32_t bitsPerPixel; /* 8 or 24 */
  int32_t reserved1;
  int32_t width;
  int32_t height;
  int32_t reserved2[7];
  int32_t cellCount;
  int32_t reserved3[2];
  int32_t cellWidth;  /* nominal: no cell is wider */
  int32_t cellHeight; /* nominal: no cell is taller */
  int32_t reserved4[6];
} BufferInfo;

/* 40-byte record: a cell's rectangle in buffer pixels. */
typedef struct CellInfo {
  int32_t reserved0;
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  int32_t reserved1[5];
} CellInfo;

MATTE_SERVICE_API int GetBufferInfo(BufferHandle buffer, BufferInfo* info) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API int GetBufferSize(BufferHandle buffer, int* width, int* height,
                                    int* bytesPerPixel) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API int LockBuffer(BufferHandle buffer, int mode,
                                 uint8_t** pixels) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API int UnlockBuffer(BufferHandle buffer) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API int LockCell(BufferHandle buffer, int cell, uint8_t** pixels,
                               CellInfo* info) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API int UnlockCell(BufferHandle buffer, int cell) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API int ReadRect(BufferHandle buffer, int x, int y, int width, int height,
                               uint8_t* bytes) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API int ReadRectFilled(BufferHandle buffer, int x, int y, int width, int height,
                                     uint8_t* bytes, const uint8_t* fill) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API int WriteRect(BufferHandle buffer, int x, int y, const uint8_t* bytes, int width,
                                int height) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API int CreateBuffer(BufferHandle* buffer, int bitsPerPixel, int width, int height,
                                   int reserved1, int reserved2) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API int DestroyBuffer(BufferHandle buffer) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API int CopyRectToBuffer(BufferHandle buffer, int x, int y, int width, int height,
                                       BufferHandle* copy) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API int InvertBytes(void* context, uint8_t* bytes, int count) MATTE_SERVICE_NOEXCEPT;

#ifdef __cplusplus
}
static_assert(sizeof(BufferInfo) == 96, "BufferInfo is a 96-byte record");
static_assert(offsetof(BufferInfo, bitsPerPixel) == 8);
static_assert(offsetof(BufferInfo, width) == 16);
static_assert(offsetof(BufferInfo, height) == 20);
static_assert(offsetof(BufferInfo, cellCount) == 52);
static_assert(offsetof(BufferInfo, cellWidth) == 64);
static_assert(offsetof(BufferInfo, cellHeight) == 68);
static_assert(sizeof(CellInfo) == 40, "CellInfo is a 40-byte record");
static_assert(offsetof(CellInfo, x) == 4);
static_assert(offsetof(CellInfo, y) == 8);
static_assert(offsetof(CellInfo, width) == 12);
static_assert(offsetof(CellInfo, height) == 16);
#else
_Static_assert(sizeof(BufferInfo) == 96, "BufferInfo is a 96-byte record");
_Static_assert(sizeof(CellInfo) == 40, "CellInfo is a 40-byte record");
#endif

#endif /* MATTE_BUFFER_SERVICE_H */
