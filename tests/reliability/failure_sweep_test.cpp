// The failure sweep: for every case of the table, each LockBuffer, CreateBuffer, heap allocation
// and zero-filled allocation (GlobalAlloc) that a clean run makes is made to fail in turn. A call
// that fails must return 0 with exactly one report carrying the export's codes, hold no lock, leak
// no buffer or block, leave every buffer it was handed as it was and, for MaskBlur, leave the
// result slot unwritten with its entry buffer destroyed.
#include <atomic>
#include <cctype>
#include <iostream>

#include "tests/reliability/export_cases.h"

namespace matte::testing {
namespace {

enum class FailurePoint { kLock, kCreate, kHeap, kZeroed };

const char* describe(FailurePoint point) {
  switch (point) {
    case FailurePoint::kLock:
      return "LockBuffer";
    case FailurePoint::kCreate:
      return "CreateBuffer";
    case FailurePoint::kHeap:
      return "heap allocation";
    case FailurePoint::kZeroed:
      return "zero-filled allocation";
  }
  return "?";
}

long calls_made(FailurePoint point) {
  switch (point) {
    case FailurePoint::kLock:
      return MemCallCount(MEM_LOCK_BUFFER);
    case FailurePoint::kCreate:
      return MemCallCount(MEM_CREATE_BUFFER);
    case FailurePoint::kHeap:
      return test_heap::allocation_count(test_heap::Kind::kPlain);
    case FailurePoint::kZeroed:
      return test_heap::allocation_count(test_heap::Kind::kZeroed);
  }
  return 0;
}

void fail_nth(FailurePoint point, int n) {
  switch (point) {
    case FailurePoint::kLock:
      MemFailNthCall(MEM_LOCK_BUFFER, n);
      break;
    case FailurePoint::kCreate:
      MemFailNthCall(MEM_CREATE_BUFFER, n);
      break;
    case FailurePoint::kHeap:
      test_heap::fail_nth(test_heap::Kind::kPlain, n);
      break;
    case FailurePoint::kZeroed:
      test_heap::fail_nth(test_heap::Kind::kZeroed, n);
      break;
  }
}

int expected_detail(const ExportCase& c, FailurePoint point) {
  switch (point) {
    case FailurePoint::kLock:
      return c.lock_detail;
    case FailurePoint::kCreate:
      return c.buffer_detail;
    default:
      return c.memory_detail;
  }
}

constexpr FailurePoint kPoints[] = {FailurePoint::kLock, FailurePoint::kCreate, FailurePoint::kHeap,
                                    FailurePoint::kZeroed};

std::atomic<long> failure_points_tried{0};

// The call on a fresh service, with its buffers' contents and the bookkeeping taken just before.
struct Attempt {
  PreparedCall call;
  std::vector<Bytes> contents;
  int live_buffers = 0;
  long live_blocks = 0;
};

Attempt prepare(const ExportCase& c) {
  MemReset();
  test_heap::reset();
  Attempt attempt;
  attempt.call = c.prepare();
  for (const BufferHandle buffer : attempt.call.buffers)
    attempt.contents.push_back(read_buffer(buffer));
  attempt.live_buffers = MemLiveBufferCount();
  attempt.live_blocks = test_heap::live_blocks();
  MemResetCallCounts();
  MemClearErrorReports();
  test_heap::reset();
  return attempt;
}

bool buffer_exists(BufferHandle buffer) {
  int width = 0, height = 0;
  return GetBufferSize(buffer, &width, &height, nullptr) != 0;
}

class FailureSweep : public ServiceTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(FailureSweep, EveryFailurePointFailsCleanly) {
  const ExportCase& c = GetParam();

  // A clean run: succeeds, reports nothing, and tells how many of each failure point there are.
  Attempt clean = prepare(c);
  ASSERT_EQ(clean.call.run(), 1) << "the clean run fails";
  EXPECT_TRUE(nothing_reported());
  EXPECT_TRUE(no_lock_held());
  EXPECT_EQ(test_heap::live_blocks(), clean.live_blocks) << "the clean run leaks a heap block";
  const int result_buffers = clean.call.slot ? 1 : 0;
  const int entry_buffers = clean.call.slot_entry ? 1 : 0;
  EXPECT_EQ(MemLiveBufferCount(), clean.live_buffers + result_buffers - entry_buffers)
      << "the clean run leaks or loses a buffer";
  long counts[4];
  for (const FailurePoint point : kPoints)
    counts[int(point)] = calls_made(point);

