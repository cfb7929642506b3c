// Row sums with lanes across rows, for the box filter's sliding radii of 16-bit column sums at
// the AVX2 level: sixteen output rows at once, each lane of the row sums a different output row,
// so that the slide along the row is one add and one subtract a register, with no prefix sums and
// no serial carry between lanes. The column sums of the sixteen rows are brought forward 32
// columns at a time, transposed in 16 x 16 tiles into a ring of columns (each entry one column's
// sums for the sixteen rows), slid, divided in lanes, and the quotient bytes turned back into the
// sixteen output rows. At AVX2 this takes about three quarters of the time of the rows one at a
// time (seven eighths with the reciprocal division), whose prefix sums there take eight lanes a
// register; at AVX-512, whose prefix sums take sixteen, the same in 16-lane registers measured
// slower than they, and that level keeps them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "blur/box_filter.h"
#include "platform/cpu.h"

#if MATTE_HAVE_AVX2_PATH && defined(__SSE2__)
#include <immintrin.h>

namespace matte {
namespace row_lanes {

// Output rows a group takes at once: one lane each of two registers of eight 32-bit row sums.
constexpr std::size_t kRows = 16;
// The fewest rows given to a group of sixteen lanes; fewer go one at a time.
constexpr std::size_t kMinRows = 8;
// Columns brought forward at a time: one 32-byte load of each scratch row.
constexpr std::size_t kColumns = 32;
// Ring entries of transposed column sums: a power of two, so an entry's place is its column's low
// bits. Sixteen outputs from x slide over the columns x - 1 to x + 15 + reach, which are written
// up to 32 columns ahead: the ring must hold reach + 49 columns (305 at the largest reach of
// 16-bit column sums, 256).
constexpr std::size_t kRing = 512;
static_assert(2 * kMaxRadius16 + kRows + kColumns + 1 <= kRing,
              "the ring holds every column the slide reads");

// The divisions that have a form in lanes here: single precision and the reciprocal, the ones the
// blur chooses for the sliding radii of 16-bit column sums.
template <class Divide>
inline constexpr bool kHasLanes =
    std::is_same_v<Divide, FloatDivide> || std::is_same_v<Divide, ReciprocalDivide>;

// kColumns bytes or words from `from`, or only the first `count` of them (the rest zero) at a
// row's end, which must not be read past.
template <class T>
[[gnu::always_inline]] MATTE_TARGET_AVX2 inline __m256i load_part(const T* from,
                                                                  std::size_t count) {
  if (count == 32 / sizeof(T)) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
  alignas(32) T part[32 / sizeof(T)] = {};
  std::memcpy(part, from, count * sizeof(T));
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(part));
}
[[gnu::always_inline]] MATTE_TARGET_AVX2 inline void store_part(uint16_t* to, __m256i words,
                                                                std::size_t count) {
  if (count == 16) return _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), words);
  alignas(32) uint16_t part[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(part), words);
  std::memcpy(to, part, count * sizeof(uint16_t));
}

// Stores a column's entry (its sums for rows 0-7 and 8-15) in its place in the ring, and the
// first 16 places again past the ring's end, so that any 16 entries in a row of columns are 16
// entries in a row in memory.
[[gnu::always_inline]] MATTE_TARGET_AVX2 inline void store_entry(uint16_t* ring, std::size_t column,
                                                                 __m128i low, __m128i high) {
  const std::size_t place = column & (kRing - 1);
  uint16_t* entry = ring + place * kRows;
  _mm_store_si128(reinterpret_cast<__m128i*>(entry), low);
  _mm_store_si128(reinterpret_cast<__m128i*>(entry + 8), high);
  if (place < kRows) {
    _mm_store_si128(reinterpret_cast<__m128i*>(entry + kRing * kRows), low);
    _mm_store_si128(reinterpret_cast<__m128i*>(entry + kRing * kRows + 8), high);
  }
}

