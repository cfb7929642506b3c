// The 256-entry table look-up over a span of bytes in vector registers: 32 at a time with AVX2
// byte shuffles (table_lookup_avx2.cpp), 16 at a time with NEON table look-ups
// (table_lookup_neon.cpp) or with SIMD128 lane moves (table_lookup_simd128.cpp). Each is a vector
// form of TableRule (maskops/point_rules.h) and gives the same bytes as table[v].
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cpu.h"

namespace matte {

// bytes[i] = table[bytes[i]] for i < count. The table is read again at every step, so it must not
// lie inside the span: callers look up through a copy of their own.
#if MATTE_HAVE_AVX2_PATH
// The caller has checked that the processor runs AVX2.
void look_up_avx2(const uint8_t* table, uint8_t* bytes, std::size_t count) noexcept;
#endif
#if MATTE_HAVE_NEON_PATH
void look_up_neon(const uint8_t* table, uint8_t* bytes, std::size_t count) noexcept;
#endif
#if MATTE_HAVE_SIMD128_PATH
// The wasm SIMD build's simd128 level (table_lookup_simd128.cpp).
MATTE_TARGET_SIMD128 void look_up_simd128(const uint8_t* table, uint8_t* bytes,
                                          std::size_t count) noexcept;
#endif

}  // namespace matte
