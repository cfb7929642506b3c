// ApplyPalette and ApplyPaletteEx: a 24-bit image coloured from an 8-bit index buffer through a
// palette of 256 three-byte entries.
#include <climits>
#include <cstdint>

#include "matte.h"
#include "palette/paint.h"
#include "services/frame.h"
#include "tiled/placement.h"

using namespace matte;

extern "C" int ApplyPalette(BufferHandle image, const uint8_t* palette,
                            BufferHandle indices) noexcept {
  // No palette is an argument error, not a failure of the services.
  if (palette == nullptr) return 0;
  const BufferInfo info = query_info(image);
  if (info.bitsPerPixel != 24) return 0;
  // One index byte per image pixel: a buffer of another size would be walked past an end.
  const BufferSize size = query_size(indices);
  if (size.width != info.width || size.height != info.height) return 0;
  const std::size_t count = pixel_count(size.width, size.height);

  // The image, which is written, is locked first.
  BufferLock image_lock, indices_lock;
  if (!acquire_in_order({{image_lock, image, LOCK_READWRITE}, {indices_lock, indices, LOCK_READ}},
                        FUNCTION_APPLY_PALETTE, DETAIL_LOCK_FAILURE_0)) {
    return 0;
  }
  if (image_lock.pixels() && indices_lock.pixels()) {
    paint_indices(indices_lock.pixels(), count, PaletteColours(palette), image_lock.pixels());
  }
  indices_lock.release();
  image_lock.release();
  return 1;
}

extern "C" int ApplyPaletteEx(BufferHandle image, const uint8_t* palette, int dx, int dy,
                              BufferHandle indices) noexcept {
  if (palette == nullptr) return 0;
  const BufferSize size = query_size(image, true);
  if (size.bytes_per_pixel != 3) return 0;
  const BufferInfo info = query_info(indices);

  // The image is reached only through WriteRect; its lock keeps other writers out.
  BufferLock image_lock, indices_lock;
  if (!acquire_in_order({{image_lock, image, LOCK_READWRITE}, {indices_lock, indices, LOCK_READ}},
                        FUNCTION_APPLY_PALETTE_EX, DETAIL_LOCK_FAILURE)) {
    return 0;
  }
  // A nominal cell size of 0 or less (or one too large to count) leaves no scratch that a cell
  // could be coloured into: the same failure as a heap that has none.
  const auto scratch_bytes = cell_scratch_bytes(info.cellWidth, info.cellHeight, 3);
  Scratch scratch;
  if (!scratch_bytes || !scratch.allocate(*scratch_bytes)) {
    image_lock.release();
    indices_lock.release();
    report_failure(FUNCTION_APPLY_PALETTE_EX, DETAIL_MEMORY_FAILURE);
    return 0;
  }

  // A cell that cannot be locked, or whose colours cannot be written where they meet the image,
  // leaves the work partial: the other cells are still painted and the call fails.
  const PaletteColours colours(palette);
  WalkOutcome outcome;
  for (int i = 0; i < info.cellCount; ++i) {
    // A cell larger than nominal would overrun the scratch and is skipped.
    CellLock cell_lock(indices, i, info.cellWidth, info.cellHeight);
    if (cell_lock.failed()) outcome.miss();
    const auto& cell = cell_lock.cell();
    if (!cell) continue;
    // Placement in 64 bits: x + dx and y + dy may leave int for any offset. Only the far sides
    // are tested; WriteRect clips a rectangle that starts before the first row or column. One that
    // starts before INT_MIN cannot be passed, and lies wholly before the image anyway.
    const int64_t x = int64_t(cell->x) + dx;
    const int64_t y = int64_t(cell->y) + dy;
    if (x >= size.width || y >= size.height || x < INT_MIN || y < INT_MIN) continue;
    paint_indices(cell->pixels, std::size_t(cell->width) * std::size_t(cell->height), colours,
                  scratch.data());
    const int written = WriteRect(image, int(x), int(y), scratch.data(), cell->width, cell->height);
    // A rectangle wholly before the image writes nothing, whatever the service makes of it.
    if (meets(x, y, cell->width, cell->height, size.width, size.height)) outcome.check(written);
  }

  scratch.release();
  image_lock.release();
  indices_lock.release();
  return walk_result(outcome, FUNCTION_APPLY_PALETTE_EX);
}
