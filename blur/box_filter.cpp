// The box filter's cell kernel, built for every vector level (core/dispatch.h), and instantiated
// for every form of sums and division the blur uses (MATTE_BOX_FILTER_FORMS).
#include "blur/box_filter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "blur/row_lanes.h"
#include "core/dispatch.h"
#include "platform/cpu.h"

#if MATTE_HAVE_AVX2_PATH && defined(__SSE2__)
#include <immintrin.h>
#endif

namespace matte {
namespace box_detail {

// Row sums are turned into bytes a chunk at a time: the sums of one chunk wait on the stack for
// the division pass, so the division is one plain loop the compiler vectorises, and no heap
// beyond the column sums is needed whatever the cell's width.
constexpr std::size_t kChunk = 256;

// Row sums are made in lanes of 32 bits.
using Four = uint32_t __attribute__((vector_size(16)));
using Eight = uint32_t __attribute__((vector_size(32)));
using TwoWords = uint64_t __attribute__((vector_size(16)));
using FourWords = uint64_t __attribute__((vector_size(32)));
using Sixteen = uint32_t __attribute__((vector_size(64)));
using EightWords = uint64_t __attribute__((vector_size(64)));
using FourHalves = uint16_t __attribute__((vector_size(8)));
using EightHalves = uint16_t __attribute__((vector_size(16)));
using SixteenHalves = uint16_t __attribute__((vector_size(32)));
template <std::size_t N>
struct LanesOf;
template <>
struct LanesOf<4> {
  using type = Four;
  using Words = TwoWords;
  using Halves = FourHalves;
};
template <>
struct LanesOf<8> {
  using type = Eight;
  using Words = FourWords;
  using Halves = EightHalves;
};
template <>
struct LanesOf<16> {
  using type = Sixteen;
  using Words = EightWords;
  using Halves = SixteenHalves;
};
template <std::size_t N>
using Lanes = typename LanesOf<N>::type;

// The helpers take their lanes by reference: they are always inlined, and a vector wider than
// the baseline's registers must not cross a call boundary of the baseline path.

template <std::size_t N>
[[gnu::always_inline]] inline void load_lanes(Lanes<N>& lanes, const uint32_t* from) {
  __builtin_memcpy(&lanes, from, sizeof lanes);
}

// 16-bit column sums widened to 32-bit lanes: interleaved with zeros, which the compilers emit as
// one zero-extending load (AVX2) or one unpack (SSE2).
template <std::size_t N>
[[gnu::always_inline]] inline void load_lanes(Lanes<N>& lanes, const uint16_t* from) {
  using Halves = typename LanesOf<N>::Halves;
  Halves halves;
  __builtin_memcpy(&halves, from, sizeof halves);
  const Halves zero = {};
  if constexpr (N == 4) {
    lanes = Lanes<N>(__builtin_shufflevector(halves, zero, 0, 4, 1, 5, 2, 6, 3, 7));
  } else if constexpr (N == 8) {
    lanes = Lanes<N>(__builtin_shufflevector(halves, zero, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13,
                                             6, 14, 7, 15));
  } else {
    lanes = Lanes<N>(__builtin_shufflevector(halves, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21,
                                             6, 22, 7, 23, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13,
                                             29, 14, 30, 15, 31));
  }
}

// Inclusive prefix sums of the lanes. Within each group of four: a shift by one lane, then by two
// (the second as an unpack of 64-bit words with zero, which both compilers emit as one
// instruction). With eight lanes, the low group's total is then added to the high group: its
// last lane spread over the group's lanes, moved up and masked. With sixteen, the four groups'
// totals are added up the same way as the lanes within a group: each group takes the last lane of
// the group before it, then the last lane (by now a total of two groups) of the group two before.
template <std::size_t N>
[[gnu::always_inline]] inline void prefix_sums(Lanes<N>& x) {
  using Words = typename LanesOf<N>::Words;
  const Lanes<N> zero = {};
  const Words no_words = {};
  if constexpr (N == 4) {
    x += __builtin_shufflevector(zero, x, 0, 4, 5, 6);
    x += Lanes<N>(__builtin_shufflevector(Words(x), no_words, 2, 0));
  } else if constexpr (N == 8) {
    x += __builtin_shufflevector(zero, x, 0, 8, 9, 10, 0, 12, 13, 14);
    x += Lanes<N>(__builtin_shufflevector(Words(x), no_words, 4, 0, 6, 2));
    const Words low_total = Words(__builtin_shufflevector(x, x, 3, 3, 3, 3, 7, 7, 7, 7));
    const Words high_group = {0, 0, ~uint64_t{0}, ~uint64_t{0}};
    x += Lanes<N>(__builtin_shufflevector(low_total, low_total, 0, 0, 1, 1) & high_group);
  } else {
    x += __builtin_shufflevector(zero, x, 0, 16, 17, 18, 0, 20, 21, 22, 0, 24, 25, 26, 0, 28, 29,
                                 30);
    x += Lanes<N>(__builtin_shufflevector(Words(x), no_words, 8, 0, 10, 2, 12, 4, 14, 6));
    x += __builtin_shufflevector(zero, x, 0, 0, 0, 0, 19, 19, 19, 19, 23, 23, 23, 23, 27, 27, 27,
                                 27);
    x += __builtin_shufflevector(zero, x, 0, 0, 0, 0, 0, 0, 0, 0, 19, 19, 19, 19, 23, 23, 23, 23);
  }
}

// The last lane in every lane.
template <std::size_t N>
[[gnu::always_inline]] inline void last_lane_everywhere(Lanes<N>& x) {
  if constexpr (N == 4) {
    x = __builtin_shufflevector(x, x, 3, 3, 3, 3);
  } else if constexpr (N == 8) {
    x = __builtin_shufflevector(x, x, 7, 7, 7, 7, 7, 7, 7, 7);
  } else {
    x = __builtin_shufflevector(x, x, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                                15);
  }
}

// sums[i] = S(first + i) for i < count, given previous = S(first - 1): each row sum is the one
// before it plus the column sum entering the box less the one leaving it: entering[i] and
// leaving[i] are those of output first + i.
template <std::size_t N, class Column, class Sum>
[[gnu::always_inline]] inline Sum slide_row_sums(const Column* __restrict leaving,
                                                 const Column* __restrict entering,
                                                 std::size_t count, Sum previous,
                                                 Sum* __restrict sums) {
  std::size_t i = 0;
  if constexpr (sizeof(Sum) == sizeof(uint32_t)) {
    // In 32 bits the partial sums wrap alike whatever the order of the adds, and the true
    // values all fit, so N steps at once give the same sums as one at a time. The carry holds
    // the row sum before the lanes in every lane; it takes the lanes' total, spread over the
    // lanes apart from it, so that one add is all that waits on the lanes before.
    Lanes<N> carry = Lanes<N>{} + previous;
    for (; i + N <= count; i += N) {
      Lanes<N> steps, out;
      load_lanes<N>(steps, entering + i);
      load_lanes<N>(out, leaving + i);
      steps -= out;
      prefix_sums<N>(steps);
      const Lanes<N> row_sums = carry + steps;
      __builtin_memcpy(sums + i, &row_sums, sizeof row_sums);
      last_lane_everywhere<N>(steps);
      carry += steps;
    }
    previous = carry[0];
  }
  for (; i < count; ++i) {
    previous += Sum(entering[i]) - Sum(leaving[i]);
    sums[i] = previous;
  }
  return previous;
}

// line[i] = divide(the sum of columns[i] to columns[i + Reach]) for i < count: for the smallest
// boxes, adding the few column sums straight up is cheaper than sliding, and vectorises with no
// shuffles; the division of each sum follows in the same loop, so the sums never go to memory.
// The rule is copied so that the bytes written cannot, as far as the compiler knows, change it.
template <std::size_t Reach, class Column, class Divide>
[[gnu::always_inline]] inline void divide_added_up_boxes(const Column* __restrict columns,
                                                         std::size_t count,
                                                         uint8_t* __restrict line,
                                                         const Divide& divide) {
  const Divide rule = divide;
  for (std::size_t i = 0; i < count; ++i) {
    Column sum = columns[i];
    for (std::size_t a = 1; a <= Reach; ++a)
      sum = Column(sum + columns[i + a]);
    line[i] = rule(sum);
  }
}

// divide_added_up_boxes with the 16-bit division, in the vector registers of x86-64, since the
// compiler does not find the multiply keeping the high half from the plain form (it widens every
// sum to 32 bits): sums of Reach + 1 column sums, one shift up, one multiply, one shift down, and
// the quotients packed to bytes, a register of sums a step. Each returns how many bytes it wrote
// (a whole number of steps); the plain loop does the rest.
#if MATTE_HAVE_AVX2_PATH && defined(__SSE2__)
template <std::size_t Reach>
[[gnu::always_inline]] inline __m128i half_quotients_sse2(const uint16_t* from, __m128i multiplier,
                                                          __m128i up, __m128i down) {
  __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  for (std::size_t a = 1; a <= Reach; ++a)
    sum = _mm_add_epi16(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + a)));
  return _mm_srl_epi16(_mm_mulhi_epu16(_mm_sll_epi16(sum, up), multiplier), down);
}

