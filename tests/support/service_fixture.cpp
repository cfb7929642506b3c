/*
 * Gives tests a fresh in-memory service and turns its buffers, call record and error reports into
 * values that gtest can compare. SetUp and TearDown bracket a test with resets of the service and
 * the test heap, whose state the helpers here share. Pixels go in through make_buffer and come
 * back through read_buffer, both under a whole-buffer lock, so tests stop recording before they
 * read a buffer back. The call filters build on recorded_calls, which copies the record out in
 * order.
 */
#include "tests/support/service_fixture.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "seams/test_cpu.h"

namespace matte::testing {

BufferHandle make_buffer(int width, int height, const Bytes& pixels, int bits_per_pixel,
                         Tiling tiling) {
  BufferHandle handle = 0;
  // A positive cell width selects the call that takes a cell size; the default {0, 0} goes to
  // CreateBuffer.
  const int made = tiling.cell_width > 0
                       ? MemCreateBuffer(&handle, bits_per_pixel, width, height, tiling.cell_width,
                                         tiling.cell_height)
                       : CreateBuffer(&handle, bits_per_pixel, width, height, 0, 0);
  EXPECT_EQ(made, 1) << "cannot create a " << width << "x" << height << " buffer";
  if (!made || pixels.empty()) return handle;
  const std::size_t bytes = std::size_t(width) * height * (bits_per_pixel / 8);
  EXPECT_EQ(pixels.size(), bytes);
  uint8_t* block = nullptr;
  EXPECT_EQ(LockBuffer(handle, LOCK_READWRITE, &block), 1);
  // The copy needs an exact size match: a 6 x 5 buffer at 24 bits takes 6 * 5 * 3 = 90 bytes. Any
  // other vector size fails the expectation above and leaves the block unwritten instead of
  // running past either end.
  if (block && pixels.size() == bytes) std::memcpy(block, pixels.data(), bytes);
  UnlockBuffer(handle);
  return handle;
}

Bytes read_buffer(BufferHandle buffer) {
  int width = 0, height = 0, bytes_per_pixel = 0;
  if (!GetBufferSize(buffer, &width, &height, &bytes_per_pixel)) {
    ADD_FAILURE() << "no buffer " << buffer;
    return {};
  }
  Bytes bytes(std::size_t(width) * height * bytes_per_pixel);
  uint8_t* block = nullptr;
  if (!LockBuffer(buffer, LOCK_READ, &block)) {
    ADD_FAILURE() << "cannot lock buffer " << buffer;
    return {};
  }
  // A 0 x 0 buffer gives an empty vector, whose data() may be null, so memcpy is skipped.
  if (!bytes.empty()) std::memcpy(bytes.data(), block, bytes.size());
  UnlockBuffer(buffer);
  return bytes;
}

Bytes random_bytes(std::size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> kind(0, 7);
  Bytes bytes(count);
  for (auto& value : bytes) {
    const int k = kind(generator);
    // One draw in eight forces 0 and one forces 255; the other six take a uniform byte, which may
    // again be 0 or 255. The byte generator runs only in that last case, so changing the weights
    // also shifts the bytes that follow for the same seed.
    value = k == 0 ? 0 : k == 1 ? 255 : uint8_t(byte(generator));
  }
  return bytes;
}

std::vector<Report> reports() {
  std::vector<Report> all;
  for (int i = 0; i < MemErrorReportCount(); ++i) {
    MemErrorReport report{};
    MemGetErrorReport(i, &report);
    all.push_back({report.function, report.detail});
  }
  return all;
}

::testing::AssertionResult reported_once(int function, int detail) {
  const int count = MemErrorReportCount();
  if (count != 1) return ::testing::AssertionFailure() << count << " reports, expected 1";
  MemErrorReport report{};
  MemGetErrorReport(0, &report);
  if (report.context != nullptr || report.a != REPORT_MODULE_ID ||
      report.b != REPORT_SEVERITY_ERROR || report.c != REPORT_MESSAGE_ID) {
    return ::testing::AssertionFailure() << "report's leading arguments are wrong";
  }
  if (report.function != function || report.detail != detail) {
    return ::testing::AssertionFailure()
           << "reported function " << report.function << " detail " << report.detail
           << ", expected " << function << " detail " << detail;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult nothing_reported() {
  const int count = MemErrorReportCount();
  if (count == 0) return ::testing::AssertionSuccess();
  MemErrorReport report{};
  MemGetErrorReport(0, &report);
  return ::testing::AssertionFailure() << count << " reports, the first function "
                                       << report.function << " detail " << report.detail;
}

::testing::AssertionResult no_lock_held() {
  const int held = MemHeldLockCount();
  if (held == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << held << " locks still held";
}

void ServiceTest::SetUp() {
  // The reset comes before the vector level is chosen, so even a test that stops on an unknown
  // level name starts from a clean service.
  MemReset();
  test_heap::reset();
  // CTest runs every test program once per vector level built (see tests/CMakeLists.txt), the
  // narrower ones with the level named here, so each vector path and its plain twin pass the same
  // tests.
  const char* level = std::getenv("MATTE_TEST_VECTOR_LEVEL");
  if (level) {
    const std::optional<platform::VectorLevel> named = test_cpu::level_named(level);
    ASSERT_TRUE(named.has_value()) << "MATTE_TEST_VECTOR_LEVEL names no level: " << level;
    test_cpu::cap_level(*named);
  } else {
    // The cap outlives a single test, so it is lifted explicitly when no level is named.
    test_cpu::clear_cap();
  }
}

std::vector<MemCall> recorded_calls() {
  std::vector<MemCall> calls;
  for (int i = 0; i < MemRecordedCallCount(); ++i) {
    MemCall call{};
    MemGetRecordedCall(i, &call);
    calls.push_back(call);
  }
  return calls;
}

std::vector<MemCall> recorded_calls_of(MemFunction function) {
  std::vector<MemCall> calls;
  for (const MemCall& call : recorded_calls())
    if (call.function == function) calls.push_back(call);
  return calls;
}

std::vector<LockCall> recorded_locks() {
  std::vector<LockCall> locks;
  for (const MemCall& call : recorded_calls()) {
    // For a buffer lock, args[0] holds the mode, such as LOCK_READ.
    if (call.function == MEM_LOCK_BUFFER)
      locks.push_back({call.function, call.buffer, call.args[0]});
    if (call.function == MEM_UNLOCK_BUFFER || call.function == MEM_REPORT_ERROR)
      locks.push_back({call.function, call.buffer, 0});
  }
  return locks;
}

void ServiceTest::TearDown() {
  // Faults are cleared first so that none armed by the test is left for the calls below. The lock
  // count must be read before MemReset, which starts the service afresh.
  MemClearFaults();
  test_heap::clear_faults();
  EXPECT_EQ(MemHeldLockCount(), 0) << "a test left a lock held";
  MemReset();
}

}  // namespace matte::testing
