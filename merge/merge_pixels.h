// The merge family's pixel level: one walk over pixels under a coverage byte that every merge
// shares, one or three bytes per pixel as a template parameter.
//
// Each merge is a weighing, which gives every pixel its blend weight, and the one blend of a
// source byte into a destination byte under that weight. Weight 0 leaves the destination byte
// exactly as it was and weight 255 gives the source byte exactly, so a copy and an uncovered pixel
// are blends too and the pixel loop has no branch. The walk goes in blocks: the weighing weighs a
// block of pixels first, a block weighed all 0 is passed over and one weighed all 255 copied, and
// the others are blended byte by byte in 16-bit lanes, after the weights are spread to every byte
// of their pixel. The byte loops are built once per vector level and one is chosen per call
// (core/dispatch.h); the blend has a hand-written form at AVX2 (below), which also serves the wider
// levels, and on aarch64's NEON baseline (blend_neon.h).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/dispatch.h"
#include "core/pixel_math.h"
#include "merge/blend_neon.h"
#include "merge/blend_simd128.h"
#include "platform/cpu.h"

#if MATTE_HAVE_AVX2_PATH
#include <immintrin.h>
#endif

namespace matte {

// A merge weighing: weigh(k, m) is the blend weight of position k, whose coverage byte is m, from
// 0 (keep the destination) to 255 (take the source). It is asked once for every position, in order,
// so it may also record what it saw (MergeImageEx accumulates coverage as it goes).
template <typename Weighing>
concept MergeWeighing = requires(Weighing weigh, std::size_t k, uint8_t m) {
  { weigh(k, m) } -> std::same_as<uint8_t>;
};

// A weighing may also bring, for some levels of the list, weights(platform::AtLevel<Level>, k,
// coverage, weights, n): the weights of positions k to k + n - 1 at once, written with that
// level's instructions and used by that level's walk only, returning the OR and the AND of them (a
// weighing that records what it saw, as MergeImageEx's does, is out of the compiler's reach one
// position at a time). It must give exactly the weights weigh(k + j, c) would.
struct WeightSummary {
  uint8_t any;  // OR of the weights
  uint8_t all;  // AND of the weights
};
template <typename Weighing, platform::VectorLevel Level>
concept HasWeightsForm = requires(const Weighing weigh, std::size_t k, const uint8_t* coverage,
                                  uint8_t* weights) {
  {
    weigh.weights(platform::AtLevel<Level>{}, k, coverage, weights, k)
    } -> std::same_as<WeightSummary>;
};

namespace merge_detail {

// Pixels weighed at a time: the weights, spread to three bytes, stay in the first-level cache
// with the block of both images they are applied to (512 ran 5-15 % faster than 256 or 1024 at
// 8192 x 8192 x 3).
constexpr std::size_t kWeighedPixels = 512;

// The destination and the source may be one image (merged into itself: every byte stays), so
// neither is restrict; the weights are the walk's own.
[[gnu::always_inline]] inline void blend_bytes(uint8_t* destination, const uint8_t* source,
                                               const uint8_t* __restrict weights,
                                               std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    destination[i] = merge_blend(destination[i], source[i], weights[i]);
}

#if MATTE_HAVE_AVX2_PATH
// blend_bytes, 32 bytes a step: (255 - w) d + w s is one pmaddubsw of the weight pairs
// (255 - w, w) with the byte pairs (d - 128, s - 128), which gives it less 128 * 255 within a
// 16-bit lane; adding 128 * 255 + 1 back and taking the high half of the product by 257 is then
// divide_by_255_narrow, so every byte is merge_blend's (the tests check every triple).
// One step: the 32 bytes at `destination` blended with those at `source` under the weights w.
[[gnu::always_inline]] MATTE_TARGET_AVX2 inline void blend_step_avx2(uint8_t* destination,
                                                                     const uint8_t* source,
                                                                     __m256i w) {
  const __m256i bias = _mm256_set1_epi8(char(0x80));
  const __m256i restore = _mm256_set1_epi16(128 * 255 + 1);
  const __m256i by_257 = _mm256_set1_epi16(257);
  const __m256i d =
      _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(destination)), bias);
  const __m256i s =
      _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(source)), bias);
  const __m256i keep = _mm256_xor_si256(w, _mm256_set1_epi8(char(0xFF)));
  // unpack and pack both work within 128-bit halves, so the bytes come back in order.
  const __m256i low =
      _mm256_maddubs_epi16(_mm256_unpacklo_epi8(keep, w), _mm256_unpacklo_epi8(d, s));
  const __m256i high =
      _mm256_maddubs_epi16(_mm256_unpackhi_epi8(keep, w), _mm256_unpackhi_epi8(d, s));
  const __m256i low_bytes = _mm256_mulhi_epu16(_mm256_add_epi16(low, restore), by_257);
  const __m256i high_bytes = _mm256_mulhi_epu16(_mm256_add_epi16(high, restore), by_257);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination),
                      _mm256_packus_epi16(low_bytes, high_bytes));
}

