// The box filter of one cell: running column and row sums over the cell's source rectangle, and
// the exact divisions by the box area that turn the sums into coverage bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace matte {

// Largest radius whose box sums fit 32 bits: 255 x (2r + 1)^2 <= INT32_MAX.
inline constexpr int kMaxRadius32 = 1450;
// Largest radius the blur accepts. Its box sums fit 64 bits with a wide margin, and an enlarged
// mask at that radius (at least 2^54 pixels) is already beyond any buffer service.
inline constexpr int kMaxRadius = 1 << 26;

// Area of the (2r + 1) x (2r + 1) box.
constexpr int64_t box_area(int64_t radius) noexcept {
  return (2 * radius + 1) * (2 * radius + 1);
}

// floor(n / d) for 0 <= n < 2^31 by one multiply and shift (Granlund and Montgomery, "Division by
// invariant integers using multiplication", theorem 4.2): with l = ceil(log2 d) and
// m = ceil(2^(31 + l) / d), floor(n / d) = floor(n * m / 2^(31 + l)). Box sums up to radius 1450
// stay below 2^31, and the tests check the quotient at both ends of every step for those radii.
class ReciprocalDivide {
 public:
  explicit constexpr ReciprocalDivide(uint32_t divisor) noexcept {
    unsigned log = 0;
    while ((uint64_t(1) << log) < divisor)
      ++log;
    shift_ = 31 + log;
    multiplier_ = ((uint64_t(1) << shift_) + divisor - 1) / divisor;
  }
  constexpr uint8_t operator()(int32_t sum) const noexcept {
    return uint8_t((uint64_t(uint32_t(sum)) * multiplier_) >> shift_);
  }

 private:
  uint64_t multiplier_ = 1;
  unsigned shift_ = 0;
};

// Plain division, for the 64-bit sums of radii above kMaxRadius32.
struct PlainDivide {
  int64_t divisor;
  constexpr uint8_t operator()(int64_t sum) const noexcept { return uint8_t(sum / divisor); }
};

// Blurs one cell. `scratch` holds the source pixels under the cell's boxes: (height + 2r) packed
// rows of (width + 2r) bytes. `columns` has room for width + 2r sums. Writes width x height bytes,
// packed, to `out`.
//
// A column sum covers the 2r + 1 scratch rows of the current output row; it is brought forward to
// the next row only when the row sum first reaches its column, and the row sum slides by one
// column sum in and one out, so the work per output byte does not grow with the radius.
template <class Sum, class Divide>
void box_blur_cell(const uint8_t* scratch, int width, int height, int radius, Sum* columns,
                   uint8_t* out, const Divide& divide) noexcept {
  const std::size_t reach = std::size_t(2) * std::size_t(radius);  // 2r: the box's far edge
  const std::size_t row_length = std::size_t(width) + reach;
  const std::size_t cell_width = std::size_t(width);

  std::fill(columns, columns + row_length, Sum{0});
  for (std::size_t q = 0; q <= reach; ++q) {
    const uint8_t* row = scratch + q * row_length;
    for (std::size_t m = 0; m < row_length; ++m)
      columns[m] += row[m];
  }

  Sum sum = 0;
  for (std::size_t m = 0; m <= reach; ++m)
    sum += columns[m];
  out[0] = divide(sum);
  for (std::size_t j = 1; j < cell_width; ++j) {
    sum += columns[j + reach] - columns[j - 1];
    out[j] = divide(sum);
  }

  for (std::size_t k = 1; k < std::size_t(height); ++k) {
    const uint8_t* entering = scratch + (k + reach) * row_length;
    const uint8_t* leaving = scratch + (k - 1) * row_length;
    uint8_t* line = out + k * cell_width;
    sum = 0;
    for (std::size_t m = 0; m <= reach; ++m) {
      columns[m] += Sum(entering[m]) - Sum(leaving[m]);
      sum += columns[m];
    }
    line[0] = divide(sum);
    for (std::size_t j = 1; j < cell_width; ++j) {
      const std::size_t m = j + reach;
      columns[m] += Sum(entering[m]) - Sum(leaving[m]);
      sum += columns[m] - columns[j - 1];
      line[j] = divide(sum);
    }
  }
}

}  // namespace matte
