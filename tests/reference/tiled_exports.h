// The table of the tiled exports, every mode of each (a mode flag of 7 or -1 must act as 1), with
// one way to call any of them, for the tests and the fuzzers.
#pragma once

#include <initializer_list>
#include <vector>

#include <matte/matte.h>
#include "services/error_service.h"
#include "tests/reference/models.h"

namespace matte::reference {

struct TiledExport {
  Tiled which;
  int mode;  // saturate, or bitwise for MaskAndEx; MaskDiffEx has none
  const char* name;
  int function;
};

inline const std::vector<TiledExport>& tiled_exports() {
  static const std::vector<TiledExport> exports = {
      {Tiled::kAdd, 1, "MaskAddEx saturating", FUNCTION_MASK_ADD_EX},
      {Tiled::kAdd, 7, "MaskAddEx saturate 7", FUNCTION_MASK_ADD_EX},
      {Tiled::kAdd, 0, "MaskAddEx maximum", FUNCTION_MASK_ADD_EX},
      {Tiled::kSub, 1, "MaskSubEx saturating", FUNCTION_MASK_SUB_EX},
      {Tiled::kSub, -1, "MaskSubEx saturate -1", FUNCTION_MASK_SUB_EX},
      {Tiled::kSub, 0, "MaskSubEx minimum", FUNCTION_MASK_SUB_EX},
      {Tiled::kDiff, 0, "MaskDiffEx", FUNCTION_MASK_DIFF_EX},
      {Tiled::kAnd, 1, "MaskAndEx bitwise", FUNCTION_MASK_AND_EX},
      {Tiled::kAnd, 7, "MaskAndEx bitwise 7", FUNCTION_MASK_AND_EX},
      {Tiled::kAnd, -1, "MaskAndEx bitwise -1", FUNCTION_MASK_AND_EX},
      {Tiled::kAnd, 0, "MaskAndEx clearing", FUNCTION_MASK_AND_EX},
      {Tiled::kErosion, 1, "MaskErosion saturating", FUNCTION_MASK_EROSION},
      {Tiled::kErosion, 7, "MaskErosion saturate 7", FUNCTION_MASK_EROSION},
      {Tiled::kErosion, 0, "MaskErosion clearing", FUNCTION_MASK_EROSION},
      {Tiled::kDilation, 1, "MaskDilation saturating", FUNCTION_MASK_DILATION},
      {Tiled::kDilation, -1, "MaskDilation saturate -1", FUNCTION_MASK_DILATION},
      {Tiled::kDilation, 0, "MaskDilation maximum", FUNCTION_MASK_DILATION},
  };
  return exports;
}

// The exports of the table that belong to one of the listed combinations.
inline std::vector<TiledExport> tiled_exports_of(std::initializer_list<Tiled> which) {
  std::vector<TiledExport> chosen;
  for (const TiledExport& e : tiled_exports())
    for (const Tiled w : which)
      if (e.which == w) chosen.push_back(e);
  return chosen;
}

inline int call_tiled(Tiled which, BufferHandle source, BufferHandle destination, int dx, int dy,
                      int mode) {
  switch (which) {
    case Tiled::kAdd:
      return MaskAddEx(source, destination, dx, dy, mode);
    case Tiled::kSub:
      return MaskSubEx(source, destination, dx, dy, mode);
    case Tiled::kDiff:
      return MaskDiffEx(source, destination, dx, dy);
    case Tiled::kAnd:
      return MaskAndEx(source, destination, dx, dy, mode);
    case Tiled::kErosion:
      return MaskErosion(source, destination, dx, dy, mode);
    case Tiled::kDilation:
      return MaskDilation(source, destination, dx, dy, mode);
  }
  return -1;
}

inline int call(const TiledExport& e, BufferHandle source, BufferHandle destination, int dx,
                int dy) {
  return call_tiled(e.which, source, destination, dx, dy, e.mode);
}

}  // namespace matte::reference
