// The two exports that MaskBlur runs after its own walk, reachable inside the library: the blur
// raises its result with the offset add and multiplies its crop by the source. Calling them by
// these names binds the call when the library is linked, so a function of the same exported name
// elsewhere in the process is never called instead, and the exports stay thin wrappers over them.
// Declared here, defined by their families (tiled/offset_combine.cpp, maskops/mask_op.cpp).
#pragma once

#include "services/buffer_service.h"

namespace matte {

// MaskAddEx.
int add_at_offset(BufferHandle source, BufferHandle destination, int dx, int dy,
                  int saturate) noexcept;
// MaskOp.
int combine_masks(BufferHandle source, BufferHandle destination, unsigned op) noexcept;

}  // namespace matte
