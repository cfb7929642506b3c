// The 256-entry table look-up over a span of bytes, 32 at a time with AVX2 byte shuffles. It is
// the vector form of TableRule (maskops/point_rules.h) and gives the same bytes as table[v].
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cpu.h"

namespace matte {

#if MATTE_HAVE_AVX2_PATH
// bytes[i] = table[bytes[i]] for i < count; the caller has checked that the processor runs AVX2.
// The table is read again at every step, so it must not lie inside the span: callers look up
// through a copy of their own.
void look_up_avx2(const uint8_t* table, uint8_t* bytes, std::size_t count) noexcept;
#endif

}  // namespace matte
