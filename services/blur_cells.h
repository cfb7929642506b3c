// The cells of MaskBlur's enlarged mask as the front ends choose and bound them.
//
// MaskBlur computes its enlarged mask ((w + 2r) x (h + 2r)) cell by cell, and reads each cell's
// source rectangle with a margin of 2r columns and 2r rows through ReadRectFilled; the cells are
// the ones the buffer service gives the buffer MaskBlur creates. With the service's default strips
// (64 rows of an 8192-wide mask) a radius of 256 reads 512 rows of margin for every 64 rows of
// output, about nine times the mask. The tool and the Python module therefore choose the cells of
// that buffer when the user names none (full-width strips tall enough that the margin reads stay
// within the mask's bytes, their scratch bounded: tallest_strip), set them for the calling
// thread around the call (ThreadCells), and refuse a call whose cells would make it read more than
// kReadBound times the enlarged mask, unless the user asks for it explicitly.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "services/memory/memory_services.h"

namespace matte::blur_cells {

// The bound on what one call may read: its cells with their margins, against the enlarged mask's
// bytes. One cell over the whole mask reads at most 4x it (its margin doubles each side at most),
// so no choice of this header comes near the bound; 1 x 1 cells at r = 200 on a 50 x 40 mask read
// 3.3 million times it.
constexpr double kReadBound = 64;
// The margin reads the chosen strips aim for, against the mask's own bytes.
constexpr double kMarginTarget = 1.0;
// The most scratch (one cell with its margin) the chosen strips take, unless a single row of the
// enlarged mask with its margin already takes more.
constexpr double kScratchBound = 32.0 * 1024 * 1024;

struct Cells {
  int width = 0;
  int height = 0;
};

// The bytes a blur of a width x height mask at `radius` reads in its cells' rectangles with their
// margins, over nominal cells of `cells` (clipped at the enlarged mask's edges), and those it reads
// beyond the cells themselves. In double: the figures pass 2^64 for tiny cells and large radii.
struct Reads {
  double total = 0;
  double margin = 0;
  double enlarged = 0;  // the enlarged mask's bytes
  double mask = 0;      // the source mask's bytes
};

inline Reads reads_of(int width, int height, int radius, Cells cells) {
  const double reach = 2.0 * radius;
  const double enlarged_width = double(width) + reach;
  const double enlarged_height = double(height) + reach;
  const double columns = std::ceil(enlarged_width / std::max(cells.width, 1));
  const double rows = std::ceil(enlarged_height / std::max(cells.height, 1));
  Reads reads;
  reads.enlarged = enlarged_width * enlarged_height;
  reads.mask = double(width) * double(height);
  reads.total = (enlarged_width + columns * reach) * (enlarged_height + rows * reach);
  reads.margin = reads.total - reads.enlarged;
  return reads;
}

// The cells the service would give the enlarged mask now on this thread: the thread's, else the
// fixed default size, else its strips.
inline Cells cells_in_force(int width, int height, int radius) {
  const int enlarged_width =
      int(std::min<int64_t>(int64_t(width) + 2 * int64_t(radius), INT32_MAX));
  const int enlarged_height =
      int(std::min<int64_t>(int64_t(height) + 2 * int64_t(radius), INT32_MAX));
  Cells cells;
  MemGetThreadCellSize(&cells.width, &cells.height);
  if (cells.width > 0) return cells;
  const int strip = MemGetDefaultCellStrip();
  if (strip <= 0) {
    MemGetDefaultCellSize(&cells.width, &cells.height);
    return cells;
  }
  cells.width = std::max(enlarged_width, 1);
  cells.height = std::max(1, std::min(enlarged_height, strip / cells.width));
  return cells;
}

// The tallest full-width strip chosen for the enlarged mask: one whose scratch (the strip with its
// margin) fits kScratchBound, or, where a radius makes even one row's scratch larger, the shortest
// that keeps the reads within a quarter of kReadBound (so about the least scratch any strip of
// that radius takes); never taller than the enlarged mask.
inline int64_t tallest_strip(int width, int height, int radius) {
  const double reach = 2.0 * radius;
  const double enlarged_width = double(width) + reach;
  const double enlarged_height = double(height) + reach;
  const double by_scratch = std::floor(kScratchBound / (enlarged_width + reach)) - reach;
  // total(n strips) = (enlarged width + reach) * (enlarged height + n * reach)
  const double most_strips =
      std::floor((kReadBound / 4 * enlarged_width * enlarged_height / (enlarged_width + reach) -
                  enlarged_height) /
                 std::max(reach, 1.0));
  const double by_reads =
      std::ceil(enlarged_height / std::clamp(most_strips, 1.0, enlarged_height));
  return int64_t(std::min(enlarged_height, std::max({by_scratch, by_reads, 1.0})));
}

// Full-width strips for the enlarged mask: the service's default strips, or taller ones where
// those would read more than kMarginTarget times the mask in margins. Strip heights are the
// fewest strips of equal height that meet the target, so no short last strip adds a margin of its
// own; no taller than tallest_strip. Where no height meets the target (a small mask, a large
// radius), the tallest: one strip reads least.
inline Cells chosen_cells(int width, int height, int radius) {
  const Cells strips = cells_in_force(width, height, radius);
  if (radius <= 0 || width <= 0 || height <= 0) return strips;
  const double reach = 2.0 * radius;
  const double enlarged_width = double(width) + reach;
  const double enlarged_height = double(height) + reach;
  // margin(n strips) = reach * (enlarged height) + (enlarged width + reach) * reach * n
  const double room = kMarginTarget * double(width) * double(height) - reach * enlarged_height;
  const double most_strips = std::floor(room / ((enlarged_width + reach) * reach));
  int64_t wanted = int64_t(enlarged_height);
  if (most_strips >= 1)
    wanted = int64_t(std::ceil(enlarged_height / std::min(most_strips, enlarged_height)));
  // As many strips as that height makes, of equal height.
  const int64_t capped = std::min(wanted, tallest_strip(width, height, radius));
  const int64_t count = (int64_t(enlarged_height) + capped - 1) / capped;
  const int64_t even = (int64_t(enlarged_height) + count - 1) / count;
  const int64_t chosen = std::max<int64_t>(strips.height, even);
  return {int(enlarged_width), int(std::min<int64_t>(chosen, INT32_MAX))};
}

// The refusal of a call whose cells read more than kReadBound times the enlarged mask, as text
// (empty when it is within the bound). `cell_name` and `way_out` are the front end's spellings of
// its cell option and of the explicit request (e.g. "--cell" and "--allow-slow").
inline std::string refusal(int width, int height, int radius, Cells cells, const char* cell_name,
                           const char* way_out) {
  const Reads reads = reads_of(width, height, radius, cells);
  if (reads.total <= kReadBound * reads.enlarged) return "";
  const Cells better = chosen_cells(width, height, radius);
  char text[512];
  std::snprintf(text, sizeof text,
                "with %dx%d cells a blur of radius %d reads %.4g bytes in its cells and their "
                "margins, %.3gx the enlarged mask's %.0f (at most %.0fx is run without %s); give "
                "%s a larger cell (e.g. %dx%d) or leave it out for cells chosen to fit, or %s",
                cells.width, cells.height, radius, reads.total, reads.total / reads.enlarged,
                reads.enlarged, kReadBound, way_out, cell_name, better.width, better.height,
                way_out);
  return text;
}

// The cells of one call's enlarged mask, and its refusal (empty when it may run): `named`, the
// cells the user gave for this call ({} for none); else the service's fixed default size where one
// is set (the tool's --cell sets it for every buffer); else cells chosen for the radius.
struct Decision {
  Cells cells;
  std::string refusal;
};

inline Decision decide(int width, int height, int radius, Cells named, bool allow,
                       const char* cell_name, const char* way_out) {
  Decision decision;
  if (named.width > 0 && named.height > 0) {
    decision.cells = named;
  } else if (MemGetDefaultCellStrip() <= 0) {
    decision.cells = cells_in_force(width, height, radius);
  } else {
    decision.cells = chosen_cells(width, height, radius);
  }
  if (!allow) decision.refusal = refusal(width, height, radius, decision.cells, cell_name, way_out);
  return decision;
}

// Sets the calling thread's cells for new buffers for as long as it lives, and puts back what was
// there before.
class ThreadCells {
 public:
  explicit ThreadCells(Cells cells) {
    MemGetThreadCellSize(&saved_.width, &saved_.height);
    MemSetThreadCellSize(cells.width, cells.height);
  }
  ~ThreadCells() { MemSetThreadCellSize(saved_.width, saved_.height); }
  ThreadCells(const ThreadCells&) = delete;
  ThreadCells& operator=(const ThreadCells&) = delete;

 private:
  Cells saved_;
};

}  // namespace matte::blur_cells
