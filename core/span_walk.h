// The span walk: every byte of one span, or of two spans of one length, once, in memory order,
// with the per-pixel rule handed in. The whole-mask exports walk a whole buffer as one span, the
// tiled walks each cell or block. The rule is a small functor so that each instantiation is one
// tight loop the compiler vectorises. Each loop is built once per vector level of the
// architecture (x86-64: the SSE2 baseline, AVX2 and AVX-512) and the call picks one by the
// processor (core/dispatch.h); the rule is the same code at every level, so every path gives the
// same bytes, except where a rule brings a hand-written form of its own for a level (HasSpanForm,
// HasNarrowLanes, HasWideLanes), which its tests hold to the plain rule.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/dispatch.h"
#include "platform/cpu.h"

#if MATTE_HAVE_AVX2_PATH
#include <immintrin.h>
#endif
#if MATTE_HAVE_SIMD128_PATH
#include <wasm_simd128.h>
#endif

namespace matte {
namespace walk_detail {

// Masks larger than the caches are walked at the speed memory streams them to one core, asking
// for lines ahead as far as the processor's prefetch policy says (platform::prefetch_distance: on
// some processors none). The walk goes in blocks so the pixel loop itself stays plain. Prefetches
// stay inside the buffers.
constexpr std::size_t kBlock = 4096;

[[gnu::always_inline]] inline void prefetch_block(const uint8_t* bytes) {
  platform::prefetch_lines(bytes, kBlock);
}

// A rule may also offer words(d, s): the same rule applied to each byte of two 16-bit words on
// its own. Such a rule is walked two pixels a step, so that a rule that multiplies keeps 16-bit
// lanes (low bytes masked, high bytes shifted) instead of widening every byte and packing back.
template <typename Rule>
concept HasWordForm = requires(const Rule rule, uint16_t word) {
  { rule.words(word, word) } -> std::same_as<uint16_t>;
};

// A rule may also offer lanes(d, s) on the vector registers of x86-64 (core/mask_rules.h). Such
// a rule is walked a cache line of both masks a step: each byte of the destination and the source
// loaded once, the rule one instruction, the result stored. Every load of a step comes before its
// stores, so the destination may be the source itself (MaskOp(h, h, op)). The walks return where
// they stopped; the plain rule does the rest.
#if MATTE_HAVE_AVX2_PATH
template <typename Rule>
concept HasNarrowLanes = requires(__m128i lanes) {
  Rule::lanes(lanes, lanes);
};
template <typename Rule>
concept HasWideLanes = requires(__m256i lanes) {
  Rule::lanes(lanes, lanes);
};

#if defined(__SSE2__)
template <typename Rule>
inline std::size_t lane_pairs_sse2(const uint8_t* source, uint8_t* destination, std::size_t count) {
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    __m128i d[4], s[4];
    for (int k = 0; k < 4; ++k) {
      d[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(destination + i + 16 * k));
      s[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 16 * k));
    }
    for (int k = 0; k < 4; ++k)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i + 16 * k),
                       Rule::lanes(d[k], s[k]));
  }
  return i;
}
#endif

template <typename Rule>
MATTE_TARGET_AVX2 inline std::size_t lane_pairs_avx2(const uint8_t* source, uint8_t* destination,
                                                     std::size_t count) {
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    __m256i d[2], s[2];
    for (int k = 0; k < 2; ++k) {
      d[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(destination + i + 32 * k));
      s[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i + 32 * k));
    }
    for (int k = 0; k < 2; ++k)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i + 32 * k),
                          Rule::lanes(d[k], s[k]));
  }
  return i;
}
#endif

#if MATTE_HAVE_SIMD128_PATH
// The same on WebAssembly's SIMD128 registers (core/mask_rules.h), at the simd128 level; here the
// lanes may be the rule's own, for a rule with a parameter (MaskFill's level).
template <typename Rule>
concept HasSimd128Lanes = requires(const Rule rule, v128_t lanes) {
  rule.lanes(lanes, lanes);
};

template <typename Rule>
MATTE_TARGET_SIMD128 inline std::size_t lane_pairs_simd128(const uint8_t* source,
                                                           uint8_t* destination, std::size_t count,
                                                           Rule rule) {
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    v128_t d[4], s[4];
    for (int k = 0; k < 4; ++k) {
      d[k] = wasm_v128_load(destination + i + 16 * k);
      s[k] = wasm_v128_load(source + i + 16 * k);
    }
    for (int k = 0; k < 4; ++k)
      wasm_v128_store(destination + i + 16 * k, rule.lanes(d[k], s[k]));
  }
  return i;
}
#endif

