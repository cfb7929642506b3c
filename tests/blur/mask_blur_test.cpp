// MaskBlur: the blur against a plain reference under every tiling, mode and crop, the worked
// examples, the result slot's ownership in every outcome, and the failure orders.
#include <array>
#include <climits>
#include <string>

#include <matte/matte.h>
#include "tests/reference/models.h"
#include "tests/support/service_fixture.h"

namespace matte::testing {
namespace {

using Mask = reference::Image;

using MaskBlurTest = ServiceTest;

// Callers that compare results across cell layouts pass a tiling. It applies to the source alone,
// because the buffers MaskBlur creates follow the default cell size set through
// MemSetDefaultCellSize.
BufferHandle make_mask(const Mask& mask, Tiling tiling = {0, 0}) {
  return make_buffer(mask.width, mask.height, mask.bytes, 8, tiling);
}

// Uses EXPECT because a gtest ASSERT cannot return from a function that yields a value. A missing
// buffer is therefore recorded as a failure, and the mask still comes back with width and height 0
// unless the service wrote them.
Mask read_mask(BufferHandle buffer) {
  int width = 0, height = 0;
  EXPECT_EQ(GetBufferSize(buffer, &width, &height, nullptr), 1) << "no buffer " << buffer;
  return {width, height, read_buffer(buffer)};
}

// Asks for the size with null outputs, so only the return code matters. The ownership tests use it
// to see that a handle no longer names a live buffer.
bool exists(BufferHandle buffer) {
  return GetBufferSize(buffer, nullptr, nullptr, nullptr) == 1;
}

Mask random_mask(int width, int height, uint32_t seed) {
  return {width, height, random_bytes(std::size_t(width) * height, seed)};
}

// Prints pixels as decimal numbers, since std::to_string promotes a uint8_t to int where a stream
// would print a character. A 2 x 1 mask of 0 and 255 gives "2x1:" and, on the next line, "0 255".
std::string describe(const Mask& mask) {
  std::string text = std::to_string(mask.width) + "x" + std::to_string(mask.height) + ":";
  for (int y = 0; y < mask.height; ++y) {
    text += "\n ";
    for (int x = 0; x < mask.width; ++x) {
      text += ' ';
      text += std::to_string(mask.bytes[std::size_t(y) * mask.width + x]);
    }
  }
  return text;
}

// Runs each source through the full grid of radii, tilings, modes and crops, and compares whole
// masks, size included. The largest radius, 20, has a box 41 wide, which can hold even the 40-wide
// source.
TEST_F(MaskBlurTest, MatchesTheReferenceForEveryModeCropRadiusAndTiling) {
  const std::pair<int, int> sizes[] = {{1, 1}, {7, 5}, {23, 17}, {40, 3}};
  const int radii[] = {0, 1, 2, 3, 4, 7, 12, 20};
  uint32_t seed = 10;
  for (auto [width, height] : sizes) {
    const Mask source = random_mask(width, height, ++seed);
    for (int r : radii) {
      // The box blur depends only on the source and the radius, so it is computed once here.
      // blur_result then derives the expected mask for each mode and crop from it.
      const Mask blur = reference::blur(source, r);
      for (const Tiling tiling : several_tilings()) {
        // The default cell size is the enlarged mask's and the crop's; the source gets its own.
        ASSERT_EQ(MemSetDefaultCellSize(tiling.cell_width, tiling.cell_height), 1);
        const BufferHandle handle = make_mask(source, tiling);
        for (int mode : {0, 1, 2}) {
          // The crop flag is tried as 7 here, while the worked examples use 1. The same value goes
          // to the reference, so both have to treat a non-zero number other than 1 alike.
          for (int crop : {0, 7}) {
            SCOPED_TRACE(::testing::Message()
                         << width << "x" << height << " r " << r << " cells " << tiling.name()
                         << " mode " << mode << " crop " << crop);
            BufferHandle slot = 0;
            ASSERT_EQ(MaskBlur(handle, r, mode, &slot, crop), 1);
            const Mask expected = reference::blur_result(source, blur, r, mode, crop);
            const Mask got = read_mask(slot);
            // ASSERT ends the test at the first difference, so the log holds one pair of dumped
            // masks rather than one pair per combination.
            ASSERT_EQ(got, expected)
                << "got " << describe(got) << "\nexpected " << describe(expected);
            EXPECT_EQ(MemLiveBufferCount(), 2) << "only the source and the result are left";
            // The result belongs to the caller. Leaving it alive would push the live count past 2
            // on the next pass.
            DestroyBuffer(slot);
          }
        }
        EXPECT_EQ(read_mask(handle), source) << "the source is only read";
        DestroyBuffer(handle);
      }
    }
  }
  EXPECT_TRUE(nothing_reported());
  EXPECT_TRUE(no_lock_held());
  EXPECT_EQ(test_heap::live_blocks(), 0);
}

// One hand-computed case. Without crop the expected mask measures (W + 2r) x (H + 2r), so a 4 x 3
// source at radius 2 gives 8 x 7; with crop it keeps the source's size.
struct Example {
  const char* name;
  Mask source;
  int radius;
  int mode;
  int crop;
  Mask expected;
};

TEST_F(MaskBlurTest, WorkedExamples) {
  // The one lit pixel is at column 2, row 1. In enlarged coordinates a source pixel at x reaches
  // columns x to x + 2r, so at radius 1 it spreads over columns 2 to 4 and rows 1 to 3, each
  // getting 255 / 9 = 28 after truncation.
  const Mask single{4, 3, {0, 0, 0, 0, /**/ 0, 0, 255, 0, /**/ 0, 0, 0, 0}};
  const Mask full{5, 5, std::vector<uint8_t>(25, 255)};
  const Mask enlarged_single_r1{6, 5, {0, 0, 0,  0,  0,  0,  //
                                       0, 0, 28, 28, 28, 0,  //
                                       0, 0, 28, 28, 28, 0,  //
                                       0, 0, 28, 28, 28, 0,  //
                                       0, 0, 0,  0,  0,  0}};
  // Each value is 255 times the number of source pixels under the 3 x 3 box, divided by 9 and
  // truncated: 1 pixel gives 28, 2 give 56, 3 give 85, 4 give 113, 6 give 170 and 9 give 255.
  const Mask enlarged_full_r1{7, 7, {28, 56,  85,  85,  85,  56,  28,  //
                                     56, 113, 170, 170, 170, 113, 56,  //
                                     85, 170, 255, 255, 255, 170, 85,  //
                                     85, 170, 255, 255, 255, 170, 85,  //
                                     85, 170, 255, 255, 255, 170, 85,  //
                                     56, 113, 170, 170, 170, 113, 56,  //
                                     28, 56,  85,  85,  85,  56,  28}};
  // Mode 0 multiplies the cropped blur by the source over 255, so 128 at radius 0 becomes 128 x
  // 128 / 255 = 64, and a pixel whose source is 0 stays 0. Without crop, mode 0 gives the plain
  // blur. Mode 1 keeps the larger of blur and source, hence 255 at the centre of a ring of 28.
  // Modes 2 and 5 both give the plain blur. At radius 2 the single pixel spreads as 255 / 25 = 10.
  const Example examples[] = {
      {"single 255, plain", single, 1, 2, 0, enlarged_single_r1},
      {"single 255, product without crop is plain", single, 1, 0, 0, enlarged_single_r1},
      {"single 255, maximum", single, 1, 1, 0, {6, 5, {0, 0, 0,  0,   0,  0,  //
                                                       0, 0, 28, 28,  28, 0,  //
                                                       0, 0, 28, 255, 28, 0,  //
                                                       0, 0, 28, 28,  28, 0,  //
                                                       0, 0, 0,  0,   0,  0}}},
      {"single 255, product cropped",
       single,
       1,
       0,
       1,
       {4, 3, {0, 0, 0, 0, 0, 0, 28, 0, 0, 0, 0, 0}}},
      {"single 255, plain cropped",
       single,
       1,
       2,
       1,
       {4, 3, {0, 28, 28, 28, /**/ 0, 28, 28, 28, /**/ 0, 28, 28, 28}}},
      {"single 255, maximum cropped",
       single,
       1,
       1,
       1,
       {4, 3, {0, 28, 28, 28, /**/ 0, 28, 255, 28, /**/ 0, 28, 28, 28}}},
      {"single 255, radius 2", single, 2, 2, 0, {8, 7, {0, 0, 0,  0,  0,  0,  0,  0,  //
                                                        0, 0, 10, 10, 10, 10, 10, 0,  //
                                                        0, 0, 10, 10, 10, 10, 10, 0,  //
                                                        0, 0, 10, 10, 10, 10, 10, 0,  //
                                                        0, 0, 10, 10, 10, 10, 10, 0,  //
                                                        0, 0, 10, 10, 10, 10, 10, 0,  //
                                                        0, 0, 0,  0,  0,  0,  0,  0}}},
      {"5x5 of 255, plain", full, 1, 2, 0, enlarged_full_r1},
      {"5x5 of 255, product cropped", full, 1, 0, 1, {5, 5, {113, 170, 170, 170, 113,  //
                                                             170, 255, 255, 255, 170,  //
                                                             170, 255, 255, 255, 170,  //
                                                             170, 255, 255, 255, 170,  //
                                                             113, 170, 170, 170, 113}}},
      {"5x5 of 255, maximum cropped", full, 1, 1, 1, full},
      {"radius 0, plain", {3, 1, {0, 128, 255}}, 0, 2, 0, {3, 1, {0, 128, 255}}},
      {"radius 0, maximum", {3, 1, {0, 128, 255}}, 0, 1, 0, {3, 1, {0, 128, 255}}},
      {"radius 0, plain cropped", {3, 1, {0, 128, 255}}, 0, 5, 1, {3, 1, {0, 128, 255}}},
      {"radius 0, product cropped", {3, 1, {0, 128, 255}}, 0, 0, 1, {3, 1, {0, 64, 255}}},
      {"zeros, maximum", Mask{3, 2, std::vector<uint8_t>(6, 0)}, 3, 1, 0,
       Mask{9, 8, std::vector<uint8_t>(72, 0)}},
      {"zeros, product cropped", Mask{3, 2, std::vector<uint8_t>(6, 0)}, 3, 0, 1,
       Mask{3, 2, std::vector<uint8_t>(6, 0)}},
  };
  for (const Tiling tiling : several_tilings()) {
    ASSERT_EQ(MemSetDefaultCellSize(tiling.cell_width, tiling.cell_height), 1);
    for (const Example& example : examples) {
      SCOPED_TRACE(::testing::Message() << example.name << ", cells " << tiling.name());
      // The reference is held to the hand-computed table first. A failure here points at the table
      // or the reference, and a failure further down at MaskBlur.
      ASSERT_EQ(
          reference::blur_result(example.source, reference::blur(example.source, example.radius),
                                 example.radius, example.mode, example.crop),
          example.expected)
          << "the reference itself";
      const BufferHandle source = make_mask(example.source, tiling);
      BufferHandle slot = 0;
      ASSERT_EQ(MaskBlur(source, example.radius, example.mode, &slot, example.crop), 1);
      const Mask got = read_mask(slot);
      EXPECT_EQ(got, example.expected) << describe(got);
      DestroyBuffer(slot);
      DestroyBuffer(source);
    }
  }
  EXPECT_TRUE(nothing_reported());
}

// A 0 x 0 source is valid input: radius 2 still adds its margin on both sides, giving 4 x 4 zeros.
// With radius 0 and crop the result is 0 x 0, yet the call succeeds and the slot holds a real
// buffer.
TEST_F(MaskBlurTest, EmptySourceGivesAMaskOfTheMarginOnly) {
  const BufferHandle source = make_buffer(0, 0);
  BufferHandle slot = 0;
  ASSERT_EQ(MaskBlur(source, 2, 2, &slot, 0), 1);
  EXPECT_EQ(read_mask(slot), (Mask{4, 4, std::vector<uint8_t>(16, 0)}));
  DestroyBuffer(slot);
  // The handle was just destroyed. Left in the slot, it would be taken over by the next call as
  // the buffer to replace.
  slot = 0;
  ASSERT_EQ(MaskBlur(source, 0, 1, &slot, 1), 1);
  EXPECT_EQ(read_mask(slot), (Mask{0, 0, {}}));
  EXPECT_TRUE(nothing_reported());
}

// A source of 255s just large enough for one full box, blurred plain under the given cells: per
// axis the box over enlarged pixel X covers min(X, W - 1) - max(X - 2r, 0) + 1 source pixels, so
// the reference is a product of two overlaps. Returns the enlarged pixels that differ from it.
int64_t full_box_mismatches(int r, const Tiling& tiling) {
  // With the source exactly as wide as the box, the enlarged mask is 4r + 1 on a side and only the
  // pixel at (2r, 2r) has the whole source under its box. At radius 1 that is (2, 2) in a 5 x 5
  // mask.
  const int side = 2 * r + 1;
  EXPECT_EQ(MemSetDefaultCellSize(tiling.cell_width, tiling.cell_height), 1);
  const BufferHandle source = make_buffer(side, side, Bytes(std::size_t(side) * side, 255));
  BufferHandle slot = 0;
  EXPECT_EQ(MaskBlur(source, r, 2, &slot, 0), 1);
  const Mask got = read_mask(slot);
  EXPECT_EQ(got.width, side + 2 * r);
  // At radius 1 the source is 3 wide, and x = 0, 1, 2, 3, 4 give overlaps 1, 2, 3, 2, 1. Taking
  // and returning int64_t keeps the product below in 64 bits: at radius 2100 it reaches
  // 4,500,342,255.
  const auto overlap = [&](int64_t x) {
    return std::min<int64_t>(x, side - 1) - std::max<int64_t>(x - 2 * r, 0) + 1;
  };
  const int64_t area = int64_t(side) * side;
  int64_t mismatches = 0;
  for (int y = 0; y < got.height; ++y) {
    for (int x = 0; x < got.width; ++x) {
      const int expected = int(255 * overlap(x) * overlap(y) / area);
      // Differences are counted instead of checked one by one, because a mask at radius 2100 has
      // 8401 x 8401, about 70 million, pixels.
      mismatches += got.bytes[std::size_t(y) * got.width + x] != expected;
    }
  }
  EXPECT_EQ(got.bytes[std::size_t(2 * r) * got.width + 2 * r], 255) << "the full box";
  DestroyBuffer(slot);
  DestroyBuffer(source);
  return mismatches;
}

struct FullBoxCase {
  int radius;
  Tiling tiling;
};

// Wide sums: a box full of 255s sums to 255 x (2r + 1)^2, past INT32_MAX from radius 1451 and past
// even an unsigned 32-bit sum at radius 2100.
TEST_F(MaskBlurTest, RadiiAbove1450SumInSixtyFourBits) {
  // At radius 1451 the sum is 255 x 2903^2 = 2,148,989,295, just past INT32_MAX. The enlarged mask
  // is 5805 on a side, so 6000 x 6000 holds it in one cell and 2048 x 1500 splits it into 3
  // columns and 4 rows. At radius 2100 the side is 8401, which 4300 x 4300 splits into 2 x 2.
  for (const FullBoxCase c : {FullBoxCase{1451, {6000, 6000}}, FullBoxCase{1451, {2048, 1500}},
                              FullBoxCase{2100, {4300, 4300}}}) {
    SCOPED_TRACE(::testing::Message() << "r " << c.radius << " cells " << c.tiling.name());
    // Guards the case list: a radius edited down to 1450 would sum to 2,146,029,255, which still
    // fits 32 bits, and fail here.
    ASSERT_GT(255 * int64_t(2 * c.radius + 1) * (2 * c.radius + 1), int64_t(INT32_MAX));
    EXPECT_EQ(full_box_mismatches(c.radius, c.tiling), 0);
  }
  EXPECT_TRUE(nothing_reported());
}

// Past radius 127 the box sums pass 2^24 and take the double-precision division, past 128 the
// column sums take 32 bits: full boxes give the largest sums, and the edges every overlap, under
// strips whose column sums are carried down and under square cells that start afresh.
TEST_F(MaskBlurTest, RadiiPast127DivideTheirLargeSumsExactly) {
  // Radius 128 gives 255 x 257^2 = 16,842,495, past 2^24, while a full column sums to 255 x 257 =
  // 65,535, the last value that fits 16 bits. Radius 129 makes that column 66,045. Radius 1450 is
  // the largest whose box sum stays within INT32_MAX. The cells 8000 and 4000 wide span the whole
  // mask, so those cases run as strips stacked downwards.
  for (const FullBoxCase c : {FullBoxCase{128, {8000, 7}}, FullBoxCase{129, {100, 100}},
                              FullBoxCase{300, {4000, 64}}, FullBoxCase{1450, {3000, 3000}}}) {
    SCOPED_TRACE(::testing::Message() << "r " << c.radius << " cells " << c.tiling.name());
    ASSERT_GT(255 * int64_t(2 * c.radius + 1) * (2 * c.radius + 1), int64_t(1) << 24);
    EXPECT_EQ(full_box_mismatches(c.radius, c.tiling), 0);
  }
  EXPECT_TRUE(nothing_reported());
}

// Uses a radius past 1450 on a source far smaller than the box. Its six pixels sum to at most 1530
// against an area of 2921^2 = 8,532,241, so the blur is 0 throughout and the maximum mode has to
// bring back the source's own pixels.
TEST_F(MaskBlurTest, WideSumsMatchTheReferenceOnASmallMaskUnderSeveralTilings) {
  const Mask source = random_mask(3, 2, 77);
  const int r = 1460;
  // The source is tiny: sum over its pixels instead of over each box.
  Mask blur{3 + 2 * r, 2 + 2 * r, {}};
  const int64_t area = int64_t(2 * r + 1) * (2 * r + 1);
  for (int y = 0; y < blur.height; ++y) {
    for (int x = 0; x < blur.width; ++x) {
      // Enlarged pixel (x, y) is centred on source position (x - r, y - r). A source pixel counts
      // when it lies within r of that centre on both axes.
      int64_t sum = 0;
      for (int v = 0; v < source.height; ++v)
        for (int u = 0; u < source.width; ++u)
          if (std::abs(u - (x - r)) <= r && std::abs(v - (y - r)) <= r)
            sum += source.bytes[std::size_t(v) * 3 + u];
      blur.bytes.push_back(uint8_t(sum / area));
    }
  }
  // The enlarged mask is 2923 x 2922, so the first tiling holds it in one cell and the second cuts
  // it into 5 columns and 3 rows.
  for (const Tiling tiling : {Tiling{4096, 4096}, Tiling{700, 1000}}) {
    ASSERT_EQ(MemSetDefaultCellSize(tiling.cell_width, tiling.cell_height), 1);
    const BufferHandle handle = make_mask(source, tiling);
    for (int mode : {0, 1}) {
      for (int crop : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << tiling.name() << " mode " << mode << " crop " << crop);
        BufferHandle slot = 0;
        ASSERT_EQ(MaskBlur(handle, r, mode, &slot, crop), 1);
        EXPECT_EQ(read_mask(slot), reference::blur_result(source, blur, r, mode, crop));
        DestroyBuffer(slot);
      }
    }
    DestroyBuffer(handle);
  }
}

TEST_F(MaskBlurTest, SuccessDestroysTheEntryBufferAndHandsBackANewMask) {
  const Mask source = random_mask(6, 4, 5);
  const BufferHandle handle = make_mask(source);
  for (int crop : {0, 1}) {
    for (bool empty_slot : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "crop " << crop << (empty_slot ? " slot 0" : ""));
      // MaskBlur destroys this buffer, so the test must not. In the empty case there is nothing to
      // take over, and the slot only receives the result.
      const BufferHandle entry = empty_slot ? 0 : make_buffer(2, 2);
      BufferHandle slot = entry;
      ASSERT_EQ(MaskBlur(handle, 2, 1, &slot, crop), 1);
      EXPECT_NE(slot, 0);
      EXPECT_NE(slot, entry);
      if (entry) {
        EXPECT_FALSE(exists(entry));
      }
      EXPECT_EQ(read_mask(slot),
                reference::blur_result(source, reference::blur(source, 2), 2, 1, crop));
      // The source and the result. An entry buffer left alive would make it 3.
      EXPECT_EQ(MemLiveBufferCount(), 2);
      DestroyBuffer(slot);
    }
  }
  EXPECT_TRUE(nothing_reported());
  EXPECT_TRUE(no_lock_held());
  EXPECT_EQ(test_heap::live_blocks(), 0);
}

