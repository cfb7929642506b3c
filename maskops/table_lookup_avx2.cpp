// A byte shuffle looks up 16-entry tables only, one per 128-bit lane, by the low four bits of
// each index byte (and gives 0 where the index has its top bit set). The 256-entry table is cut
// into sixteen slices of 16, each broadcast to both lanes and looked up by the low nibble of every
// byte; the high nibble then picks one of the sixteen results, one bit at a time.
#include "maskops/table_lookup.h"

#if MATTE_HAVE_AVX2_PATH

#include <immintrin.h>

#include <cstring>

namespace matte {
namespace {

// Slice k (table entries 16k .. 16k + 15) in both lanes, looked up by the low nibble of each
// byte of `index`.
[[gnu::always_inline]] MATTE_TARGET_AVX2 inline __m256i from_slice(const uint8_t* table, int k,
                                                                   __m256i index) {
  const __m128i slice = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * k));
  return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(slice), index);
}

// The entry for each byte between slices k and k + 1, chosen by bit 4 of the byte. A blend takes
// its choice from the top bit of each byte, so `bit4` etc. hold the bytes shifted up to put that
// bit on top (a 16-bit shift moves no bit into the top of another byte).
[[gnu::always_inline]] MATTE_TARGET_AVX2 inline __m256i from_two_slices(const uint8_t* table, int k,
                                                                        __m256i index,
                                                                        __m256i bit4) {
  return _mm256_blendv_epi8(from_slice(table, k, index), from_slice(table, k + 1, index), bit4);
}

// The entry for each byte among slices first .. first + 7, chosen by bits 4, 5 and 6.
[[gnu::always_inline]] MATTE_TARGET_AVX2 inline __m256i from_eight_slices(
    const uint8_t* table, int first, __m256i index, __m256i bit4, __m256i bit5, __m256i bit6) {
  const __m256i low = _mm256_blendv_epi8(from_two_slices(table, first, index, bit4),
                                         from_two_slices(table, first + 2, index, bit4), bit5);
  const __m256i high = _mm256_blendv_epi8(from_two_slices(table, first + 4, index, bit4),
                                          from_two_slices(table, first + 6, index, bit4), bit5);
  return _mm256_blendv_epi8(low, high, bit6);
}

[[gnu::always_inline]] MATTE_TARGET_AVX2 inline __m256i look_up_32(const uint8_t* table,
                                                                   __m256i bytes) {
  const __m256i bit4 = _mm256_slli_epi16(bytes, 3);
  const __m256i bit5 = _mm256_slli_epi16(bytes, 2);
  const __m256i bit6 = _mm256_slli_epi16(bytes, 1);
  // Bytes of 128 and above look up 0 in slices 0 to 7, as their top bit is set; flipping that bit
  // makes bytes below 128 look up 0 in slices 8 to 15. The two halves then combine by an or.
  const __m256i upper = _mm256_xor_si256(bytes, _mm256_set1_epi8(char(0x80)));
  return _mm256_or_si256(from_eight_slices(table, 0, bytes, bit4, bit5, bit6),
                         from_eight_slices(table, 8, upper, bit4, bit5, bit6));
}

}  // namespace

MATTE_TARGET_AVX2 void look_up_avx2(const uint8_t* table, uint8_t* bytes,
                                    std::size_t count) noexcept {
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i* at = reinterpret_cast<__m256i*>(bytes + i);
    _mm256_storeu_si256(at, look_up_32(table, _mm256_loadu_si256(at)));
  }
  // The last few bytes go through the same step in a block of their own, so that nothing outside
  // the span is read or written.
  if (i < count) {
    uint8_t tail[32] = {};
    std::memcpy(tail, bytes + i, count - i);
    __m256i* at = reinterpret_cast<__m256i*>(tail);
    _mm256_storeu_si256(at, look_up_32(table, _mm256_loadu_si256(at)));
    std::memcpy(bytes + i, tail, count - i);
  }
}

}  // namespace matte

#endif
