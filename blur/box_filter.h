// The box filter of one cell: running column and row sums over the cell's source rectangle, and
// the exact divisions by the box area that turn the sums into coverage bytes. The divisions are
// here, since the blur chooses one per call; the kernel itself is in box_filter.cpp, built for
// each sum type and division the blur uses.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

#include <matte/exports.h>
#include "platform/cpu.h"

#if MATTE_HAVE_AVX2_PATH && defined(__SSE2__)
#include <immintrin.h>
#endif

namespace matte {

// Largest radius whose box sums fit 32 bits: 255 x (2r + 1)^2 <= INT32_MAX. It is also the
// largest radius the front ends pass (MATTE_BLUR_MAX_RADIUS, the export catalogue's).
inline constexpr int kMaxRadius32 = MATTE_BLUR_MAX_RADIUS;
static_assert(255 * (2 * int64_t(kMaxRadius32) + 1) * (2 * int64_t(kMaxRadius32) + 1) <=
                      std::numeric_limits<int32_t>::max() &&
                  255 * (2 * int64_t(kMaxRadius32) + 3) * (2 * int64_t(kMaxRadius32) + 3) >
                      std::numeric_limits<int32_t>::max(),
              "the 32-bit radius limit is the last radius whose box sums fit 32 bits");
// Largest radius whose column sums fit 16 bits: 255 x (2r + 1) <= 65535 (at 128, exactly 65535).
inline constexpr int kMaxRadius16 = 128;
// Largest radius the blur accepts. Its box sums fit 64 bits with a wide margin, and an enlarged
// mask at that radius (at least 2^54 pixels) is already beyond any buffer service.
inline constexpr int kMaxRadius = 1 << 26;

// Area of the (2r + 1) x (2r + 1) box.
constexpr int64_t box_area(int64_t radius) noexcept {
  return (2 * radius + 1) * (2 * radius + 1);
}

// floor(n / d) for 0 <= n < 2^31 by one multiply and shift (Granlund and Montgomery, "Division by
// invariant integers using multiplication", theorem 4.2): with l = ceil(log2 d) and
// m = ceil(2^(31 + l) / d), floor(n / d) = floor(n * m / 2^(31 + l)). For odd d (every box area)
// m < 2^32, so the product is one 32 x 32 -> 64-bit multiply, which vectorises. Box sums up to
// radius 1450 stay below 2^31, and the tests check the quotient at both ends of every step for
// those radii, on every vector path.
class ReciprocalDivide {
 public:
  explicit constexpr ReciprocalDivide(uint32_t divisor) noexcept {
    unsigned log = 0;
    while ((uint64_t(1) << log) < divisor)
      ++log;
    shift_ = 31 + log;
    multiplier_ = uint32_t(((uint64_t(1) << shift_) + divisor - 1) / divisor);
  }
  constexpr uint8_t operator()(uint32_t sum) const noexcept {
    return uint8_t((uint64_t(sum) * multiplier_) >> shift_);
  }
  // The rule's parts, for the vector forms of the division pass.
  constexpr uint32_t multiplier() const noexcept { return multiplier_; }
  constexpr unsigned shift() const noexcept { return shift_; }

 private:
  uint32_t multiplier_ = 1;
  unsigned shift_ = 0;
};

// floor(s / d) as the truncated product s * c in single (Real = float) or double precision, for
// box sums that convert exactly and fit int32: below 2^24 in single precision (radii up to 127),
// below 2^31 in double (radii up to 1450). In single precision it is the cheapest division of
// sums past 16 bits (convert, multiply, convert back, sixteen lanes to an AVX-512 register; double
// precision holds half as many), but it holds only for a well-chosen c, so `for_area` tries
// 1/d rounded to nearest and the value just above it, and keeps the first that gives the right
// quotient at both ends of every step. That check covers every sum 0 to 255 d: s converts
// exactly, and rounding the product, like truncating it, never decreases as s grows, so a
// quotient right at both ends of a step is right across it. Where floating-point arithmetic
// carries excess precision (x87), the vector paths and the check could round differently, so
// there is no such division there.
template <class Real>
class ProductDivide {
 public:
  static std::optional<ProductDivide> for_area(uint32_t divisor) noexcept {
#if FLT_EVAL_METHOD == 0
    constexpr int kExactBits = std::min(std::numeric_limits<Real>::digits, 31);
    if (divisor == 0 || uint64_t(divisor) * 255 >= (uint64_t(1) << kExactBits)) return std::nullopt;
    ProductDivide divide(Real(1) / Real(divisor));
    for (int candidate = 0; candidate < 2; ++candidate) {
      if (divide.exact_for(divisor)) return divide;
      divide = ProductDivide(std::nextafter(divide.multiplier_, Real(2)));
    }
#else
    (void)divisor;
#endif
    return std::nullopt;
  }
  uint8_t operator()(uint32_t sum) const noexcept {
    return uint8_t(int32_t(Real(int32_t(sum)) * multiplier_));
  }
  // The multiplier, for the vector forms of the division.
  Real multiplier() const noexcept {
    return multiplier_;
  }

