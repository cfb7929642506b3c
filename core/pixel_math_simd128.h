// The exact coverage arithmetic of core/pixel_math.h in WebAssembly SIMD128 registers, for the
// SIMD build's simd128 level. SIMD128 has no 16-bit high-half multiply, so divide_by_255_narrow's
// product by 257 would take the compiler to 32-bit lanes, four of them a register; here the
// division stays in 16-bit lanes, eight a register, with shifts and a rounding average
// (divide_by_255_by_shifts).
#pragma once

#include <cstdint>

#include "platform/cpu.h"

#if MATTE_HAVE_SIMD128_PATH
#include <wasm_simd128.h>

namespace matte::simd128 {

// divide_by_255_by_shifts in each 16-bit lane: floor(t / 255) for every t <= 65534. The rounding
// average (t + (t >> 8) + 1) >> 1 is taken in 17 bits, so the sum cannot wrap as it would in 16,
// and the last seven bits of the shift follow it: three instructions where the plain sum and
// shift take four, 12-15 % off MaskOp multiply under Node at 4096².
[[gnu::always_inline]] MATTE_TARGET_SIMD128 inline v128_t divided_by_255(v128_t t) {
  return wasm_u16x8_shr(wasm_u16x8_avgr(t, wasm_u16x8_shr(t, 8)), 7);
}

// (a * b) / 255 truncated in every byte lane: scale_by_coverage of each pair. The products are
// taken widened to 16 bits, each half of the register on its own, and packed back; every quotient
// is at most 255, so the saturating pack keeps it.
[[gnu::always_inline]] MATTE_TARGET_SIMD128 inline v128_t scaled_by_coverage(v128_t a, v128_t b) {
  const v128_t low = divided_by_255(wasm_u16x8_extmul_low_u8x16(a, b));
  const v128_t high = divided_by_255(wasm_u16x8_extmul_high_u8x16(a, b));
  return wasm_u8x16_narrow_i16x8(low, high);
}

}  // namespace matte::simd128

#endif
