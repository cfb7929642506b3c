// Exact 8-bit coverage arithmetic, written once and used by every family.
#pragma once

#include <cstdint>

namespace matte {

// floor(t / 255) for 0 <= t <= 65535, by multiply and shift (exact over that whole range; the
// tests check every value).
constexpr uint32_t divide_by_255(uint32_t t) noexcept {
  return (t * 0x8081u) >> 23;
}

// floor(t / 255) for 0 <= t <= 65534 in 16 bits: ((t + 1) * 257) >> 16 is the high half of one
// 16-bit product, so vectorised loops keep 16-bit lanes (pmulhuw) where divide_by_255 needs 32.
// Exact over that whole range (the tests check every value).
constexpr uint16_t divide_by_255_narrow(uint16_t t) noexcept {
  return uint16_t((uint32_t(uint16_t(t + 1)) * 257u) >> 16);
}

// floor(t / 255) for 0 <= t <= 65279 with shifts and adds alone, every step within 16 bits: the
// division's form for vector registers that have no 16-bit high-half multiply (WebAssembly's
// SIMD128, core/pixel_math_simd128.h). It covers every product of two bytes (255 * 255 = 65025)
// and every merge blend's sum (the tests check every value).
constexpr uint16_t divide_by_255_by_shifts(uint16_t t) noexcept {
  return uint16_t(uint16_t(t + 1u + (t >> 8)) >> 8);
}

// (a * b) / 255, truncating: scales a coverage byte by another.
constexpr uint8_t scale_by_coverage(uint32_t a, uint32_t b) noexcept {
  return uint8_t(divide_by_255_narrow(uint16_t(a * b)));
}

// scale_by_coverage of the two bytes of a 16-bit word by the two bytes of another, each low byte
// by the low and each high byte by the high: two pixels in one 16-bit lane, so a vectorised loop
// needs neither widening nor packing.
constexpr uint16_t scale_by_coverage_words(uint16_t a, uint16_t b) noexcept {
  const uint16_t low = divide_by_255_narrow(uint16_t((a & 0xFFu) * (b & 0xFFu)));
  const uint16_t high = divide_by_255_narrow(uint16_t((a >> 8) * (b >> 8)));
  return uint16_t(low | (high << 8));
}

constexpr uint8_t saturating_add(uint32_t a, uint32_t b) noexcept {
  const uint32_t sum = a + b;
  return uint8_t(sum > 255 ? 255 : sum);
}

// saturating_add of two bytes without leaving byte lanes: a + min(b, 255 - a) never passes 255,
// so a vectorised loop needs no widening.
constexpr uint8_t saturating_add_bytes(uint8_t a, uint8_t b) noexcept {
  const uint8_t room = uint8_t(255 - a);
  return uint8_t(a + (b < room ? b : room));
}

// a - b, or 0 where that is negative.
constexpr uint8_t floored_subtract(uint32_t a, uint32_t b) noexcept {
  return uint8_t(a > b ? a - b : 0);
}

constexpr uint8_t absolute_difference(uint32_t a, uint32_t b) noexcept {
  return uint8_t(a > b ? a - b : b - a);
}

// The merge blend of a source byte s into a destination byte d under weight m:
// ((255 - m) * d + m * s) / 255, truncating. Written in 16-bit arithmetic so that vectorised loops
// keep 16-bit lanes: (255 - m) d + m s = 255 d + m (s - d) lies in 0..65025, so its value modulo
// 2^16 is the value itself and the products may wrap on the way (the tests check every triple).
constexpr uint8_t merge_blend(uint8_t d, uint8_t s, uint8_t m) noexcept {
  const uint16_t mixed = uint16_t(uint16_t(d * 255u) + uint16_t(m * uint16_t(s - d)));
  return uint8_t(divide_by_255_narrow(mixed));
}

}  // namespace matte
