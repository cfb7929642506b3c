// Inputs a careful caller never passes: handles the service does not know, null pointers, offsets
// at the int extremes, radii at and past their limits, 24-bit buffers where masks belong, and a
// blur whose enlarged size cannot be created. Each has one documented outcome (README, "Hostile
// input"); none may crash, touch memory outside a buffer (the asan preset), hold a lock or leak.
#include <array>
#include <climits>

#include <matte/matte.h>
#include "tests/support/service_fixture.h"

namespace matte::testing {
namespace {

using HostileInputTest = ServiceTest;

const uint8_t* palette() {
  static const std::array<uint8_t, 768> colours = [] {
    std::array<uint8_t, 768> p{};
    for (int i = 0; i < 768; ++i)
      p[i] = uint8_t(i * 5 + 1);
    return p;
  }();
  return colours.data();
}

const uint8_t* identity_table() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i)
      t[i] = uint8_t(i);
    return t;
  }();
  return table.data();
}

// What a call with one bad handle does.
enum class Outcome {
  kRefused,      // 0 without a report: a size query or format check fails before any lock
  kLockFailure,  // 0 with the export's lock-failure report: the service refuses the lock
};

struct HandleUse {
  int bits_per_pixel;  // of the valid buffer passed in this position
  Outcome bad;         // what the call does when this handle is bad
};

struct HostileExport {
  const char* name;
  int function;
  int lock_detail;
  std::vector<HandleUse> handles;
  std::function<int(const std::vector<BufferHandle>&)> call;
};

using H = const std::vector<BufferHandle>&;
constexpr Outcome kRefused = Outcome::kRefused, kLock = Outcome::kLockFailure;

std::vector<HostileExport> exports() {
  return {
      {"MaskOp", 2, 1, {{8, kRefused}, {8, kRefused}}, [](H h) { return MaskOp(h[0], h[1], 0); }},
      {"MaskInvert", 6, 1, {{8, kRefused}}, [](H h) { return MaskInvert(h[0]); }},
      {"MaskThresh", 7, 1, {{8, kRefused}}, [](H h) { return MaskThresh(h[0], 9); }},
      {"MaskMap", 11, 0, {{8, kRefused}}, [](H h) { return MaskMap(h[0], identity_table()); }},
      {"MaskFill",
       10,
       1,
       {{8, kRefused}, {8, kRefused}},
       [](H h) { return MaskFill(h[0], h[1], 99); }},
      {"MaskEqualize", 6, 1, {{8, kRefused}}, [](H h) { return MaskEqualize(h[0]); }},
      {"MaskAddEx",
       3,
       1,
       {{8, kLock}, {8, kLock}},
       [](H h) { return MaskAddEx(h[0], h[1], 1, 1, 1); }},
      {"MaskSubEx",
       4,
       1,
       {{8, kLock}, {8, kLock}},
       [](H h) { return MaskSubEx(h[0], h[1], 1, 1, 0); }},
      {"MaskDiffEx",
       5,
       1,
       {{8, kLock}, {8, kLock}},
       [](H h) { return MaskDiffEx(h[0], h[1], 1, 1); }},
      {"MaskAndEx",
       7,
       1,
       {{8, kLock}, {8, kLock}},
       [](H h) { return MaskAndEx(h[0], h[1], 1, 1, 1); }},
      {"MaskErosion",
       8,
       1,
       {{8, kLock}, {8, kLock}},
       [](H h) { return MaskErosion(h[0], h[1], 1, 1, 1); }},
      {"MaskDilation",
       9,
       1,
       {{8, kLock}, {8, kLock}},
       [](H h) { return MaskDilation(h[0], h[1], 1, 1, 1); }},
      {"MaskBlur",
       12,
       1,
       {{8, kLock}},
       [](H h) {
         BufferHandle slot = 0;
         const int result = MaskBlur(h[0], 1, 1, &slot, 1);
         if (result == 1) DestroyBuffer(slot);
         return result;
       }},
      {"ApplyPalette",
       0,
       0,
       {{24, kRefused}, {8, kRefused}},
       [](H h) { return ApplyPalette(h[0], palette(), h[1]); }},
      {"ApplyPaletteEx",
       1,
       1,
       {{24, kRefused}, {8, kLock}},
       [](H h) { return ApplyPaletteEx(h[0], palette(), 1, 1, h[1]); }},
      {"MergeImage",
       13,
       0,
       {{24, kRefused}, {24, kRefused}, {8, kRefused}},
       [](H h) { return MergeImage(h[0], h[1], h[2]); }},
      {"MergeImage2",
       14,
       0,
       {{24, kRefused}, {24, kRefused}, {8, kRefused}, {8, kRefused}},
       [](H h) { return MergeImage2(h[0], h[1], h[2], h[3]); }},
      {"MergeImageEx",
       15,
       0,
       {{8, kRefused}, {24, kRefused}, {8, kRefused}, {24, kRefused}},
       [](H h) { return MergeImageEx(h[0], h[1], h[2], h[3], 1, 1, 100, 1); }},
  };
}

