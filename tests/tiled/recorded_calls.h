// The service's call record as a vector, for checks of call order and of the rectangles copied.
#pragma once

#include <vector>

#include "services/memory/memory_services.h"

namespace matte::testing {

inline std::vector<MemCall> recorded_calls() {
  std::vector<MemCall> calls;
  for (int i = 0; i < MemRecordedCallCount(); ++i) {
    MemCall call{};
    MemGetRecordedCall(i, &call);
    calls.push_back(call);
  }
  return calls;
}

inline std::vector<MemCall> recorded_calls_of(MemFunction function) {
  std::vector<MemCall> calls;
  for (const MemCall& call : recorded_calls())
    if (call.function == function) calls.push_back(call);
  return calls;
}

// The whole-buffer locks, unlocks and reports, in order, as (function, buffer) pairs: the frame
// of a call without its walk.
struct FrameCall {
  MemFunction function;
  BufferHandle buffer;
  bool operator==(const FrameCall&) const = default;
};
inline std::vector<FrameCall> recorded_frame() {
  std::vector<FrameCall> frame;
  for (const MemCall& call : recorded_calls()) {
    if (call.function == MEM_LOCK_BUFFER || call.function == MEM_UNLOCK_BUFFER ||
        call.function == MEM_REPORT_ERROR || call.function == MEM_GET_BUFFER_INFO ||
        call.function == MEM_GET_BUFFER_SIZE) {
      frame.push_back({call.function, call.buffer});
    }
  }
  return frame;
}

}  // namespace matte::testing
