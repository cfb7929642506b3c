// The walk over the cells of a tiled destination, each changed in place through its cell lock
// against the rectangle of a source that faces it at an offset. The source is read one cell-sized
// rectangle at a time with the fill byte beyond its edges, so no cell is skipped for its offset:
// a cell facing no source reads only fill bytes.
#pragma once

#include <cstdint>

#include "core/span_walk.h"
#include "services/frame.h"
#include "tiled/placement.h"

namespace matte::tiled {

struct DestinationCells {
  BufferHandle destination;
  int cell_count;
  int cell_width;  // nominal: the source block holds one such cell
  int cell_height;
  BufferHandle source;
  int dx;  // the destination pixel (x, y) faces the source pixel (x + dx, y + dy)
  int dy;
  uint8_t* source_block;  // cell_width x cell_height bytes
  const uint8_t* fill;
};

template <typename Rule>
void walk_destination_cells(const DestinationCells& walk, Rule rule) {
  for (int i = 0; i < walk.cell_count; ++i) {
    // A cell larger than the nominal size would overrun the source block: CellLock leaves it
    // empty and it keeps its pixels.
    CellLock lock(walk.destination, i, walk.cell_width, walk.cell_height);
    if (!lock.cell()) continue;
    const LockedCell& cell = *lock.cell();
    read_rect_filled(walk.source, int64_t(cell.x) + walk.dx, int64_t(cell.y) + walk.dy, cell.width,
                     cell.height, walk.source_block, walk.fill);
    walk_pairs(walk.source_block, cell.pixels, pixel_count(cell.width, cell.height), rule);
  }
}

}  // namespace matte::tiled
