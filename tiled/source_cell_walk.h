// The walk over the cells of a tiled source placed on a destination at an offset: each source cell
// that lands on the destination has the destination rectangle under it copied out, combined with
// the cell's bytes by the rule, and copied back. The destination is reached only by rectangle
// copies, so only the pixels under the source are touched.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/cells.h"
#include "core/frame.h"
#include "core/placement.h"
#include "core/span_walk.h"

namespace matte::tiled {

struct SourceCells {
  BufferHandle source;
  CellGrid cells;  // nominal size: the scratch holds one such cell
  BufferHandle destination;
  int destination_width;
  int destination_height;
  // The source cell at (x, y) lands on the destination at (x + dx, y + dy): the source placed
  // on the destination (destination_cell_walk.h reads its dx the other way).
  int dx;
  int dy;
  uint8_t* scratch;  // one nominal cell of bytes
};

// A cell that cannot be locked, or whose destination rectangle cannot be read, writes nothing;
// one whose write-back fails is lost. Each leaves the walk incomplete.
template <typename Rule>
WalkOutcome walk_source_cells(const SourceCells& walk, Rule rule) {
  WalkOutcome outcome;
  const PairPath<Rule> combine = pair_path<Rule>();
  // The rule runs over every byte of a cell's rectangle, also where the service clipped the
  // copy-out and left the scratch alone: zeroed once, those bytes are defined (and dropped again
  // by the write-back).
  std::memset(walk.scratch, 0, pixel_count(walk.cells.width, walk.cells.height));
  for_each_cell(walk.source, walk.cells, outcome, [&](const LockedCell& cell) {
    const int64_t x = int64_t(cell.x) + walk.dx;
    const int64_t y = int64_t(cell.y) + walk.dy;
    if (!meets(x, y, cell.width, cell.height, walk.destination_width, walk.destination_height))
      return;
    // Here -width < x < destination width (and likewise y), so both fit int. A cell partly
    // outside is copied whole; the service clips it.
    if (!outcome.check(
            ReadRect(walk.destination, int(x), int(y), cell.width, cell.height, walk.scratch)))
      return;
    combine(cell.pixels, walk.scratch, pixel_count(cell.width, cell.height), rule);
    outcome.check(
        WriteRect(walk.destination, int(x), int(y), walk.scratch, cell.width, cell.height));
  });
  return outcome;
}

}  // namespace matte::tiled
