// The vector levels the library's kernels are built for, and the one query of the processor that
// says which of them it runs. Each architecture has an ordered list of levels, narrowest first:
//   x86-64:  baseline (SSE2), AVX2, AVX-512 (F, BW, DQ and VL: 64-byte registers and byte lanes)
//   aarch64: baseline (which includes NEON; no wider level pays for these kernels)
//   wasm32:  baseline (WebAssembly 1.0), and SIMD128 in the SIMD build (MATTE_WASM_SIMD128)
//   others:  baseline
// Every kernel is built once per level of the list (core/dispatch.h), and each call asks once,
// before its walk, which one to run. The shipped library asks the processor (cpu.cpp); the test
// build links a version that tests can cap (seams/test_cpu.h), so every level runs on one machine.
#pragma once

#include <cstddef>
#include <string_view>

// MATTE_VECTOR_LEVELS(LEVEL) expands LEVEL(enumerator, name, register bytes, target attribute)
// once per level, narrowest first. The target attribute builds a function for that level where
// the file itself is built for the baseline; it is empty for the baseline.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define MATTE_TARGET_AVX2 __attribute__((target("avx2")))
// At AVX-512, GCC is asked for 64-byte vectors where it vectorises a loop itself (its default for
// this target keeps them to 32 bytes). Clang takes no such option in a target attribute and would
// drop the whole attribute over it.
#if defined(__clang__)
#define MATTE_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))
#else
#define MATTE_TARGET_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,prefer-vector-width=512")))
#endif
#define MATTE_VECTOR_LEVELS(LEVEL)            \
  LEVEL(kBaseline, "baseline", 16, )          \
  LEVEL(kAvx2, "avx2", 32, MATTE_TARGET_AVX2) \
  LEVEL(kAvx512, "avx512", 64, MATTE_TARGET_AVX512)
#define MATTE_HAVE_AVX2_PATH 1
#define MATTE_HAVE_AVX512_PATH 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
#define MATTE_VECTOR_LEVELS(LEVEL) LEVEL(kBaseline, "baseline", 16, )
#define MATTE_HAVE_NEON_PATH 1
#elif defined(__wasm__) && defined(MATTE_WASM_SIMD128)
// WebAssembly has no run-time feature query, and an engine without SIMD128 refuses a module with
// one SIMD instruction anywhere in it. So the wasm library comes as two builds, and the host loads
// the one its engine validates: the baseline build (no SIMD instruction at all; its list is the
// baseline alone) and the SIMD build (MATTE_WASM_SIMD128), whose SIMD128 level builds each kernel
// a second time for that target, where the compiler vectorises it. A SIMD build that runs at all
// runs SIMD128, so the level it detects is fixed; its baseline level is each kernel's plain form,
// kept so that tests can cap the level and hold the vectorised forms to the plain ones on one
// engine. (The plain forms are not free of SIMD there: the wasm code generator gives every
// function of a file the file's widest target, and may still merge loads or stores into vector
// ones. The baseline build is tested on its own.)
#define MATTE_TARGET_SIMD128 __attribute__((target("simd128")))
#define MATTE_VECTOR_LEVELS(LEVEL)   \
  LEVEL(kBaseline, "baseline", 16, ) \
  LEVEL(kSimd128, "simd128", 16, MATTE_TARGET_SIMD128)
#define MATTE_HAVE_SIMD128_PATH 1
#else
#define MATTE_VECTOR_LEVELS(LEVEL) LEVEL(kBaseline, "baseline", 16, )
#endif

#ifndef MATTE_HAVE_AVX2_PATH
#define MATTE_HAVE_AVX2_PATH 0
#define MATTE_TARGET_AVX2
#endif
#ifndef MATTE_HAVE_AVX512_PATH
#define MATTE_HAVE_AVX512_PATH 0
#define MATTE_TARGET_AVX512
#endif
// The baseline of aarch64 has NEON: kernels with a NEON form use it on the baseline path.
#ifndef MATTE_HAVE_NEON_PATH
#define MATTE_HAVE_NEON_PATH 0
#endif
#ifndef MATTE_HAVE_SIMD128_PATH
#define MATTE_HAVE_SIMD128_PATH 0
#endif