template <std::size_t Reach>
inline std::size_t half_boxes_sse2(const uint16_t* columns, std::size_t count, uint8_t* line,
                                   const HalfDivide& divide) {
  const __m128i multiplier = _mm_set1_epi16(int16_t(divide.multiplier()));
  const __m128i up = _mm_cvtsi32_si128(int(divide.up()));
  const __m128i down = _mm_cvtsi32_si128(int(divide.down()));
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i bytes =
        _mm_packus_epi16(half_quotients_sse2<Reach>(columns + i, multiplier, up, down),
                         half_quotients_sse2<Reach>(columns + i + 8, multiplier, up, down));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), bytes);
  }
  return i;
}

template <std::size_t Reach>
[[gnu::always_inline]] MATTE_TARGET_AVX2 inline __m256i half_quotients_avx2(const uint16_t* from,
                                                                            __m256i multiplier,
                                                                            __m128i up,
                                                                            __m128i down) {
  __m256i sum = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
  for (std::size_t a = 1; a <= Reach; ++a)
    sum = _mm256_add_epi16(sum, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + a)));
  return _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_sll_epi16(sum, up), multiplier), down);
}

template <std::size_t Reach>
MATTE_TARGET_AVX2 inline std::size_t half_boxes_avx2(const uint16_t* columns, std::size_t count,
                                                     uint8_t* line, const HalfDivide& divide) {
  const __m256i multiplier = _mm256_set1_epi16(int16_t(divide.multiplier()));
  const __m128i up = _mm_cvtsi32_si128(int(divide.up()));
  const __m128i down = _mm_cvtsi32_si128(int(divide.down()));
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    // The pack interleaves the two registers' halves; the permute puts them back in order.
    const __m256i bytes = _mm256_permute4x64_epi64(
        _mm256_packus_epi16(half_quotients_avx2<Reach>(columns + i, multiplier, up, down),
                            half_quotients_avx2<Reach>(columns + i + 16, multiplier, up, down)),
        0xd8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + i), bytes);
  }
  return i;
}