// Transposes sixteen rows of sixteen column sums (rows[k]: row k's sums of the columns whose
// entries `column(j)` names, j = 0 to 15) into the ring, as two 8 x 8 transposes in each 128-bit
// half: rows 0-7 give the low half of each entry (columns j and j + 8 in the two 128-bit halves),
// rows 8-15 its high half. Three rounds of unpacks, then each half stored into its entry.
template <class Column>
[[gnu::always_inline]] MATTE_TARGET_AVX2 inline void transpose_into_ring(const __m256i* rows,
                                                                         Column column,
                                                                         uint16_t* ring) {
  __m256i t[16], u[16];
  for (std::size_t h = 0; h < 2; ++h) {
    const __m256i* x = rows + 8 * h;
    __m256i* a = t + 8 * h;
    __m256i* b = u + 8 * h;
    for (std::size_t i = 0; i < 4; ++i) {
      a[2 * i] = _mm256_unpacklo_epi16(x[2 * i], x[2 * i + 1]);
      a[2 * i + 1] = _mm256_unpackhi_epi16(x[2 * i], x[2 * i + 1]);
    }
    // a[0]: columns 0-3 of rows 0-1 (interleaved), a[1]: 4-7, a[2], a[3]: rows 2-3, ...
    b[0] = _mm256_unpacklo_epi32(a[0], a[2]);  // columns 0, 1 of rows 0-3
    b[1] = _mm256_unpackhi_epi32(a[0], a[2]);  // 2, 3
    b[2] = _mm256_unpacklo_epi32(a[1], a[3]);  // 4, 5
    b[3] = _mm256_unpackhi_epi32(a[1], a[3]);  // 6, 7
    b[4] = _mm256_unpacklo_epi32(a[4], a[6]);  // the same of rows 4-7
    b[5] = _mm256_unpackhi_epi32(a[4], a[6]);
    b[6] = _mm256_unpacklo_epi32(a[5], a[7]);
    b[7] = _mm256_unpackhi_epi32(a[5], a[7]);
    for (std::size_t i = 0; i < 4; ++i) {
      a[2 * i] = _mm256_unpacklo_epi64(b[i], b[i + 4]);      // column 2i of rows 0-7
      a[2 * i + 1] = _mm256_unpackhi_epi64(b[i], b[i + 4]);  // column 2i + 1
    }
  }
  for (std::size_t j = 0; j < 8; ++j) {
    store_entry(ring, column(j), _mm256_castsi256_si128(t[j]), _mm256_castsi256_si128(t[8 + j]));
    store_entry(ring, column(j + 8), _mm256_extracti128_si256(t[j], 1),
                _mm256_extracti128_si256(t[8 + j], 1));
  }
}

