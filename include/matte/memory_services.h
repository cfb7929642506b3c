/* Control interface of the in-memory buffer and error services (libmatte_services), for tests,
 * tools and benchmarks. The host interface is buffer_service.h and error_service.h; these
 * calls go beyond it and no host needs them.
 *
 * A buffer's pixel block stays at one address from its creation to its destruction: the address
 * LockBuffer lends stays valid after UnlockBuffer for as long as the buffer lives. */
#ifndef MATTE_MEMORY_SERVICES_H
#define MATTE_MEMORY_SERVICES_H

#include "error_service.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Cells of buffers created without an explicit size (CreateBuffer with reserved arguments 0, as
 * the library passes). By default (and after MemReset) they are strips: as wide as the buffer and
 * MEM_DEFAULT_CELL_STRIP / width rows high, at least 1 and at most the buffer's height (64 rows of
 * an 8192 x 8192 buffer), which
 * LockCell lends in place and whose rectangles copy as one block; a mask and an image of one width
 * get the same cells. MemSetDefaultCellStrip(pixels) sets that pixel count, and pixels <= 0 turns
 * strips off; MemGetDefaultCellStrip gives the setting (0: off). */
enum { MEM_DEFAULT_CELL_STRIP = 524288 };
MATTE_SERVICE_API int MemSetDefaultCellStrip(int pixels) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API int MemGetDefaultCellStrip(void) MATTE_SERVICE_NOEXCEPT;

/* A fixed nominal cell size instead, for new buffers: MemSetDefaultCellSize sets it and turns
 * strips off (the fixed size is MEM_DEFAULT_CELL_WIDTH x MEM_DEFAULT_CELL_HEIGHT until set).
 * Values below 1 are refused (result 0, nothing changed). */
enum { MEM_DEFAULT_CELL_WIDTH = 256, MEM_DEFAULT_CELL_HEIGHT = 256 };
MATTE_SERVICE_API int MemSetDefaultCellSize(int cellWidth, int cellHeight) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API void MemGetDefaultCellSize(int* cellWidth,
                                             int* cellHeight) MATTE_SERVICE_NOEXCEPT;

/* The cells of the buffers the calling thread creates without an explicit size, in place of the
 * default above, until it sets them again: cellWidth x cellHeight, each at least 1, or 0, 0 for
 * the default again (which MemReset also restores for the calling thread). Other threads keep
 * theirs, so a front end can choose the cells of the buffers one export call makes (MaskBlur's
 * enlarged mask) around that call alone. Other values are refused (result 0, nothing changed). */
MATTE_SERVICE_API int MemSetThreadCellSize(int cellWidth, int cellHeight) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API void MemGetThreadCellSize(int* cellWidth, int* cellHeight) MATTE_SERVICE_NOEXCEPT;

/* While `baseline` is nonzero, the calling thread's InvertBytes keeps to the processor's baseline
 * registers (its one pixel loop, as the library's kernels keep to theirs at the baseline level),
 * so that a test or a benchmark that holds the library to that level holds the service to it too;
 * 0 gives it the widest form the processor runs again (as MemReset does for the calling thread).
 * Other threads keep theirs. */
MATTE_SERVICE_API void MemSetThreadBaselineOnly(int baseline) MATTE_SERVICE_NOEXCEPT;

/* A buffer with a chosen nominal cell size; the same as CreateBuffer(buffer, bpp, w, h, cw, ch). */
MATTE_SERVICE_API int MemCreateBuffer(BufferHandle* buffer, int bitsPerPixel, int width, int height,
                                      int cellWidth, int cellHeight) MATTE_SERVICE_NOEXCEPT;

/* A buffer over memory the caller owns: `pixels` is a packed block of width x height pixels of
 * bitsPerPixel / 8 bytes (rows follow each other with no gap), which becomes the buffer's storage
 * without a copy. The nominal cell size is cellWidth x cellHeight, or the default one when both are
 * 0. Locks, cells, rectangle copies and CopyRectToBuffer behave exactly as for any other buffer:
 * LockBuffer lends `pixels` itself, a cell spanning whole rows points into it, other cells are
 * copies written back into it on UnlockCell under a write lock.
 *
 * Ownership: the block stays the caller's. The service reads and writes it, never frees or moves
 * it, from this call until DestroyBuffer(handle) returns 1 (or MemReset); the caller keeps it
 * valid for that long and, while the buffer lives, touches it only as a holder of the buffer's
 * locks would (outside them, another thread's call may be writing it). DestroyBuffer releases the
 * buffer and leaves the block as it was. An empty buffer (width or height 0) borrows nothing, and
 * `pixels` may then be null. Counts as a CreateBuffer call for fault injection, counts and the call
 * record. Returns 1 and the handle, or 0 (null pixels for a non-empty buffer, a size or depth
 * CreateBuffer refuses, one cell side 0 and not the other, or a negative one). */
