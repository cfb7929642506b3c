// The processor query of the test build of the library, with a cap tests can set.
#include "seams/test_cpu.h"

#include <algorithm>
#include <atomic>

namespace matte::test_cpu {
namespace {

platform::VectorLevel detected() {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  return __builtin_cpu_supports("avx2") ? platform::VectorLevel::kAvx2
                                        : platform::VectorLevel::kBaseline;
#else
  return platform::VectorLevel::kBaseline;
#endif
}

std::atomic<int> cap{int(platform::VectorLevel::kAvx2)};

}  // namespace

std::vector<platform::VectorLevel> supported_levels() {
  std::vector<platform::VectorLevel> levels;
  for (int level = 0; level <= int(detected()); ++level)
    levels.push_back(platform::VectorLevel(level));
  return levels;
}

void cap_level(platform::VectorLevel level) {
  cap = int(level);
}

platform::VectorLevel current_cap() {
  return platform::VectorLevel(cap.load());
}

void clear_cap() {
  cap = int(platform::VectorLevel::kAvx2);
}

}  // namespace matte::test_cpu

namespace matte::platform {

VectorLevel vector_level() noexcept {
  return VectorLevel(std::min(int(test_cpu::detected()), test_cpu::cap.load()));
}

}  // namespace matte::platform
