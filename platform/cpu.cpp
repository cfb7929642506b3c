/*
 * Passes the processor's widest level through uncapped, storing nothing between calls.
 */
#include "platform/cpu.h"

namespace matte::platform {

VectorLevel vector_level() noexcept {
  return detected_vector_level();
}

}  // namespace matte::platform
