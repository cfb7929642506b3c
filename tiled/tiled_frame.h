// The frame the tiled combinations share: the source locked for reading, then the destination
// for writing, released in that same order, then the cell-sized scratch blocks; a failure is
// reported once all of it is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "core/frame.h"

namespace matte::tiled {

// Only masks are combined: rectangles of a 24-bit buffer would be copied three bytes a pixel into
// the mask-sized scratch. Anything else is refused like a format mismatch, once both locks are
// taken and with nothing changed; a size query that failed under a lock that succeeded reads as 0
// bytes a pixel and is refused the same way.
constexpr bool both_masks(int bits_per_pixel, int bytes_per_pixel) noexcept {
  return bits_per_pixel == 8 && bytes_per_pixel == 1;
}

// A frame resource that is not there: the place of a scratch block a combination does without.
struct NoScratch {
  explicit NoScratch(Frame&) noexcept {}
  bool allocate(std::optional<std::size_t>) noexcept { return true; }
};

// `kScratchBlocks` scratch blocks (1 or 2) of one nominal cell each.
template <int kScratchBlocks>
class TiledFrame {
  static_assert(kScratchBlocks == 1 || kScratchBlocks == 2);
  using SecondScratch = std::conditional_t<kScratchBlocks == 2, FrameScratch, NoScratch>;

 public:
  explicit TiledFrame(int function) noexcept
      : frame_(function),
        source_lock_(frame_),
        destination_lock_(frame_),
        first_(frame_),
        second_(frame_) {}

  bool lock(BufferHandle source, BufferHandle destination) noexcept {
    return lock_in_order({{source_lock_, source, LOCK_READ},
                          {destination_lock_, destination, LOCK_READWRITE}})
        .all_taken;
  }
  // False when the nominal cell size leaves no scratch to size (0 or less, or too large to
  // count) or the heap has none: the same memory failure either way.
  bool allocate_blocks(int cell_width, int cell_height) noexcept {
    const auto bytes = cell_scratch_bytes(cell_width, cell_height);
    return first_.allocate(bytes) && second_.allocate(bytes);
  }
  uint8_t* first_block() const noexcept { return first_.data(); }
  uint8_t* second_block() const noexcept requires(kScratchBlocks == 2) { return second_.data(); }

  int fail(int detail) noexcept { return frame_.fail(detail); }
  int refuse() noexcept { return frame_.refuse(); }
  int succeed() noexcept { return frame_.succeed(); }

 private:
  Frame frame_;
  FrameLock source_lock_;
  FrameLock destination_lock_;
  FrameScratch first_;
  [[no_unique_address]] SecondScratch second_;
};

}  // namespace matte::tiled
