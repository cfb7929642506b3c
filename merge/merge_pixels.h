// The merge family's pixel level: one walk over pixels under a coverage byte that every merge
// shares, one or three bytes per pixel as a template parameter.
//
// Each merge is a weight per pixel (the rule) and the one blend of a source byte into a
// destination byte under that weight. Weight 0 leaves the destination byte exactly as it was and
// weight 255 gives the source byte exactly, so a copy and an uncovered pixel are blends too and
// the pixel loop has no branch. The walk goes in blocks: the rule weighs a block of pixels first,
// a block weighed all 0 is passed over and one weighed all 255 copied, and the others are blended
// byte by byte in 16-bit lanes, after the weights are spread to every byte of their pixel. The
// byte loops are built for the x86-64 baseline and for AVX2 and one is chosen per call
// (core/dispatch.h).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/dispatch.h"
#include "core/pixel_math.h"
#include "platform/cpu.h"

namespace matte {

// A merge rule: the blend weight of position k, whose coverage byte is m, from 0 (keep the
// destination) to 255 (take the source). It is asked once for every position, in order, so it
// may also record what it saw (MergeImageEx accumulates coverage as it goes).
template <typename Rule>
concept MergeRule = requires(Rule rule, std::size_t k, uint8_t m) {
  { rule(k, m) } -> std::same_as<uint8_t>;
};

namespace merge_detail {

// Pixels weighed at a time: the weights, spread to three bytes, stay in the first-level cache
// with the block of both images they are applied to (512 ran 5-15 % faster than 256 or 1024 at
// 8192 x 8192 x 3).
constexpr std::size_t kBlock = 512;

// The destination and the source may be one image (merged into itself: every byte stays), so
// neither is restrict; the weights are the walk's own.
[[gnu::always_inline]] inline void blend_bytes(uint8_t* destination, const uint8_t* source,
                                               const uint8_t* __restrict weights,
                                               std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    destination[i] = merge_blend(destination[i], source[i], weights[i]);
}

template <int kBytes>
[[gnu::always_inline]] inline void spread(const uint8_t* __restrict weights,
                                          uint8_t* __restrict spread_weights, std::size_t count) {
  for (std::size_t j = 0; j < count; ++j)
    for (int b = 0; b < kBytes; ++b)
      spread_weights[j * kBytes + b] = weights[j];
}

template <int kBytes, MergeRule Rule>
[[gnu::always_inline]] inline void blocks(const uint8_t* coverage, const uint8_t* source,
                                          uint8_t* destination, std::size_t count, Rule rule) {
  uint8_t weights[kBlock];
  uint8_t spread_weights[kBytes == 1 ? 1 : kBlock * kBytes];
  for (std::size_t k = 0; k < count; k += kBlock) {
    const std::size_t n = count - k < kBlock ? count - k : kBlock;
    // Every weight of the block is taken before any byte of it is written, and each only from its
    // own position, so a coverage mask that is also the destination reads as it was.
    uint8_t any = 0, all = 255;
    for (std::size_t j = 0; j < n; ++j) {
      const uint8_t w = rule(k + j, coverage[k + j]);
      weights[j] = w;
      any |= w;
      all &= w;
    }
    if (any == 0) continue;
    uint8_t* d = destination + k * kBytes;
    const uint8_t* s = source + k * kBytes;
    if (all == 255) {
      std::memmove(d, s, n * kBytes);
      continue;
    }
    if constexpr (kBytes == 1) {
      blend_bytes(d, s, weights, n);
    } else {
      spread<kBytes>(weights, spread_weights, n);
      blend_bytes(d, s, spread_weights, n * kBytes);
    }
  }
}

// The block walk as a kernel of the processor dispatch (core/dispatch.h).
template <int kBytes>
struct MergeBlocks {
  template <platform::VectorLevel, MergeRule Rule>
  [[gnu::always_inline]] static void run(const uint8_t* coverage, const uint8_t* source,
                                         uint8_t* destination, std::size_t count, Rule rule) {
    blocks<kBytes>(coverage, source, destination, count, rule);
  }
};

}  // namespace merge_detail

// For every position k < count, the pixel k of `destination` blended with pixel k of `source`
// under the weight rule(k, coverage[k]), on the path chosen once (merge_path) for a walk that runs
// it on many cells.
template <int kBytes, MergeRule Rule>
using MergePath = KernelPath<const uint8_t*, const uint8_t*, uint8_t*, std::size_t, Rule>;

template <int kBytes, MergeRule Rule>
MergePath<kBytes, Rule> merge_path() noexcept {
  return kernel_path<merge_detail::MergeBlocks<kBytes>, const uint8_t*, const uint8_t*, uint8_t*,
                     std::size_t, Rule>();
}

// The same on this processor's path, for one run of pixels.
template <int kBytes, MergeRule Rule>
inline void merge_pixels(const uint8_t* coverage, const uint8_t* source, uint8_t* destination,
                         std::size_t count, Rule rule) {
  merge_path<kBytes, Rule>()(coverage, source, destination, count, rule);
}

}  // namespace matte
