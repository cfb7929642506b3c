// The walk over a rectangle of the destination in blocks of the nominal cell size, pairing each
// destination pixel (x, y) with the source pixel (x + dx, y + dy). Both masks are reached only
// through rectangle copies; the cells' own rectangles play no part.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/cells.h"
#include "core/frame.h"
#include "core/placement.h"
#include "core/span_walk.h"

namespace matte::tiled {

// One walk of blocks: the two masks, the rectangle walked, and the blocks the rectangles are
// copied into.
struct BlockWalk {
  BufferHandle source;
  BufferHandle destination;
  WalkRectangle area;
  int block_width;  // the nominal cell size; both blocks hold this many bytes
  int block_height;
  int dx;
  int dy;
  uint8_t* source_block;
  uint8_t* destination_block;
  const uint8_t* fill;
};

// A block whose copy-out fails is not combined or written back; one whose write-back fails is
// lost. Either leaves the walk incomplete.
template <typename Rule>
WalkOutcome walk_blocks(const BlockWalk& walk, Rule rule) {
  WalkOutcome outcome;
  if (walk.block_width <= 0 || walk.block_height <= 0) return outcome;
  const WalkRectangle& area = walk.area;
  const PairPath<Rule> combine = pair_path<Rule>();
  // Rows of blocks top to bottom, blocks of a row left to right; the last of each is cut short.
  // Inside the rectangle 0 <= x < destination width, so the destination corners fit int.
  for (int64_t y = area.y0; y < area.y1; y += walk.block_height) {
    const int h = int(std::min<int64_t>(walk.block_height, area.y1 - y));
    for (int64_t x = area.x0; x < area.x1; x += walk.block_width) {
      const int w = int(std::min<int64_t>(walk.block_width, area.x1 - x));
      if (!outcome.check(
              ReadRect(walk.destination, int(x), int(y), w, h, walk.destination_block)) ||
          !outcome.check(read_rect_filled(walk.source, x + walk.dx, y + walk.dy, w, h,
                                          walk.source_block, walk.fill))) {
        continue;
      }
      combine(walk.source_block, walk.destination_block, pixel_count(w, h), rule);
      outcome.check(WriteRect(walk.destination, int(x), int(y), walk.destination_block, w, h));
    }
  }
  return outcome;
}

}  // namespace matte::tiled
