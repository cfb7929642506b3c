// The processor query of the test build of the library, with a cap tests can set.
#include "seams/test_cpu.h"

#include <algorithm>
#include <atomic>

namespace matte::test_cpu {
namespace {

// Ceiling shared by the test controls and the library's level query: tests store it here, and
// vector_level() reads it on each call, so a change affects later queries only.
std::atomic<int> cap{int(platform::kWidestLevel)};

}  // namespace

std::vector<platform::VectorLevel> supported_levels() {
  std::vector<platform::VectorLevel> levels;
  // Relies on the levels being numbered from 0 without gaps: a detected level of 2 yields 0, 1, 2.
  for (int level = 0; level <= int(platform::detected_vector_level()); ++level)
    levels.push_back(platform::VectorLevel(level));
  return levels;
}

std::optional<platform::VectorLevel> level_named(std::string_view name) {
  for (int level = 0; level < platform::kLevelCount; ++level)
    if (platform::level_name(platform::VectorLevel(level)) == name)
      return platform::VectorLevel(level);
  return std::nullopt;
}

void cap_level(platform::VectorLevel level) {
  cap = int(level);
}

platform::VectorLevel current_cap() {
  return platform::VectorLevel(cap.load());
}

void clear_cap() {
  cap = int(platform::kWidestLevel);
}

}  // namespace matte::test_cpu

namespace matte::platform {

VectorLevel vector_level() noexcept {
  // Taking the minimum means a cap can only narrow: cap 2 with detected level 1 still gives 1.
  return VectorLevel(std::min(int(detected_vector_level()), test_cpu::cap.load()));
}

}  // namespace matte::platform
