/* The error service as matte uses it, and every code matte passes to it. */
#ifndef MATTE_ERROR_SERVICE_H
#define MATTE_ERROR_SERVICE_H

#include "buffer_service.h"
#include "exports.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The three fixed arguments of every report, after the null context: which module reports, how
 * grave the report is, and the message the function number and detail code fill in. Every
 * report of matte passes the same three; what the host's error service makes of them is its own
 * business (the in-memory one only records them). */
enum {
  REPORT_MODULE_ID = 1001,
  REPORT_SEVERITY_ERROR = 2,
  REPORT_MESSAGE_ID = 75100,
};

/* Function numbers: which export failed (FUNCTION_MASK_OP and so on, from exports.h). Two pairs
 * of exports share a number. */
#define MATTE_FUNCTION_NUMBER(name, constant, short_name, function, ...) \
  FUNCTION_##constant = function,
enum { MATTE_EXPORTS(MATTE_FUNCTION_NUMBER) };
#undef MATTE_FUNCTION_NUMBER

/* Detail codes, fixed per export by its row in exports.h: LOCK_DETAIL_<export> for a failed lock,
 * MEMORY_DETAIL_<export> for scratch memory, BUFFER_DETAIL_<export> for a buffer the service
 * refused to create (MATTE_NO_DETAIL, -1, for a failure the export never reports). Most pass 1
 * for a lock and 0 for memory; ApplyPalette, MaskMap, MergeImage and MergeImage2 pass 0 for a
 * lock, and MaskBlur passes 1 for a failed buffer creation, as for a lock. */
#define MATTE_DETAIL_CODES(name, constant, short_name, function, lock, memory, buffer, ...) \
  LOCK_DETAIL_##constant = lock, MEMORY_DETAIL_##constant = memory,                         \
  BUFFER_DETAIL_##constant = buffer,
enum { MATTE_EXPORTS(MATTE_DETAIL_CODES) };
#undef MATTE_DETAIL_CODES

/* The older, shared names of the codes above: DETAIL_LOCK_FAILURE (1) and DETAIL_MEMORY_FAILURE
 * (0) as most exports pass them, DETAIL_BUFFER_FAILURE (1) as MaskBlur does, and
 * DETAIL_LOCK_FAILURE_0, the lock failure of the four exports that pass 0 for it (so the same
 * number as DETAIL_MEMORY_FAILURE, a different failure). */
enum {
  DETAIL_MEMORY_FAILURE = 0,
  DETAIL_LOCK_FAILURE = 1,
  DETAIL_LOCK_FAILURE_0 = 0,
  DETAIL_BUFFER_FAILURE = 1,
};

MATTE_SERVICE_API int ReportError(void* context, int a, int b, int c, int function,
                                  int detail) MATTE_SERVICE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* MATTE_ERROR_SERVICE_H */
