// The MaskOp operator table written out plainly in int, independent of the library's rules: the
// model the unit tests and the fuzzer compare every byte with.
#pragma once

#include <algorithm>
#include <cstdlib>

#include "matte.h"

namespace matte::reference {

// The new destination byte for operator `op` from the old destination byte d and source byte s;
// a code from MATTE_OP_COUNT on changes nothing.
inline int mask_op(unsigned op, int d, int s) {
  switch (op) {
    case MATTE_OP_ADD:
      return std::min(d + s, 255);
    case MATTE_OP_SUBTRACT:
      return std::max(s - d, 0);
    case MATTE_OP_DIFFERENCE:
      return std::abs(s - d);
    case MATTE_OP_MULTIPLY:
      return d * s / 255;
    case MATTE_OP_MULTIPLY_INVERSE:
      return d * (255 - s) / 255;
    case MATTE_OP_MAX:
      return std::max(s, d);
    case MATTE_OP_MIN:
      return std::min(s, d);
    case MATTE_OP_AND:
      return d & s;
    case MATTE_OP_OR:
      return d | s;
    case MATTE_OP_CLEAR_UNCOVERED:
      return s == 0 ? 0 : d;
    case MATTE_OP_CLEAR_COVERED:
      return s == 255 ? 0 : d;
    default:
      return d;
  }
}

}  // namespace matte::reference
