/* A host of matte: two masks made through the buffer service, one export and its result, then a
 * failing call and the error service's report of it. */
#include <matte/matte.h>
#include <matte/memory_services.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  BufferHandle source = 0, destination = 0; /* two 8-bit masks of 64 x 48 pixels */
  uint8_t* pixels = NULL;
  if (!CreateBuffer(&source, 8, 64, 48, 0, 0) || !CreateBuffer(&destination, 8, 64, 48, 0, 0) ||
      !LockBuffer(source, LOCK_READWRITE, &pixels))
    return 1;
  memset(pixels, 200, 64 * 48);
  UnlockBuffer(source);

  int ok = MaskOp(source, destination, 5); /* destination = max(source, destination) */
  if (!LockBuffer(destination, LOCK_READ, &pixels)) return 1;
  printf("MaskOp: %d, destination pixel %d\n", ok, pixels[0]);
  UnlockBuffer(destination);

  DestroyBuffer(destination);
  ok = MaskAddEx(source, destination, 0, 0, 0); /* a destroyed handle: 0, and a report */
  MemErrorReport report = {0};
  MemGetErrorReport(0, &report);
  printf("MaskAddEx: %d, report: function %d, detail %d\n", ok, report.function, report.detail);
  DestroyBuffer(source);
  return ok == 0 && report.function == FUNCTION_MASK_ADD_EX ? 0 : 1;
}
