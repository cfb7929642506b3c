// MergeImageEx: a tiled source image merged at an offset into a destination image through the
// source's tiled mask, cell by cell, while the destination's own mask accumulates coverage. No
// buffer is locked whole: cells are locked in step, and the destination side is reached only by
// rectangle copies into two cell-sized scratch blocks.
#include <algorithm>
#include <cstring>

#include <matte/matte.h>
#include "core/cells.h"
#include "core/frame.h"
#include "core/mask_rules.h"
#include "core/placement.h"
#include "merge/coverage_weights_neon.h"
#include "merge/coverage_weights_simd128.h"
#include "merge/merge_frame.h"
#include "merge/merge_pixels.h"

namespace matte::merge {
namespace {

// The two accumulations of coverage: the saturating-add and maximum rules of the two-mask
// catalogue, with the coverage so far as the destination byte and the source mask's byte as the
// source byte, and the same rules in AVX2 byte lanes for the AVX2 weighing.
struct SaturatingAccumulation : rules::SaturatingAddRule {
#if MATTE_HAVE_AVX2_PATH
  MATTE_TARGET_AVX2 static __m256i lanes(__m256i a, __m256i c) {
    return _mm256_adds_epu8(a, c);
  }
#endif
#if MATTE_HAVE_NEON_PATH
  static uint8x16_t lanes(uint8x16_t a, uint8x16_t c) {
    return vqaddq_u8(a, c);
  }
#endif
};
struct MaximumAccumulation : rules::MaxRule {
#if MATTE_HAVE_AVX2_PATH
  MATTE_TARGET_AVX2 static __m256i lanes(__m256i a, __m256i c) {
    return _mm256_max_epu8(a, c);
  }
#endif
#if MATTE_HAVE_NEON_PATH
  static uint8x16_t lanes(uint8x16_t a, uint8x16_t c) {
    return vmaxq_u8(a, c);
  }
#endif
};

// At a covered position: copy (weight 255) where the destination's coverage so far is at or below
// the threshold, blend under the source mask's weight above it, then accumulate. The test sees the
// coverage as read, before it grows; an uncovered position keeps its pixel and, since accumulating
// 0 changes nothing, its coverage.
template <typename Accumulate>
struct CoverageWeighing {
  uint8_t* coverage_so_far;
  int16_t threshold;  // clamped to -1..255, which tests a coverage byte the same way
  uint8_t operator()(std::size_t k, uint8_t c) const {
    const uint8_t a = coverage_so_far[k];
    coverage_so_far[k] = Accumulate{}(a, c);
    const uint8_t copy = c != 0 ? 255 : 0;
    return int16_t(a) > threshold ? c : copy;
  }

#if MATTE_HAVE_AVX2_PATH
  // The same 32 positions a step, in byte lanes: a > threshold is max(a, threshold + 1) == a for a
  // threshold of 0 to 254, always for -1 and never for 255. The weights are the walk's own block
  // and the coverage so far is this call's scratch, so neither overlaps the coverage read.
  template <platform::VectorLevel Level>
  requires(platform::has_avx2(Level)) MATTE_TARGET_AVX2 WeightSummary
      weights(platform::AtLevel<Level>, std::size_t k, const uint8_t* __restrict coverage,
              uint8_t* __restrict weights, std::size_t n)
  const {
    uint8_t* __restrict so_far = coverage_so_far + k;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi8(char(0xFF));
    const __m256i above = _mm256_set1_epi8(char(uint8_t(threshold + 1)));
    __m256i any = zero, all = ones;
    std::size_t j = 0;
    for (; j + 32 <= n; j += 32) {
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coverage + j));
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(so_far + j));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(so_far + j), Accumulate::lanes(a, c));
      const __m256i over = threshold < 0     ? ones
                           : threshold > 254 ? zero
                                             : _mm256_cmpeq_epi8(_mm256_max_epu8(a, above), a);
      const __m256i copy = _mm256_xor_si256(_mm256_cmpeq_epi8(c, zero), ones);
      const __m256i w = _mm256_blendv_epi8(copy, c, over);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(weights + j), w);
      any = _mm256_or_si256(any, w);
      all = _mm256_and_si256(all, w);
    }
    // Folded to one byte: OR (AND) of the 32 lanes.
    alignas(32) uint8_t lanes[2][32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), any);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), all);
    WeightSummary summary{0, 255};
    for (int b = 0; b < 32; ++b) {
      summary.any = uint8_t(summary.any | lanes[0][b]);
      summary.all = uint8_t(summary.all & lanes[1][b]);
    }
    return weigh_tail(k, coverage, weights, j, n, summary);
  }
