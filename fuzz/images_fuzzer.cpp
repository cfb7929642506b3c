// Fuzzes the exports that write images: ApplyPalette, ApplyPaletteEx, MergeImage, MergeImage2 and
// MergeImageEx, in the one-byte and three-byte forms, against plain models of the palette lookup
// and the merge blend.
#include <algorithm>
#include <array>

#include <matte/matte.h>
#include "fuzz/harness.h"
#include "tests/reference/models.h"

using namespace matte::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Session session(input);
  const int which = input.ConsumeIntegralInRange(0, 4);
  // Now and then buffers of mismatched sizes or formats: the export must stay inside them.
  const bool odd = input.ConsumeIntegralInRange(0, 7) == 0;
  auto odd_bytes = [&](int usual) {
    return odd && input.ConsumeBool() ? (usual == 1 ? 3 : 1) : usual;
  };
  auto odd_side = [&](int usual) {
    return odd && input.ConsumeBool() ? input.ConsumeIntegralInRange(0, usual + 2) : usual;
  };

  if (which <= 1) {
    const Plane image = session.plane(32, odd_bytes(3));
    const Plane indices =
        which == 0 ? session.plane(odd_side(image.width), odd_side(image.height), odd_bytes(1))
                   : session.plane(32, odd_bytes(1));
    const BufferHandle image_buffer = session.buffer(image);
    const BufferHandle index_buffer = session.buffer(indices);
    const int dx = session.offset(image.width + indices.width);
    const int dy = session.offset(image.height + indices.height);
    // The palette comes after the buffers, so that short inputs paint too: what the input still
    // holds of its 768 bytes, the rest spread from a seed so that entries differ.
    std::array<uint8_t, 768> palette;
    const std::vector<uint8_t> given = input.ConsumeBytes<uint8_t>(palette.size());
    const uint32_t seed = input.ConsumeIntegral<uint32_t>();
    for (std::size_t i = 0; i < palette.size(); ++i)
      palette[i] = i < given.size() ? given[i] : uint8_t((i * 2654435761u + seed) >> 13);
    // The format checks the two forms make, refusing without a report.
    const bool refused =
        image.bytes_per_pixel != 3 ||
        (which == 0 && (indices.width != image.width || indices.height != image.height));
    if (indices.bytes_per_pixel != 1) session.undefined();
    session.arm();
    std::vector<Plane> expected = session.made();
    Plane& painted = expected[0];
    if (!refused && session.defined())
      painted = matte::reference::paint(painted, indices, palette.data(), which == 0 ? 0 : dx,
                                        which == 0 ? 0 : dy);
    const int result = which == 0
                           ? ApplyPalette(image_buffer, palette.data(), index_buffer)
                           : ApplyPaletteEx(image_buffer, palette.data(), dx, dy, index_buffer);
    session.check(result, refused ? 0 : 1,
                  which == 0 ? FUNCTION_APPLY_PALETTE : FUNCTION_APPLY_PALETTE_EX,
                  which == 0 ? DETAIL_LOCK_FAILURE_0 : DETAIL_LOCK_FAILURE, expected);
    return 0;
  }

  const int bytes = input.ConsumeBool() ? 3 : 1;
  if (which <= 3) {  // MergeImage, MergeImage2: everything the source's size and format
    const Plane source = session.plane(32, bytes);
    const Plane destination =
        session.plane(odd_side(source.width), odd_side(source.height), odd_bytes(bytes));
    const Plane mask = session.plane(odd_side(source.width), odd_side(source.height), 1);
    const Plane selector = session.plane(odd_side(source.width), odd_side(source.height), 1);
    session.buffer(source);
    session.buffer(destination);
    session.buffer(mask);
    if (which == 3) session.buffer(selector);
    const auto& h = session.handles();
    if (odd) session.undefined();
    session.arm();
    std::vector<Plane> expected = session.made();
    if (session.defined())
      expected[1] =
          matte::reference::merge(expected[1], source, mask, which == 3 ? &selector : nullptr);
    const int result =
        which == 2 ? MergeImage(h[0], h[1], h[2]) : MergeImage2(h[0], h[1], h[2], h[3]);
    session.check(result, 1, which == 2 ? FUNCTION_MERGE_IMAGE : FUNCTION_MERGE_IMAGE_2,
                  DETAIL_LOCK_FAILURE_0, expected);
    return 0;
  }

  // MergeImageEx: the source shares the source mask's cells; the destination mask its
  // destination's size.
  const Plane coverage = session.plane(28, odd_bytes(1));
  const Plane source = session.plane(odd_side(coverage.width), odd_side(coverage.height), bytes);
  const Plane destination = session.plane(32, odd_bytes(bytes));
  const Plane accumulated =
      session.plane(odd_side(destination.width), odd_side(destination.height), odd_bytes(1));
  const BufferHandle coverage_buffer = session.buffer(coverage);
  const bool same_cells = !odd || input.ConsumeBool();
  const BufferHandle source_buffer =
      same_cells ? session.buffer(source, session.last_cell_width(), session.last_cell_height())
                 : session.buffer(source);
  const BufferHandle accumulated_buffer = session.buffer(accumulated);
  const BufferHandle destination_buffer = session.buffer(destination);
  const int dx = session.offset(destination.width + coverage.width);
  const int dy = session.offset(destination.height + coverage.height);
  // Mostly a value the destination mask holds, so that ties (which copy) are met often.
  int threshold = input.ConsumeIntegralInRange(-2, 257);
  const int pick = input.ConsumeIntegralInRange(0, 3);
  if (pick == 0) threshold = input.ConsumeIntegral<int>();
  if (pick >= 2 && !accumulated.bytes.empty())
    threshold =
        accumulated
            .bytes[input.ConsumeIntegralInRange<std::size_t>(0, accumulated.bytes.size() - 1)];
  const int saturate = session.flag();
  if (odd) session.undefined();
  session.arm();
  std::vector<Plane> expected = session.made();
  if (session.defined())
    matte::reference::merge_at_offset(coverage, source, expected[2], expected[3], dx, dy, threshold,
                                      saturate != 0);
  const int result = MergeImageEx(coverage_buffer, source_buffer, accumulated_buffer,
                                  destination_buffer, dx, dy, threshold, saturate);
  session.check(result, 1, FUNCTION_MERGE_IMAGE_EX, DETAIL_MEMORY_FAILURE, expected);
  return 0;
}
