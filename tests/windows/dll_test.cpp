// matte.dll as a Windows host loads it: each operation found under its plain name, and the
// service functions it calls being those of the matte_services.dll in the process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <matte/matte.h>
#include "services/memory/memory_services.h"
#include "tests/windows/service_masks.h"

namespace {

// Every export of the catalogue.
#define MATTE_EXPORT_NAME(name, ...) #name,
const char* const kOperations[] = {MATTE_EXPORTS(MATTE_EXPORT_NAME)};
#undef MATTE_EXPORT_NAME

using windows_testing::Bytes;
using windows_testing::make_mask;
using windows_testing::read_mask;

// A function of the DLL as a typed pointer; void (*)() is the one type GCC lets any function
// pointer pass through without a warning.
using AnyFunction = void (*)();
template <typename Function>
Function procedure(HMODULE dll, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<AnyFunction>(GetProcAddress(dll, name)));
}

class MatteDll : public ::testing::Test {
 protected:
  void SetUp() override {
    MemReset();
    dll_ = GetModuleHandleA("matte.dll");
    ASSERT_NE(dll_, nullptr) << "matte.dll is not loaded";
  }
  void TearDown() override { MemReset(); }
  HMODULE dll_ = nullptr;
};

TEST_F(MatteDll, FindsEveryOperationUnderItsPlainName) {
  for (const char* name : kOperations)
    EXPECT_NE(GetProcAddress(dll_, name), nullptr) << name;
  // No cdecl underscore or stdcall suffix, which a 32-bit build would add without the .def.
  EXPECT_EQ(GetProcAddress(dll_, "_MaskOp"), nullptr);
  EXPECT_EQ(GetProcAddress(dll_, "MaskOp@12"), nullptr);
  // The program's own calls go to the DLL too, through its import table.
  EXPECT_EQ(reinterpret_cast<AnyFunction>(&MaskOp), procedure<AnyFunction>(dll_, "MaskOp"));
}

TEST_F(MatteDll, CombinesMasksWhenCalledThroughGetProcAddress) {
  using MaskOpFunction = int (*)(BufferHandle, BufferHandle, unsigned int);
  const auto mask_op = procedure<MaskOpFunction>(dll_, "MaskOp");
  ASSERT_NE(mask_op, nullptr);
  const Bytes source = {0, 10, 200, 255, 128, 1};
  const Bytes destination = {0, 20, 100, 255, 127, 254};
  const BufferHandle s = make_mask(3, 2, source, 2, 1);
  const BufferHandle d = make_mask(3, 2, destination, 1, 2);
  ASSERT_TRUE(s && d);
  ASSERT_EQ(mask_op(s, d, 0), 1);
  EXPECT_EQ(read_mask(d), (Bytes{0, 30, 255, 255, 255, 255}));
  EXPECT_EQ(read_mask(s), source);
  ASSERT_EQ(mask_op(s, d, 6), 1);
  EXPECT_EQ(read_mask(d), (Bytes{0, 10, 200, 255, 128, 1}));
  EXPECT_EQ(MemErrorReportCount(), 0);
}

TEST_F(MatteDll, ReportsIntoTheServicesOfTheProcess) {
  const BufferHandle s = make_mask(2, 2, Bytes(4, 9), 2, 2);
  const BufferHandle d = make_mask(2, 2, Bytes(4, 7), 2, 2);
  ASSERT_TRUE(s && d);
  MemResetCallCounts();
  MemFailNthCall(MEM_LOCK_BUFFER, 2);
  EXPECT_EQ(MaskOp(s, d, 0), 0);
  EXPECT_EQ(MemCallCount(MEM_LOCK_BUFFER), 2);
  EXPECT_EQ(MemHeldLockCount(), 0);
  ASSERT_EQ(MemErrorReportCount(), 1);
  MemErrorReport report{};
  ASSERT_EQ(MemGetErrorReport(0, &report), 1);
  EXPECT_EQ(report.context, nullptr);
  EXPECT_EQ(report.a, REPORT_MODULE_ID);
  EXPECT_EQ(report.b, REPORT_SEVERITY_ERROR);
  EXPECT_EQ(report.c, REPORT_MESSAGE_ID);
  EXPECT_EQ(report.function, FUNCTION_MASK_OP);
  EXPECT_EQ(report.detail, DETAIL_LOCK_FAILURE);
  EXPECT_EQ(read_mask(d), Bytes(4, 7));
}

// The blur takes its column sums from Windows' own GlobalAlloc in the shipped DLL.
TEST_F(MatteDll, BlursAMaskIntoAnEnlargedOne) {
  const int width = 4, height = 3, radius = 1;
  const Bytes source = {255, 0, 90, 30, 9, 200, 255, 0, 77, 1, 128, 255};
  const BufferHandle s = make_mask(width, height, source, 3, 2);
  ASSERT_NE(s, 0);
  BufferHandle slot = 0;
  ASSERT_EQ(MaskBlur(s, radius, 0, &slot, 0), 1);
  ASSERT_NE(slot, 0);
  // Each pixel of the enlarged mask: the mean of the 3 x 3 box around it, zero beyond the source.
  const int out_width = width + 2 * radius, out_height = height + 2 * radius;
  Bytes expected(out_width * out_height);
  for (int y = 0; y < out_height; ++y)
    for (int x = 0; x < out_width; ++x) {
      int sum = 0;
      for (int sy = y - 2 * radius; sy <= y; ++sy)
        for (int sx = x - 2 * radius; sx <= x; ++sx)
          if (sx >= 0 && sy >= 0 && sx < width && sy < height) sum += source[sy * width + sx];
      expected[y * out_width + x] = static_cast<uint8_t>(sum / 9);
    }
  EXPECT_EQ(read_mask(slot), expected);
  EXPECT_EQ(MemErrorReportCount(), 0);
  EXPECT_EQ(MemLiveBufferCount(), 2);
}

}  // namespace
