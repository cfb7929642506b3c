// The whole-mask walk: every pixel of buffers of one size, once, in memory order, with the
// per-pixel rule handed in. The rule is a small functor so that each instantiation is one tight
// loop the compiler vectorises. Each loop is built twice, for the x86-64 baseline (SSE2) and for
// AVX2, and the call picks one by the processor (platform/cpu.h); the rule is the same code in
// both, so the two paths give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cpu.h"

namespace matte {
namespace walk_detail {

// The two may be the same buffer (MaskOp(h, h, op)), so no restrict: the compiler checks for
// overlap at run time.
// Masks larger than the caches are walked at the speed memory streams them to one core. Asking
// for the lines a little ahead of the hardware prefetcher keeps more of them in flight (about 7%
// faster on a 64 MB mask pair); the walk goes in blocks so the pixel loop itself stays plain.
// Prefetches stay inside the buffers.
constexpr std::size_t kBlock = 4096;
constexpr std::size_t kAhead = 1024;
constexpr std::size_t kLine = 64;

[[gnu::always_inline]] inline void prefetch_block(const uint8_t* bytes) {
#if defined(__GNUC__)
  for (std::size_t k = 0; k < kBlock; k += kLine)
    __builtin_prefetch(bytes + k);
#else
  (void)bytes;
#endif
}

template <typename Rule>
[[gnu::always_inline]] inline void pairs(const uint8_t* source, uint8_t* destination,
                                         std::size_t count, Rule rule) {
  std::size_t i = 0;
  for (; i + kAhead + kBlock <= count; i += kBlock) {
    prefetch_block(source + i + kAhead);
    prefetch_block(destination + i + kAhead);
    for (std::size_t j = i; j < i + kBlock; ++j)
      destination[j] = rule(destination[j], source[j]);
  }
  for (; i < count; ++i)
    destination[i] = rule(destination[i], source[i]);
}

template <typename Rule>
[[gnu::always_inline]] inline void bytes(uint8_t* mask, std::size_t count, Rule rule) {
  std::size_t i = 0;
  for (; i + kAhead + kBlock <= count; i += kBlock) {
    prefetch_block(mask + i + kAhead);
    for (std::size_t j = i; j < i + kBlock; ++j)
      mask[j] = rule(mask[j]);
  }
  for (; i < count; ++i)
    mask[i] = rule(mask[i]);
}

template <typename Rule>
[[gnu::noinline]] void pairs_baseline(const uint8_t* source, uint8_t* destination,
                                      std::size_t count, Rule rule) {
  pairs(source, destination, count, rule);
}

template <typename Rule>
[[gnu::noinline]] void bytes_baseline(uint8_t* mask, std::size_t count, Rule rule) {
  bytes(mask, count, rule);
}

#if MATTE_HAVE_AVX2_PATH
template <typename Rule>
[[gnu::noinline]] MATTE_TARGET_AVX2 void pairs_avx2(const uint8_t* source, uint8_t* destination,
                                                    std::size_t count, Rule rule) {
  pairs(source, destination, count, rule);
}

template <typename Rule>
[[gnu::noinline]] MATTE_TARGET_AVX2 void bytes_avx2(uint8_t* mask, std::size_t count, Rule rule) {
  bytes(mask, count, rule);
}
#endif

}  // namespace walk_detail

// destination[i] = rule(destination[i], source[i]) for every i < count.
template <typename Rule>
inline void walk_pairs(const uint8_t* source, uint8_t* destination, std::size_t count, Rule rule) {
#if MATTE_HAVE_AVX2_PATH
  if (platform::vector_level() == platform::VectorLevel::kAvx2)
    return walk_detail::pairs_avx2(source, destination, count, rule);
#endif
  walk_detail::pairs_baseline(source, destination, count, rule);
}

// mask[i] = rule(mask[i]) for every i < count.
template <typename Rule>
inline void walk_bytes(uint8_t* mask, std::size_t count, Rule rule) {
#if MATTE_HAVE_AVX2_PATH
  if (platform::vector_level() == platform::VectorLevel::kAvx2)
    return walk_detail::bytes_avx2(mask, count, rule);
#endif
  walk_detail::bytes_baseline(mask, count, rule);
}

}  // namespace matte