namespace matte::platform {

#define MATTE_LEVEL_ENUMERATOR(level, name, bytes, target) level,
enum class VectorLevel { MATTE_VECTOR_LEVELS(MATTE_LEVEL_ENUMERATOR) };
#undef MATTE_LEVEL_ENUMERATOR

#define MATTE_LEVEL_COUNT(level, name, bytes, target) +1
constexpr int kLevelCount = 0 MATTE_VECTOR_LEVELS(MATTE_LEVEL_COUNT);
#undef MATTE_LEVEL_COUNT

// The widest level built for this architecture.
constexpr VectorLevel kWidestLevel = VectorLevel(kLevelCount - 1);

// A level as a type, for overloads of a kernel's form at one level.
template <VectorLevel Level>
struct AtLevel {};

namespace cpu_detail {
#define MATTE_LEVEL_BYTES(level, name, bytes, target) bytes,
constexpr std::size_t kRegisterBytes[] = {MATTE_VECTOR_LEVELS(MATTE_LEVEL_BYTES)};
#undef MATTE_LEVEL_BYTES
#define MATTE_LEVEL_NAME(level, name, bytes, target) name,
constexpr std::string_view kNames[] = {MATTE_VECTOR_LEVELS(MATTE_LEVEL_NAME)};
#undef MATTE_LEVEL_NAME
}  // namespace cpu_detail

// The bytes of one vector register at `Level`.
template <VectorLevel Level>
constexpr std::size_t kRegisterBytes = cpu_detail::kRegisterBytes[int(Level)];

// The level's name, as the tests' level override spells it ("baseline", "avx2", "avx512",
// "simd128").
constexpr std::string_view level_name(VectorLevel level) {
  return cpu_detail::kNames[int(level)];
}

// Whether code built for `level` may use AVX2's instructions: AVX2 and every wider level of
// x86-64, so that a kernel's hand-written AVX2 form also serves the levels above it.
constexpr bool has_avx2(VectorLevel level) {
#if MATTE_HAVE_AVX2_PATH
  return level >= VectorLevel::kAvx2;
#else
  (void)level;
  return false;
#endif
}

// The one question to the processor: the widest level of the list it runs. The library's own
// query (vector_level) and the in-memory services both ask through it.
inline VectorLevel detected_vector_level() noexcept {
#if MATTE_HAVE_AVX2_PATH
  // The processor's answer also takes in whether the system saves the registers' state.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")) {
    return VectorLevel::kAvx512;
  }
  return __builtin_cpu_supports("avx2") ? VectorLevel::kAvx2 : VectorLevel::kBaseline;
#elif MATTE_HAVE_SIMD128_PATH
  // The engine instantiated a module with SIMD128 instructions in it, so it runs them.
  return VectorLevel::kSimd128;
#else
  return VectorLevel::kBaseline;
#endif
}

// Whether the processor has AVX-512 VBMI's byte permutes (vpermb, vpermi2b), which the AVX-512
// level does not include: asked by the kernels of that level that have a form using them.
inline bool has_byte_permutes() noexcept {
#if MATTE_HAVE_AVX512_PATH
  return __builtin_cpu_supports("avx512vbmi");
#else
  return false;
#endif
}

// The one prefetch policy: how many bytes ahead of a streaming walk to ask for lines, or 0 for no
// prefetch. On Intel processors asking a little ahead of the hardware prefetcher keeps more lines
// in flight (about 7% faster on a 64 MB mask pair); on AMD's Zen the same prefetches cost 13-35%
// (its prefetcher already runs ahead, and the extra requests only compete with it), so the
// distance is 1 KB on Intel and 0 on every other processor.
inline std::size_t prefetch_distance() noexcept {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  return __builtin_cpu_is("intel") ? 1024 : 0;
#else
  return 0;
#endif
}

// Asks for the cache lines of `bytes` bytes from `from` on, one request a 64-byte line: a hint,
// which never faults, so it may reach past the end of a buffer.
[[gnu::always_inline]] inline void prefetch_lines(const void* from, std::size_t bytes) noexcept {
#if defined(__GNUC__)
  for (std::size_t b = 0; b < bytes; b += 64)
    __builtin_prefetch(static_cast<const char*>(from) + b);
#else
  (void)from;
  (void)bytes;
#endif
}

// The level this call's kernels run: the processor's, or less where the test build caps it.
VectorLevel vector_level() noexcept;

}  // namespace matte::platform