// The slot holding the source's own handle: the source is blurred and then replaced.
TEST_F(MaskBlurTest, SlotHoldingTheSourceReplacesItWithItsBlur) {
  const Mask source = random_mask(9, 7, 6);
  for (int mode : {0, 1, 2}) {
    for (int crop : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << " crop " << crop);
      BufferHandle h = make_mask(source, {4, 3});
      // The call overwrites h, so the old handle is kept to check that its buffer is gone. The
      // expected mask comes from the Mask copy, as the source buffer no longer exists by then.
      const BufferHandle old = h;
      ASSERT_EQ(MaskBlur(h, 3, mode, &h, crop), 1);
      EXPECT_NE(h, old);
      EXPECT_FALSE(exists(old));
      EXPECT_EQ(read_mask(h),
                reference::blur_result(source, reference::blur(source, 3), 3, mode, crop));
      EXPECT_EQ(MemLiveBufferCount(), 1);
      DestroyBuffer(h);
    }
  }
  EXPECT_TRUE(nothing_reported());
  EXPECT_TRUE(no_lock_held());
}

// The service calls of one MaskBlur that make up its frame, named by the buffer's role.
std::vector<std::string> frame_of_call(BufferHandle source, BufferHandle entry) {
  std::vector<std::string> frame;
  BufferHandle enlarged = 0;
  for (const MemCall& call : recorded_calls()) {
    // A created buffer's handle is not taken from its creation, so the enlarged mask is recognised
    // by its lock: the latest locked buffer that is not the source. This has to run before role is
    // used, so that the lock itself, even a failed one, is already named "enlarged".
    if (call.function == MEM_LOCK_BUFFER && call.buffer != source) enlarged = call.buffer;
    const auto role = [&](BufferHandle b) -> std::string {
      // Source is tested before entry, so a handle playing both parts shows as "source/entry"
      // instead of hiding one of them.
      if (b == source) return entry == source ? " source/entry" : " source";
      if (b == entry) return " entry";
      if (b == enlarged) return " enlarged";
      return " other";
    };
    const std::string failed = call.result ? "" : " failed";
    switch (call.function) {
      case MEM_LOCK_BUFFER:
        frame.push_back("lock" + role(call.buffer) + failed);
        break;
      case MEM_UNLOCK_BUFFER:
        frame.push_back("unlock" + role(call.buffer));
        break;
      case MEM_CREATE_BUFFER:
        frame.push_back("create" + failed);
        break;
      case MEM_DESTROY_BUFFER:
        frame.push_back("destroy" + role(call.buffer) + failed);
        break;
      case MEM_REPORT_ERROR:
        frame.push_back("report");
        break;
      // Other recorded calls, such as cell reads, are dropped, which keeps the frames the same
      // whatever the tiling.
      default:
        break;
    }
  }
  return frame;
}

