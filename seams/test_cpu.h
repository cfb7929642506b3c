// Control of the vector paths the test build of the library runs: tests cap the level to run the
// plain path and every wider one on the same machine and compare their bytes.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/cpu.h"

namespace matte::test_cpu {

// The levels this processor can run, baseline first.
std::vector<platform::VectorLevel> supported_levels();
// The level of this architecture's list that has this name (platform::level_name), if any.
std::optional<platform::VectorLevel> level_named(std::string_view name);
// Kernels chosen from now on use at most `level` (still only what the processor supports).
void cap_level(platform::VectorLevel level);
// Back to the widest level the processor supports.
void clear_cap();

// The cap in force (the widest level when none was set).
platform::VectorLevel current_cap();

// Caps the level for one scope, then puts back the cap that was in force.
class ScopedLevel {
 public:
  explicit ScopedLevel(platform::VectorLevel level) : previous_(current_cap()) { cap_level(level); }
  ~ScopedLevel() { cap_level(previous_); }
  ScopedLevel(const ScopedLevel&) = delete;
  ScopedLevel& operator=(const ScopedLevel&) = delete;

 private:
  platform::VectorLevel previous_;
};

}  // namespace matte::test_cpu
