// The tests' ways into the box filter's kernels, which the library itself never takes: one cell
// through the cell kernel for this processor, and the division pass on its own on this
// processor's path (the same divide_sums loop the cell kernel runs, built for each level).
#pragma once

#include <cstddef>
#include <cstdint>

#include "blur/box_filter.h"
#include "core/dispatch.h"

namespace matte {
namespace probe_detail {

struct DividePass {
  template <platform::VectorLevel, class Divide>
  [[gnu::always_inline]] static void run(const uint32_t* sums, std::size_t count, uint8_t* out,
                                         const Divide& divide) {
    box_detail::divide_sums(sums, count, out, divide);
  }
};

}  // namespace probe_detail

// out[i] = divide(sums[i]) for i < count, on this processor's path.
template <class Divide>
void divide_row(const uint32_t* sums, std::size_t count, uint8_t* out,
                const Divide& divide) noexcept {
  kernel_path<probe_detail::DividePass, const uint32_t*, std::size_t, uint8_t*, const Divide&>()(
      sums, count, out, divide);
}

// One cell through the kernel for this processor.
template <class Sum, class Divide>
void box_blur_cell(const uint8_t* scratch, int width, int height, int radius, Sum* columns,
                   uint8_t* out, const Divide& divide) noexcept {
  cell_kernel<Sum, Divide>()(scratch, width, height, radius, columns, out, divide);
}

}  // namespace matte
