// The one processor dispatch of the library's kernels. A kernel is a type with
//   template <platform::VectorLevel Level, ...> [[gnu::always_inline]] static void run(...)
// and is built once for every level of this architecture's list (platform/cpu.h), by
// instantiating it inside a function compiled for that level's target; kernel_path() hands back
// the one this processor runs, so a call asks the processor once and keeps the function for all
// its cells. The test build's processor query can be capped (seams/test_cpu.h), which holds every
// kernel to any narrower level of the list.
#pragma once

#include "platform/cpu.h"

namespace matte {

// A kernel's path: a plain function of the kernel's arguments.
template <typename... Args>
using KernelPath = void (*)(Args...) noexcept;

namespace dispatch_detail {

// run_<level>: the kernel built for one level's target.
#define MATTE_LEVEL_RUNNER(level, name, bytes, target)               \
  template <typename Kernel, typename... Args>                       \
  [[gnu::noinline]] target void run_##level(Args... args) noexcept { \
    Kernel::template run<platform::VectorLevel::level>(args...);     \
  }
MATTE_VECTOR_LEVELS(MATTE_LEVEL_RUNNER)
#undef MATTE_LEVEL_RUNNER

}  // namespace dispatch_detail

// The widest path of `Kernel` this processor runs.
template <typename Kernel, typename... Args>
KernelPath<Args...> kernel_path() noexcept {
#define MATTE_LEVEL_PATH(level, name, bytes, target) &dispatch_detail::run_##level<Kernel, Args...>,
  constexpr KernelPath<Args...> paths[] = {MATTE_VECTOR_LEVELS(MATTE_LEVEL_PATH)};
#undef MATTE_LEVEL_PATH
  return paths[int(platform::vector_level())];
}

}  // namespace matte