template <std::size_t Reach>
[[gnu::always_inline]] MATTE_TARGET_AVX512 inline __m256i half_quotients_avx512(
    const uint16_t* from, __m512i multiplier, __m128i up, __m128i down) {
  __m512i sum = _mm512_loadu_si512(from);
  for (std::size_t a = 1; a <= Reach; ++a)
    sum = _mm512_add_epi16(sum, _mm512_loadu_si512(from + a));
  // The zero-masking form of the narrowing, where the plain one leaves GCC 12 warning about its
  // own undefined operand; with every lane kept they are the same instruction.
  return _mm512_maskz_cvtepi16_epi8(
      ~__mmask32{0},
      _mm512_srl_epi16(_mm512_mulhi_epu16(_mm512_sll_epi16(sum, up), multiplier), down));
}

template <std::size_t Reach>
MATTE_TARGET_AVX512 inline std::size_t half_boxes_avx512(const uint16_t* columns, std::size_t count,
                                                         uint8_t* line, const HalfDivide& divide) {
  const __m512i multiplier = _mm512_set1_epi16(int16_t(divide.multiplier()));
  const __m128i up = _mm_cvtsi32_si128(int(divide.up()));
  const __m128i down = _mm_cvtsi32_si128(int(divide.down()));
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + i),
                        half_quotients_avx512<Reach>(columns + i, multiplier, up, down));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + i + 32),
                        half_quotients_avx512<Reach>(columns + i + 32, multiplier, up, down));
  }
  return i;
}
#endif

