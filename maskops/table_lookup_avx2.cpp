// A byte shuffle looks up 16-entry tables only, one per 128-bit lane, by the low four bits of
// each index byte, and gives 0 where the index has its top bit set. The 256-entry table is cut
// into sixteen slices of 16, each broadcast to both lanes and looked up by the low nibble of every
// byte; the high nibble then says which slice's entry the byte takes. Bits 7 and 4 of the byte
// choose by that zeroing: each slice is looked up with an index whose top bit is set unless bits 7
// and 4 are those of the slice, so of slices k, k + 1, k + 8 and k + 9 only one gives the byte a
// nonzero entry and an or joins them. Bits 5 and 6 then choose among the four joined results by
// blends.
#include "maskops/table_lookup.h"

#if MATTE_HAVE_AVX2_PATH

#include <immintrin.h>

namespace matte {
namespace {

// The low nibble of each byte, with the top bit set unless bits 7 and 4 are as named: the four
// ways the index of a shuffle may mask out the slices that a byte does not use.
struct Indexes {
  __m256i lower_even;  // bit 7 is 0, bit 4 is 0
  __m256i lower_odd;   // bit 7 is 0, bit 4 is 1
  __m256i upper_even;  // bit 7 is 1, bit 4 is 0
  __m256i upper_odd;   // bit 7 is 1, bit 4 is 1
};

// Only bits 0 to 3 and 7 of an index count, so the bytes themselves, or'd with bit 4 moved to the
// top (a 16-bit shift moves no bit into the top of another byte), make the indexes.
[[gnu::always_inline]] MATTE_TARGET_AVX2 inline Indexes indexes_of(__m256i bytes) {
  const __m256i top = _mm256_set1_epi8(char(0x80));
  const __m256i bit4_set = _mm256_and_si256(_mm256_slli_epi16(bytes, 3), top);
  const __m256i bit4_clear = _mm256_xor_si256(bit4_set, top);
  const __m256i flipped = _mm256_xor_si256(bytes, top);
  return {_mm256_or_si256(bytes, bit4_set), _mm256_or_si256(bytes, bit4_clear),
          _mm256_or_si256(flipped, bit4_set), _mm256_or_si256(flipped, bit4_clear)};
}

// Slice k (table entries 16k .. 16k + 15) in both lanes, looked up by `index`.
[[gnu::always_inline]] MATTE_TARGET_AVX2 inline __m256i from_slice(const uint8_t* table, int k,
                                                                   __m256i index) {
  const __m128i slice = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * k));
  return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(slice), index);
}

// The entry of each byte whose bits 5 and 6 are those of slice k (k even, below 8); other bytes
// get 0.
[[gnu::always_inline]] MATTE_TARGET_AVX2 inline __m256i from_four_slices(const uint8_t* table,
                                                                         int k,
                                                                         const Indexes& index) {
  const __m256i lower = _mm256_or_si256(from_slice(table, k, index.lower_even),
                                        from_slice(table, k + 1, index.lower_odd));
  const __m256i upper = _mm256_or_si256(from_slice(table, k + 8, index.upper_even),
                                        from_slice(table, k + 9, index.upper_odd));
  return _mm256_or_si256(lower, upper);
}

[[gnu::always_inline]] MATTE_TARGET_AVX2 inline __m256i look_up_32(const uint8_t* table,
                                                                   __m256i bytes) {
  const Indexes index = indexes_of(bytes);
  // A blend takes its choice from the top bit of each byte: bits 5 and 6 shifted up to it.
  const __m256i bit5 = _mm256_slli_epi16(bytes, 2);
  const __m256i bit6 = _mm256_slli_epi16(bytes, 1);
  const __m256i bit6_clear = _mm256_blendv_epi8(from_four_slices(table, 0, index),
                                                from_four_slices(table, 2, index), bit5);
  const __m256i bit6_set = _mm256_blendv_epi8(from_four_slices(table, 4, index),
                                              from_four_slices(table, 6, index), bit5);
  return _mm256_blendv_epi8(bit6_clear, bit6_set, bit6);
}

}  // namespace

MATTE_TARGET_AVX2 void look_up_avx2(const uint8_t* table, uint8_t* bytes,
                                    std::size_t count) noexcept {
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i* at = reinterpret_cast<__m256i*>(bytes + i);
    _mm256_storeu_si256(at, look_up_32(table, _mm256_loadu_si256(at)));
  }
  // The last few bytes (a block of the walk has none) one at a time, so that nothing outside the
  // span is read or written.
  for (; i < count; ++i)
    bytes[i] = table[bytes[i]];
}

}  // namespace matte

#endif
