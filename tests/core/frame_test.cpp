// The call frame on its own: whatever a frame holds is released in the order it was declared, on
// every exit; a failure reports once, at the declared place; scratch and owned buffers go too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/frame.h"
#include "tests/support/service_fixture.h"

namespace matte::testing {
namespace {

using FrameTest = ServiceTest;

// The frame's service calls in order, each as "unlock N", "destroy N" or "report F/D", with N the
// position of the buffer in `buffers`.
std::vector<std::string> releases(const std::vector<BufferHandle>& buffers) {
  const auto position = [&](BufferHandle b) {
    for (std::size_t i = 0; i < buffers.size(); ++i)
      if (buffers[i] == b) return std::to_string(i);
    return std::string("?");
  };
  std::vector<std::string> calls;
  for (const MemCall& call : recorded_calls()) {
    if (call.function == MEM_UNLOCK_BUFFER) calls.push_back("unlock " + position(call.buffer));
    if (call.function == MEM_DESTROY_BUFFER) calls.push_back("destroy " + position(call.buffer));
    if (call.function == MEM_REPORT_ERROR) calls.push_back("report");
  }
  return calls;
}

enum class Exit { kFail, kRefuse, kSucceed };

struct ExitCase {
  const char* name;
  Exit exit;
  int report_after;  // resources declared before the report; -1: no report_here call
  int result;
  std::vector<std::string> calls;
};

TEST_F(FrameTest, EveryExitReleasesInTheDeclaredOrderAndAFailureReportsOnceInItsPlace) {
  const ExitCase cases[] = {
      {"fail, report last", Exit::kFail, -1, 0, {"unlock 0", "unlock 1", "destroy 2", "report"}},
      {"fail, report first", Exit::kFail, 0, 0, {"report", "unlock 0", "unlock 1", "destroy 2"}},
      {"fail, report after the first lock",
       Exit::kFail,
       1,
       0,
       {"unlock 0", "report", "unlock 1", "destroy 2"}},
      {"refuse", Exit::kRefuse, 1, 0, {"unlock 0", "unlock 1", "destroy 2"}},
      {"succeed", Exit::kSucceed, 1, 1, {"unlock 0", "unlock 1", "destroy 2"}},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemReset();
    test_heap::reset();
    const std::vector<BufferHandle> buffers = {make_buffer(2, 2), make_buffer(2, 2),
                                               make_buffer(2, 2)};
    int result = -1;
    MemStartRecording();
    {
      Frame frame(FUNCTION_MASK_BLUR);
      if (c.report_after == 0) frame.report_here();
      FrameLock first(frame);
      if (c.report_after == 1) frame.report_here();
      FrameScratch scratch(frame);
      FrameLock second(frame);
      FrameBuffer owned(frame, buffers[2]);
      // Taken in the other order from the one they are released in.
      const LocksTaken locks =
          lock_in_order({{second, buffers[1], LOCK_READWRITE}, {first, buffers[0], LOCK_READ}});
      ASSERT_TRUE(locks.all_taken);
      EXPECT_TRUE(locks.all_lent_pixels);
      ASSERT_TRUE(scratch.allocate(64));
      EXPECT_EQ(test_heap::live_blocks(), 1);
      result = c.exit == Exit::kFail     ? frame.fail(DETAIL_MEMORY_FAILURE)
               : c.exit == Exit::kRefuse ? frame.refuse()
                                         : frame.succeed();
      EXPECT_EQ(test_heap::live_blocks(), 0) << "the scratch goes with the exit";
      EXPECT_EQ(MemLiveBufferCount(), 2) << "the owned buffer goes with the exit";
    }
    MemStopRecording();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(releases(buffers), c.calls);
    if (c.exit == Exit::kFail)
      EXPECT_TRUE(reported_once(FUNCTION_MASK_BLUR, DETAIL_MEMORY_FAILURE));
    else
      EXPECT_TRUE(nothing_reported());
    EXPECT_TRUE(no_lock_held());
  }
}

TEST_F(FrameTest, AFailedLockInTheSequenceReleasesOnlyWhatWasTakenAndHandedOnBuffersStay) {
  const BufferHandle a = make_buffer(1, 1), b = make_buffer(1, 1), kept = make_buffer(1, 1);
  MemFailNthCall(MEM_LOCK_BUFFER, 2);
  MemStartRecording();
  int result = -1;
  {
    Frame frame(FUNCTION_MASK_OP);
    FrameLock first(frame);
    FrameLock second(frame);
    FrameBuffer handed(frame, kept);
    const LocksTaken locks = lock_in_order({{first, a, LOCK_READ}, {second, b, LOCK_READWRITE}});
    EXPECT_FALSE(locks.all_taken);
    EXPECT_FALSE(locks.all_lent_pixels);
    EXPECT_EQ(handed.hand_over(), kept);
    result = frame.fail(DETAIL_LOCK_FAILURE);
  }
  MemStopRecording();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(releases({a, b, kept}), (std::vector<std::string>{"unlock 0", "report"}));
  EXPECT_TRUE(reported_once(FUNCTION_MASK_OP, DETAIL_LOCK_FAILURE));
  EXPECT_EQ(MemLiveBufferCount(), 3) << "a buffer handed on is not the frame's to destroy";
}

}  // namespace
}  // namespace matte::testing
