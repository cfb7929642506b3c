/*
 * Keeps per-function call counts, armed faults and an optional list of finished calls, which the
 * extern "C" functions set and read back. A service function builds a ServiceCall on entry, which
 * counts the call and settles whether it must fail, and passes its result through finish, which
 * records it. Counts and countdowns are atomics, while the list is guarded by record_mutex.
 */
#include "services/memory/instrumentation.h"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace matte::memory {
namespace {

std::array<std::atomic<long>, MEM_FUNCTION_COUNT> call_counts{};
// Countdown per function: the call that brings it from 1 to 0 fails; 0 means no fault armed.
std::array<std::atomic<long>, MEM_FUNCTION_COUNT> fault_countdown{};

std::mutex record_mutex;
std::vector<MemCall> recorded_calls;
std::atomic<bool> recording{false};

bool valid(MemFunction function) {
  return function >= 0 && function < MEM_FUNCTION_COUNT;
}

// With a countdown of 3, two calls pass (3 to 2, 2 to 1) and the third fails (1 to 0). The
// compare-exchange reloads current when another thread got in first, so just one call takes the
// fault.
bool take_fault(MemFunction function) noexcept {
  auto& countdown = fault_countdown[function];
  long current = countdown.load();
  while (current > 0) {
    if (countdown.compare_exchange_weak(current, current - 1)) return current == 1;
  }
  return false;
}

}  // namespace

ServiceCall::ServiceCall(MemFunction function, BufferHandle buffer, int a0, int a1, int a2,
                         int a3) noexcept
    : call_{function, buffer, {a0, a1, a2, a3}, 0} {
  call_counts[function].fetch_add(1);
  must_fail_ = take_fault(function);
}

// Entries are in the order calls finish, not start. The result is handed back so that callers can
// return it directly.
int ServiceCall::finish(int result) noexcept {
  call_.result = result;
  if (recording.load()) {
    std::lock_guard lock(record_mutex);
    try {
      recorded_calls.push_back(call_);
    } catch (...) {
      // A record that cannot grow loses the entry, never the call.
    }
  }
  return result;
}

void reset_instrumentation() noexcept {
  for (auto& count : call_counts)
    count = 0;
  for (auto& countdown : fault_countdown)
    countdown = 0;
  recording = false;
  std::lock_guard lock(record_mutex);
  recorded_calls.clear();
}

}  // namespace matte::memory

using namespace matte::memory;

extern "C" {

int MemFailNthCall(MemFunction function, int n) noexcept {
  if (!valid(function)) return 0;
  // Replaces a countdown already running; n of 0 or less disarms it.
  fault_countdown[function] = n > 0 ? n : 0;
  return 1;
}

void MemClearFaults(void) noexcept {
  for (auto& countdown : fault_countdown)
    countdown = 0;
}

long MemCallCount(MemFunction function) noexcept {
  return valid(function) ? call_counts[function].load() : 0;
}

void MemResetCallCounts(void) noexcept {
  for (auto& count : call_counts)
    count = 0;
}

void MemStartRecording(void) noexcept {
  std::lock_guard lock(record_mutex);
  recorded_calls.clear();
  recording = true;
}

// The entries stay readable until the next start or reset.
void MemStopRecording(void) noexcept {
  recording = false;
}

int MemRecordedCallCount(void) noexcept {
  std::lock_guard lock(record_mutex);
  return static_cast<int>(recorded_calls.size());
}

int MemGetRecordedCall(int index, MemCall* call) noexcept {
  std::lock_guard lock(record_mutex);
  if (call == nullptr || index < 0 || static_cast<size_t>(index) >= recorded_calls.size()) return 0;
  *call = recorded_calls[static_cast<size_t>(index)];
  return 1;
}

}  // extern "C"
