// The one processor dispatch of the library's kernels. A kernel is a type with
//   template <platform::VectorLevel Level, ...> [[gnu::always_inline]] static void run(...)
// and is built once for every level of this architecture's list (platform/cpu.h), by
// instantiating it inside a function compiled for that level's target; kernel_path() hands back
// the one this processor runs, so a call asks the processor once and keeps the function for all
// its cells. The test build's processor query can be capped (seams/test_cpu.h), which holds every
// kernel to any narrower level of the list.
//
// A kernel that no wider level pays for (one bound by memory, say) may name the widest level it is
// built for, as `static constexpr platform::VectorLevel kWidestLevel`; on processors beyond it,
// it runs that level's path.
#pragma once

#include <algorithm>

#include "platform/cpu.h"

namespace matte {

// A kernel's path: a plain function of the kernel's arguments.
template <typename... Args>
using KernelPath = void (*)(Args...) noexcept;

namespace dispatch_detail {

// The widest level `Kernel` is built for.
template <typename Kernel>
constexpr platform::VectorLevel widest_level() {
  if constexpr (requires { Kernel::kWidestLevel; }) {
    return Kernel::kWidestLevel;
  } else {
    return platform::kWidestLevel;
  }
}

// run_<level>: the kernel built for one level's target; path_<level>: its address, or null for a
// level beyond the kernel's widest, which is then not built at all.
#define MATTE_LEVEL_RUNNER(level, name, bytes, target)                      \
  template <typename Kernel, typename... Args>                              \
  [[gnu::noinline]] target void run_##level(Args... args) noexcept {        \
    Kernel::template run<platform::VectorLevel::level>(args...);            \
  }                                                                         \
  template <typename Kernel, typename... Args>                              \
  constexpr KernelPath<Args...> path_##level() {                            \
    if constexpr (platform::VectorLevel::level <= widest_level<Kernel>()) { \
      return &run_##level<Kernel, Args...>;                                 \
    } else {                                                                \
      return nullptr;                                                       \
    }                                                                       \
  }
MATTE_VECTOR_LEVELS(MATTE_LEVEL_RUNNER)
#undef MATTE_LEVEL_RUNNER

}  // namespace dispatch_detail

// The widest path of `Kernel` this processor runs.
template <typename Kernel, typename... Args>
KernelPath<Args...> kernel_path() noexcept {
#define MATTE_LEVEL_PATH(level, name, bytes, target) \
  dispatch_detail::path_##level<Kernel, Args...>(),
  constexpr KernelPath<Args...> paths[] = {MATTE_VECTOR_LEVELS(MATTE_LEVEL_PATH)};
#undef MATTE_LEVEL_PATH
  return paths[std::min(int(platform::vector_level()),
                        int(dispatch_detail::widest_level<Kernel>()))];
}

}  // namespace matte
