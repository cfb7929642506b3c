// Fuzzes the tiled combinations (MaskAddEx, MaskSubEx, MaskDiffEx, MaskAndEx, MaskErosion,
// MaskDilation) at any offset and under any tiling against per-pixel models: the cells and blocks
// the exports walk do not change what each pixel becomes.
#include <algorithm>
#include <cstdlib>

#include <matte/matte.h>
#include "fuzz/harness.h"
#include "tests/reference/tiled_exports.h"

using namespace matte::fuzz;

namespace {

using matte::reference::Tiled;
constexpr int kExports = int(Tiled::kDilation) + 1;

const int kFunctions[] = {FUNCTION_MASK_ADD_EX, FUNCTION_MASK_SUB_EX,  FUNCTION_MASK_DIFF_EX,
                          FUNCTION_MASK_AND_EX, FUNCTION_MASK_EROSION, FUNCTION_MASK_DILATION};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Session session(input);
  const auto which = Tiled(input.ConsumeIntegralInRange(0, kExports - 1));
  const bool odd_depth = input.ConsumeIntegralInRange(0, 11) == 0;
  const Plane source = session.plane(36, odd_depth && input.ConsumeBool() ? 3 : 1);
  const Plane target = session.plane(36, odd_depth && input.ConsumeBool() ? 3 : 1);
  if (odd_depth) session.undefined();
  const BufferHandle source_buffer = session.buffer(source);
  // One buffer as both is refused at once, without a report.
  const bool same = input.ConsumeIntegralInRange(0, 15) == 0;
  const BufferHandle destination_buffer = same ? source_buffer : session.buffer(target);
  const int extent = std::max(source.width, target.width) + std::max(source.height, target.height);
  const int dx = session.offset(extent), dy = session.offset(extent);
  const int mode_flag = session.flag();
  const bool mode = mode_flag != 0;
  session.arm();

  std::vector<Plane> expected = session.made();
  if (!same && session.defined()) {
    expected.back() = matte::reference::tiled_combine(which, mode, source, expected.back(), dx, dy);
  }

  const int result =
      matte::reference::call_tiled(which, source_buffer, destination_buffer, dx, dy, mode_flag);
  session.check(result, same ? 0 : 1, kFunctions[int(which)], DETAIL_LOCK_FAILURE, expected);
  return 0;
}