TEST_F(HostileInputTest, ZeroUnknownAndDestroyedHandles) {
  const int w = 20, h = 10;
  for (const HostileExport& e : exports()) {
    for (std::size_t bad = 0; bad < e.handles.size(); ++bad) {
      for (const char* kind : {"zero", "unknown", "destroyed"}) {
        SCOPED_TRACE(::testing::Message() << e.name << " handle " << bad << " " << kind);
        MemReset();
        std::vector<BufferHandle> handles;
        std::vector<Bytes> before;
        for (const HandleUse& use : e.handles) {
          handles.push_back(make_buffer(
              w, h,
              random_bytes(std::size_t(w) * h * (use.bits_per_pixel / 8), 40 + handles.size()),
              use.bits_per_pixel, {8, 8}));
          before.push_back(read_buffer(handles.back()));
        }
        BufferHandle destroyed = 0;
        ASSERT_EQ(CreateBuffer(&destroyed, e.handles[bad].bits_per_pixel, w, h, 0, 0), 1);
        ASSERT_EQ(DestroyBuffer(destroyed), 1);
        const std::string which = kind;
        handles[bad] = which == "zero" ? 0 : which == "unknown" ? 0x7654321 : destroyed;
        const int live = MemLiveBufferCount();

        const int result = e.call(handles);
        switch (e.handles[bad].bad) {
          case Outcome::kRefused:
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(nothing_reported());
            break;
          case Outcome::kLockFailure:
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(reported_once(e.function, e.lock_detail));
            break;
        }
        EXPECT_TRUE(no_lock_held());
        EXPECT_EQ(MemLiveBufferCount(), live);
        EXPECT_EQ(test_heap::live_blocks(), 0);
        // A bad handle never lets a call change a good buffer.
        for (std::size_t i = 0; i < handles.size(); ++i)
          if (i != bad) {
            EXPECT_EQ(read_buffer(handles[i]), before[i]) << "buffer " << i;
          }
      }
    }
  }
}

TEST_F(HostileInputTest, NullPointersAreRefusedWithoutAServiceCall) {
  const BufferHandle mask = make_buffer(4, 4, Bytes(16, 7));
  const BufferHandle image = make_buffer(4, 4, Bytes(48, 9), 24);
  MemResetCallCounts();
  MemStartRecording();
  EXPECT_EQ(MaskMap(mask, nullptr), 0);
  EXPECT_EQ(ApplyPalette(image, nullptr, mask), 0);
  EXPECT_EQ(ApplyPaletteEx(image, nullptr, 0, 0, mask), 0);
  EXPECT_EQ(MaskBlur(mask, 1, 1, nullptr, 0), 0);
  MemStopRecording();
  EXPECT_EQ(MemRecordedCallCount(), 0);
  EXPECT_TRUE(nothing_reported());
  EXPECT_EQ(read_buffer(mask), Bytes(16, 7));
  EXPECT_EQ(read_buffer(image), Bytes(48, 9));
}