// Brings the column sums of `count` (at most 32) columns from `first` forward through the group's
// first `rows` output rows (at most 16), leaves the sums of its last row in `columns`, and writes
// each column's sums for the sixteen rows into its ring entry (a row past `rows` repeats the last
// one). Output row k of the group takes in scratch row k + reach and drops row k - 1 (`entering`
// and `leaving` point at the group's first ones). The bytes are taken into 16-bit sums as the
// even and the odd columns of each 32-byte load, by a mask and a shift, which need no shuffles;
// the column sums are split the same way once for the group, and joined again at its end.
[[gnu::always_inline]] MATTE_TARGET_AVX2 inline void columns_into_ring(
    const uint8_t* entering, const uint8_t* leaving, std::size_t row_length, std::size_t first,
    std::size_t count, std::size_t rows, uint16_t* columns, uint16_t* ring) {
  const std::size_t low_count = std::min<std::size_t>(count, 16);
  const __m256i c0 = load_part(columns + first, low_count);
  const __m256i c1 = count > 16 ? load_part(columns + first + 16, count - 16) : c0;
  const __m256i low_words = _mm256_set1_epi32(0xffff);
  // The packs work within 128-bit halves; the permutes put the columns back in order.
  __m256i even = _mm256_permute4x64_epi64(
      _mm256_packus_epi32(_mm256_and_si256(c0, low_words), _mm256_and_si256(c1, low_words)), 0xd8);
  __m256i odd = _mm256_permute4x64_epi64(
      _mm256_packus_epi32(_mm256_srli_epi32(c0, 16), _mm256_srli_epi32(c1, 16)), 0xd8);
  const __m256i low_bytes = _mm256_set1_epi16(0xff);
  // Wrapping 16-bit adds: the true sums fit, so the wrapped ones are the true ones.
  __m256i evens[kRows], odds[kRows];
  for (std::size_t k = 0; k < kRows; ++k) {
    if (k < rows) {
      const std::size_t at = k * row_length + first;
      const __m256i in = load_part(entering + at, count);
      const __m256i out = load_part(leaving + at, count);
      even = _mm256_add_epi16(even, _mm256_sub_epi16(_mm256_and_si256(in, low_bytes),
                                                     _mm256_and_si256(out, low_bytes)));
      odd = _mm256_add_epi16(odd,
                             _mm256_sub_epi16(_mm256_srli_epi16(in, 8), _mm256_srli_epi16(out, 8)));
    }
    evens[k] = even;
    odds[k] = odd;
  }
  const __m256i low = _mm256_unpacklo_epi16(even, odd);   // columns 0-7 | 16-23
  const __m256i high = _mm256_unpackhi_epi16(even, odd);  // 8-15 | 24-31
  store_part(columns + first, _mm256_permute2x128_si256(low, high, 0x20), low_count);
  if (count > 16)
    store_part(columns + first + 16, _mm256_permute2x128_si256(low, high, 0x31), count - 16);
  transpose_into_ring(
      evens, [first](std::size_t j) { return first + 2 * j; }, ring);
  transpose_into_ring(
      odds, [first](std::size_t j) { return first + 2 * j + 1; }, ring);
}

// The quotients of four outputs for eight rows (q[c]: output c's, one a 32-bit lane) as bytes in
// a 4 x 4 block of each 128-bit lane L: rows 4L to 4L + 3, each row's four quotients in one
// 32-bit word. Two packs put each lane's rows of output c in the lane's bytes 4c to 4c + 3, and
// the byte shuffle turns each block over.
[[gnu::always_inline]] MATTE_TARGET_AVX2 inline __m256i four_outputs(const __m256i* q) {
  const __m256i by_output =
      _mm256_packus_epi16(_mm256_packus_epi32(q[0], q[1]), _mm256_packus_epi32(q[2], q[3]));
  const __m256i by_row = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0,
                                          4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  return _mm256_shuffle_epi8(by_output, by_row);
}

// Writes sixteen outputs of the first `rows` (at most 8) of eight rows (the first `count` of each)
// from the four blocks of four_outputs: joining the blocks' words and then their 64-bit
// halves leaves in lane L of the i-th register the sixteen bytes of row 4L + i, which are then
// taken from memory: the stores of whole registers and the loads of their halves cost less than
// taking the halves out in registers.
[[gnu::always_inline]] MATTE_TARGET_AVX2 inline void eight_rows_of_sixteen(
    const __m256i* blocks, std::size_t count, std::size_t rows, uint8_t* out, std::size_t width) {
  const __m256i low_01 = _mm256_unpacklo_epi32(blocks[0], blocks[1]);   // rows 4L, 4L + 1
  const __m256i high_01 = _mm256_unpackhi_epi32(blocks[0], blocks[1]);  // rows 4L + 2, 4L + 3
  const __m256i low_23 = _mm256_unpacklo_epi32(blocks[2], blocks[3]);
  const __m256i high_23 = _mm256_unpackhi_epi32(blocks[2], blocks[3]);
  alignas(32) uint8_t row_of[4][32];
  _mm256_store_si256(reinterpret_cast<__m256i*>(row_of[0]), _mm256_unpacklo_epi64(low_01, low_23));
  _mm256_store_si256(reinterpret_cast<__m256i*>(row_of[1]), _mm256_unpackhi_epi64(low_01, low_23));
  _mm256_store_si256(reinterpret_cast<__m256i*>(row_of[2]),
                     _mm256_unpacklo_epi64(high_01, high_23));
  _mm256_store_si256(reinterpret_cast<__m256i*>(row_of[3]),
                     _mm256_unpackhi_epi64(high_01, high_23));
  for (std::size_t k = 0; k < rows; ++k) {
    const uint8_t* row = row_of[k % 4] + kRows * (k / 4);
    if (count == kRows) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * width),
                       _mm_load_si128(reinterpret_cast<const __m128i*>(row)));
    } else {
      std::memcpy(out + k * width, row, count);
    }
  }
}

