// The table look-up on WebAssembly SIMD128 registers, 16 bytes a step, in the SIMD build: each
// byte taken out of the loaded register by its lane, looked up, and put back into the result's
// lane. SIMD128 has no shuffle wide enough for a 256-entry table (i8x16.swizzle takes 16 entries;
// sixteen of them a step, each several instructions under V8, would be no fewer instructions a
// byte than this, and were not tried). Moving the bytes in and out of lanes keeps one load and
// one store a step where the octet form (point_rules.h) shifts and masks every byte out of a
// 64-bit word and back: under Node at 4096², MaskMap took 4.04-4.06 ms a call against the octet
// form's 5.14-5.16 (alternated, 3 runs each, processor 3).
#include "maskops/table_lookup.h"

#if MATTE_HAVE_SIMD128_PATH

#include <utility>

#include <wasm_simd128.h>

namespace matte {
namespace {

// The lanes' indices are constants of the instructions, hence the index pack.
template <int... kLane>
MATTE_TARGET_SIMD128 inline v128_t looked_up(const uint8_t* table, v128_t v,
                                             std::integer_sequence<int, kLane...>) {
  return wasm_u8x16_make(table[wasm_u8x16_extract_lane(v, kLane)]...);
}

}  // namespace

MATTE_TARGET_SIMD128 void look_up_simd128(const uint8_t* table, uint8_t* bytes,
                                          std::size_t count) noexcept {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16)
    wasm_v128_store(bytes + i, looked_up(table, wasm_v128_load(bytes + i),
                                         std::make_integer_sequence<int, 16>{}));
  for (; i < count; ++i)
    bytes[i] = table[bytes[i]];
}

}  // namespace matte

#endif