// divide_added_up_boxes, through the vector form of the 16-bit division for this path's
// registers where there is one.
template <std::size_t N, std::size_t Reach, class Column, class Divide>
[[gnu::always_inline]] inline void divide_boxes(const Column* columns, std::size_t count,
                                                uint8_t* line, const Divide& divide) {
  std::size_t done = 0;
#if MATTE_HAVE_AVX2_PATH && defined(__SSE2__)
  if constexpr (std::is_same_v<Divide, HalfDivide> && std::is_same_v<Column, uint16_t>) {
    if constexpr (N == 16) {
      done = half_boxes_avx512<Reach>(columns, count, line, divide);
    } else if constexpr (N == 8) {
      done = half_boxes_avx2<Reach>(columns, count, line, divide);
    } else {
      done = half_boxes_sse2<Reach>(columns, count, line, divide);
    }
  }
#endif
  divide_added_up_boxes<Reach>(columns + done, count - done, line + done, divide);
}

// The largest box reach whose row sums are added up straight: radius 7, whose sums still fit the
// 16 bits of its column sums (255 x 15 x 15 = 57375), so that they are added 16 lanes at a time.
constexpr std::size_t kMaxReachAddedUp = 14;

// divide_added_up_boxes for a reach known only at run time, up to kMaxReachAddedUp.
template <std::size_t N, class Column, class Divide>
[[gnu::always_inline]] inline void divide_small_boxes(const Column* columns, std::size_t count,
                                                      std::size_t reach, uint8_t* line,
                                                      const Divide& divide) {
  switch (reach) {
    case 0:
      return divide_boxes<N, 0>(columns, count, line, divide);
    case 2:
      return divide_boxes<N, 2>(columns, count, line, divide);
    case 4:
      return divide_boxes<N, 4>(columns, count, line, divide);
    case 6:
      return divide_boxes<N, 6>(columns, count, line, divide);
    case 8:
      return divide_boxes<N, 8>(columns, count, line, divide);
    case 10:
      return divide_boxes<N, 10>(columns, count, line, divide);
    case 12:
      return divide_boxes<N, 12>(columns, count, line, divide);
    default:
      return divide_boxes<N, kMaxReachAddedUp>(columns, count, line, divide);
  }
}

// One output row from the column sums of its boxes: for radii 0 to 7 added up and divided in one
// pass, in the column sums' own width; for the others slid along the row a chunk at a time, each
// chunk then divided into bytes.
template <std::size_t N, class Sum, class Column, class Divide>
[[gnu::always_inline]] inline void row_from_columns(const Column* columns, std::size_t width,
                                                    std::size_t reach, uint8_t* line,
                                                    const Divide& divide) {
  if (reach <= kMaxReachAddedUp) return divide_small_boxes<N>(columns, width, reach, line, divide);
  Sum sums[kChunk];
  Sum sum = 0;
  for (std::size_t m = 0; m <= reach; ++m)
    sum += columns[m];
  sums[0] = sum;
  std::size_t first = 1;  // the first output of the chunk whose sums are not yet made
  std::size_t start = 0;  // the first output of the chunk
  while (start < width) {
    const std::size_t end = std::min(width, start + kChunk);
    sum = slide_row_sums<N>(columns + first - 1, columns + first + reach, end - first, sum,
                            sums + (first - start));
    divide_sums<N>(sums, end - start, line + start, divide);
    start = first = end;
  }
}