 private:
  explicit ProductDivide(Real multiplier) noexcept : multiplier_(multiplier) {}
  bool exact_for(uint32_t divisor) const noexcept {
    for (uint32_t q = 0; q <= 255; ++q) {
      const uint32_t low = q * divisor;
      if ((*this)(low) != q || (q < 255 && (*this)(low + divisor - 1) != q)) return false;
    }
    return true;
  }

  Real multiplier_;
};
using FloatDivide = ProductDivide<float>;
using DoubleDivide = ProductDivide<double>;

// floor(s / d) for box sums below 2^16 by one 16-bit multiply keeping the high half: the sum is
// shifted up by as many bits as its largest value 255 d leaves free in 16, multiplied by
// m < 2^16, and the high half shifted down, that is floor(s * m / 2^(16 - up + down)). Sixteen-bit
// lanes hold twice the sums of 32-bit ones and need no conversion, so for the smallest boxes
// (radii up to 7, whose sums fit 16 bits) it is the cheapest exact division. Like ProductDivide it
// is kept only for a rule that gives the right quotient at both ends of every step (the rounding
// down never decreases as s grows), trying the most precise shifts first.
class HalfDivide {
 public:
  static std::optional<HalfDivide> for_area(uint32_t divisor) noexcept {
    if (divisor == 0 || uint64_t(divisor) * 255 > 0xffff) return std::nullopt;
    unsigned up = 0;
    while ((uint64_t(divisor) * 255 << (up + 1)) <= 0xffff)
      ++up;
    for (unsigned down = 15;; --down) {
      const uint64_t multiplier =
          ((uint64_t(1) << (16 - up + down)) + divisor - 1) / uint64_t(divisor);
      if (multiplier <= 0xffff) {
        const HalfDivide divide(uint16_t(multiplier), up, down);
        if (divide.exact_for(divisor)) return divide;
      }
      if (down == 0) return std::nullopt;
    }
  }
  constexpr uint8_t operator()(uint16_t sum) const noexcept {
    const uint16_t high = uint16_t((uint32_t(uint16_t(sum << up_)) * multiplier_) >> 16);
    return uint8_t(high >> down_);
  }
  // The same for sums held in a wider type (the sliding path's): they are below 2^16 all the
  // same wherever this division is chosen.
  constexpr uint8_t operator()(uint32_t sum) const noexcept { return (*this)(uint16_t(sum)); }
  // The rule's parts, for the kernel's vector forms.
  constexpr uint16_t multiplier() const noexcept { return multiplier_; }
  constexpr unsigned up() const noexcept { return up_; }
  constexpr unsigned down() const noexcept { return down_; }

 private:
  constexpr HalfDivide(uint16_t multiplier, unsigned up, unsigned down) noexcept
      : multiplier_(multiplier), up_(uint16_t(up)), down_(uint16_t(down)) {}
  constexpr bool exact_for(uint32_t divisor) const noexcept {
    for (uint32_t q = 0; q <= 255; ++q) {
      const uint32_t low = q * divisor;
      if ((*this)(uint16_t(low)) != q || (q < 255 && (*this)(uint16_t(low + divisor - 1)) != q)) {
        return false;
      }
    }
    return true;
  }

