// The frame the palette exports share: the image, which is written, locked before the index
// buffer that is read. ApplyPalette releases the index buffer first and the image last;
// ApplyPaletteEx, which colours cell by cell into a scratch block, frees the scratch, then
// releases the image, then the index buffer. A failure is reported once all of it is released.
#pragma once

#include <cstdint>

#include "core/frame.h"

namespace matte::palette {

enum class PaletteWalk {
  kWhole,  // every index byte, through the locks' own pixels
  kCells,  // the index buffer's cells, coloured into scratch and written with WriteRect
};

// What each form holds, declared in the order it is released.
template <PaletteWalk kWalk>
struct PaletteResources;

template <>
struct PaletteResources<PaletteWalk::kWhole> {
  explicit PaletteResources(Frame& frame) noexcept : indices(frame), image(frame) {}
  FrameLock indices;
  FrameLock image;
};

template <>
struct PaletteResources<PaletteWalk::kCells> {
  explicit PaletteResources(Frame& frame) noexcept : scratch(frame), image(frame), indices(frame) {}
  FrameScratch scratch;
  FrameLock image;
  FrameLock indices;
};

template <PaletteWalk kWalk>
class PaletteFrame {
 public:
  explicit PaletteFrame(int function) noexcept : frame_(function), held_(frame_) {}

  LocksTaken lock(BufferHandle image, BufferHandle indices) noexcept {
    return lock_in_order(
        {{held_.image, image, LOCK_READWRITE}, {held_.indices, indices, LOCK_READ}});
  }
  uint8_t* image_pixels() const noexcept { return held_.image.pixels(); }
  uint8_t* index_pixels() const noexcept { return held_.indices.pixels(); }

  // Scratch for one nominal cell of colours, three bytes a pixel. False when the nominal size
  // leaves none to size (0 or less, or too large to count) or the heap has none.
  bool allocate_cell_scratch(int cell_width, int cell_height) noexcept
      requires(kWalk == PaletteWalk::kCells) {
    return held_.scratch.allocate(cell_scratch_bytes(cell_width, cell_height, 3));
  }
  uint8_t* scratch() const noexcept requires(kWalk == PaletteWalk::kCells) {
    return held_.scratch.data();
  }

  int fail(int detail) noexcept { return frame_.fail(detail); }
  int refuse() noexcept { return frame_.refuse(); }
  int succeed() noexcept { return frame_.succeed(); }

 private:
  Frame frame_;
  PaletteResources<kWalk> held_;
};

}  // namespace matte::palette
