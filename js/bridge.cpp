// What the JavaScript module needs beyond the exports and the services' functions, compiled into
// its .wasm: the blur's cells as the other front ends choose and bound them, an error service
// report read through the catalogue, and the heap's bytes in use (for the tests that check a
// call leaves nothing behind).
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <matte/matte.h>

#include "catalogue/export_catalogue.h"
#include "services/blur_cells.h"
#include "services/memory/memory_services.h"

namespace {

void copy_text(const std::string& text, char* out, int capacity) {
  if (!out || capacity <= 0) return;
  std::snprintf(out, size_t(capacity), "%s", text.c_str());
}

}  // namespace

extern "C" {

// MaskBlur with the enlarged mask's cells chosen for the radius (or `cellWidth` x `cellHeight`
// when both are positive), set for the call and put back after it. Returns MaskBlur's result, or
// -1 without calling it when those cells would read beyond the front ends' bound and `allowSlow`
// is 0; the refusal's text is then in `refusal`.
__attribute__((used)) int MatteJsBlur(BufferHandle source, int radius, int mode,
                                      BufferHandle* result, int crop, int cellWidth, int cellHeight,
                                      int allowSlow, char* refusal, int capacity) {
  int width = 0, height = 0, bpp = 0;
  if (!GetBufferSize(source, &width, &height, &bpp))
    return MaskBlur(source, radius, mode, result, crop);
  const matte::blur_cells::Decision cells = matte::blur_cells::decide(
      width, height, radius, {cellWidth, cellHeight}, allowSlow != 0, "cell", "allow_slow: true");
  if (!cells.refusal.empty()) {
    copy_text(cells.refusal, refusal, capacity);
    return -1;
  }
  const matte::blur_cells::ThreadCells chosen(cells.cells);
  return MaskBlur(source, radius, mode, result, crop);
}

// One report of a call of the export `called` (its C name): 0 unknown, 1 a lock failure, 2 out of
// memory, 3 a lock or buffer creation failure; the reading (what failed, in which export) in
// `text`, the export that made the report in `reporter`.
__attribute__((used)) int MatteJsReadReport(const char* called, int function, int detail,
                                            char* text, int textCapacity, char* reporter,
                                            int reporterCapacity) {
  using matte::catalogue::Failure;
  const matte::catalogue::Reading reading = matte::catalogue::read_report(called, function, detail);
  copy_text(reading.text, text, textCapacity);
  copy_text(reading.reporter, reporter, reporterCapacity);
  switch (reading.failure) {
    case Failure::kLock:
      return 1;
    case Failure::kMemory:
      return 2;
    case Failure::kLockOrBuffer:
      return 3;
    case Failure::kUnknown:
      break;
  }
  return 0;
}

// The bytes of the heap that malloc has handed out and not taken back.
__attribute__((used)) int MatteJsHeapInUse(void) {
  return int(mallinfo().uordblks);
}

}  // extern "C"