  uint16_t multiplier_;
  uint16_t up_, down_;
};

// Plain division, for the 64-bit sums of radii above kMaxRadius32.
struct PlainDivide {
  int64_t divisor;
  constexpr uint8_t operator()(int64_t sum) const noexcept { return uint8_t(sum / divisor); }
};

// The reciprocal division of 32-bit sums in the vector registers of x86-64, where the compiler's
// form of the 32 x 32 -> 64-bit products shuffles the sums into 64-bit lanes and back: here the
// even lanes are multiplied in place and the odd ones after a shift down, both products shifted
// down to their quotients (the odd ones into the high half of their lanes, which a mask keeps),
// and the quotients joined and narrowed to bytes. Each returns how many sums it divided (a whole
// number of steps; none for the divisor 1, whose shift is below 32); the plain loop does the rest.
#if MATTE_HAVE_AVX2_PATH && defined(__SSE2__)
inline std::size_t reciprocal_quotients_sse2(const uint32_t* sums, std::size_t count, uint8_t* out,
                                             const ReciprocalDivide& divide) {
  if (divide.shift() < 32) return 0;
  const __m128i multiplier = _mm_set1_epi64x(int64_t(divide.multiplier()));
  const __m128i even_shift = _mm_cvtsi32_si128(int(divide.shift()));
  const __m128i odd_shift = _mm_cvtsi32_si128(int(divide.shift() - 32));
  const __m128i high_halves = _mm_set1_epi64x(int64_t(0xffffffff00000000));
  const auto quotients = [&](const uint32_t* from) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i even = _mm_srl_epi64(_mm_mul_epu32(s, multiplier), even_shift);
    const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(s, 32), multiplier), odd_shift);
    return _mm_or_si128(even, _mm_and_si128(odd, high_halves));
  };
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    // Quotients are below 256, so the signed saturation of the first pack never bites.
    const __m128i low = _mm_packs_epi32(quotients(sums + i), quotients(sums + i + 4));
    const __m128i high = _mm_packs_epi32(quotients(sums + i + 8), quotients(sums + i + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
  }
  return i;
}

[[gnu::always_inline]] MATTE_TARGET_AVX2 inline __m256i reciprocal_quotients_avx2(
    __m256i s, __m256i multiplier, __m128i even_shift, __m128i odd_shift, __m256i high_halves) {
  const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(s, multiplier), even_shift);
  const __m256i odd =
      _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(s, 32), multiplier), odd_shift);
  return _mm256_or_si256(even, _mm256_and_si256(odd, high_halves));
}

MATTE_TARGET_AVX2 inline std::size_t reciprocal_quotients_avx2(const uint32_t* sums,
                                                               std::size_t count, uint8_t* out,
                                                               const ReciprocalDivide& divide) {
  if (divide.shift() < 32) return 0;
  const __m256i multiplier = _mm256_set1_epi64x(int64_t(divide.multiplier()));
  const __m128i even_shift = _mm_cvtsi32_si128(int(divide.shift()));
  const __m128i odd_shift = _mm_cvtsi32_si128(int(divide.shift() - 32));
  const __m256i high_halves = _mm256_set1_epi64x(int64_t(0xffffffff00000000));
  // The packs work within 128-bit halves; the permute puts the four groups of quotients back
  // in order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i q[4];
    for (int k = 0; k < 4; ++k)
      q[k] = reciprocal_quotients_avx2(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i + 8 * k)), multiplier,
          even_shift, odd_shift, high_halves);
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packus_epi32(q[0], q[1]), _mm256_packus_epi32(q[2], q[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permutevar8x32_epi32(bytes, order));
  }
  return i;
}

MATTE_TARGET_AVX512 inline std::size_t reciprocal_quotients_avx512(const uint32_t* sums,
                                                                   std::size_t count, uint8_t* out,
                                                                   const ReciprocalDivide& divide) {
  if (divide.shift() < 32) return 0;
  const __m512i multiplier = _mm512_set1_epi64(int64_t(divide.multiplier()));
  const __m128i even_shift = _mm_cvtsi32_si128(int(divide.shift()));
  const __m128i odd_shift = _mm_cvtsi32_si128(int(divide.shift() - 32));
  const __m512i high_halves = _mm512_set1_epi64(int64_t(0xffffffff00000000));
  // The zero-masking forms, where the plain ones leave GCC 12 warning about their own undefined
  // operand; with every lane kept they are the same instructions.
  const __mmask8 all = ~__mmask8{0};
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m512i s = _mm512_loadu_si512(sums + i);
    const __m512i even =
        _mm512_maskz_srl_epi64(all, _mm512_maskz_mul_epu32(all, s, multiplier), even_shift);
    const __m512i odd = _mm512_maskz_srl_epi64(
        all, _mm512_maskz_mul_epu32(all, _mm512_maskz_srli_epi64(all, s, 32), multiplier),
        odd_shift);
    // even | (odd & high_halves), one instruction.
    const __m512i joined = _mm512_ternarylogic_epi64(even, odd, high_halves, 0xf8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm512_maskz_cvtepi32_epi8(~__mmask16{0}, joined));
  }
  return i;
}
#endif

