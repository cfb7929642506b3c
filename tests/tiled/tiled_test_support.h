// Shared checks of the tiled tests: the service's call record as vectors, for call order and the
// rectangles copied, and the failure contract under an injected lock or scratch failure.
#pragma once

#include <functional>
#include <vector>

#include "tests/support/service_fixture.h"

namespace matte::testing {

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

// Which failure to inject: the nth LockBuffer, or the nth scratch allocation.
struct Failure {
  const char* name;
  MemFunction lock;  // MEM_FUNCTION_COUNT: fail the scratch instead
  int nth;
  int detail;
  std::size_t unlocks;  // whole-buffer locks held, and released, before the report
};

// Runs `call` once under `failure` and checks the contract: 0 returned, one report with the
// function number and detail coming after the releases, no lock held, no scratch left, no cell
// touched, and the destination's bytes as they were.
inline void expect_failure_contract(const Failure& failure, int function, BufferHandle destination,
                                    const std::function<int()>& call) {
  SCOPED_TRACE(::testing::Message() << "failing " << failure.name);
  const Bytes before = read_buffer(destination);
  MemClearErrorReports();
  if (failure.lock == MEM_FUNCTION_COUNT)
    test_heap::fail_nth(test_heap::Kind::kPlain, failure.nth);
  else
    MemFailNthCall(failure.lock, failure.nth);
  MemStartRecording();
  EXPECT_EQ(call(), 0);
  MemStopRecording();
  test_heap::clear_faults();
  MemClearFaults();
  EXPECT_TRUE(reported_once(function, failure.detail));
  EXPECT_TRUE(no_lock_held());
  EXPECT_EQ(test_heap::live_blocks(), 0);
  EXPECT_EQ(read_buffer(destination), before);
  const auto frame = recorded_frame();
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(frame.back().function, MEM_REPORT_ERROR);
  EXPECT_EQ(recorded_calls_of(MEM_UNLOCK_BUFFER).size(), failure.unlocks);
  for (MemFunction walk : {MEM_LOCK_CELL, MEM_READ_RECT, MEM_READ_RECT_FILLED, MEM_WRITE_RECT})
    EXPECT_EQ(recorded_calls_of(walk).size(), 0u) << "service function " << walk;
}

// One handle passed as both source and destination: `call(mask, dx, dy)` must return 0 for a
// zero and a nonzero offset without any service call and leave the mask as it was.
inline void expect_same_handle_refused(const Bytes& pixels,
                                       const std::function<int(BufferHandle, int, int)>& call) {
  const BufferHandle mask = make_buffer(5, 4, pixels, 8, {2, 2});
  MemResetCallCounts();
  EXPECT_EQ(call(mask, 0, 0), 0);
  EXPECT_EQ(call(mask, 1, -1), 0);
  for (int f = 0; f < MEM_FUNCTION_COUNT; ++f)
    EXPECT_EQ(MemCallCount(MemFunction(f)), 0) << "service function " << f;
  EXPECT_EQ(read_buffer(mask), pixels);
  DestroyBuffer(mask);
}

}  // namespace matte::testing
