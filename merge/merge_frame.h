// The frames of the merge family.
//
// The whole-image merges (MergeImage, MergeImage2) lock their masks for reading first, in argument
// order, then the source for reading and the destination for writing; they release the source,
// the destination, then the masks, the last one locked first. The tiled merge (MergeImageEx)
// holds no whole-buffer lock, only its two cell-sized scratch blocks: the mask scratch obtained
// first, the pixel scratch freed first. A failure is reported once all of it is released.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame.h"

namespace matte::merge {

// What a whole-image merge through `kMasks` masks (1 or 2) holds, declared in release order.
template <int kMasks>
struct WholeMergeLocks;

template <>
struct WholeMergeLocks<1> {
  explicit WholeMergeLocks(Frame& frame) noexcept
      : source(frame), destination(frame), mask(frame) {}
  FrameLock source;
  FrameLock destination;
  FrameLock mask;
};

template <>
struct WholeMergeLocks<2> {
  explicit WholeMergeLocks(Frame& frame) noexcept
      : source(frame), destination(frame), destination_mask(frame), source_mask(frame) {}
  FrameLock source;
  FrameLock destination;
  FrameLock destination_mask;
  FrameLock source_mask;
};

template <int kMasks>
class WholeMergeFrame {
  static_assert(kMasks == 1 || kMasks == 2);

 public:
  explicit WholeMergeFrame(int function) noexcept : frame_(function), locks_(frame_) {}

  // `masks` in argument order: the mask, or the source mask and the destination mask.
  LocksTaken lock(BufferHandle source, BufferHandle destination,
                  const BufferHandle (&masks)[kMasks]) noexcept {
    if constexpr (kMasks == 1) {
      return lock_in_order({{locks_.mask, masks[0], LOCK_READ},
                            {locks_.source, source, LOCK_READ},
                            {locks_.destination, destination, LOCK_READWRITE}});
    } else {
      return lock_in_order({{locks_.source_mask, masks[0], LOCK_READ},
                            {locks_.destination_mask, masks[1], LOCK_READ},
                            {locks_.source, source, LOCK_READ},
                            {locks_.destination, destination, LOCK_READWRITE}});
    }
  }
  const uint8_t* source_pixels() const noexcept { return locks_.source.pixels(); }
  uint8_t* destination_pixels() const noexcept { return locks_.destination.pixels(); }
  // The pixels of mask k of `masks`.
  const uint8_t* mask_pixels(int k) const noexcept {
    if constexpr (kMasks == 1) {
      return locks_.mask.pixels();
    } else {
      return k == 0 ? locks_.source_mask.pixels() : locks_.destination_mask.pixels();
    }
  }

  int fail(int detail) noexcept { return frame_.fail(detail); }
  int refuse() noexcept { return frame_.refuse(); }
  int succeed() noexcept { return frame_.succeed(); }

 private:
  Frame frame_;
  WholeMergeLocks<kMasks> locks_;
};

class TiledMergeFrame {
 public:
  explicit TiledMergeFrame(int function) noexcept
      : frame_(function), pixel_scratch_(frame_), mask_scratch_(frame_) {}

  // The mask scratch of one nominal cell, then the pixel scratch of as many pixels of
  // `bytes_per_pixel`. False when the nominal size leaves none to size (0 or less, or too large to
  // count) or the heap has none: the same memory failure either way.
  bool allocate(int cell_width, int cell_height, int bytes_per_pixel) noexcept {
    return mask_scratch_.allocate(cell_scratch_bytes(cell_width, cell_height)) &&
           pixel_scratch_.allocate(cell_scratch_bytes(cell_width, cell_height, bytes_per_pixel));
  }
  FrameScratch& mask_scratch() noexcept { return mask_scratch_; }
  FrameScratch& pixel_scratch() noexcept { return pixel_scratch_; }

  int fail(int detail) noexcept { return frame_.fail(detail); }
  int refuse() noexcept { return frame_.refuse(); }
  int succeed() noexcept { return frame_.succeed(); }

 private:
  Frame frame_;
  FrameScratch pixel_scratch_;
  FrameScratch mask_scratch_;
};

}  // namespace matte::merge
