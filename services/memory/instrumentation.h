// Fault injection, call counting and the call record shared by every service function.
#pragma once

#include "services/memory/memory_services.h"

namespace matte::memory {

// One service call in progress: counts it, decides whether an injected fault makes it fail, and
// appends it to the call record with its result when it finishes.
class ServiceCall {
 public:
  ServiceCall(MemFunction function, BufferHandle buffer, int a0 = 0, int a1 = 0, int a2 = 0,
              int a3 = 0) noexcept;
  bool must_fail() const noexcept { return must_fail_; }
  int finish(int result) noexcept;

 private:
  MemCall call_;
  bool must_fail_;
};

void reset_instrumentation() noexcept;

// Whether the calling thread asked for the baseline's loops alone (MemSetThreadBaselineOnly).
bool thread_baseline_only() noexcept;

}  // namespace matte::memory