// Whether the reciprocal division has the hand-written vector form above: where it has, it is the
// cheapest exact division of the sums past single precision; elsewhere the double-precision
// product, which the compilers vectorise well, is.
#if MATTE_HAVE_AVX2_PATH && defined(__SSE2__)
inline constexpr bool kReciprocalInLanes = true;
#else
inline constexpr bool kReciprocalInLanes = false;
#endif

// out[i] = divide(sums[i]) for i < count, for the vector path whose registers hold `Lanes` 32-bit
// lanes (1: none in particular): one plain loop, vectorised by the compiler where it is inlined
// (the cell kernel's division pass), after the hand-written form of the reciprocal division on
// x86-64. The rule is copied so that the bytes written cannot, as far as the compiler knows,
// change it.
template <std::size_t Lanes = 1, class Sum, class Divide>
[[gnu::always_inline]] inline void divide_sums(const Sum* __restrict sums, std::size_t count,
                                               uint8_t* __restrict out, const Divide& divide) {
  const Divide rule = divide;
  std::size_t i = 0;
#if MATTE_HAVE_AVX2_PATH && defined(__SSE2__)
  if constexpr (std::is_same_v<Divide, ReciprocalDivide> && sizeof(Sum) == sizeof(uint32_t)) {
    const uint32_t* words = reinterpret_cast<const uint32_t*>(sums);
    if constexpr (Lanes == 16) {
      i = reciprocal_quotients_avx512(words, count, out, rule);
    } else if constexpr (Lanes == 8) {
      i = reciprocal_quotients_avx2(words, count, out, rule);
    } else if constexpr (Lanes == 4) {
      i = reciprocal_quotients_sse2(words, count, out, rule);
    }
  }
#endif
  for (; i < count; ++i)
    out[i] = rule(sums[i]);
}

// Calls visit(Sum{}, divide) with the sum type and the exact division the blur uses for boxes of
// this radius, 0 to kMaxRadius, and returns what it returns: 64-bit sums with the plain division
// past kMaxRadius32; else 32-bit sums with the cheapest division that holds for them: the 16-bit
// one for the smallest boxes, single precision where it is exact, then the reciprocal where it has
// its vector form, double precision where it holds, and the reciprocal.
template <class Visit>
decltype(auto) with_box_division(int radius, Visit&& visit) {
  if (radius > kMaxRadius32) return visit(int64_t{}, PlainDivide{box_area(radius)});
  const uint32_t area = uint32_t(box_area(radius));
  if (const auto divide = HalfDivide::for_area(area)) return visit(int32_t{}, *divide);
  if (const auto divide = FloatDivide::for_area(area)) return visit(int32_t{}, *divide);
  if constexpr (!kReciprocalInLanes) {
    if (const auto divide = DoubleDivide::for_area(area)) return visit(int32_t{}, *divide);
  }
  return visit(int32_t{}, ReciprocalDivide(area));
}

// Blurs one cell. `scratch` holds the source pixels under the cell's boxes: (height + 2r) packed
// rows of (width + 2r) bytes. `columns` has room for width + 2r sums of type Sum. Unless
// `carried`, what it holds on entry does not matter; when `carried`, it holds the column sums of
// the scratch's first 2r rows, as the cell directly above left them. On return it holds the
// column sums of the scratch's last 2r rows, for the cell directly below (same columns, starting
// on the row after this cell's last). Writes width x height bytes, packed, to `out`.
template <class Sum, class Divide>
using CellKernel = void (*)(const uint8_t* scratch, int width, int height, int radius,
                            void* columns, bool carried, uint8_t* out,
                            const Divide& divide) noexcept;

// The cell kernel for this processor, chosen once per call.
template <class Sum, class Divide>
CellKernel<Sum, Divide> cell_kernel() noexcept;

// The forms box_filter.cpp builds: 32-bit sums with any of their divisions, 64-bit sums with the
// plain one.
#define MATTE_BOX_FILTER_FORMS(X) \
  X(int32_t, HalfDivide)          \
  X(int32_t, FloatDivide)         \
  X(int32_t, DoubleDivide)        \
  X(int32_t, ReciprocalDivide)    \
  X(int64_t, PlainDivide)

#define MATTE_DECLARE_BOX_FILTER_FORM(Sum, Divide) \
  extern template CellKernel<Sum, Divide> cell_kernel<Sum, Divide>() noexcept;
MATTE_BOX_FILTER_FORMS(MATTE_DECLARE_BOX_FILTER_FORM)
#undef MATTE_DECLARE_BOX_FILTER_FORM

}  // namespace matte
