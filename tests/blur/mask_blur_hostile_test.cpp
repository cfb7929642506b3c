// MaskBlur against a service that lies: the enlarged mask's nominal cell size smaller than its
// cells, 0 or negative, or too large to size scratch by, and a source size whose enlarged mask
// would not fit int. This program puts its own GetBufferInfo and GetBufferSize in front of the
// in-memory services' and forwards to them.
#include <dlfcn.h>

#include <climits>

#include <matte/matte.h>
#include "tests/reference/models.h"
#include "tests/support/service_fixture.h"

namespace {

struct Lies {
  BufferHandle honest = 0;  // GetBufferInfo tells this buffer's truth (the source)
  bool nominal = false;
  int cell_width = 0;
  int cell_height = 0;
  BufferHandle sized = 0;  // GetBufferSize reports this buffer as width x height
  int width = 0;
  int height = 0;
} lies;

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int GetBufferInfo(BufferHandle buffer, BufferInfo* info) noexcept {
  static const auto forward = real<int (*)(BufferHandle, BufferInfo*)>("GetBufferInfo");
  const int result = forward(buffer, info);
  if (result && lies.nominal && buffer != lies.honest) {
    info->cellWidth = lies.cell_width;
    info->cellHeight = lies.cell_height;
  }
  return result;
}

extern "C" int GetBufferSize(BufferHandle buffer, int* width, int* height,
                             int* bytesPerPixel) noexcept {
  static const auto forward = real<int (*)(BufferHandle, int*, int*, int*)>("GetBufferSize");
  const int result = forward(buffer, width, height, bytesPerPixel);
  if (result && lies.sized != 0 && buffer == lies.sized) {
    if (width) *width = lies.width;
    if (height) *height = lies.height;
  }
  return result;
}

namespace matte::testing {
namespace {

using Mask = reference::Image;

class MaskBlurHostileTest : public ServiceTest {
 protected:
  void TearDown() override {
    lies = Lies{};
    ServiceTest::TearDown();
  }
};

// Cells of 5 x 5 reported as at most 3 x 3: only the enlarged mask's 2 x 2 corner cell fits the
// scratch; the others are skipped, never computed past the scratch.
TEST_F(MaskBlurHostileTest, CellsLargerThanTheNominalSizeAreSkipped) {
  ASSERT_EQ(MemSetDefaultCellSize(5, 5), 1);
  const Mask source{5, 5, random_bytes(25, 3)};
  const BufferHandle handle = make_buffer(5, 5, source.bytes);
  lies.honest = handle;
  lies.nominal = true;
  lies.cell_width = lies.cell_height = 3;
  BufferHandle slot = 0;
  ASSERT_EQ(MaskBlur(handle, 1, 2, &slot, 0), 1);
  lies = Lies{};
  const Mask blur = reference::blur(source, 1);
  const Bytes got = read_buffer(slot);
  ASSERT_EQ(got.size(), 49u);
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 7; ++x) {
      const bool computed = x >= 5 && y >= 5;
      EXPECT_EQ(got[y * 7 + x], computed ? blur.bytes[y * 7 + x] : 0) << x << "," << y;
    }
  }
  EXPECT_TRUE(nothing_reported());
  EXPECT_TRUE(no_lock_held());
  EXPECT_EQ(test_heap::live_blocks(), 0);
}

// A nominal size that bounds no cell, or whose scratch cannot be sized, is the scratch failure.
TEST_F(MaskBlurHostileTest, NominalSizeThatCannotSizeScratchFailsAsMemory) {
  const std::pair<int, int> nominals[] = {
      {0, 0},       {0, 5},       {5, 0},       {-1, -1},
      {INT_MIN, 4}, {INT_MAX, 4}, {4, INT_MAX}, {1 << 30, 1 << 30}};
  for (auto [cell_width, cell_height] : nominals) {
    SCOPED_TRACE(::testing::Message() << cell_width << " x " << cell_height);
    MemReset();
    const BufferHandle handle = make_buffer(4, 4, random_bytes(16, 4));
    const BufferHandle entry = make_buffer(1, 1);
    lies.honest = handle;
    lies.nominal = true;
    lies.cell_width = cell_width;
    lies.cell_height = cell_height;
    BufferHandle slot = entry;
    EXPECT_EQ(MaskBlur(handle, 1, 1, &slot, 1), 0);
    lies = Lies{};
    EXPECT_TRUE(reported_once(FUNCTION_MASK_BLUR, DETAIL_MEMORY_FAILURE));
    EXPECT_TRUE(no_lock_held());
    EXPECT_EQ(slot, entry);
    EXPECT_EQ(MemLiveBufferCount(), 1);
    EXPECT_EQ(test_heap::live_blocks(), 0);
  }
}

// W + 2r or H + 2r past INT_MAX: refused before anything is created, the slot's buffer still
// taken over.
TEST_F(MaskBlurHostileTest, EnlargedSizePastIntIsRefusedBeforeCreating) {
  const std::pair<int, int> sizes[] = {{INT_MAX, 3}, {3, INT_MAX}, {INT_MAX - 1, INT_MAX - 1}};
  for (auto [width, height] : sizes) {
    SCOPED_TRACE(::testing::Message() << width << " x " << height);
    MemReset();
    const BufferHandle handle = make_buffer(3, 3);
    const BufferHandle entry = make_buffer(1, 1);
    lies.sized = handle;
    lies.width = width;
    lies.height = height;
    BufferHandle slot = entry;
    EXPECT_EQ(MaskBlur(handle, 1, 0, &slot, 1), 0);
    lies = Lies{};
    EXPECT_EQ(MemCallCount(MEM_CREATE_BUFFER), 2) << "only the test's own";
    EXPECT_TRUE(nothing_reported());
    EXPECT_TRUE(no_lock_held());
    EXPECT_EQ(slot, entry);
    EXPECT_EQ(MemLiveBufferCount(), 1);
  }
}

}  // namespace
}  // namespace matte::testing
