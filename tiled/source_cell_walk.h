// The walk over the cells of a tiled source placed on a destination at an offset: each source cell
// that lands on the destination has the destination rectangle under it copied out, combined with
// the cell's bytes by the rule, and copied back. The destination is reached only by rectangle
// copies, so only the pixels under the source are touched.
#pragma once

#include <cstdint>

#include "core/span_walk.h"
#include "services/frame.h"
#include "tiled/placement.h"

namespace matte::tiled {

struct SourceCells {
  BufferHandle source;
  int cell_count;
  int cell_width;  // nominal: the scratch holds one such cell
  int cell_height;
  BufferHandle destination;
  int destination_width;
  int destination_height;
  int dx;  // the source cell at (x, y) lands on the destination at (x + dx, y + dy)
  int dy;
  uint8_t* scratch;  // cell_width x cell_height bytes
};

template <typename Rule>
void walk_source_cells(const SourceCells& walk, Rule rule) {
  for (int i = 0; i < walk.cell_count; ++i) {
    // A cell larger than the nominal size would not fit the scratch: CellLock leaves it empty.
    CellLock lock(walk.source, i, walk.cell_width, walk.cell_height);
    if (!lock.cell()) continue;
    const LockedCell& cell = *lock.cell();
    const int64_t x = int64_t(cell.x) + walk.dx;
    const int64_t y = int64_t(cell.y) + walk.dy;
    if (!meets(x, y, cell.width, cell.height, walk.destination_width, walk.destination_height))
      continue;
    // Here -width < x < destination width (and likewise y), so both fit int. A cell partly
    // outside is copied whole; the service clips it.
    ReadRect(walk.destination, int(x), int(y), cell.width, cell.height, walk.scratch);
    walk_pairs(cell.pixels, walk.scratch, pixel_count(cell.width, cell.height), rule);
    WriteRect(walk.destination, int(x), int(y), walk.scratch, cell.width, cell.height);
  }
}

}  // namespace matte::tiled
