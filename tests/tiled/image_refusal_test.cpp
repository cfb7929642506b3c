// The tiled combinations take 8-bit masks only. A 24-bit buffer in either place would be copied
// three bytes a pixel into mask-sized scratch, so each export refuses it: 0, no report, nothing
// changed, nothing left held.
#include <functional>

#include <matte/matte.h>
#include "tests/support/service_fixture.h"
#include "tests/tiled/tiled_test_support.h"

namespace matte::testing {
namespace {

using ImageRefusalTest = ServiceTest;

// Each entry wraps one export behind the same two-argument call, source first and destination
// second, with its remaining arguments fixed, so both tests can loop over exports whose signatures
// differ.
struct Export {
  const char* name;
  std::function<int(BufferHandle, BufferHandle)> call;
};

// The offsets of the add, subtract and difference entries are at most one pixel, so the 6 x 5
// buffers still overlap. A missing copy in the tests below is therefore due to the refusal and not
// to a source that lands outside.
const Export kExports[] = {
    {"MaskAddEx", [](BufferHandle s, BufferHandle d) { return MaskAddEx(s, d, 1, 0, 1); }},
    {"MaskSubEx", [](BufferHandle s, BufferHandle d) { return MaskSubEx(s, d, 0, 1, 0); }},
    {"MaskDiffEx", [](BufferHandle s, BufferHandle d) { return MaskDiffEx(s, d, -1, 0); }},
    {"MaskAndEx", [](BufferHandle s, BufferHandle d) { return MaskAndEx(s, d, 0, -1, 1); }},
    {"MaskErosion", [](BufferHandle s, BufferHandle d) { return MaskErosion(s, d, 1, 1, 0); }},
    {"MaskDilation", [](BufferHandle s, BufferHandle d) { return MaskDilation(s, d, 0, 0, 1); }},
};

TEST_F(ImageRefusalTest, AnImageInEitherPlaceIsRefusedUntouched) {
  const Bytes mask = random_bytes(6 * 5, 51), image = random_bytes(6 * 5 * 3, 52);
  for (const auto& e : kExports) {
    for (bool image_source : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << e.name << (image_source ? ", image source" : ", image destination"));
      const BufferHandle source =
          image_source ? make_buffer(6, 5, image, 24, {4, 3}) : make_buffer(6, 5, mask, 8, {4, 3});
      const BufferHandle destination =
          image_source ? make_buffer(6, 5, mask, 8, {4, 3}) : make_buffer(6, 5, image, 24, {4, 3});
      // Recording begins only after both buffers exist, so the record holds the export's own calls
      // and none from the setup.
      MemStartRecording();
      EXPECT_EQ(e.call(source, destination), 0);
      MemStopRecording();
      EXPECT_TRUE(nothing_reported());
      EXPECT_TRUE(no_lock_held());
      EXPECT_EQ(test_heap::live_blocks(), 0);
      // Unchanged pixels alone would not rule out a read into scratch, so each function that locks
      // a cell or copies a rectangle must be absent from the record.
      for (MemFunction copy : {MEM_LOCK_CELL, MEM_READ_RECT, MEM_READ_RECT_FILLED, MEM_WRITE_RECT})
        EXPECT_EQ(recorded_calls_of(copy).size(), 0u) << "service function " << copy;
      EXPECT_EQ(read_buffer(source), image_source ? image : mask);
      EXPECT_EQ(read_buffer(destination), image_source ? mask : image);
      DestroyBuffer(source);
      DestroyBuffer(destination);
    }
  }
}

TEST_F(ImageRefusalTest, AFailedSizeQueryUnderHeldLocksIsRefusedUntouched) {
  // Each export learns the pixel sizes from GetBufferInfo and GetBufferSize; when either fails
  // though the buffers exist, the sizes are unknown and nothing is copied.
  const Bytes s = random_bytes(6 * 5, 53), d = random_bytes(6 * 5, 54);
  for (const auto& e : kExports) {
    for (MemFunction query : {MEM_GET_BUFFER_INFO, MEM_GET_BUFFER_SIZE}) {
      SCOPED_TRACE(::testing::Message() << e.name << ", failing service function " << query);
      const BufferHandle source = make_buffer(6, 5, s, 8, {4, 3});
      const BufferHandle destination = make_buffer(6, 5, d, 8, {4, 3});
      // The counts restart here so that the checks below see the export's calls and not those of
      // make_buffer.
      MemResetCallCounts();
      MemFailNthCall(query, 1);
      const int result = e.call(source, destination);
      // Faults are cleared before the buffers are read back, so a fault that is still armed cannot
      // hit the test's own service calls.
      MemClearFaults();
      // Exactly one call shows that the failing query was reached and not retried; with a count of
      // 0 the fault would never have fired and the result of 0 would prove nothing.
      EXPECT_EQ(MemCallCount(query), 1);
      EXPECT_EQ(result, 0);
      EXPECT_EQ(MemCallCount(MEM_READ_RECT) + MemCallCount(MEM_READ_RECT_FILLED) +
                    MemCallCount(MEM_WRITE_RECT) + MemCallCount(MEM_LOCK_CELL),
                0);
      EXPECT_EQ(read_buffer(destination), d);
      EXPECT_TRUE(nothing_reported());
      EXPECT_TRUE(no_lock_held());
      EXPECT_EQ(test_heap::live_blocks(), 0);
      DestroyBuffer(source);
      DestroyBuffer(destination);
    }
  }
}

}  // namespace
}  // namespace matte::testing
