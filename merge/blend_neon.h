// The merges' blend in NEON registers, 16 bytes a step: (255 - w) d + w s widened to 16-bit
// lanes by a multiply and a multiply-add of bytes, then divide_by_255_narrow of it, which is
// (u + (u >> 8)) >> 8 for u = t + 1 (u * 257 >> 16 with the product split in two; u + (u >> 8)
// stays below 65536), taken as the high byte of the sum. Every byte is merge_blend's (the tests
// check every triple).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pixel_math.h"
#include "platform/cpu.h"

#if MATTE_HAVE_NEON_PATH
#include <arm_neon.h>

namespace matte::merge_detail {

[[gnu::always_inline]] inline uint8x8_t divided_by_255(uint16x8_t t) {
  const uint16x8_t u = vaddq_u16(t, vdupq_n_u16(1));
  return vaddhn_u16(u, vshrq_n_u16(u, 8));
}

inline void blend_bytes_neon(uint8_t* destination, const uint8_t* source,
                             const uint8_t* __restrict weights, std::size_t count) {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const uint8x16_t d = vld1q_u8(destination + i);
    const uint8x16_t s = vld1q_u8(source + i);
    const uint8x16_t w = vld1q_u8(weights + i);
    const uint8x16_t keep = vmvnq_u8(w);
    const uint16x8_t low =
        vmlal_u8(vmull_u8(vget_low_u8(keep), vget_low_u8(d)), vget_low_u8(w), vget_low_u8(s));
    const uint16x8_t high = vmlal_high_u8(vmull_high_u8(keep, d), w, s);
    vst1q_u8(destination + i, vcombine_u8(divided_by_255(low), divided_by_255(high)));
  }
  for (; i < count; ++i)
    destination[i] = merge_blend(destination[i], source[i], weights[i]);
}

}  // namespace matte::merge_detail

#endif