MATTE_TARGET_AVX2 inline void blend_bytes_avx2(uint8_t* destination, const uint8_t* source,
                                               const uint8_t* __restrict weights,
                                               std::size_t count) {
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32)
    blend_step_avx2(destination + i, source + i,
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + i)));
  for (; i < count; ++i)
    destination[i] = merge_blend(destination[i], source[i], weights[i]);
}

// The selectors that spread 32 pixel weights over the 96 bytes of those pixels, 32 bytes at a
// time: byte b of part k takes weight (32 k + b) / 3. Each 16-byte half of a part needs at most six
// consecutive weights, which lie within four dwords of the weights from the dword that holds the
// first; a dword permute brings those four into the half, and a byte shuffle within the half picks
// each byte's weight.
struct SpreadSelectors {
  alignas(32) int32_t dwords[3][8];
  alignas(32) uint8_t bytes[3][32];
};
constexpr SpreadSelectors spread_selectors() {
  SpreadSelectors selectors{};
  for (int part = 0; part < 3; ++part) {
    for (int half = 0; half < 2; ++half) {
      const int first_byte = 32 * part + 16 * half;
      const int first_dword = first_byte / 3 / 4;
      for (int q = 0; q < 4; ++q)
        selectors.dwords[part][4 * half + q] = first_dword + q < 8 ? first_dword + q : 7;
      for (int b = 0; b < 16; ++b)
        selectors.bytes[part][16 * half + b] = uint8_t((first_byte + b) / 3 - 4 * first_dword);
    }
  }
  return selectors;
}
inline constexpr SpreadSelectors kSpreadSelectors = spread_selectors();

// blend_bytes_avx2 over `count` three-byte pixels under one weight a pixel, spread to the three
// bytes of each 32 pixels in registers (two shuffles a 32-byte step) instead of through a spread
// block of its own.
MATTE_TARGET_AVX2 inline void blend_pixels3_avx2(uint8_t* destination, const uint8_t* source,
                                                 const uint8_t* __restrict weights,
                                                 std::size_t count) {
  __m256i dwords[3], bytes[3];
  for (int part = 0; part < 3; ++part) {
    dwords[part] =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kSpreadSelectors.dwords[part]));
    bytes[part] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kSpreadSelectors.bytes[part]));
  }
  std::size_t j = 0;
  for (; j + 32 <= count; j += 32) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + j));
    for (int part = 0; part < 3; ++part) {
      const __m256i spread =
          _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(w, dwords[part]), bytes[part]);
      blend_step_avx2(destination + 3 * j + 32 * part, source + 3 * j + 32 * part, spread);
    }
  }
  for (; j < count; ++j)
    for (std::size_t b = 3 * j; b < 3 * j + 3; ++b)
      destination[b] = merge_blend(destination[b], source[b], weights[j]);
}
#endif

// The blend at each level: its hand-written form where the level has one, else the plain loop.
template <platform::VectorLevel Level>
[[gnu::always_inline]] inline void blend_at(platform::AtLevel<Level>, uint8_t* destination,
                                            const uint8_t* source,
                                            const uint8_t* __restrict weights, std::size_t count) {
  blend_bytes(destination, source, weights, count);
}
#if MATTE_HAVE_AVX2_PATH
template <platform::VectorLevel Level>
requires(platform::has_avx2(Level))
    [[gnu::always_inline]] inline void blend_at(platform::AtLevel<Level>, uint8_t* destination,
                                                const uint8_t* source,
                                                const uint8_t* __restrict weights,
                                                std::size_t count) {
  blend_bytes_avx2(destination, source, weights, count);
}
#endif
#if MATTE_HAVE_NEON_PATH
[[gnu::always_inline]] inline void blend_at(platform::AtLevel<platform::VectorLevel::kBaseline>,
                                            uint8_t* destination, const uint8_t* source,
                                            const uint8_t* __restrict weights, std::size_t count) {
  blend_bytes_neon(destination, source, weights, count);
}
#endif
#if MATTE_HAVE_SIMD128_PATH
// And at wasm's simd128 level (blend_simd128.h).
[[gnu::always_inline]] inline void blend_at(platform::AtLevel<platform::VectorLevel::kSimd128>,
                                            uint8_t* destination, const uint8_t* source,
                                            const uint8_t* __restrict weights, std::size_t count) {
  blend_bytes_simd128(destination, source, weights, count);
}
#endif

template <int kBytes>
[[gnu::always_inline]] inline void spread(const uint8_t* __restrict weights,
                                          uint8_t* __restrict spread_weights, std::size_t count) {
  for (std::size_t j = 0; j < count; ++j)
    for (int b = 0; b < kBytes; ++b)
      spread_weights[j * kBytes + b] = weights[j];
}