#endif

#if MATTE_HAVE_NEON_PATH
  // The same 16 positions a step on aarch64's baseline (coverage_weights_neon.h), the tail one
  // position at a time.
  WeightSummary weights(platform::AtLevel<platform::VectorLevel::kBaseline>, std::size_t k,
                        const uint8_t* __restrict coverage, uint8_t* __restrict weights,
                        std::size_t n) const {
    const merge_detail::NeonCoverageSteps steps = merge_detail::coverage_weights_neon(
        coverage_so_far + k, threshold, coverage, weights, n,
        [](uint8x16_t a, uint8x16_t c) { return Accumulate::lanes(a, c); });
    return weigh_tail(k, coverage, weights, steps.done, n, {steps.any, steps.all});
  }
#endif

#if MATTE_HAVE_SIMD128_PATH
  // The same 16 positions a step at wasm's simd128 level (coverage_weights_simd128.h), with the
  // accumulations' SIMD128 lanes from the two-mask rules they derive from.
  WeightSummary weights(platform::AtLevel<platform::VectorLevel::kSimd128>, std::size_t k,
                        const uint8_t* __restrict coverage, uint8_t* __restrict weights,
                        std::size_t n) const {
    const merge_detail::Simd128CoverageSteps steps =
        merge_detail::coverage_weights_simd128<Accumulate>(coverage_so_far + k, threshold, coverage,
                                                           weights, n);
    return weigh_tail(k, coverage, weights, steps.done, n, {steps.any, steps.all});
  }
#endif

  // The positions j to n - 1 a vector form leaves, one at a time, folded into its summary.
  WeightSummary weigh_tail(std::size_t k, const uint8_t* coverage, uint8_t* weights, std::size_t j,
                           std::size_t n, WeightSummary summary) const {
    for (; j < n; ++j) {
      const uint8_t w = (*this)(k + j, coverage[j]);
      weights[j] = w;
      summary.any = uint8_t(summary.any | w);
      summary.all = uint8_t(summary.all & w);
    }
    return summary;
  }
};

// Everything the cell walk needs of one call.
struct TiledMerge {
  BufferHandle source_mask;
  BufferHandle source;
  BufferHandle destination_mask;
  BufferHandle destination;
  int64_t dx;
  int64_t dy;
  int64_t destination_width;
  int64_t destination_height;
  CellGrid cells;     // nominal size: the scratch holds one cell of this size
  int16_t threshold;  // as CoverageWeighing has it
  uint8_t* mask_scratch;
  uint8_t* pixel_scratch;
};

// One cell that meets the destination: its rectangle there copied out, merged, copied back. A
// failed copy-out leaves the scratch holding another cell's bytes, so nothing is written back; a
// failed write-back of the coverage keeps the pixels from being written too, so that the cell
// stays as it was in both. Either leaves the walk incomplete.
template <int kBytes, typename Weighing>
void merge_cell(const TiledMerge& merge, MergePath<kBytes, Weighing> blend,
                const LockedCell& coverage, const LockedCell& image, int x, int y,
                WalkOutcome& outcome) {
  const int w = coverage.width, h = coverage.height;
  if (!outcome.check(ReadRect(merge.destination_mask, x, y, w, h, merge.mask_scratch))) return;
  if (!outcome.check(ReadRect(merge.destination, x, y, w, h, merge.pixel_scratch))) return;
  blend(coverage.pixels, image.pixels, merge.pixel_scratch, std::size_t(w) * std::size_t(h),
        Weighing{merge.mask_scratch, merge.threshold});
  if (!outcome.check(WriteRect(merge.destination_mask, x, y, merge.mask_scratch, w, h))) return;
  outcome.check(WriteRect(merge.destination, x, y, merge.pixel_scratch, w, h));
}

