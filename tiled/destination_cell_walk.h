// The walk over the cells of a tiled destination, each changed in place through its cell lock
// against the rectangle of a source that faces it at an offset. The source is read one cell-sized
// rectangle at a time with the fill byte beyond its edges, so no cell is skipped for its offset:
// a cell facing no source reads only fill bytes.
#pragma once

#include <cstdint>

#include "core/cells.h"
#include "core/frame.h"
#include "core/placement.h"
#include "core/span_walk.h"

namespace matte::tiled {

struct DestinationCells {
  BufferHandle destination;
  CellGrid cells;  // nominal size: the source block holds one such cell
  BufferHandle source;
  // The destination pixel (x, y) faces the source pixel (x + dx, y + dy): the source read from
  // the destination (source_cell_walk.h reads its dx the other way).
  int dx;
  int dy;
  uint8_t* source_block;  // one nominal cell of bytes
  const uint8_t* fill;
};

// A cell that cannot be locked, or whose source rectangle cannot be read, keeps its pixels and
// leaves the walk incomplete.
template <typename Rule>
WalkOutcome walk_destination_cells(const DestinationCells& walk, Rule rule) {
  WalkOutcome outcome;
  const PairPath<Rule> combine = pair_path<Rule>();
  for_each_cell(walk.destination, walk.cells, outcome, [&](const LockedCell& cell) {
    if (!outcome.check(read_rect_filled(walk.source, int64_t(cell.x) + walk.dx,
                                        int64_t(cell.y) + walk.dy, cell.width, cell.height,
                                        walk.source_block, walk.fill))) {
      return;
    }
    combine(walk.source_block, cell.pixels, pixel_count(cell.width, cell.height), rule);
  });
  return outcome;
}

}  // namespace matte::tiled