// The offset exports at the int extremes: nothing of the source meets the destination, so the
// destination is unchanged, except that MaskAndEx clears every pixel that faces no source pixel.
TEST_F(HostileInputTest, OffsetsAtTheIntExtremesMeetNothing) {
  const int extremes[][2] = {{INT_MIN, 0},       {INT_MAX, 0},       {0, INT_MIN},
                             {0, INT_MAX},       {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX},
                             {INT_MIN, INT_MAX}, {INT_MAX - 1, -1},  {INT_MIN + 1, 1}};
  const Bytes mask_bytes = random_bytes(12 * 9, 50);
  const Bytes image_bytes = random_bytes(12 * 9 * 3, 51);
  for (const auto& offset : extremes) {
    const int dx = offset[0], dy = offset[1];
    SCOPED_TRACE(::testing::Message() << "offset " << dx << ", " << dy);
    MemReset();
    auto mask = [&] { return make_buffer(12, 9, mask_bytes, 8, {5, 4}); };
    auto image = [&] { return make_buffer(12, 9, image_bytes, 24, {5, 4}); };
    struct Call {
      const char* name;
      BufferHandle changed;  // the buffer the call may change
      std::function<int()> run;
      bool cleared;  // MaskAndEx: every destination pixel ends at 0
    };
    const BufferHandle s = mask(), d1 = mask(), d2 = mask(), d3 = mask(), d4 = mask(), d5 = mask(),
                       d6 = mask(), d7 = mask(), img = image(), img2 = image(), dm = mask(),
                       src_img = image();
    const std::vector<Call> calls = {
        {"MaskAddEx", d1, [&] { return MaskAddEx(s, d1, dx, dy, 1); }, false},
        {"MaskSubEx", d2, [&] { return MaskSubEx(s, d2, dx, dy, 1); }, false},
        {"MaskDiffEx", d3, [&] { return MaskDiffEx(s, d3, dx, dy); }, false},
        {"MaskAndEx", d4, [&] { return MaskAndEx(s, d4, dx, dy, 0); }, true},
        {"MaskErosion", d5, [&] { return MaskErosion(s, d5, dx, dy, 1); }, false},
        {"MaskDilation", d6, [&] { return MaskDilation(s, d6, dx, dy, 0); }, false},
        {"ApplyPaletteEx", img, [&] { return ApplyPaletteEx(img, palette(), dx, dy, d7); }, false},
        {"MergeImageEx", img2, [&] { return MergeImageEx(s, src_img, dm, img2, dx, dy, 0, 1); },
         false},
    };
    for (const Call& call : calls) {
      SCOPED_TRACE(call.name);
      const Bytes before = read_buffer(call.changed);
      MemClearErrorReports();
      EXPECT_EQ(call.run(), 1);
      EXPECT_TRUE(nothing_reported());
      EXPECT_TRUE(no_lock_held());
      EXPECT_EQ(read_buffer(call.changed), call.cleared ? Bytes(before.size(), 0) : before);
    }
    EXPECT_EQ(read_buffer(dm), mask_bytes) << "MergeImageEx changed its destination mask";
    EXPECT_EQ(test_heap::live_blocks(), 0);
  }
}

// MaskBlur's radius: below 0 or above 2^26 is refused without a report; 2^26 itself is accepted
// but its enlarged mask cannot be created, a buffer failure. The slot's buffer goes every time.
TEST_F(HostileInputTest, RadiiAtAndPastTheLimits) {
  struct RadiusCase {
    int radius;
    bool reported;
  };
  const RadiusCase cases[] = {{-1, false},      {INT_MIN, false},
                              {INT_MAX, false}, {(1 << 26) + 1, false},
                              {1 << 26, true},  {(1 << 26) - 1, true}};
  for (const RadiusCase& c : cases) {
    SCOPED_TRACE(c.radius);
    MemReset();
    const BufferHandle source = make_buffer(1, 1, {255});
    BufferHandle slot = make_buffer(2, 2);
    const BufferHandle entry = slot;
    EXPECT_EQ(MaskBlur(source, c.radius, 1, &slot, 0), 0);
    EXPECT_EQ(slot, entry) << "the slot was written";
    if (c.reported) {
      EXPECT_TRUE(reported_once(FUNCTION_MASK_BLUR, DETAIL_BUFFER_FAILURE));
    } else {
      EXPECT_TRUE(nothing_reported());
    }
    EXPECT_EQ(MemLiveBufferCount(), 1) << "only the source is left";
    EXPECT_TRUE(no_lock_held());
    EXPECT_EQ(read_buffer(source), Bytes{255});
  }
}

