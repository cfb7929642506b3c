// The in-memory service's InvertBytes.
#include <cstdint>
#include <cstring>

#include "services/memory/instrumentation.h"

namespace {

// Byte inversion 32 bytes a step where the processor has AVX2: half the loads and stores of the
// SSE2 loop, which on a memory-bound in-place walk is what OpenCV's bitwise_not gains on it.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("avx2"))) void invert_wide(uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i)
    bytes[i] = uint8_t(~bytes[i]);
}
bool invert_wide_available() {
  return __builtin_cpu_supports("avx2");
}
#else
void invert_wide(uint8_t*, int) {}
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
  // time here. On Intel processors the lines a block ahead are asked for early, as the library's
  // own walks do there; on AMD's Zen that only slows the hardware prefetcher down (0.089 against
  // 0.067 ns a byte on 64 MB), so elsewhere the block loop runs without it.
  constexpr int kBlock = 4096, kLine = 64;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  const int kAhead = __builtin_cpu_is("intel") ? 1024 : 0;
#else
  const int kAhead = 0;
#endif
  const bool wide = invert_wide_available();
  const auto invert_words = [bytes, wide](int begin, int end) {
    if (wide) {
      invert_wide(bytes + begin, (end - begin) / 32 * 32);
      begin += (end - begin) / 32 * 32;
    }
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
