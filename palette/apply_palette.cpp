// ApplyPalette and ApplyPaletteEx: a 24-bit image coloured from an 8-bit index buffer through a
// palette of 256 three-byte entries.
#include <cstdint>

#include <matte/matte.h>
#include "core/cells.h"
#include "core/frame.h"
#include "core/placement.h"
#include "palette/paint.h"
#include "palette/palette_frame.h"

using namespace matte;
using namespace matte::palette;

extern "C" int ApplyPalette(BufferHandle image, const uint8_t* palette,
                            BufferHandle indices) noexcept {
  // No palette is an argument error, not a failure of the services.
  if (palette == nullptr) return 0;
  PaletteFrame<PaletteWalk::kWhole> frame(FUNCTION_APPLY_PALETTE);

  const BufferInfo info = query_info(image);
  if (info.bitsPerPixel != 24) return frame.refuse();
  // One index byte per image pixel: a buffer of another size would be walked past an end.
  const BufferSize size = query_size(indices);
  if (size.width != info.width || size.height != info.height) return frame.refuse();
  const std::size_t count = pixel_count(size.width, size.height);

  const LocksTaken locks = frame.lock(image, indices);
  if (!locks.all_taken) return frame.fail(LOCK_DETAIL_APPLY_PALETTE);
  if (locks.all_lent_pixels)
    paint_indices(frame.index_pixels(), count, PaletteColours(palette), frame.image_pixels());
  return frame.succeed();
}

extern "C" int ApplyPaletteEx(BufferHandle image, const uint8_t* palette, int dx, int dy,
                              BufferHandle indices) noexcept {
  if (palette == nullptr) return 0;
  PaletteFrame<PaletteWalk::kCells> frame(FUNCTION_APPLY_PALETTE_EX);

  const BufferSize size = query_size(image, true);
  if (size.bytes_per_pixel != 3) return frame.refuse();
  const BufferInfo info = query_info(indices);
  // The image is reached only through WriteRect; its lock keeps other writers out.
  if (!frame.lock(image, indices).all_taken) return frame.fail(LOCK_DETAIL_APPLY_PALETTE_EX);
  // A nominal cell size of 0 or less (or one too large to count) leaves no scratch that a cell
  // could be coloured into: the same failure as a heap that has none.
  if (!frame.allocate_cell_scratch(info.cellWidth, info.cellHeight))
    return frame.fail(MEMORY_DETAIL_APPLY_PALETTE_EX);

  // A cell that cannot be locked, or whose colours cannot be written where they meet the image,
  // leaves the work partial: the other cells are still painted and the call fails.
  const PaletteColours colours(palette);
  uint8_t* const scratch = frame.scratch();
  WalkOutcome outcome;
  for_each_cell(indices, cell_grid(info), outcome, [&](const LockedCell& cell) {
    // Placement in 64 bits: x + dx and y + dy may leave int for any offset. WriteRect clips a
    // rectangle that starts before the first row or column.
    const int64_t x = int64_t(cell.x) + dx;
    const int64_t y = int64_t(cell.y) + dy;
    if (!may_reach(x, y, size.width, size.height)) return;
    paint_cell_indices(cell.pixels, std::size_t(cell.width) * std::size_t(cell.height), colours,
                       scratch);
    const int written = WriteRect(image, int(x), int(y), scratch, cell.width, cell.height);
    // A rectangle wholly before the image writes nothing, whatever the service makes of it.
    if (meets(x, y, cell.width, cell.height, size.width, size.height)) outcome.check(written);
  });
  return finish_walk(frame, outcome);
}
