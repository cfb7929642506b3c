/* The error service as matte uses it, and every code matte passes to it. */
#ifndef MATTE_ERROR_SERVICE_H
#define MATTE_ERROR_SERVICE_H

#include "buffer_service.h"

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

/* Function numbers: which export failed. Two pairs of exports share a number. */
enum {
  FUNCTION_APPLY_PALETTE = 0,
  FUNCTION_APPLY_PALETTE_EX = 1,
  FUNCTION_MASK_OP = 2,
  FUNCTION_MASK_ADD_EX = 3,
  FUNCTION_MASK_SUB_EX = 4,
  FUNCTION_MASK_DIFF_EX = 5,
  FUNCTION_MASK_INVERT = 6,
  FUNCTION_MASK_EQUALIZE = 6,
  FUNCTION_MASK_THRESH = 7,
  FUNCTION_MASK_AND_EX = 7,
  FUNCTION_MASK_EROSION = 8,
  FUNCTION_MASK_DILATION = 9,
  FUNCTION_MASK_FILL = 10,
  FUNCTION_MASK_MAP = 11,
  FUNCTION_MASK_BLUR = 12,
  FUNCTION_MERGE_IMAGE = 13,
  FUNCTION_MERGE_IMAGE_2 = 14,
  FUNCTION_MERGE_IMAGE_EX = 15,
};

/* Detail codes. Which one an export passes for which failure is fixed per export: most pass
 * DETAIL_LOCK_FAILURE for a lock and DETAIL_MEMORY_FAILURE for scratch, but ApplyPalette, MaskMap,
 * MergeImage and MergeImage2 pass 0 for a lock failure (DETAIL_LOCK_FAILURE_0), and MaskBlur
 * passes 1 for a failed buffer creation (DETAIL_BUFFER_FAILURE). */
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