// A 24-bit buffer where a mask belongs. The whole-mask exports and the merges' masks read one
// byte per pixel, the first third of the image's bytes; the tiled combinations and the blur
// refuse it (their rectangle copies would move three bytes a pixel into mask-sized scratch).
TEST_F(HostileInputTest, ImagesWhereMasksBelong) {
  const int w = 9, h = 7;
  const Bytes image_bytes = random_bytes(std::size_t(w) * h * 3, 60);
  const Bytes mask_bytes = random_bytes(std::size_t(w) * h, 61);
  auto image = [&] { return make_buffer(w, h, image_bytes, 24, {4, 3}); };
  auto mask = [&] { return make_buffer(w, h, mask_bytes, 8, {4, 3}); };
  struct Call {
    const char* name;
    std::function<int(BufferHandle image, BufferHandle mask)> run;
    int result;
  };
  const std::vector<Call> calls = {
      {"MaskOp image source", [](BufferHandle i, BufferHandle m) { return MaskOp(i, m, 0); }, 1},
      {"MaskOp image destination", [](BufferHandle i, BufferHandle m) { return MaskOp(m, i, 0); },
       1},
      {"MaskInvert", [](BufferHandle i, BufferHandle) { return MaskInvert(i); }, 1},
      {"MaskEqualize", [](BufferHandle i, BufferHandle) { return MaskEqualize(i); }, 1},
      {"MaskAddEx", [](BufferHandle i, BufferHandle m) { return MaskAddEx(i, m, 0, 0, 1); }, 0},
      {"MaskAndEx", [](BufferHandle i, BufferHandle m) { return MaskAndEx(m, i, 0, 0, 1); }, 0},
      {"MaskErosion", [](BufferHandle i, BufferHandle m) { return MaskErosion(i, m, 0, 0, 1); }, 0},
      {"MaskDilation", [](BufferHandle i, BufferHandle m) { return MaskDilation(m, i, 0, 0, 1); },
       0},
      {"MaskBlur",
       [](BufferHandle i, BufferHandle) {
         BufferHandle slot = 0;
         const int result = MaskBlur(i, 2, 1, &slot, 0);
         if (result == 1) DestroyBuffer(slot);
         return result;
       },
       0},
      {"MergeImage image mask",
       [](BufferHandle i, BufferHandle) {
         BufferHandle destination = 0;
         CreateBuffer(&destination, 24, 9, 7, 0, 0);
         const int result = MergeImage(i, destination, i);
         DestroyBuffer(destination);
         return result;
       },
       1},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    MemReset();
    const BufferHandle i = image(), m = mask();
    EXPECT_EQ(call.run(i, m), call.result);
    EXPECT_TRUE(nothing_reported());
    EXPECT_TRUE(no_lock_held());
    EXPECT_EQ(MemLiveBufferCount(), 2);
    EXPECT_EQ(test_heap::live_blocks(), 0);
    if (call.result == 0) {
      EXPECT_EQ(read_buffer(i), image_bytes);
      EXPECT_EQ(read_buffer(m), mask_bytes);
    }
  }
}

// A blur whose source cannot be sized might be reading an image: refused, for an image and for a
// mask alike, without a report, with the slot's buffer destroyed and nothing left locked.
TEST_F(HostileInputTest, BlurOfASourceThatCannotBeSizedIsRefused) {
  for (const int bits : {24, 8}) {
    SCOPED_TRACE(bits);
    MemReset();
    const BufferHandle source =
        make_buffer(6, 5, random_bytes(std::size_t(6 * 5 * bits / 8), 62), bits, {2, 2});
    BufferHandle slot = make_buffer(1, 1);
    const BufferHandle entry = slot;
    MemFailNthCall(MEM_GET_BUFFER_SIZE, 1);
    EXPECT_EQ(MaskBlur(source, 2, 1, &slot, 0), 0);
    MemClearFaults();
    EXPECT_EQ(slot, entry);
    EXPECT_TRUE(nothing_reported());
    EXPECT_TRUE(no_lock_held());
    EXPECT_EQ(MemLiveBufferCount(), 1) << "the slot's buffer survives, or a buffer leaks";
    EXPECT_EQ(test_heap::live_blocks(), 0);
  }
}

// Buffer sizes whose byte count passes what any int or the service can hold are refused by
// CreateBuffer (the in-memory service counts in 64 bits and holds at most 2^40 bytes), and
// MaskBlur reports the refusal of an enlarged mask it cannot have as a buffer failure.
TEST_F(HostileInputTest, SizesWhoseByteCountOverflows) {
  BufferHandle handle = 0;
  EXPECT_EQ(CreateBuffer(&handle, 8, INT_MAX, INT_MAX, 0, 0), 0);
  EXPECT_EQ(CreateBuffer(&handle, 24, INT_MAX, INT_MAX / 2, 0, 0), 0);
  EXPECT_EQ(CreateBuffer(&handle, 8, -1, 5, 0, 0), 0);
  EXPECT_EQ(MemLiveBufferCount(), 0);
  const BufferHandle source = make_buffer(3, 1 << 20);
  BufferHandle slot = 0;
  EXPECT_EQ(MaskBlur(source, (1 << 26) - 5, 0, &slot, 1), 0);
  EXPECT_TRUE(reported_once(FUNCTION_MASK_BLUR, DETAIL_BUFFER_FAILURE));
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(MemLiveBufferCount(), 1);
  EXPECT_TRUE(no_lock_held());
}

}  // namespace
}  // namespace matte::testing
