// The one processor dispatch of the library's kernels. A kernel is a type with
//   template <platform::VectorLevel Level, ...> [[gnu::always_inline]] static void run(...)
// and is built twice, for the x86-64 baseline and for AVX2, by instantiating it inside a function
// compiled for each target; kernel_path() hands back the one this processor runs, so a call asks
// the processor once (platform/cpu.h) and keeps the function for all its cells. The test build's
// processor query can be capped (seams/test_cpu.h), which holds every kernel to its baseline.
#pragma once

#include "platform/cpu.h"

namespace matte {

// A kernel's path: a plain function of the kernel's arguments.
template <typename... Args>
using KernelPath = void (*)(Args...) noexcept;

namespace dispatch_detail {

template <typename Kernel, typename... Args>
[[gnu::noinline]] void run_baseline(Args... args) noexcept {
  Kernel::template run<platform::VectorLevel::kBaseline>(args...);
}

#if MATTE_HAVE_AVX2_PATH
template <typename Kernel, typename... Args>
[[gnu::noinline]] MATTE_TARGET_AVX2 void run_avx2(Args... args) noexcept {
  Kernel::template run<platform::VectorLevel::kAvx2>(args...);
}
#endif

}  // namespace dispatch_detail

// The widest path of `Kernel` this processor runs.
template <typename Kernel, typename... Args>
KernelPath<Args...> kernel_path() noexcept {
#if MATTE_HAVE_AVX2_PATH
  if (platform::vector_level() == platform::VectorLevel::kAvx2)
    return &dispatch_detail::run_avx2<Kernel, Args...>;
#endif
  return &dispatch_detail::run_baseline<Kernel, Args...>;
}

}  // namespace matte