// sums[m] = the sum of column m over the first `rows` scratch rows, for m < row_length. The bytes
// are added up in 16-bit lanes, twice as many per instruction as 32-bit ones, a stretch of
// columns and at most 257 rows at a time (257 x 255 = 65535 still fits), then added to the sums.
template <class Sum>
[[gnu::always_inline]] inline void sum_columns(const uint8_t* __restrict scratch,
                                               std::size_t row_length, std::size_t rows,
                                               Sum* __restrict sums) {
  constexpr std::size_t kRowsPerStretch = 257;
  std::fill(sums, sums + row_length, Sum{0});
  for (std::size_t first = 0; first < row_length; first += kChunk) {
    const std::size_t count = std::min(kChunk, row_length - first);
    for (std::size_t top = 0; top < rows; top += kRowsPerStretch) {
      uint16_t partial[kChunk] = {};
      const std::size_t bottom = std::min(rows, top + kRowsPerStretch);
      for (std::size_t q = top; q < bottom; ++q) {
        const uint8_t* __restrict row = scratch + q * row_length + first;
        for (std::size_t m = 0; m < count; ++m)
          partial[m] = uint16_t(partial[m] + row[m]);
      }
      for (std::size_t m = 0; m < count; ++m)
        sums[first + m] += partial[m];
    }
  }
}

// columns[m] += entering[m] - leaving[m] for m < count, either row left out when null: one scratch
// row taken into every column sum, one dropped, or both at once.
template <class Column>
[[gnu::always_inline]] inline void bring_forward(Column* __restrict columns,
                                                 const uint8_t* __restrict entering,
                                                 const uint8_t* __restrict leaving,
                                                 std::size_t count) {
  if (entering && leaving) {
    if constexpr (sizeof(Column) == sizeof(uint16_t)) {
      // Wrapping 16-bit adds: the true sums fit, so the wrapped ones are the true ones.
      for (std::size_t m = 0; m < count; ++m)
        columns[m] = uint16_t(columns[m] + entering[m] - leaving[m]);
    } else {
      // The difference of two bytes fits 16 bits: taken there, it is widened once, not twice.
      for (std::size_t m = 0; m < count; ++m)
        columns[m] += Column(int16_t(int16_t(entering[m]) - int16_t(leaving[m])));
    }
  } else if (entering) {
    for (std::size_t m = 0; m < count; ++m)
      columns[m] = Column(columns[m] + entering[m]);
  } else {
    for (std::size_t m = 0; m < count; ++m)
      columns[m] = Column(columns[m] - leaving[m]);
  }
}