// The points where a call can fail, in the order MaskBlur reaches the first three. The last two
// are its heap allocations, made once both locks are held.
enum class Fault { kSourceLock, kCreate, kEnlargedLock, kScratch, kColumnSums };

struct FailureCase {
  const char* name;
  Fault fault;
  int detail;
  std::vector<std::string> frame;  // with a slot holding another buffer
};

// Call this after the test's own buffers are made and right before MaskBlur, since it fails the
// next matching call. Lock 1 is the source's and lock 2 the enlarged mask's. The two allocations
// are told apart by kind: scratch is plain, the column sums are zeroed.
void arm(Fault fault) {
  switch (fault) {
    case Fault::kSourceLock:
      MemFailNthCall(MEM_LOCK_BUFFER, 1);
      break;
    case Fault::kCreate:
      MemFailNthCall(MEM_CREATE_BUFFER, 1);
      break;
    case Fault::kEnlargedLock:
      MemFailNthCall(MEM_LOCK_BUFFER, 2);
      break;
    case Fault::kScratch:
      test_heap::fail_nth(test_heap::Kind::kPlain, 1);
      break;
    case Fault::kColumnSums:
      test_heap::fail_nth(test_heap::Kind::kZeroed, 1);
      break;
  }
}

// The entry buffer is destroyed in each case, but at different points: after the report when the
// source lock fails, and before the creation otherwise. In the later failures the source is
// unlocked before the report, and the enlarged mask is unlocked and destroyed after it.
const FailureCase kFailures[] = {
    {"A: source lock",
     Fault::kSourceLock,
     DETAIL_LOCK_FAILURE,
     {"lock source failed", "report", "destroy entry"}},
    {"B: creation",
     Fault::kCreate,
     DETAIL_BUFFER_FAILURE,
     {"lock source", "destroy entry", "create failed", "unlock source", "report"}},
    {"B: enlarged lock",
     Fault::kEnlargedLock,
     DETAIL_LOCK_FAILURE,
     {"lock source", "destroy entry", "create", "lock enlarged failed", "unlock source", "report",
      "destroy enlarged"}},
    {"C: scratch",
     Fault::kScratch,
     DETAIL_MEMORY_FAILURE,
     {"lock source", "destroy entry", "create", "lock enlarged", "unlock source", "report",
      "unlock enlarged", "destroy enlarged"}},
    {"C: column sums",
     Fault::kColumnSums,
     DETAIL_MEMORY_FAILURE,
     {"lock source", "destroy entry", "create", "lock enlarged", "unlock source", "report",
      "unlock enlarged", "destroy enlarged"}},
};

