// The in-memory service's InvertBytes.
#include <cstdint>
#include <cstring>

#include "platform/cpu.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#elif MATTE_HAVE_SIMD128_PATH
#include <wasm_simd128.h>
#endif
#include "services/memory/instrumentation.h"

namespace {

// Byte inversion a cache line a step where the processor has AVX2 (two 32-byte registers, each
// byte loaded and stored once): half the loads and stores of the SSE2 loop and half the loop
// overhead of one register a step, which on a memory-bound in-place walk is what OpenCV's
// bitwise_not gains on it. Returns the bytes it inverted, a multiple of 64.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("avx2"))) int invert_wide(uint8_t* bytes, int count) {
  const __m256i ones = _mm256_set1_epi8(-1);
  int i = 0;
  for (; count - i >= 64; i += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i), _mm256_xor_si256(low, ones));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i + 32), _mm256_xor_si256(high, ones));
  }
  return i;
}
bool invert_wide_available() {
  return matte::platform::detected_vector_level() >= matte::platform::VectorLevel::kAvx2;
}
#elif MATTE_HAVE_SIMD128_PATH
// The same in WebAssembly's SIMD build, eight SIMD128 registers (two cache lines) a step: under
// Node at 4096², 0.21 ms a call against 0.24 for four registers a step; sixteen gained nothing
// more. Every engine that loads that build runs SIMD128 (platform/cpu.h), so it is always taken
// there; the words below are left for the baseline build. Returns a multiple of 128.
__attribute__((target("simd128"))) int invert_wide(uint8_t* bytes, int count) {
  int i = 0;
  for (; count - i >= 128; i += 128) {
    v128_t lanes[8];
    for (int k = 0; k < 8; ++k)
      lanes[k] = wasm_v128_load(bytes + i + 16 * k);
    for (int k = 0; k < 8; ++k)
      wasm_v128_store(bytes + i + 16 * k, wasm_v128_not(lanes[k]));
  }
  return i;
}
bool invert_wide_available() {
  return matte::platform::detected_vector_level() >= matte::platform::VectorLevel::kSimd128;
}
#else
int invert_wide(uint8_t*, int) {
  return 0;
}
bool invert_wide_available() {
  return false;
}
#endif

}  // namespace

using namespace matte::memory;

extern "C" {

int InvertBytes(void* /*context*/, uint8_t* bytes, int count) noexcept {
  ServiceCall call(MEM_INVERT_BYTES, 0, count);
  if (call.must_fail()) return call.finish(0);
  if (count <= 0) return call.finish(1);
  if (bytes == nullptr) return call.finish(0);
  // 255 - v is ~v for a byte, so eight go at a time; the library's MaskInvert spends all its
  // time here. The lines a block ahead are asked for early where the processor's prefetch policy
  // says so (Intel), as the library's own walks do; on AMD's Zen that only slows the hardware
  // prefetcher down (0.089 against 0.067 ns a byte on 64 MB), so there the block loop runs without.
  constexpr int kBlock = 4096, kLine = 64;
  const int kAhead = int(matte::platform::prefetch_distance());
  const bool wide = !thread_baseline_only() && invert_wide_available();
  const auto invert_words = [bytes, wide](int begin, int end) {
    if (wide) begin += invert_wide(bytes + begin, end - begin);
    for (; begin + 8 <= end; begin += 8) {
      uint64_t word;
      std::memcpy(&word, bytes + begin, 8);
      word = ~word;
      std::memcpy(bytes + begin, &word, 8);
    }
  };
  int i = 0;
  if (kAhead != 0) {
    for (; count - i >= kAhead + kBlock; i += kBlock) {
      for (int k = 0; k < kBlock; k += kLine)
        __builtin_prefetch(bytes + i + kAhead + k, 1);
      invert_words(i, i + kBlock);
    }
  }
  invert_words(i, count);
  i += (count - i) / 8 * 8;
  for (; i < count; ++i)
    bytes[i] = uint8_t(255 - bytes[i]);
  return call.finish(1);
}

}  // extern "C"
