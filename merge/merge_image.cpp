// MergeImage and MergeImage2: a source image merged into a destination image of the same size and
// format, pixel by pixel, through one mask or through a source mask and a destination mask.
#include "core/frame.h"
#include "matte.h"
#include "merge/merge_pixels.h"

namespace matte {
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
struct BlendRule {
  uint8_t operator()(std::size_t, uint8_t m) const { return m; }
};

// The destination mask only chooses: where it is 0 a covered source pixel is copied (weight 255),
// elsewhere blended under the source mask's weight. An uncovered pixel stays.
struct CopyOrBlendRule {
  const uint8_t* destination_mask;
  uint8_t operator()(std::size_t k, uint8_t m) const {
    const uint8_t copy = m != 0 ? 255 : 0;
    return destination_mask[k] == 0 ? copy : m;
  }
};

// Chooses the form once and runs the walk with the rule.
template <typename Rule>
void merge_in_form(int pixel_bytes, const uint8_t* coverage, const uint8_t* source,
                   uint8_t* destination, std::size_t count, Rule rule) {
  if (pixel_bytes == 1) {
    merge_pixels<1>(coverage, source, destination, count, rule);
  } else {
    merge_pixels<3>(coverage, source, destination, count, rule);
  }
}

}  // namespace
}  // namespace matte

using namespace matte;

extern "C" int MergeImage(BufferHandle source, BufferHandle destination,
                          BufferHandle mask) noexcept {
  Frame frame(FUNCTION_MERGE_IMAGE);
  FrameLock source_lock(frame);
  FrameLock destination_lock(frame);
  FrameLock mask_lock(frame);

  const BufferInfo info = query_info(source);
  const int pixel_bytes = image_pixel_bytes(info.bitsPerPixel);
  if (pixel_bytes == 0 || !has_format_of(destination, info) || !has_size_of(mask, info))
    return frame.refuse();
  const std::size_t count = pixel_count(info.width, info.height);

  if (!lock_in_order({{mask_lock, mask, LOCK_READ},
                      {source_lock, source, LOCK_READ},
                      {destination_lock, destination, LOCK_READWRITE}})) {
    return frame.fail(DETAIL_LOCK_FAILURE_0);
  }
  if (mask_lock.pixels() && source_lock.pixels() && destination_lock.pixels()) {
    merge_in_form(pixel_bytes, mask_lock.pixels(), source_lock.pixels(), destination_lock.pixels(),
                  count, BlendRule{});
  }
  return frame.succeed();
}

extern "C" int MergeImage2(BufferHandle source, BufferHandle destination, BufferHandle sourceMask,
                           BufferHandle destinationMask) noexcept {
  Frame frame(FUNCTION_MERGE_IMAGE_2);
  FrameLock source_lock(frame);
  FrameLock destination_lock(frame);
  FrameLock destination_mask_lock(frame);
  FrameLock source_mask_lock(frame);

  const BufferInfo info = query_info(source);
  const int pixel_bytes = image_pixel_bytes(info.bitsPerPixel);
  if (pixel_bytes == 0 || !has_format_of(destination, info) || !has_size_of(sourceMask, info) ||
      !has_size_of(destinationMask, info)) {
    return frame.refuse();
  }
  const std::size_t count = pixel_count(info.width, info.height);

  if (!lock_in_order({{source_mask_lock, sourceMask, LOCK_READ},
                      {destination_mask_lock, destinationMask, LOCK_READ},
                      {source_lock, source, LOCK_READ},
                      {destination_lock, destination, LOCK_READWRITE}})) {
    return frame.fail(DETAIL_LOCK_FAILURE_0);
  }
  if (source_mask_lock.pixels() && destination_mask_lock.pixels() && source_lock.pixels() &&
      destination_lock.pixels()) {
    merge_in_form(pixel_bytes, source_mask_lock.pixels(), source_lock.pixels(),
                  destination_lock.pixels(), count,
                  CopyOrBlendRule{static_cast<const uint8_t*>(destination_mask_lock.pixels())});
  }
  return frame.succeed();
}