MATTE_SERVICE_API int MemCreateBufferOver(BufferHandle* buffer, uint8_t* pixels, int bitsPerPixel,
                                          int width, int height, int cellWidth,
                                          int cellHeight) MATTE_SERVICE_NOEXCEPT;

/* Hostile service: make GetBufferInfo report a nominal cell size other than the real one (so that
 * cells may be larger than nominal, or nominal 0 or negative). The cells themselves keep their
 * real size. */
MATTE_SERVICE_API int MemSetReportedCellSize(BufferHandle buffer, int cellWidth,
                                             int cellHeight) MATTE_SERVICE_NOEXCEPT;

/* The service functions, for fault injection, call counts and the call record. */
typedef enum MemFunction {
  MEM_GET_BUFFER_INFO,
  MEM_GET_BUFFER_SIZE,
  MEM_LOCK_BUFFER,
  MEM_UNLOCK_BUFFER,
  MEM_LOCK_CELL,
  MEM_UNLOCK_CELL,
  MEM_READ_RECT,
  MEM_READ_RECT_FILLED,
  MEM_WRITE_RECT,
  MEM_CREATE_BUFFER,
  MEM_DESTROY_BUFFER,
  MEM_COPY_RECT_TO_BUFFER,
  MEM_INVERT_BYTES,
  MEM_REPORT_ERROR,
  MEM_FUNCTION_COUNT
} MemFunction;

/* Fault injection: the nth call of `function` from now on (n >= 1) fails once, returning 0 and
 * writing nothing. n <= 0 cancels. Counting is process-wide. */
MATTE_SERVICE_API int MemFailNthCall(MemFunction function, int n) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API void MemClearFaults(void) MATTE_SERVICE_NOEXCEPT;
/* Calls of `function` since the last MemResetCallCounts (failed ones included). */
MATTE_SERVICE_API long MemCallCount(MemFunction function) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API void MemResetCallCounts(void) MATTE_SERVICE_NOEXCEPT;

/* The call record: while recording, every service call is appended with its arguments. */
typedef struct MemCall {
  MemFunction function;
  BufferHandle buffer;
  int args[4]; /* rectangles: x, y, width, height; LockBuffer: mode; cells: cell index */
  int result;
} MemCall;
MATTE_SERVICE_API void MemStartRecording(void) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API void MemStopRecording(void) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API int MemRecordedCallCount(void) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API int MemGetRecordedCall(int index, MemCall* call) MATTE_SERVICE_NOEXCEPT;

/* Bookkeeping. */
MATTE_SERVICE_API int MemLiveBufferCount(void) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API int MemHeldLockCount(void) MATTE_SERVICE_NOEXCEPT; /* whole and cell locks */

/* The error service's record of ReportError calls. */
typedef struct MemErrorReport {
  void* context;
  int a, b, c;
  int function;
  int detail;
} MemErrorReport;
MATTE_SERVICE_API int MemErrorReportCount(void) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API int MemGetErrorReport(int index, MemErrorReport* report) MATTE_SERVICE_NOEXCEPT;
MATTE_SERVICE_API void MemClearErrorReports(void) MATTE_SERVICE_NOEXCEPT;
/* Takes the reports made by the calling thread out of the record (other threads' reports stay, in
 * order), copies the first `capacity` of them, oldest first, into `reports` (may be null), and
 * returns how many there were. A caller running exports on several threads reads its own
 * failures with it. Threads are told apart by their id, which the system may give again to a
 * thread started after one has ended. */
MATTE_SERVICE_API int MemTakeThreadErrorReports(MemErrorReport* reports,
                                                int capacity) MATTE_SERVICE_NOEXCEPT;

/* Destroys every buffer (held locks included), clears faults, counts, the record and the error
 * reports, and restores the default cell size: a clean service for the next test. */
MATTE_SERVICE_API void MemReset(void) MATTE_SERVICE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* MATTE_MEMORY_SERVICES_H */