// The blend of `count` pixels of kBytes bytes under their weights, one a pixel: the weights
// spread to every byte of their pixel (into `spread_weights`, kBytes a pixel) and blended there,
// or at AVX2 and wider, for three-byte pixels, spread in registers as they are blended.
template <platform::VectorLevel Level, int kBytes>
[[gnu::always_inline]] inline void blend_pixels(uint8_t* destination, const uint8_t* source,
                                                const uint8_t* __restrict weights,
                                                uint8_t* __restrict spread_weights,
                                                std::size_t count) {
  if constexpr (kBytes == 1) {
    blend_at(platform::AtLevel<Level>{}, destination, source, weights, count);
  } else {
#if MATTE_HAVE_AVX2_PATH
    if constexpr (kBytes == 3 && platform::has_avx2(Level)) {
      blend_pixels3_avx2(destination, source, weights, count);
      return;
    }
#endif
    spread<kBytes>(weights, spread_weights, count);
    blend_at(platform::AtLevel<Level>{}, destination, source, spread_weights, count * kBytes);
  }
}

// With kPixelsAhead, each block first asks for the coverage and source lines that many pixels on.
template <platform::VectorLevel Level, int kBytes, std::size_t kPixelsAhead, MergeWeighing Weighing>
[[gnu::always_inline]] inline void blocks(const uint8_t* coverage, const uint8_t* source,
                                          uint8_t* destination, std::size_t count, Weighing weigh) {
  uint8_t weights[kWeighedPixels];
  uint8_t spread_weights[kBytes == 1 ? 1 : kWeighedPixels * kBytes];
  for (std::size_t k = 0; k < count; k += kWeighedPixels) {
    const std::size_t n = count - k < kWeighedPixels ? count - k : kWeighedPixels;
    if constexpr (kPixelsAhead > 0) {
      platform::prefetch_lines(coverage + k + kPixelsAhead, n);
      platform::prefetch_lines(source + (k + kPixelsAhead) * kBytes, n * kBytes);
    }
    // Every weight of the block is taken before any byte of it is written, and each only from its
    // own position, so a coverage mask that is also the destination reads as it was.
    uint8_t any = 0, all = 255;
    if constexpr (HasWeightsForm<Weighing, Level>) {
      const WeightSummary summary =
          weigh.weights(platform::AtLevel<Level>{}, k, coverage + k, weights, n);
      any = summary.any;
      all = summary.all;
    } else {
      for (std::size_t j = 0; j < n; ++j) {
        const uint8_t w = weigh(k + j, coverage[k + j]);
        weights[j] = w;
        any |= w;
        all &= w;
      }
    }
    if (any == 0) continue;
    uint8_t* d = destination + k * kBytes;
    const uint8_t* s = source + k * kBytes;
    if (all == 255) {
      std::memmove(d, s, n * kBytes);
      continue;
    }
    blend_pixels<Level, kBytes>(d, s, weights, spread_weights, n);
  }
}

// The block walk as a kernel of the processor dispatch (core/dispatch.h).
template <int kBytes, std::size_t kPixelsAhead>
struct MergeBlocks {
#if MATTE_HAVE_AVX512_PATH
  // Built for AVX-512, the merges ran 10-15 % slower than at AVX2 (8192 x 8192 x 3, alternated in
  // one process): the walk is bound by memory, and its 64-byte accesses at pixel offsets nearly
  // all cross a cache line. So it stops at AVX2.
  static constexpr platform::VectorLevel kWidestLevel = platform::VectorLevel::kAvx2;
#endif
  template <platform::VectorLevel Level, MergeWeighing Weighing>
  [[gnu::always_inline]] static void run(const uint8_t* coverage, const uint8_t* source,
                                         uint8_t* destination, std::size_t count, Weighing weigh) {
    blocks<Level, kBytes, kPixelsAhead>(coverage, source, destination, count, weigh);
  }
};

}  // namespace merge_detail

// For every position k < count, the pixel k of `destination` blended with pixel k of `source`
// under the weight weigh(k, coverage[k]), on the path chosen once (merge_path) for a walk that runs
// it on many cells.
template <int kBytes, MergeWeighing Weighing>
using MergePath = KernelPath<const uint8_t*, const uint8_t*, uint8_t*, std::size_t, Weighing>;

// How far ahead the walk asks for its coverage and source: not at all over whole buffers, which
// the processor's own prefetcher streams; 2048 pixels over the cells a service lends, whose lines
// it brings in later (on AMD's Zen, 8192 x 8192 x 3, MergeImageEx went from 0.362 to 0.316 ns a
// pixel with its cells in place and from 0.369 to 0.347 at an offset, while the same requests made
// the whole-buffer merge about 6 % slower).
enum class MergeSource : std::size_t { kWholeBuffer = 0, kLentCells = 2048 };

template <int kBytes, MergeWeighing Weighing, MergeSource kSource = MergeSource::kWholeBuffer>
MergePath<kBytes, Weighing> merge_path() noexcept {
  return kernel_path<merge_detail::MergeBlocks<kBytes, std::size_t(kSource)>, const uint8_t*,
                     const uint8_t*, uint8_t*, std::size_t, Weighing>();
}

// The same on this processor's path, for one run of pixels of whole buffers.
template <int kBytes, MergeWeighing Weighing>
inline void merge_pixels(const uint8_t* coverage, const uint8_t* source, uint8_t* destination,
                         std::size_t count, Weighing weigh) {
  merge_path<kBytes, Weighing>()(coverage, source, destination, count, weigh);
}

}  // namespace matte
