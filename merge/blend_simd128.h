// The merges' blend in WebAssembly SIMD128 registers, 16 bytes a step, at the SIMD build's simd128
// level: (255 - w) d + w s widened to 16-bit lanes by two widening byte multiplies a half, then
// divided by 255 in those lanes with shifts and adds (core/pixel_math_simd128.h), since SIMD128
// has no 16-bit high-half multiply to take divide_by_255_narrow's product by 257. The sum is at
// most 65025, within the division's range. Every byte is merge_blend's (the tests check every
// triple).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pixel_math.h"
#include "core/pixel_math_simd128.h"
#include "platform/cpu.h"

#if MATTE_HAVE_SIMD128_PATH
#include <wasm_simd128.h>

namespace matte::merge_detail {

MATTE_TARGET_SIMD128 inline void blend_bytes_simd128(uint8_t* destination, const uint8_t* source,
                                                     const uint8_t* __restrict weights,
                                                     std::size_t count) {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const v128_t d = wasm_v128_load(destination + i);
    const v128_t s = wasm_v128_load(source + i);
    const v128_t w = wasm_v128_load(weights + i);
    const v128_t keep = wasm_v128_not(w);
    const v128_t low =
        wasm_i16x8_add(wasm_u16x8_extmul_low_u8x16(keep, d), wasm_u16x8_extmul_low_u8x16(w, s));
    const v128_t high =
        wasm_i16x8_add(wasm_u16x8_extmul_high_u8x16(keep, d), wasm_u16x8_extmul_high_u8x16(w, s));
    wasm_v128_store(destination + i, wasm_u8x16_narrow_i16x8(simd128::divided_by_255(low),
                                                             simd128::divided_by_255(high)));
  }
  for (; i < count; ++i)
    destination[i] = merge_blend(destination[i], source[i], weights[i]);
}

}  // namespace matte::merge_detail

#endif
