// The 256-entry table in sixteen NEON registers, as four 64-byte tables: a four-register table
// look-up gives the entry of each index below 64 and 0 for any other, and its extending form
// leaves the byte it already has for those. So the first quarter is looked up by the byte itself
// and each further quarter by the byte less 64, 128 and 192, where only the bytes of that quarter
// fall below 64.
#include "maskops/table_lookup.h"

#if MATTE_HAVE_NEON_PATH

#include <arm_neon.h>

namespace matte {

void look_up_neon(const uint8_t* table, uint8_t* bytes, std::size_t count) noexcept {
  const uint8x16x4_t quarter0 = vld1q_u8_x4(table);
  const uint8x16x4_t quarter1 = vld1q_u8_x4(table + 64);
  const uint8x16x4_t quarter2 = vld1q_u8_x4(table + 128);
  const uint8x16x4_t quarter3 = vld1q_u8_x4(table + 192);
  const uint8x16_t step = vdupq_n_u8(64);
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const uint8x16_t index0 = vld1q_u8(bytes + i);
    const uint8x16_t index1 = vsubq_u8(index0, step);
    const uint8x16_t index2 = vsubq_u8(index1, step);
    const uint8x16_t index3 = vsubq_u8(index2, step);
    uint8x16_t entry = vqtbl4q_u8(quarter0, index0);
    entry = vqtbx4q_u8(entry, quarter1, index1);
    entry = vqtbx4q_u8(entry, quarter2, index2);
    entry = vqtbx4q_u8(entry, quarter3, index3);
    vst1q_u8(bytes + i, entry);
  }
  // The last few bytes one at a time, so that nothing outside the span is read or written.
  for (; i < count; ++i)
    bytes[i] = table[bytes[i]];
}

}  // namespace matte

#endif
