// Fuzzes MaskBlur: small masks, radii, modes, crops and tilings of the enlarged mask, the refused
// radii, and a result slot that is empty, holds a buffer, or is missing, against a plain box-sum
// model. Every draw is kept small so that the target runs at thousands of calls a second: the
// 64-bit sums (radii past 1450) need an enlarged mask of at least 2903 x 2903, most of a second
// here, and are left to the blur's unit tests.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include <matte/matte.h>
#include "fuzz/harness.h"
#include "tests/reference/models.h"

using namespace matte::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Session session(input);
  const bool odd_depth = input.ConsumeIntegralInRange(0, 15) == 0;
  const Plane source = session.plane(16, odd_depth ? 3 : 1);
  if (odd_depth) session.undefined();
  const BufferHandle source_buffer = session.buffer(source);

  // Radii past the limits are refused before anything is made. Most radii are small; now and then
  // one past 127 (column sums wider than 16 bits) blurs a source of a pixel or two, whose enlarged
  // mask is then cut into a few large cells to keep the call fast.
  static constexpr int kRefused[] = {-1, -2, INT_MIN, INT_MAX, (1 << 26) + 1};
  const int radius_kind = input.ConsumeIntegralInRange(0, 63);
  const bool refused = radius_kind == 0;
  const bool tiny = source.width <= 2 && source.height <= 2;
  int radius = input.ConsumeIntegralInRange(0, 6);
  if (refused)
    radius = input.PickValueInArray(kRefused);
  else if (radius_kind == 1 && tiny)
    radius = input.ConsumeIntegralInRange(120, 140);
  const int mode =
      input.ConsumeIntegralInRange(0, 4) == 0 ? session.flag() : input.ConsumeIntegralInRange(0, 1);
  const int crop = session.flag();
  if (!refused && radius > 6) {
    // At most three cells a side, since a cell's start (2r + 1 rows summed) is the costly part.
    const int width = source.width + 2 * radius, height = source.height + 2 * radius;
    MemSetDefaultCellSize(input.ConsumeIntegralInRange(width / 3 + 1, width + 3),
                          input.ConsumeIntegralInRange(height / 3 + 1, height + 3));
  } else {
    MemSetDefaultCellSize(input.ConsumeIntegralInRange(1, source.width + 14),
                          input.ConsumeIntegralInRange(1, source.height + 14));
  }

  // The slot: empty, holding a buffer of its own (which every outcome destroys), or missing.
  const int slot_kind = input.ConsumeIntegralInRange(0, 15);
  const bool no_slot = slot_kind == 0;
  BufferHandle entry = 0;
  if (slot_kind >= 8) require(CreateBuffer(&entry, 8, 2, 3, 0, 0) == 1, "cannot create the entry");
  BufferHandle slot = entry;
  session.arm();
  // A failure inside MaskAddEx or MaskOp is reported there while the blur returns 1.
  if (session.fault_armed()) session.undefined();

  const int result = MaskBlur(source_buffer, radius, mode, no_slot ? nullptr : &slot, crop);

  const bool made = result == 1 && slot != 0 && slot != entry;
  // The entry buffer is gone in every outcome but a missing slot's (there is none).
  session.expect_buffer_change((made ? 1 : 0) + (entry ? 1 : 0) - (entry && !no_slot ? 1 : 0));
  const int expected_result = no_slot || refused ? 0 : 1;
  session.check(result, expected_result, FUNCTION_MASK_BLUR, DETAIL_LOCK_FAILURE, session.made());
  if (entry && !no_slot) {
    int w = 0, h = 0;
    require(GetBufferSize(entry, &w, &h, nullptr) == 0, "the slot's entry buffer survives");
  }
  if (result == 0 && !no_slot) require(slot == entry, "a failed call wrote the slot");
  if (!session.defined() || result != 1) return 0;
  const Plane want = matte::reference::blur_result(source, matte::reference::blur(source, radius),
                                                   radius, mode, crop);
  int w = 0, h = 0, bytes = 0;
  require(GetBufferSize(slot, &w, &h, &bytes) == 1, "the slot names no buffer");
  require(w == want.width && h == want.height && bytes == 1, "the result has the wrong size");
  if (contents(slot) != want.bytes) fail("the blur differs from the model");
  return 0;
}
