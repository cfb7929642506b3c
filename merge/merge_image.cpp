// MergeImage and MergeImage2: a source image merged into a destination image of the same size and
// format, pixel by pixel, through one mask or through a source mask and a destination mask.
#include <matte/matte.h>
#include "core/frame.h"
#include "merge/merge_frame.h"
#include "merge/merge_pixels.h"

namespace matte::merge {
namespace {

// Bytes per pixel of the walk for an image of `bits_per_pixel`: 8 is the one-byte form and 24 (or
// wider) the three-byte form. Anything narrower cannot hold three bytes a pixel, and 0 is what a
// failed query leaves, so those are not walked at all.
int image_pixel_bytes(int bits_per_pixel) noexcept {
  if (bits_per_pixel == 8) return 1;
  if (bits_per_pixel >= 24) return 3;
  return 0;
}

// The walk steps through every buffer by the source's pixel count and pixel size, so a buffer of
// another size (or a destination of another format) would be read or written past its end.
bool has_size_of(BufferHandle buffer, const BufferInfo& source) noexcept {
  const BufferSize size = query_size(buffer);
  return size.width == source.width && size.height == source.height;
}

bool has_format_of(BufferHandle buffer, const BufferInfo& source) noexcept {
  const BufferInfo info = query_info(buffer);
  return info.bitsPerPixel == source.bitsPerPixel && info.width == source.width &&
         info.height == source.height;
}

// The mask byte is the weight.
struct MaskWeighing {
  uint8_t operator()(std::size_t, uint8_t m) const { return m; }
};

// The destination mask only chooses: where it is 0 a covered source pixel is copied (weight 255),
// elsewhere blended under the source mask's weight. An uncovered pixel stays.
struct CopyOrBlendWeighing {
  const uint8_t* destination_mask;
  uint8_t operator()(std::size_t k, uint8_t m) const {
    const uint8_t copy = m != 0 ? 255 : 0;
    return destination_mask[k] == 0 ? copy : m;
  }
};

// Chooses the form once and runs the walk with the weighing.
template <typename Weighing>
void merge_in_form(int pixel_bytes, const uint8_t* coverage, const uint8_t* source,
                   uint8_t* destination, std::size_t count, Weighing weigh) {
  if (pixel_bytes == 1) {
    merge_pixels<1>(coverage, source, destination, count, weigh);
  } else {
    merge_pixels<3>(coverage, source, destination, count, weigh);
  }
}

// Both whole-image merges: `masks` are the mask, or the source mask and the destination mask, in
// argument order; the first one's bytes are the coverage, and `weighing(frame)` makes the
// weighing from the frame's locked masks. Formats and sizes are checked before any lock, the
// destination's first and then each mask's.
template <int kMasks, typename MakeWeighing>
int merge_whole_images(int function, BufferHandle source, BufferHandle destination,
                       const BufferHandle (&masks)[kMasks], MakeWeighing weighing) noexcept {
  WholeMergeFrame<kMasks> frame(function);

  const BufferInfo info = query_info(source);
  const int pixel_bytes = image_pixel_bytes(info.bitsPerPixel);
  if (pixel_bytes == 0 || !has_format_of(destination, info)) return frame.refuse();
  for (const BufferHandle mask : masks)
    if (!has_size_of(mask, info)) return frame.refuse();
  const std::size_t count = pixel_count(info.width, info.height);

  const LocksTaken locks = frame.lock(source, destination, masks);
  if (!locks.all_taken) return frame.fail(DETAIL_LOCK_FAILURE_0);
  if (locks.all_lent_pixels) {
    merge_in_form(pixel_bytes, frame.mask_pixels(0), frame.source_pixels(),
                  frame.destination_pixels(), count, weighing(frame));
  }
  return frame.succeed();
}

}  // namespace
}  // namespace matte::merge

using namespace matte::merge;

extern "C" int MergeImage(BufferHandle source, BufferHandle destination,
                          BufferHandle mask) noexcept {
  return merge_whole_images(FUNCTION_MERGE_IMAGE, source, destination, {mask},
                            [](const WholeMergeFrame<1>&) { return MaskWeighing{}; });
}

extern "C" int MergeImage2(BufferHandle source, BufferHandle destination, BufferHandle sourceMask,
                           BufferHandle destinationMask) noexcept {
  return merge_whole_images(
      FUNCTION_MERGE_IMAGE_2, source, destination, {sourceMask, destinationMask},
      [](const WholeMergeFrame<2>& frame) { return CopyOrBlendWeighing{frame.mask_pixels(1)}; });
}

// MergeImage and MergeImage2 share the lock failure above: the one detail code of both rows.
static_assert(int(LOCK_DETAIL_MERGE_IMAGE) == DETAIL_LOCK_FAILURE_0 &&
              int(LOCK_DETAIL_MERGE_IMAGE_2) == DETAIL_LOCK_FAILURE_0);