// destination[i] = rule(destination[i], source[i]) for begin <= i < end. The two may be the same
// buffer (MaskOp(h, h, op)), so no restrict: the compiler checks for overlap at run time.
template <platform::VectorLevel Level, typename Rule>
[[gnu::always_inline]] inline void pair_span(const uint8_t* source, uint8_t* destination,
                                             std::size_t begin, std::size_t end, Rule rule) {
#if MATTE_HAVE_AVX2_PATH
  if constexpr (platform::has_avx2(Level)) {
    if constexpr (HasWideLanes<Rule>)
      begin += lane_pairs_avx2<Rule>(source + begin, destination + begin, end - begin);
  }
#if defined(__SSE2__)
  if constexpr (Level == platform::VectorLevel::kBaseline && HasNarrowLanes<Rule>)
    begin += lane_pairs_sse2<Rule>(source + begin, destination + begin, end - begin);
#endif
#endif
#if MATTE_HAVE_SIMD128_PATH
  if constexpr (Level == platform::VectorLevel::kSimd128 && HasSimd128Lanes<Rule>)
    begin += lane_pairs_simd128(source + begin, destination + begin, end - begin, rule);
#endif
  if constexpr (HasWordForm<Rule>) {
    for (; begin + 2 <= end; begin += 2) {
      uint16_t d, s;
      std::memcpy(&d, destination + begin, 2);
      std::memcpy(&s, source + begin, 2);
      const uint16_t result = rule.words(d, s);
      std::memcpy(destination + begin, &result, 2);
    }
  }
  for (; begin < end; ++begin)
    destination[begin] = rule(destination[begin], source[begin]);
}

template <platform::VectorLevel Level, typename Rule>
[[gnu::always_inline]] inline void pairs(const uint8_t* source, uint8_t* destination,
                                         std::size_t count, Rule rule) {
  std::size_t i = 0;
  const std::size_t ahead = platform::prefetch_distance();
  for (; i + ahead + kBlock <= count; i += kBlock) {
    if (ahead != 0) {
      prefetch_block(source + i + ahead);
      prefetch_block(destination + i + ahead);
    }
    pair_span<Level>(source, destination, i, i + kBlock, rule);
  }
  pair_span<Level>(source, destination, i, count, rule);
}

// A one-mask rule may also offer octets(v): the rule applied to each of the eight bytes of a
// 64-bit word on its own. A rule that cannot vectorise (a table look-up) then moves eight pixels
// per load and store instead of one.
template <typename Rule>
concept HasOctetForm = requires(const Rule rule, uint64_t octets) {
  { rule.octets(octets) } -> std::same_as<uint64_t>;
};

// A one-mask rule the compiler cannot vectorise may instead bring, for some levels of the list,
// span(platform::AtLevel<Level>, bytes, count): the rule over a whole span, written with that
// level's instructions, used by that level's walk only. It is a function of its own, called once a
// block: a body built for a wider target cannot be inlined into this template, which is compiled
// for the baseline as well.
template <typename Rule, platform::VectorLevel Level>
concept HasSpanForm = requires(const Rule rule, uint8_t* bytes, std::size_t count) {
  rule.span(platform::AtLevel<Level>{}, bytes, count);
};

template <platform::VectorLevel Level, typename Rule>
[[gnu::always_inline]] inline void byte_span(uint8_t* mask, std::size_t begin, std::size_t end,
                                             Rule rule) {
  if constexpr (HasSpanForm<Rule, Level>) {
    rule.span(platform::AtLevel<Level>{}, mask + begin, end - begin);
  } else {
    if constexpr (HasOctetForm<Rule>) {
      for (; begin + 8 <= end; begin += 8) {
        uint64_t octets;
        std::memcpy(&octets, mask + begin, 8);
        octets = rule.octets(octets);
        std::memcpy(mask + begin, &octets, 8);
      }
    }
    for (; begin < end; ++begin)
      mask[begin] = rule(mask[begin]);
  }
}

template <platform::VectorLevel Level, typename Rule>
[[gnu::always_inline]] inline void bytes(uint8_t* mask, std::size_t count, Rule rule) {
  std::size_t i = 0;
  const std::size_t ahead = platform::prefetch_distance();
  for (; i + ahead + kBlock <= count; i += kBlock) {
    if (ahead != 0) prefetch_block(mask + i + ahead);
    byte_span<Level>(mask, i, i + kBlock, rule);
  }
  byte_span<Level>(mask, i, count, rule);
}

// The two walks as kernels of the processor dispatch (core/dispatch.h).
struct PairWalk {
  template <platform::VectorLevel Level, typename Rule>
  [[gnu::always_inline]] static void run(const uint8_t* source, uint8_t* destination,
                                         std::size_t count, Rule rule) {
    pairs<Level>(source, destination, count, rule);
  }
};

struct ByteWalk {
  template <platform::VectorLevel Level, typename Rule>
  [[gnu::always_inline]] static void run(uint8_t* mask, std::size_t count, Rule rule) {
    bytes<Level>(mask, count, rule);
  }
};

}  // namespace walk_detail

// destination[i] = rule(destination[i], source[i]) for every i < count, on the path chosen once
// (pair_path) for a walk that runs it on many spans.
template <typename Rule>
using PairPath = KernelPath<const uint8_t*, uint8_t*, std::size_t, Rule>;

template <typename Rule>
PairPath<Rule> pair_path() noexcept {
  return kernel_path<walk_detail::PairWalk, const uint8_t*, uint8_t*, std::size_t, Rule>();
}

// The same on this processor's path, for one span.
template <typename Rule>
inline void walk_pairs(const uint8_t* source, uint8_t* destination, std::size_t count, Rule rule) {
  pair_path<Rule>()(source, destination, count, rule);
}

// mask[i] = rule(mask[i]) for every i < count.
template <typename Rule>
inline void walk_bytes(uint8_t* mask, std::size_t count, Rule rule) {
  kernel_path<walk_detail::ByteWalk, uint8_t*, std::size_t, Rule>()(mask, count, rule);
}

}  // namespace matte
