// Fuzzes the whole-mask exports (MaskOp, MaskInvert, MaskThresh, MaskMap, MaskFill, MaskEqualize)
// against plain models of their rules.
#include <algorithm>
#include <array>
#include <cstdlib>

#include <matte/matte.h>
#include "fuzz/harness.h"
#include "tests/reference/models.h"

using namespace matte::fuzz;

// The model works on copies taken from session.made(), then the export runs on the real buffers
// and check() gets both outcomes. Values are drawn from the input in a fixed order, so adding or
// moving a draw changes what a saved input means.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Session session(input);
  const int which = input.ConsumeIntegralInRange(0, 5);
  // Now and then a 24-bit buffer where a mask belongs, or buffers of different sizes: the
  // operation must stay inside them, whatever it makes of them.
  const bool odd_shapes = input.ConsumeIntegralInRange(0, 7) == 0;
  Plane first = session.plane(40, odd_shapes && input.ConsumeBool() ? 3 : 1);
  Plane second = odd_shapes ? session.plane(40, input.ConsumeBool() ? 3 : 1)
                            : session.plane(first.width, first.height, 1);
  if (odd_shapes) session.undefined();

  if (which == 0 || which == 4) {  // two masks
    const BufferHandle source = session.buffer(first);
    const bool same = input.ConsumeIntegralInRange(0, 15) == 0;
    const BufferHandle destination = same ? source : session.buffer(second);
    // About half the time the operation stays within 0 to MATTE_OP_COUNT + 1, so the numbers at
    // and just past the count come up often; otherwise it may be any unsigned value.
    const unsigned op = input.ConsumeBool()
                            ? input.ConsumeIntegralInRange(0u, unsigned(MATTE_OP_COUNT) + 1)
                            : input.ConsumeIntegral<unsigned>();
    const int level =
        input.ConsumeBool() ? input.ConsumeIntegralInRange(0, 256) : input.ConsumeIntegral<int>();
    session.arm();
    std::vector<Plane> expected = session.made();
    // The destination is the buffer made last. When one buffer serves as both, s refers to this
    // same plane.
    Plane& d = expected.back();
    const Plane& s = same ? d : first;
    const Plane s_before = s;
    // Byte i is read from both planes, which needs equal shapes, so the model is skipped when the
    // session is not defined.
    for (std::size_t i = 0; session.defined() && i < d.bytes.size(); ++i) {
      const int sv = s_before.bytes[i], dv = d.bytes[i];
      if (which == 0) {
        d.bytes[i] = uint8_t(matte::reference::mask_op(op, dv, sv));
      } else if (sv != 0) {
        // Only the low eight bits of the level count: 384 acts as 128, so a source byte of 200
        // gives 200 * 128 / 255 = 100, and a destination byte of 60 rises to 100. A level of 256
        // acts as 0 and changes nothing.
        d.bytes[i] = uint8_t(std::max(dv, sv * (level & 255) / 255));
      }
    }
    const int result =
        which == 0 ? MaskOp(source, destination, op) : MaskFill(source, destination, level);
    session.check(result, 1, which == 0 ? FUNCTION_MASK_OP : FUNCTION_MASK_FILL,
                  DETAIL_LOCK_FAILURE, expected);
    return 0;
  }

  const BufferHandle mask = session.buffer(first);
  // The narrow range reaches past both ends of a byte: at 0 or below each byte becomes 255, at 256
  // or above each becomes 0.
  const int threshold =
      input.ConsumeBool() ? input.ConsumeIntegralInRange(-2, 258) : input.ConsumeIntegral<int>();
  std::array<uint8_t, 256> table;
  for (auto& entry : table)
    entry = input.ConsumeIntegral<uint8_t>();
  session.arm();
  std::vector<Plane> expected = session.made();
  Plane& m = expected.back();
  int result = 0, function = 0, detail = DETAIL_LOCK_FAILURE;
  switch (which) {
    case 1:
      for (uint8_t& v : m.bytes)
        v = uint8_t(255 - v);
      result = MaskInvert(mask);
      function = FUNCTION_MASK_INVERT;
      break;
    case 2:
      for (uint8_t& v : m.bytes)
        v = int(v) >= threshold ? 255 : 0;
      result = MaskThresh(mask, threshold);
      function = FUNCTION_MASK_THRESH;
      break;
    case 3:
      for (uint8_t& v : m.bytes)
        v = table[v];
      result = MaskMap(mask, table.data());
      function = FUNCTION_MASK_MAP;
      detail = DETAIL_LOCK_FAILURE_0;
      break;
    // Only 5 gets here, as 0 and 4 have returned above.
    default:
      m = matte::reference::equalize(m);
      result = MaskEqualize(mask);
      function = FUNCTION_MASK_EQUALIZE;
      break;
  }
  session.check(result, 1, function, detail, expected);
  return 0;
}