TEST_F(MaskBlurTest, EachFailureReleasesInItsOrderReportsOnceAndLeaksNothing) {
  for (const FailureCase& failure : kFailures) {
    // The expected frame is the same for both values, because these failures come before the step
    // where crop matters.
    for (int crop : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << failure.name << ", crop " << crop);
      MemReset();
      const BufferHandle source = make_mask(random_mask(5, 4, 3));
      const BufferHandle entry = make_buffer(3, 3);
      BufferHandle slot = entry;
      const long heap_blocks = test_heap::live_blocks();
      arm(failure.fault);
      // Recording starts after the setup, so the frame holds MaskBlur's calls and not the test's
      // own creations.
      MemStartRecording();
      EXPECT_EQ(MaskBlur(source, 2, 1, &slot, crop), 0);
      MemStopRecording();
      // A fault that did not fire must not hit an allocation made by the checks below.
      test_heap::clear_faults();
      EXPECT_TRUE(reported_once(FUNCTION_MASK_BLUR, failure.detail));
      EXPECT_TRUE(no_lock_held());
      EXPECT_EQ(slot, entry) << "the slot is not written on failure";
      EXPECT_FALSE(exists(entry));
      EXPECT_EQ(MemLiveBufferCount(), 1) << "only the source is left";
      EXPECT_EQ(test_heap::live_blocks(), heap_blocks);
      EXPECT_EQ(frame_of_call(source, entry), failure.frame);
    }
  }
}

