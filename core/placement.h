// Placement of one buffer on another at an offset. Offsets may be anything an int holds, so every
// corner is computed in 64 bits; only rectangles that can touch a buffer go back to the service
// as ints.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "services/buffer_service.h"

namespace matte {

constexpr bool fits_int(int64_t value) noexcept {
  return value >= INT_MIN && value <= INT_MAX;
}

// Whether a width x height rectangle placed at (x, y), computed wide, meets a destination of
// destination_width x destination_height. One that does has x and y within int range.
constexpr bool meets(int64_t x, int64_t y, int width, int height, int64_t destination_width,
                     int64_t destination_height) noexcept {
  return x + width > 0 && y + height > 0 && x < destination_width && y < destination_height;
}

// ReadRectFilled of a width x height rectangle whose corner was computed wide. A corner beyond
// int lies further than any buffer reaches (past INT_MAX, or so far left that even its last
// column is negative), so the whole rectangle is outside and reads as the fill byte without
// asking the service for coordinates it cannot take. The service's result, or 1 for such a
// rectangle.
inline int read_rect_filled(BufferHandle buffer, int64_t x, int64_t y, int width, int height,
                            uint8_t* bytes, const uint8_t* fill) noexcept {
  if (fits_int(x) && fits_int(y))
    return ReadRectFilled(buffer, int(x), int(y), width, height, bytes, fill);
  std::memset(bytes, *fill, std::size_t(width) * std::size_t(height));
  return 1;
}

// The destination pixels whose source position can lie inside the source, for the destination
// pixel (x, y) facing the source pixel (x + dx, y + dy), in 64 bits so that no offset overflows:
// x0 <= x < x1, y0 <= y < y1. Empty when x0 >= x1 or y0 >= y1.
struct WalkRectangle {
  int64_t x0, y0, x1, y1;
};

inline WalkRectangle walk_rectangle(int source_width, int source_height, int destination_width,
                                    int destination_height, int dx, int dy) noexcept {
  const int64_t x0 = std::max<int64_t>(0, -int64_t(dx));
  const int64_t y0 = std::max<int64_t>(0, -int64_t(dy));
  return {x0, y0, std::min<int64_t>(destination_width, source_width + x0),
          std::min<int64_t>(destination_height, source_height + y0)};
}

// Whether a rectangle whose corner (x, y) was computed wide may be handed to a clipping copy into
// a destination of destination_width x destination_height: its corner fits int and it does not
// start past the far sides. One that starts before the first row or column is left to the copy to
// clip.
constexpr bool may_reach(int64_t x, int64_t y, int64_t destination_width,
                         int64_t destination_height) noexcept {
  return fits_int(x) && fits_int(y) && x < destination_width && y < destination_height;
}

}  // namespace matte