// The division of a register of row sums in lanes into their 32-bit quotients, with the exact
// division the blur chose.
struct Avx2Quotients {
  __m256i multiplier;
  __m128i even_shift, odd_shift;
  __m256i high_halves;
  __m256 reciprocal;

  MATTE_TARGET_AVX2 explicit Avx2Quotients(const ReciprocalDivide& divide)
      : multiplier(_mm256_set1_epi64x(int64_t(divide.multiplier()))),
        even_shift(_mm_cvtsi32_si128(int(divide.shift()))),
        odd_shift(_mm_cvtsi32_si128(int(divide.shift()) - 32)),
        high_halves(_mm256_set1_epi64x(int64_t(0xffffffff00000000))),
        reciprocal(_mm256_setzero_ps()) {}
  MATTE_TARGET_AVX2 explicit Avx2Quotients(const FloatDivide& divide)
      : multiplier(_mm256_setzero_si256()),
        even_shift(_mm_setzero_si128()),
        odd_shift(_mm_setzero_si128()),
        high_halves(_mm256_setzero_si256()),
        reciprocal(_mm256_set1_ps(divide.multiplier())) {}

  template <class Divide>
  [[gnu::always_inline]] MATTE_TARGET_AVX2 __m256i quotients(__m256i sums) const {
    if constexpr (std::is_same_v<Divide, FloatDivide>) {
      return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(sums), reciprocal));
    } else {
      return reciprocal_quotients_avx2(sums, multiplier, even_shift, odd_shift, high_halves);
    }
  }
};

// Eight column sums of a ring entry, widened to 32-bit lanes.
[[gnu::always_inline]] MATTE_TARGET_AVX2 inline __m256i widened8(const uint16_t* from) {
  return _mm256_cvtepu16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(from)));
}

// The ring of one group and how far it is written. Its entries past the end (the first sixteen
// again) let sixteen entries in a row be read at once; the entry of the column before the first
// is zero, which the first output drops. The entries of the sixteen columns past the last are
// zero too: only the outputs past the row's end take them in, which are computed and not written
// out, but so from written entries.
struct Ring {
  alignas(64) uint16_t entries[(kRing + kRows) * kRows];
  std::size_t written = 0;  // columns 0 to written - 1 are in
};

[[gnu::always_inline]] MATTE_TARGET_AVX2 inline void start_ring(Ring& ring) {
  const __m128i zero = _mm_setzero_si128();
  store_entry(ring.entries, std::size_t(0) - 1, zero, zero);
  ring.written = 0;
}

// Writes the ring up to column `end` (at most 32 columns past it), and past the row's end the
// zero entries.
[[gnu::always_inline]] MATTE_TARGET_AVX2 inline void write_ring_to(
    Ring& ring, std::size_t end, const uint8_t* entering, const uint8_t* leaving,
    std::size_t row_length, std::size_t rows, uint16_t* columns) {
  while (ring.written < end && ring.written < row_length) {
    const std::size_t count = std::min(kColumns, row_length - ring.written);
    columns_into_ring(entering, leaving, row_length, ring.written, count, rows, columns,
                      ring.entries);
    ring.written += count;
    if (ring.written == row_length) {
      const __m128i zero = _mm_setzero_si128();
      for (std::size_t j = 0; j < kRows; ++j)
        store_entry(ring.entries, row_length + j, zero, zero);
    }
  }
}