// A column sum covers the 2r + 1 scratch rows of the current output row. Each row brings every
// column sum forward at once (one byte in, one byte out) in one loop that vectorises, and the
// row sums then slide along the row, so the work per output byte does not grow with the radius.
// Column sums and row sums are unsigned: they never leave their type's range, and unsigned adds
// vectorise without the compiler having to prove that.
// The first output row's column sums are either summed from the scratch's first 2r + 1 rows or,
// when `carried`, are already there for its first 2r rows (left by the cell above) and take in
// only the next. Either way the cell leaves the sums of its scratch's last 2r rows, which are the
// first 2r rows of the cell directly below it.
template <std::size_t N, class Sum, class Column, class Divide>
[[gnu::always_inline]] inline void blur_cell_with(const uint8_t* scratch, std::size_t width,
                                                  std::size_t height, std::size_t reach,
                                                  Column* __restrict columns, bool carried,
                                                  uint8_t* out, const Divide& divide) {
  const std::size_t row_length = width + reach;
  if (carried) {
    bring_forward(columns, scratch + reach * row_length, nullptr, row_length);
  } else {
    sum_columns(scratch, row_length, reach + 1, columns);
  }
  row_from_columns<N, Sum>(static_cast<const Column*>(columns), width, reach, out, divide);

  std::size_t k = 1;
#if MATTE_HAVE_AVX2_PATH && defined(__SSE2__)
  // Past the added-up radii, at AVX2, sixteen rows at a time with a lane of the row sums for each
  // row: the rows left over too, if there are enough of them to pay for sixteen lanes' work; else
  // one at a time. (At AVX-512 the same in 16-lane registers was slower than the rows one at a
  // time, whose prefix sums take 16 lanes a register there.)
  if constexpr (N == 8 && std::is_same_v<Column, uint16_t> && row_lanes::kHasLanes<Divide>) {
    if (reach > kMaxReachAddedUp) {
      while (height - k >= row_lanes::kMinRows) {
        const std::size_t rows = std::min(row_lanes::kRows, height - k);
        row_lanes::blur_rows(scratch, width, k, rows, reach, columns, out, divide);
        k += rows;
      }
    }
  }
#endif
  for (; k < height; ++k) {
    bring_forward(columns, scratch + (k + reach) * row_length, scratch + (k - 1) * row_length,
                  row_length);
    row_from_columns<N, Sum>(static_cast<const Column*>(columns), width, reach, out + k * width,
                             divide);
  }
  bring_forward(columns, nullptr, scratch + (height - 1) * row_length, row_length);
}

// The column sums take 16 bits up to radius 128, half the bytes to bring forward each row, and
// the width of the row sums above that.
template <std::size_t N, class Sum, class Divide>
[[gnu::always_inline]] inline void blur_cell(const uint8_t* scratch, int width, int height,
                                             int radius, void* columns, bool carried, uint8_t* out,
                                             const Divide& divide) {
  using Unsigned = std::make_unsigned_t<Sum>;
  const std::size_t reach = std::size_t(2) * std::size_t(radius);  // 2r: the box's far edge
  if constexpr (sizeof(Sum) == sizeof(uint32_t)) {
    if (radius <= kMaxRadius16) {
      return blur_cell_with<N, Unsigned>(scratch, std::size_t(width), std::size_t(height), reach,
                                         static_cast<uint16_t*>(columns), carried, out, divide);
    }
  }
  blur_cell_with<N, Unsigned>(scratch, std::size_t(width), std::size_t(height), reach,
                              static_cast<Unsigned*>(columns), carried, out, divide);
}

// The cell kernel as a kernel of the processor dispatch (core/dispatch.h): as many 32-bit lanes of
// row sums as one vector register of the level holds (four on the x86-64 and aarch64 baselines,
// eight at AVX2, sixteen at AVX-512).
template <platform::VectorLevel Level>
constexpr std::size_t kLanes = platform::kRegisterBytes<Level> / sizeof(uint32_t);

template <class Sum>
struct CellPass {
  template <platform::VectorLevel Level, class Divide>
  [[gnu::always_inline]] static void run(const uint8_t* scratch, int width, int height, int radius,
                                         void* columns, bool carried, uint8_t* out,
                                         const Divide& divide) {
    blur_cell<kLanes<Level>, Sum>(scratch, width, height, radius, columns, carried, out, divide);
  }
};

}  // namespace box_detail

template <class Sum, class Divide>
CellKernel<Sum, Divide> cell_kernel() noexcept {
  return kernel_path<box_detail::CellPass<Sum>, const uint8_t*, int, int, int, void*, bool,
                     uint8_t*, const Divide&>();
}

#define MATTE_DEFINE_BOX_FILTER_FORM(Sum, Divide) \
  template CellKernel<Sum, Divide> cell_kernel<Sum, Divide>() noexcept;
MATTE_BOX_FILTER_FORMS(MATTE_DEFINE_BOX_FILTER_FORM)
#undef MATTE_DEFINE_BOX_FILTER_FORM

}  // namespace matte