// Repeats the faults for the two slots whose frames are not listed in kFailures, checking the
// report, the locks and what is left alive.
TEST_F(MaskBlurTest, FailuresWithAnEmptySlotOrTheSourceInItLeakNothing) {
  for (const FailureCase& failure : kFailures) {
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(::testing::Message() << failure.name << (in_place ? ", source in slot" : ""));
      MemReset();
      const BufferHandle source = make_mask(random_mask(5, 4, 3));
      BufferHandle slot = in_place ? source : 0;
      arm(failure.fault);
      EXPECT_EQ(MaskBlur(source, 1, 0, &slot, 1), 0);
      test_heap::clear_faults();
      EXPECT_TRUE(reported_once(FUNCTION_MASK_BLUR, failure.detail));
      EXPECT_TRUE(no_lock_held());
      EXPECT_EQ(slot, in_place ? source : 0);
      // The call takes over what the slot held, so a source in it goes as well.
      EXPECT_EQ(MemLiveBufferCount(), in_place ? 0 : 1);
      EXPECT_EQ(test_heap::live_blocks(), 0);
    }
  }
}

// The radius is checked before a lock or a creation, but after the slot's buffer is taken over.
// The first value past 1 << 26, which is 67,108,865, is refused like the negative ones.
TEST_F(MaskBlurTest, RadiusOutOfRangeIsRefusedSilentlyButTakesOverTheSlot) {
  const BufferHandle source = make_mask(random_mask(4, 4, 8));
  for (int radius : {-1, -7, INT_MIN, (1 << 26) + 1, INT_MAX}) {
    SCOPED_TRACE(radius);
    const BufferHandle entry = make_buffer(2, 2);
    BufferHandle slot = entry;
    // Reset after make_buffer, whose own creation would otherwise be counted.
    MemResetCallCounts();
    EXPECT_EQ(MaskBlur(source, radius, 1, &slot, 1), 0);
    EXPECT_EQ(slot, entry);
    EXPECT_FALSE(exists(entry));
    EXPECT_EQ(MemCallCount(MEM_LOCK_BUFFER), 0);
    EXPECT_EQ(MemCallCount(MEM_CREATE_BUFFER), 0);
    EXPECT_EQ(MemLiveBufferCount(), 1);
  }
  EXPECT_TRUE(nothing_reported());
}