// The cells of the source mask and the source in step. A source mask cell that misses the
// destination is released without the source's cell being locked.
template <int kBytes, typename Accumulate>
WalkOutcome walk_cells(const TiledMerge& merge) {
  WalkOutcome outcome;
  using Weighing = CoverageWeighing<Accumulate>;
  const MergePath<kBytes, Weighing> blend = merge_path<kBytes, Weighing, MergeSource::kLentCells>();
  // In int64 so that no offset wraps; a cell that meets the destination lies within int range of
  // the origin.
  const auto x_of = [&](const LockedCell& cell) { return int64_t(cell.x) + merge.dx; };
  const auto y_of = [&](const LockedCell& cell) { return int64_t(cell.y) + merge.dy; };
  for_each_cell_in_step(
      merge.source_mask, merge.source, merge.cells, outcome,
      [&](const LockedCell& coverage) {
        return meets(x_of(coverage), y_of(coverage), coverage.width, coverage.height,
                     merge.destination_width, merge.destination_height);
      },
      [&](const LockedCell& coverage, const LockedCell& image) {
        merge_cell<kBytes, Weighing>(merge, blend, coverage, image, int(x_of(coverage)),
                                     int(y_of(coverage)), outcome);
      });
  return outcome;
}

// The form and the accumulation are chosen once, before any cell.
WalkOutcome merge_cells(const TiledMerge& merge, int pixel_bytes, bool saturate) {
  if (pixel_bytes == 1) {
    if (saturate) return walk_cells<1, SaturatingAccumulation>(merge);
    return walk_cells<1, MaximumAccumulation>(merge);
  }
  if (saturate) return walk_cells<3, SaturatingAccumulation>(merge);
  return walk_cells<3, MaximumAccumulation>(merge);
}

}  // namespace
}  // namespace matte::merge

using namespace matte;
using namespace matte::merge;

extern "C" int MergeImageEx(BufferHandle sourceMask, BufferHandle source,
                            BufferHandle destinationMask, BufferHandle destination, int dx, int dy,
                            int threshold, int saturate) noexcept {
  TiledMergeFrame frame(FUNCTION_MERGE_IMAGE_EX);

  const BufferInfo coverage = query_info(sourceMask);
  const BufferSize target = query_size(destination, true);
  // The scratch is sized and walked by these pixel sizes, so any disagreement would read or write
  // past a cell block or a scratch block. A failed query reads as pixel size 0 and ends here too.
  if (target.bytes_per_pixel != 1 && target.bytes_per_pixel != 3) return frame.refuse();
  if (coverage.bitsPerPixel != 8) return frame.refuse();
  if (query_size(source, true).bytes_per_pixel != target.bytes_per_pixel) return frame.refuse();
  const BufferSize target_mask = query_size(destinationMask, true);
  if (target_mask.width != target.width || target_mask.height != target.height ||
      target_mask.bytes_per_pixel != 1) {
    return frame.refuse();
  }

  // A nominal cell size of 0 or less gives no scratch a cell could be walked in: a memory failure.
  if (!frame.allocate(coverage.cellWidth, coverage.cellHeight, target.bytes_per_pixel))
    return frame.fail(MEMORY_DETAIL_MERGE_IMAGE_EX);
  FrameScratch& mask_scratch = frame.mask_scratch();
  FrameScratch& pixel_scratch = frame.pixel_scratch();
  // Positions of a cell straddling the destination's edge are computed on whatever the copy-out
  // left there; zeroing once keeps those bytes defined.
  std::memset(mask_scratch.data(), 0, mask_scratch.size());
  std::memset(pixel_scratch.data(), 0, pixel_scratch.size());

  const TiledMerge merge{sourceMask,
                         source,
                         destinationMask,
                         destination,
                         dx,
                         dy,
                         target.width,
                         target.height,
                         cell_grid(coverage),
                         int16_t(std::clamp(threshold, -1, 255)),
                         mask_scratch.data(),
                         pixel_scratch.data()};
  return finish_walk(frame, merge_cells(merge, target.bytes_per_pixel, saturate != 0));
}
