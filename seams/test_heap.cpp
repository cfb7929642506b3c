// A heap for the test build of the library: counts blocks and bytes and fails on request.
#include "seams/test_heap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/heap.h"

namespace matte::test_heap {
namespace {

// Counts allocations, injects failures and tracks live and peak bytes behind the platform heap
// functions. Both allocators share one path, which counts the request, consults that kind's
// countdown, then stores the size ahead of the block for heap_free to subtract.
std::atomic<long> counts[2];
std::atomic<long> countdowns[2];
std::atomic<long> live{0};
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak{0};

// Every block carries its size in a header so that frees can be accounted.
constexpr std::size_t kHeader = 16;

bool take_fault(Kind kind) {
  auto& countdown = countdowns[int(kind)];
  long current = countdown.load();
  while (current > 0) {
    // From a countdown of 2, the first call leaves 1 and succeeds; the second leaves 0 and fails.
    // A lost exchange reloads `current`, so concurrent callers never consume the same step.
    if (countdown.compare_exchange_weak(current, current - 1)) return current == 1;
  }
  return false;
}

void* allocate(Kind kind, std::size_t bytes) {
  counts[int(kind)]++;
  // The fault check comes first, so even a zero-byte request uses up a countdown step.
  if (take_fault(kind) || bytes == 0) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::malloc(bytes + kHeader));
  if (!raw) return nullptr;
  std::memcpy(raw, &bytes, sizeof bytes);
  if (kind == Kind::kZeroed) std::memset(raw + kHeader, 0, bytes);
  live++;
  std::size_t now = live_bytes += bytes;
  std::size_t seen = peak.load();
  // A failed exchange refreshes `seen`, ending the loop once another thread has recorded an equal
  // or higher peak.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return raw + kHeader;
}

}  // namespace

void fail_nth(Kind kind, int n) {
  countdowns[int(kind)] = n > 0 ? n : 0;
}
void clear_faults() {
  countdowns[0] = 0;
  countdowns[1] = 0;
}
long allocation_count(Kind kind) {
  return counts[int(kind)];
}
long live_blocks() {
  return live;
}
std::size_t peak_bytes() {
  return peak;
}
void reset() {
  clear_faults();
  counts[0] = counts[1] = 0;
  // Blocks may outlive a reset, so the peak restarts from the bytes still held, not from zero.
  peak = live_bytes.load();
}

}  // namespace matte::test_heap

namespace matte::platform {

void* heap_allocate(std::size_t bytes) noexcept {
  return test_heap::allocate(test_heap::Kind::kPlain, bytes);
}

void* heap_allocate_zeroed(std::size_t bytes) noexcept {
  return test_heap::allocate(test_heap::Kind::kZeroed, bytes);
}

void heap_free(void* block) noexcept {
  if (!block) return;
  auto* raw = static_cast<unsigned char*>(block) - test_heap::kHeader;
  std::size_t bytes;
  std::memcpy(&bytes, raw, sizeof bytes);
  test_heap::live--;
  test_heap::live_bytes -= bytes;
  std::free(raw);
}

}  // namespace matte::platform
