#include "platform/cpu.h"

namespace matte::platform {

VectorLevel vector_level() noexcept {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  return __builtin_cpu_supports("avx2") ? VectorLevel::kAvx2 : VectorLevel::kBaseline;
#else
  return VectorLevel::kBaseline;
#endif
}

}  // namespace matte::platform