// Without a result pointer there is no slot to take over, so the refusal comes before a single
// service call, error reporting included.
TEST_F(MaskBlurTest, NullResultIsRefusedSilentlyAndTouchesNothing) {
  const BufferHandle source = make_mask(random_mask(4, 4, 9));
  MemResetCallCounts();
  EXPECT_EQ(MaskBlur(source, 1, 1, nullptr, 1), 0);
  for (int f = 0; f < MEM_FUNCTION_COUNT; ++f)
    EXPECT_EQ(MemCallCount(MemFunction(f)), 0) << "service function " << f;
  EXPECT_EQ(MemLiveBufferCount(), 1);
}

// Locks are taken source first and released in the same order; nothing is held while MaskAddEx
// and MaskOp run, and the whole-buffer pixels are never touched.
TEST_F(MaskBlurTest, ReleasesBothLocksBeforeCombining) {
  const BufferHandle source = make_mask(random_mask(5, 5, 4));
  BufferHandle slot = 0;
  MemStartRecording();
  ASSERT_EQ(MaskBlur(source, 1, 1, &slot, 0), 1);
  MemStopRecording();
  const auto frame = frame_of_call(source, 0);
  const std::vector<std::string> expected_start = {"lock source", "create", "lock enlarged",
                                                   "unlock source", "unlock enlarged"};
  // Stops the test before begin() + 5 could run past the end of a short frame.
  ASSERT_GE(frame.size(), expected_start.size());
  EXPECT_EQ(std::vector<std::string>(frame.begin(), frame.begin() + 5), expected_start);
  // MaskAddEx's own pair of locks follows.
  EXPECT_EQ(std::vector<std::string>(frame.begin() + 5, frame.end()),
            (std::vector<std::string>{"lock source", "lock enlarged", "unlock source",
                                      "unlock enlarged"}));
}

