// Fuzzes the tiled combinations (MaskAddEx, MaskSubEx, MaskDiffEx, MaskAndEx, MaskErosion,
// MaskDilation) at any offset and under any tiling against per-pixel models: the cells and blocks
// the exports walk do not change what each pixel becomes.
#include <algorithm>
#include <cstdlib>

#include "fuzz/harness.h"
#include "matte.h"

using namespace matte::fuzz;

namespace {

enum Export { kAdd, kSub, kDiff, kAnd, kErosion, kDilation, kExports };

// The new destination byte from the destination byte d and the source byte s paired with it.
int rule(Export which, bool mode, int d, int s) {
  switch (which) {
    case kAdd:
      return s == 0 ? d : mode ? std::min(d + s, 255) : std::max(d, s);
    case kSub:
      return mode ? std::max(s - d, 0) : s == 0 ? d : std::min(d, s);
    case kDiff:
      return s == 0 ? d : std::abs(s - d);
    case kAnd:
      return mode ? (d & s) : s == 0 ? 0 : d;
    case kErosion:
      return mode ? std::max(d - s, 0) : s != 0 ? 0 : d;
    default:
      return mode ? std::min(d + s, 255) : std::max(d, s);
  }
}

const int kFunctions[] = {FUNCTION_MASK_ADD_EX, FUNCTION_MASK_SUB_EX,  FUNCTION_MASK_DIFF_EX,
                          FUNCTION_MASK_AND_EX, FUNCTION_MASK_EROSION, FUNCTION_MASK_DILATION};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Session session(input);
  const auto which = Export(input.ConsumeIntegralInRange(0, kExports - 1));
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
    Plane& d = expected.back();
    if (which <= kDiff) {
      // The source pixel (u, v) lands on the destination at (u + dx, v + dy).
      for (int64_t v = 0; v < source.height; ++v)
        for (int64_t u = 0; u < source.width; ++u)
          if (d.inside(u + dx, v + dy))
            d.at(u + dx, v + dy) =
                uint8_t(rule(which, mode, d.at(u + dx, v + dy), source.at(u, v)));
    } else {
      // The destination pixel (x, y) meets the source pixel at (x + dx, y + dy).
      for (int64_t y = 0; y < d.height; ++y)
        for (int64_t x = 0; x < d.width; ++x) {
          const bool inside = source.inside(x + dx, y + dy);
          if (which == kAnd || inside)
            d.at(x, y) = uint8_t(rule(which, mode, d.at(x, y), source.or_zero(x + dx, y + dy)));
        }
    }
  }

  int result = 0;
  switch (which) {
    case kAdd:
      result = MaskAddEx(source_buffer, destination_buffer, dx, dy, mode_flag);
      break;
    case kSub:
      result = MaskSubEx(source_buffer, destination_buffer, dx, dy, mode_flag);
      break;
    case kDiff:
      result = MaskDiffEx(source_buffer, destination_buffer, dx, dy);
      break;
    case kAnd:
      result = MaskAndEx(source_buffer, destination_buffer, dx, dy, mode_flag);
      break;
    case kErosion:
      result = MaskErosion(source_buffer, destination_buffer, dx, dy, mode_flag);
      break;
    default:
      result = MaskDilation(source_buffer, destination_buffer, dx, dy, mode_flag);
      break;
  }
  session.check(result, same ? 0 : 1, kFunctions[which], DETAIL_LOCK_FAILURE, expected);
  return 0;
}
