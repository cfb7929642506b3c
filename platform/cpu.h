// The widest vector extension the library's kernels may use on this processor. Kernels are built
// for the x86-64 baseline (SSE2) and, where it pays, again for AVX2; each call asks once, before
// its walk, which one to run. The shipped library asks the processor (cpu.cpp); the test build
// links a version that tests can cap (seams/test_cpu.h), so every path runs on one machine.
#pragma once

// Compilers that can build a function for a wider target than the file's (GCC, Clang on x86)
// get the AVX2 twins of the walks; elsewhere only the baseline path exists.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define MATTE_HAVE_AVX2_PATH 1
#define MATTE_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define MATTE_HAVE_AVX2_PATH 0
#define MATTE_TARGET_AVX2
#endif

namespace matte::platform {

enum class VectorLevel { kBaseline, kAvx2 };

VectorLevel vector_level() noexcept;

}  // namespace matte::platform
