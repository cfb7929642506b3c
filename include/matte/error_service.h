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
#define MATTE_FUNCTION_NUMBER(name, constant, short_name, function, lock, memory, buffer) \
  FUNCTION_##constant = function,
enum { MATTE_EXPORTS(MATTE_FUNCTION_NUMBER) };
#undef MATTE_FUNCTION_NUMBER

/* Detail codes. Which one an export passes for which failure is fixed per export (exports.h): most
 * pass DETAIL_LOCK_FAILURE for a lock and DETAIL_MEMORY_FAILURE for scratch, but ApplyPalette,
 * MaskMap, MergeImage and MergeImage2 pass 0 for a lock failure (DETAIL_LOCK_FAILURE_0), and
 * MaskBlur passes 1 for a failed buffer creation (DETAIL_BUFFER_FAILURE). */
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
