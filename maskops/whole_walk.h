// The whole-mask walk: every pixel of buffers of one size, once, in memory order, with the
// per-pixel rule handed in. The rule is a small functor so that each instantiation is one tight
// loop the compiler vectorises.
#pragma once

#include <cstddef>
#include <cstdint>

namespace matte {

// destination[i] = rule(destination[i], source[i]) for every i < count. The two may be the same
// buffer (MaskOp(h, h, op)), so no restrict: the compiler checks for overlap at run time.
template <typename Rule>
inline void walk_pairs(const uint8_t* source, uint8_t* destination, std::size_t count, Rule rule) {
  for (std::size_t i = 0; i < count; ++i)
    destination[i] = rule(destination[i], source[i]);
}

// mask[i] = rule(mask[i]) for every i < count.
template <typename Rule>
inline void walk_bytes(uint8_t* mask, std::size_t count, Rule rule) {
  for (std::size_t i = 0; i < count; ++i)
    mask[i] = rule(mask[i]);
}

}  // namespace matte