// Blurs `rows` (1 to 16) output rows of the cell from row `first`, given the column sums of the
// row before `first` in `columns` (and leaves those of its last row there): the rows' sums one
// per lane, rows 0-7 in one register, 8-15 in another. Lanes past `rows` repeat the last row and
// are not written out.
template <bool AllRows, class Divide>
MATTE_TARGET_AVX2 void blur_rows_with(const uint8_t* scratch, std::size_t width, std::size_t first,
                                      std::size_t some_rows, std::size_t reach, uint16_t* columns,
                                      uint8_t* out, const Divide& divide) {
  // A constant for a whole group, so that bringing the column sums forward does not ask, row by
  // row, whether the row is one of the group's.
  const std::size_t rows = AllRows ? kRows : some_rows;
  const std::size_t row_length = width + reach;
  Ring ring;
  start_ring(ring);
  const Avx2Quotients lanes(divide);
  const uint8_t* entering = scratch + (first + reach) * row_length;
  const uint8_t* leaving = scratch + (first - 1) * row_length;
  uint8_t* rows_out = out + first * width;
  // The sums of the first output's box but its last column, then sixteen outputs a step, each
  // taking in column x + reach and dropping column x - 1.
  write_ring_to(ring, reach, entering, leaving, row_length, rows, columns);
  __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
  for (std::size_t m = 0; m < reach; ++m) {
    low = _mm256_add_epi32(low, widened8(ring.entries + m * kRows));
    high = _mm256_add_epi32(high, widened8(ring.entries + m * kRows + 8));
  }
  for (std::size_t x = 0; x < width; x += kRows) {
    write_ring_to(ring, x + kRows + reach, entering, leaving, row_length, rows, columns);
    const uint16_t* in = ring.entries + ((x + reach) & (kRing - 1)) * kRows;
    const uint16_t* gone = ring.entries + ((x - 1) & (kRing - 1)) * kRows;
    __m256i low_blocks[4], high_blocks[4];
    for (std::size_t b = 0; b < 4; ++b) {
      __m256i low_q[4], high_q[4];
      for (std::size_t c = 0; c < 4; ++c) {
        const uint16_t* e = in + (4 * b + c) * kRows;
        const uint16_t* g = gone + (4 * b + c) * kRows;
        low = _mm256_add_epi32(low, _mm256_sub_epi32(widened8(e), widened8(g)));
        high = _mm256_add_epi32(high, _mm256_sub_epi32(widened8(e + 8), widened8(g + 8)));
        low_q[c] = lanes.quotients<Divide>(low);
        high_q[c] = lanes.quotients<Divide>(high);
      }
      low_blocks[b] = four_outputs(low_q);
      high_blocks[b] = four_outputs(high_q);
    }
    const std::size_t count = std::min(kRows, width - x);
    eight_rows_of_sixteen(low_blocks, count, std::min<std::size_t>(rows, 8), rows_out + x, width);
    if (rows > 8)
      eight_rows_of_sixteen(high_blocks, count, rows - 8, rows_out + x + 8 * width, width);
  }
}

template <class Divide>
MATTE_TARGET_AVX2 void blur_rows(const uint8_t* scratch, std::size_t width, std::size_t first,
                                 std::size_t rows, std::size_t reach, uint16_t* columns,
                                 uint8_t* out, const Divide& divide) {
  if (rows == kRows) {
    return blur_rows_with<true>(scratch, width, first, rows, reach, columns, out, divide);
  }
  blur_rows_with<false>(scratch, width, first, rows, reach, columns, out, divide);
}

}  // namespace row_lanes
}  // namespace matte
#endif
