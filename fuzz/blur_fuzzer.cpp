// Fuzzes MaskBlur: any radius (the limits included), mode, crop and tiling of the enlarged mask,
// with a result slot that is empty, holds a buffer, or is missing, against a plain box-sum model.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "fuzz/harness.h"
#include "matte.h"

using namespace matte::fuzz;

namespace {

// The result the slot should name, from the definition: box means over the source with 0 beyond
// its edges, then the maximum with the source, then the crop and the product. Each box sum is
// taken from the source's table of corner sums, so that large radii over tiny sources stay cheap.
Plane blur_model(const Plane& s, int r, int mode, int crop) {
  Plane enlarged(s.width + 2 * r, s.height + 2 * r, 1);
  const int64_t divisor = int64_t(2 * r + 1) * (2 * r + 1);
  // corner[(v) * (W + 1) + u]: the sum of the source pixels left of column u and above row v.
  const int64_t stride = int64_t(s.width) + 1;
  std::vector<int64_t> corner(std::size_t(stride) * (std::size_t(s.height) + 1), 0);
  for (int64_t v = 0; v < s.height; ++v)
    for (int64_t u = 0; u < s.width; ++u)
      corner[(v + 1) * stride + u + 1] = s.at(u, v) + corner[v * stride + u + 1] +
                                         corner[(v + 1) * stride + u] - corner[v * stride + u];
  // No box can then sum to a divisor: every mean is 0, as the plane already holds (the common case
  // of the large radii, whose sums the call must still get right to give it).
  const bool all_zero = 255 * int64_t(s.width) * s.height < divisor;
  auto clamp_x = [&](int64_t u) { return std::clamp<int64_t>(u, 0, s.width); };
  auto clamp_y = [&](int64_t v) { return std::clamp<int64_t>(v, 0, s.height); };
  for (int64_t y = 0; y < enlarged.height && !all_zero; ++y)
    for (int64_t x = 0; x < enlarged.width; ++x) {
      // The box covers source columns x - 2r .. x and rows y - 2r .. y.
      const int64_t u0 = clamp_x(x - 2 * r), u1 = clamp_x(x + 1);
      const int64_t v0 = clamp_y(y - 2 * r), v1 = clamp_y(y + 1);
      const int64_t sum = corner[v1 * stride + u1] - corner[v0 * stride + u1] -
                          corner[v1 * stride + u0] + corner[v0 * stride + u0];
      enlarged.at(x, y) = uint8_t(sum / divisor);
    }
  if (mode == 1)
    for (int64_t v = 0; v < s.height; ++v)
      for (int64_t u = 0; u < s.width; ++u)
        if (s.at(u, v) != 0)
          enlarged.at(u + r, v + r) = std::max(enlarged.at(u + r, v + r), s.at(u, v));
  if (crop == 0) return enlarged;
  Plane centre(s.width, s.height, 1);
  for (int64_t v = 0; v < s.height; ++v)
    for (int64_t u = 0; u < s.width; ++u) {
      const int d = enlarged.at(u + r, v + r);
      centre.at(u, v) = uint8_t(mode == 0 ? d * s.at(u, v) / 255 : d);
    }
  return centre;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Session session(input);
  const bool odd_depth = input.ConsumeIntegralInRange(0, 15) == 0;
  const Plane source = session.plane(24, odd_depth ? 3 : 1);
  if (odd_depth) session.undefined();
  const BufferHandle source_buffer = session.buffer(source);

  // Radii past the limits are refused before anything is made. Most radii are small; now and then
  // one past 127 (column sums wider than 16 bits) or past 1450 (64-bit sums) blurs a source of a
  // few pixels, whose enlarged mask is then cut into a few large cells to keep the call fast.
  static constexpr int kRefused[] = {-1, -2, INT_MIN, INT_MAX, (1 << 26) + 1};
  const int radius_kind = input.ConsumeIntegralInRange(0, 31);
  const bool refused = radius_kind == 0;
  const bool tiny = source.width <= 4 && source.height <= 4;
  int radius = input.ConsumeIntegralInRange(0, 6);
  if (refused) {
    radius = input.PickValueInArray(kRefused);
  } else if (radius_kind <= 3 && tiny) {
    radius = input.ConsumeIntegralInRange(120, 160);
  } else if (radius_kind == 4 && tiny) {
    radius = input.ConsumeIntegralInRange(1445, 1460);
  }
  const int mode =
      input.ConsumeIntegralInRange(0, 4) == 0 ? session.flag() : input.ConsumeIntegralInRange(0, 1);
  const int crop = session.flag();
  // The enlarged mask is cut into cells of the default size.
  if (!refused && radius > 6) {
    // At most three cells a side; the 64-bit sums in one cell, since a cell's start (2r + 1 rows
    // summed) is the costly part.
    const int width = source.width + 2 * radius, height = source.height + 2 * radius;
    const int parts = radius > 1450 ? 1 : 3;
    MemSetDefaultCellSize(input.ConsumeIntegralInRange(width / parts + 1, width + 3),
                          input.ConsumeIntegralInRange(height / parts + 1, height + 3));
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
  const Plane want = blur_model(source, radius, mode, crop);
  int w = 0, h = 0, bytes = 0;
  require(GetBufferSize(slot, &w, &h, &bytes) == 1, "the slot names no buffer");
  require(w == want.width && h == want.height && bytes == 1, "the result has the wrong size");
  if (contents(slot) != want.bytes) fail("the blur differs from the model");
  return 0;
}
