// A host that ships its own matte_services.dll: matte.dll, copied beside it, calls that DLL's
// service functions and reports into it, with no other services in the process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <matte/matte.h>
#include "tests/windows/host_services.h"
#include "tests/windows/service_masks.h"

namespace {

using windows_testing::Bytes;
using windows_testing::make_mask;
using windows_testing::read_mask;

// Every test starts and ends with no buffers, counts or report in the host's DLL, so the masks
// that the tests never free are dropped here and counts start from zero.
class HostServices : public ::testing::Test {
 protected:
  void SetUp() override { HostReset(); }
  void TearDown() override { HostReset(); }
};

TEST_F(HostServices, AreTheOnlyServicesInTheProcess) {
  const HMODULE services = GetModuleHandleA("matte_services.dll");
  ASSERT_NE(services, nullptr);
  EXPECT_NE(GetProcAddress(services, "HostCallCount"), nullptr);
  // The in-memory services' control calls are not there: this is the host's DLL, not a copy.
  EXPECT_EQ(GetProcAddress(services, "MemReset"), nullptr);
  EXPECT_NE(GetModuleHandleA("matte.dll"), nullptr);
}

TEST_F(HostServices, ServeTheLibrarysLocksAndPixels) {
  const BufferHandle s = make_mask(4, 1, {0, 100, 200, 255});
  const BufferHandle d = make_mask(4, 1, {50, 100, 100, 255});
  ASSERT_TRUE(s && d);
  // Baselines are taken after make_mask, which locks and unlocks too. The two queries are summed
  // because either one may supply the size.
  const int queries = HostCallCount("GetBufferInfo") + HostCallCount("GetBufferSize");
  const int locks = HostCallCount("LockBuffer");
  const int unlocks = HostCallCount("UnlockBuffer");
  ASSERT_EQ(MaskOp(s, d, 0), 1);
  EXPECT_GT(HostCallCount("GetBufferInfo") + HostCallCount("GetBufferSize"), queries);
  // One lock for each mask; this has to be read before read_mask below adds its own.
  EXPECT_EQ(HostCallCount("LockBuffer") - locks, 2);
  EXPECT_EQ(HostCallCount("UnlockBuffer") - unlocks, 2);
  // Operation 0 adds and caps at 255: 0 + 50 = 50, 100 + 100 = 200, 200 + 100 = 300 becomes 255.
  EXPECT_EQ(read_mask(d), (Bytes{50, 200, 255, 255}));
  intptr_t report[6];
  EXPECT_EQ(HostLastReport(report), 0);
}

TEST_F(HostServices, InvertTheBytesTheLibraryHandsThem) {
  const BufferHandle mask = make_mask(3, 1, {0, 100, 255});
  ASSERT_NE(mask, 0);
  ASSERT_EQ(MaskInvert(mask), 1);
  EXPECT_GE(HostCallCount("InvertBytes"), 1);
  // Each byte v becomes 255 - v, so 100 gives 155.
  EXPECT_EQ(read_mask(mask), (Bytes{255, 155, 0}));
}

TEST_F(HostServices, TakeTheLibrarysFailureReport) {
  const BufferHandle s = make_mask(2, 1, {1, 2});
  const BufferHandle d = make_mask(2, 1, {3, 4});
  ASSERT_TRUE(s && d);
  // Refusal starts only once both masks exist, since make_mask needs a lock, and ends before
  // read_mask, which would return no bytes without one.
  HostRefuseLocks(1);
  EXPECT_EQ(MaskOp(s, d, 0), 0);
  HostRefuseLocks(0);
  EXPECT_EQ(HostCallCount("ReportError"), 1);
  intptr_t report[6] = {};
  ASSERT_EQ(HostLastReport(report), 1);
  // In ReportError's argument order; the leading 0 is a null context.
  const intptr_t expected[6] = {0,
                                REPORT_MODULE_ID,
                                REPORT_SEVERITY_ERROR,
                                REPORT_MESSAGE_ID,
                                FUNCTION_MASK_OP,
                                DETAIL_LOCK_FAILURE};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(report[i], expected[i]) << "argument " << i;
  EXPECT_EQ(read_mask(d), (Bytes{3, 4}));
}

}  // namespace