// Plain mode without crop keeps the combining step out, so the recorded reads are the blur's own.
TEST_F(MaskBlurTest, EachCellReadsItsSourceRectangleWithTheMargin) {
  ASSERT_EQ(MemSetDefaultCellSize(4, 3), 1);
  const BufferHandle source = make_mask(random_mask(5, 2, 12));
  BufferHandle slot = 0;
  MemStartRecording();
  ASSERT_EQ(MaskBlur(source, 2, 2, &slot, 0), 1);
  MemStopRecording();
  // 9 x 6 enlarged in cells of 4 x 3: columns at 0, 4, 8 and rows at 0, 3.
  std::vector<std::array<int, 4>> reads;
  for (const MemCall& call : recorded_calls_of(MEM_READ_RECT_FILLED)) {
    EXPECT_EQ(call.buffer, source);
    reads.push_back({call.args[0], call.args[1], call.args[2], call.args[3]});
  }
  // A cell at X of width w needs source columns X - 2r to X + w - 1, so it reads from X - 4 with
  // width w + 4. The last column starts at 8 and is 1 wide, giving 4 and 5; the second row starts
  // at 3, giving -1 and height 3 + 4 = 7. Cells go row by row, and rectangles may reach outside
  // the 5 x 2 source.
  const std::vector<std::array<int, 4>> expected = {{-4, -4, 8, 7}, {0, -4, 8, 7}, {4, -4, 5, 7},
                                                    {-4, -1, 8, 7}, {0, -1, 8, 7}, {4, -1, 5, 7}};
  EXPECT_EQ(reads, expected);
}

}  // namespace
}  // namespace matte::testing
