// The MaskOp operator table written out plainly in int, independent of the library's rules: the
// model the unit tests and the fuzzer compare every byte with.
#pragma once

#include <algorithm>
#include <cstdlib>

namespace matte::reference {

// The new destination byte for operator `op` from the old destination byte d and source byte s;
// a code above 10 changes nothing.
inline int mask_op(unsigned op, int d, int s) {
  switch (op) {
    case 0:
      return std::min(d + s, 255);
    case 1:
      return std::max(s - d, 0);
    case 2:
      return std::abs(s - d);
    case 3:
      return d * s / 255;
    case 4:
      return d * (255 - s) / 255;
    case 5:
      return std::max(s, d);
    case 6:
      return std::min(s, d);
    case 7:
      return d & s;
    case 8:
      return d | s;
    case 9:
      return s == 0 ? 0 : d;
    case 10:
      return s == 255 ? 0 : d;
    default:
      return d;
  }
}

}  // namespace matte::reference