  long tried = 0;
  for (const FailurePoint point : kPoints) {
    for (int n = 1; n <= counts[int(point)]; ++n) {
      SCOPED_TRACE(::testing::Message()
                   << describe(point) << " " << n << " of " << counts[int(point)] << " fails");
      Attempt attempt = prepare(c);
      fail_nth(point, n);
      const int result = attempt.call.run();
      MemClearFaults();
      test_heap::clear_faults();
      ++tried;
      ASSERT_GE(calls_made(point), n) << "the failure point was not reached";
      EXPECT_TRUE(no_lock_held());
      EXPECT_EQ(test_heap::live_blocks(), attempt.live_blocks) << "a heap block leaks";
      if (result == 0) {
        EXPECT_TRUE(reported_once(c.function, expected_detail(c, point)));
        EXPECT_EQ(MemLiveBufferCount(), attempt.live_buffers - entry_buffers)
            << "a buffer leaks, or the slot's entry buffer survives";
        for (std::size_t i = 0; i < attempt.call.buffers.size(); ++i)
          EXPECT_EQ(read_buffer(attempt.call.buffers[i]), attempt.contents[i])
              << "buffer " << i << " changed although the call failed";
        if (attempt.call.slot) {
          EXPECT_EQ(*attempt.call.slot, attempt.call.slot_entry) << "the slot was written";
          if (attempt.call.slot_entry != 0) {
            EXPECT_FALSE(buffer_exists(attempt.call.slot_entry))
                << "the slot's entry buffer was not destroyed";
          }
        }
      } else {
        // Only a failure inside a nested export may go unnoticed, and it is reported there.
        ASSERT_EQ(result, 1);
        ASSERT_FALSE(c.nested.empty()) << "the failure was swallowed: the call returned 1";
        const auto made = reports();
        ASSERT_EQ(made.size(), 1u) << "a nested failure makes exactly one report";
        bool allowed = false;
        for (const Report& nested : c.nested)
          allowed |= nested.function == made[0].function && nested.detail == made[0].detail;
        EXPECT_TRUE(allowed) << "unexpected report: function " << made[0].function << " detail "
                             << made[0].detail;
        EXPECT_EQ(MemLiveBufferCount(), attempt.live_buffers + result_buffers - entry_buffers)
            << "a buffer leaks";
      }
    }
  }
  failure_points_tried += tried;
  std::cout << c.name << ": " << tried << " failure points (" << counts[0] << " LockBuffer, "
            << counts[1] << " CreateBuffer, " << counts[2] << " heap, " << counts[3]
            << " zero-filled)\n";
}

// The service calls whose failures the exports do not detect (or detect only as an empty
// buffer): each is made to fail in turn too. Whatever the call then makes of it, it must stay
// safe: a result of 0 or 1, at most one report and that with the export's number (or a nested
// export's), no lock held, nothing leaked, and every buffer unchanged when it returns 0.
constexpr MemFunction kUnseen[] = {MEM_GET_BUFFER_INFO, MEM_GET_BUFFER_SIZE,
                                   MEM_COPY_RECT_TO_BUFFER, MEM_INVERT_BYTES};

// The calls of a cell or block walk. A cell whose lock or copy fails is left as it was while the
// walk finishes the others, and the call then fails with its lock-failure report: a failure here
// is either reported so, with every byte of every buffer as it was before or as the clean run
// left it, or it changed nothing the call hands back (a write of a rectangle wholly outside its
// buffer), or it happened inside an export that MaskBlur calls and was reported there.
constexpr MemFunction kWalk[] = {MEM_LOCK_CELL, MEM_READ_RECT, MEM_READ_RECT_FILLED,
                                 MEM_WRITE_RECT};

std::atomic<long> unseen_points_tried{0};

// Whether every byte of `now` is the byte of `before` or of `after` at the same place.
bool each_byte_before_or_after(const Bytes& now, const Bytes& before, const Bytes& after) {
  if (now.size() != before.size() || now.size() != after.size()) return false;
  for (std::size_t i = 0; i < now.size(); ++i)
    if (now[i] != before[i] && now[i] != after[i]) return false;
  return true;
}

TEST_P(FailureSweep, EveryUndetectedFailureStaysSafe) {
  const ExportCase& c = GetParam();
  Attempt clean = prepare(c);
  ASSERT_EQ(clean.call.run(), 1);
  long counts[MEM_FUNCTION_COUNT] = {};
  for (const MemFunction function : kUnseen)
    counts[function] = MemCallCount(function);

  long tried = 0;
  for (const MemFunction function : kUnseen) {
    for (int n = 1; n <= counts[function]; ++n) {
      SCOPED_TRACE(::testing::Message() << "service function " << int(function) << ", call " << n
                                        << " of " << counts[function] << " fails");
      Attempt attempt = prepare(c);
      MemFailNthCall(function, n);
      const int result = attempt.call.run();
      MemClearFaults();
      ++tried;
      ASSERT_TRUE(result == 0 || result == 1) << result;
      EXPECT_TRUE(no_lock_held());
      EXPECT_EQ(test_heap::live_blocks(), attempt.live_blocks) << "a heap block leaks";
      const auto made = reports();
      ASSERT_LE(made.size(), 1u);
      if (!made.empty()) {
        bool known = made[0].function == c.function;
        for (const Report& nested : c.nested)
          known |= nested.function == made[0].function;
        EXPECT_TRUE(known) << "a report with function number " << made[0].function;
      }
      const bool slot_filled = attempt.call.slot && result == 1 && *attempt.call.slot != 0;
      EXPECT_EQ(MemLiveBufferCount(),
                attempt.live_buffers - (attempt.call.slot_entry ? 1 : 0) + (slot_filled ? 1 : 0))
          << "a buffer leaks";
      if (result == 0) {
        for (std::size_t i = 0; i < attempt.call.buffers.size(); ++i)
          EXPECT_EQ(read_buffer(attempt.call.buffers[i]), attempt.contents[i])
              << "buffer " << i << " changed although the call returned 0";
        if (attempt.call.slot) {
          EXPECT_EQ(*attempt.call.slot, attempt.call.slot_entry);
        }
      }
    }
  }
  unseen_points_tried += tried;
}

std::atomic<long> walk_points_tried{0};

TEST_P(FailureSweep, EveryFailedCellIsReportedAsPartialWork) {
  const ExportCase& c = GetParam();
  Attempt clean = prepare(c);
  ASSERT_EQ(clean.call.run(), 1);
  std::vector<Bytes> after;
  for (const BufferHandle buffer : clean.call.buffers)
    after.push_back(read_buffer(buffer));
  const Bytes slot_after = clean.call.slot ? read_buffer(*clean.call.slot) : Bytes{};
  long counts[MEM_FUNCTION_COUNT] = {};
  for (const MemFunction function : kWalk)
    counts[function] = MemCallCount(function);

  long tried = 0;
  for (const MemFunction function : kWalk) {
    for (int n = 1; n <= counts[function]; ++n) {
      SCOPED_TRACE(::testing::Message() << "service function " << int(function) << ", call " << n
                                        << " of " << counts[function] << " fails");
      Attempt attempt = prepare(c);
      MemFailNthCall(function, n);
      const int result = attempt.call.run();
      MemClearFaults();
      ++tried;
      EXPECT_TRUE(no_lock_held());
      EXPECT_EQ(test_heap::live_blocks(), attempt.live_blocks) << "a heap block leaks";
      const auto made = reports();
      std::vector<Bytes> now;
      for (const BufferHandle buffer : attempt.call.buffers)
        now.push_back(read_buffer(buffer));
      if (result == 0) {
        EXPECT_TRUE(reported_once(c.function, DETAIL_LOCK_FAILURE));
        for (std::size_t i = 0; i < now.size(); ++i)
          EXPECT_TRUE(each_byte_before_or_after(now[i], attempt.contents[i], after[i]))
              << "buffer " << i << " holds a byte that is neither its old one nor its result";
        EXPECT_EQ(MemLiveBufferCount(), attempt.live_buffers - (attempt.call.slot_entry ? 1 : 0))
            << "a buffer leaks, or the slot's entry buffer survives";
        if (attempt.call.slot) {
          EXPECT_EQ(*attempt.call.slot, attempt.call.slot_entry) << "the slot was written";
        }
        continue;
      }
      ASSERT_EQ(result, 1);
      if (made.empty()) {
        // The failed call copied nothing that counted: the outcome is the clean run's.
        EXPECT_EQ(now, after) << "a failure that changed the outcome was not reported";
        if (attempt.call.slot) {
          EXPECT_EQ(read_buffer(*attempt.call.slot), slot_after)
              << "a failure that changed the result was not reported";
        }
        continue;
      }
      ASSERT_EQ(made.size(), 1u);
      bool nested = false;
      for (const Report& inner : c.nested)
        nested |= inner.function == made[0].function && inner.detail == made[0].detail;
      EXPECT_TRUE(nested) << "a call that returns 1 reported function " << made[0].function
                          << " detail " << made[0].detail;
    }
  }
  walk_points_tried += tried;
}

std::string case_name(const ::testing::TestParamInfo<ExportCase>& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(AllExports, FailureSweep, ::testing::ValuesIn(export_cases()), case_name);

// Prints the total when the cases run in one process (ctest runs them one by one).
class SweepTotal : public ::testing::Environment {
 public:
  void TearDown() override {
    if (failure_points_tried > 0)
      std::cout << "failure sweep: " << failure_points_tried << " failure points tried\n";
    if (unseen_points_tried > 0)
      std::cout << "failure sweep: " << unseen_points_tried
                << " undetected service failures tried\n";
    if (walk_points_tried > 0)
      std::cout << "failure sweep: " << walk_points_tried << " cell and rectangle failures tried\n";
  }
};
const auto* const total = ::testing::AddGlobalTestEnvironment(new SweepTotal);

}  // namespace
}  // namespace matte::testing
