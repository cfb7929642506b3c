// MaskOp's operator names, in code order, and MaskBlur's modes, as the tool and the Python module
// spell them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "include/matte.h"

namespace matte {

inline const std::vector<std::pair<std::string, int>>& mask_operators() {
  static const std::vector<std::pair<std::string, int>> names = {
      {"add", MATTE_OP_ADD},
      {"subtract", MATTE_OP_SUBTRACT},
      {"difference", MATTE_OP_DIFFERENCE},
      {"multiply", MATTE_OP_MULTIPLY},
      {"multiply-inverse", MATTE_OP_MULTIPLY_INVERSE},
      {"max", MATTE_OP_MAX},
      {"min", MATTE_OP_MIN},
      {"and", MATTE_OP_AND},
      {"or", MATTE_OP_OR},
      {"clear-uncovered", MATTE_OP_CLEAR_UNCOVERED},
      {"clear-covered", MATTE_OP_CLEAR_COVERED},
  };
  return names;
}

inline const std::vector<std::pair<std::string, int>>& blur_modes() {
  static const std::vector<std::pair<std::string, int>> names = {
      {"product", MATTE_BLUR_PRODUCT}, {"max", MATTE_BLUR_MAXIMUM}, {"none", MATTE_BLUR_PLAIN}};
  return names;
}

}  // namespace matte
