// MergeImage and MergeImage2: the merge blend at its boundaries in both forms, the destination
// mask's copy-or-blend choice, random images against a per-pixel reference, the lock and release
// orders, lock failures, and the buffers refused before anything is locked.
#include <algorithm>
#include <initializer_list>
#include <ostream>

#include <matte/matte.h>
#include "tests/reference/models.h"
#include "tests/support/service_fixture.h"

namespace matte::testing {
namespace {

using MergeImageTest = ServiceTest;

using reference::blend;

// The destination after MergeImage through mask m, per pixel of `bytes` bytes, and after
// MergeImage2 through source mask m and destination mask g: the shared model on one row.
Bytes merged(const Bytes& d, const Bytes& s, const Bytes& m, int bytes) {
  // The mask's length sets the row's width, so d and s must hold m.size() * bytes bytes. Callers
  // also pass whole images flattened this way: 41 x 13 becomes one row of 533 pixels.
  const int n = int(m.size());
  return reference::merge({n, 1, d, bytes}, {n, 1, s, bytes}, {n, 1, m}).bytes;
}
// Both masks have the same type, so the compiler won't catch a swap: the source mask m comes
// first, then the destination mask g. The destination mask needs a name here because the model
// takes it by address.
Bytes merged(const Bytes& d, const Bytes& s, const Bytes& m, const Bytes& g, int bytes) {
  const int n = int(m.size());
  const reference::Image destination_mask{n, 1, g};
  return reference::merge({n, 1, d, bytes}, {n, 1, s, bytes}, {n, 1, m}, &destination_mask).bytes;
}

// One service call as the record holds it: function, buffer, first argument (the lock mode).
struct Call {
  // For a lock, arg is its mode; for an error report it is the function's id, and the buffer is 0.
  MemFunction function;
  BufferHandle buffer;
  int arg;
  bool operator==(const Call&) const = default;
};
// Lets a failed comparison of two call lists print its entries in readable form.
std::ostream& operator<<(std::ostream& out, const Call& call) {
  return out << "{fn " << int(call.function) << " buffer " << call.buffer << " arg " << call.arg
             << "}";
}

// Keeps the calls in the order they were made and drops functions not asked for, so a test can
// compare the whole list without depending on size queries.
std::vector<Call> recorded(std::initializer_list<MemFunction> wanted) {
  std::vector<Call> calls;
  for (const MemCall& call : recorded_calls())
    if (std::find(wanted.begin(), wanted.end(), call.function) != wanted.end())
      calls.push_back({call.function, call.buffer, call.args[0]});
  return calls;
}

Call lock(BufferHandle buffer, int mode) {
  return {MEM_LOCK_BUFFER, buffer, mode};
}
// Unlocks are expected to be recorded with a first argument of 0, so they compare equal to this.
Call unlock(BufferHandle buffer) {
  return {MEM_UNLOCK_BUFFER, buffer, 0};
}

// A pixel of `bytes` (1 or 3) whose first byte is `first` and whose other bytes differ from it,
// so that a channel mixed up with another shows.
Bytes pixel(int bytes, int first) {
  // A first byte of 200 gives the pixel 200, 55, 66.
  if (bytes == 1) return {uint8_t(first)};
  return {uint8_t(first), uint8_t(255 - first), uint8_t(first / 3)};
}

// The result is rounded down: m 254, d 100, s 200 gives (100 * 1 + 200 * 254) / 255 = 199.6, and
// the table expects 199.
struct BlendCase {
  int m, d, s, expected;
};
// Boundary values of the merge blend: weights 1, 128, 254 and 255, and d = s.
const BlendCase kBlendCases[] = {
    {128, 0, 255, 128}, {128, 255, 0, 127},  {254, 100, 200, 199}, {1, 0, 255, 1},
    {1, 255, 0, 254},   {255, 17, 230, 230}, {255, 230, 17, 17},   {255, 0, 255, 255},
    {1, 77, 77, 77},    {128, 77, 77, 77},   {254, 200, 200, 200}, {255, 0, 0, 0},
    {1, 255, 255, 255}, {0, 10, 200, 10},
};

// Each row runs through MergeImage and MergeImage2 on single-pixel images, with one and with three
// bytes per pixel.
TEST_F(MergeImageTest, BlendBoundaryValuesInBothForms) {
  for (const int bytes : {1, 3}) {
    for (const auto& c : kBlendCases) {
      SCOPED_TRACE(::testing::Message()
                   << bytes << " bytes, m " << c.m << " d " << c.d << " s " << c.s);
      // Checks the row against the shared model first, so a mistake in the table is not mistaken
      // for a fault in the merge.
      ASSERT_EQ(blend(c.d, c.s, c.m), c.expected) << "the table itself";
      const Bytes d = pixel(bytes, c.d), s = pixel(bytes, c.s);
      // The table gives only the first byte's result. The other channels hold other values, so
      // their results come from the model with the same weight.
      Bytes expected(bytes);
      for (int b = 0; b < bytes; ++b)
        expected[b] = uint8_t(blend(d[b], s[b], c.m));
      EXPECT_EQ(expected[0], c.expected);

      const BufferHandle source = make_buffer(1, 1, s, bytes * 8);
      const BufferHandle destination = make_buffer(1, 1, d, bytes * 8);
      const BufferHandle mask = make_buffer(1, 1, {uint8_t(c.m)});
      ASSERT_EQ(MergeImage(source, destination, mask), 1);
      EXPECT_EQ(read_buffer(destination), expected) << "MergeImage";

      // MergeImage2 blends the same wherever the destination mask is nonzero.
      const BufferHandle destination2 = make_buffer(1, 1, d, bytes * 8);
      // 200 is nonzero, so it selects blending, and it equals none of the table's m values, so
      // using it as the weight by mistake would change the result.
      const BufferHandle destination_mask = make_buffer(1, 1, {200});
      ASSERT_EQ(MergeImage2(source, destination2, mask, destination_mask), 1);
      EXPECT_EQ(read_buffer(destination2), expected) << "MergeImage2";
      // The source and both masks are inputs only and must keep their bytes.
      EXPECT_EQ(read_buffer(source), s);
      EXPECT_EQ(read_buffer(mask), Bytes{uint8_t(c.m)});
      EXPECT_EQ(read_buffer(destination_mask), Bytes{200});
    }
  }
  EXPECT_TRUE(nothing_reported());
}

// m is the source mask's value and g the destination mask's; d and s are the first bytes of the
// destination and source pixels.
struct ChoiceCase {
  int m, g, d, s;
  enum { kUnchanged, kCopied, kBlended } outcome;
};

// A source mask of 0 leaves the pixel alone whatever g is. Otherwise g = 0 copies the source
// whole, even at m = 1, and a nonzero g blends by m.
TEST_F(MergeImageTest, DestinationMaskChoosesCopyOrBlendAndNeverWeights) {
  // The rows with m 128 and g 1 or 255 differ only in g and expect the same blend, 128 from d 0
  // and s 255, which shows that the size of g has no influence.
  const ChoiceCase cases[] = {
      {0, 255, 10, 200, ChoiceCase::kUnchanged}, {0, 0, 10, 200, ChoiceCase::kUnchanged},
      {1, 0, 10, 200, ChoiceCase::kCopied},      {1, 0, 255, 0, ChoiceCase::kCopied},
      {128, 0, 0, 255, ChoiceCase::kCopied},     {255, 0, 3, 250, ChoiceCase::kCopied},
      {128, 1, 0, 255, ChoiceCase::kBlended},    {128, 255, 0, 255, ChoiceCase::kBlended},
      {1, 1, 255, 0, ChoiceCase::kBlended},      {254, 7, 100, 200, ChoiceCase::kBlended},
  };
  for (const int bytes : {1, 3}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << bytes << " bytes, m " << c.m << " g " << c.g << " d " << c.d);
      const Bytes d = pixel(bytes, c.d), s = pixel(bytes, c.s);
      // Starting from the old pixel covers kUnchanged, so only the other two outcomes need a
      // branch.
      Bytes expected = d;
      if (c.outcome == ChoiceCase::kCopied) expected = s;
      if (c.outcome == ChoiceCase::kBlended) {
        for (int b = 0; b < bytes; ++b)
          expected[b] = uint8_t(blend(d[b], s[b], c.m));
      }
      const BufferHandle source = make_buffer(1, 1, s, bytes * 8);
      const BufferHandle destination = make_buffer(1, 1, d, bytes * 8);
      const BufferHandle source_mask = make_buffer(1, 1, {uint8_t(c.m)});
      const BufferHandle destination_mask = make_buffer(1, 1, {uint8_t(c.g)});
      ASSERT_EQ(MergeImage2(source, destination, source_mask, destination_mask), 1);
      EXPECT_EQ(read_buffer(destination), expected);
      // Unlike MergeImageEx, which accumulates coverage in its destination mask, MergeImage2 must
      // leave this mask as it was.
      EXPECT_EQ(read_buffer(destination_mask), Bytes{uint8_t(c.g)});
    }
  }
  EXPECT_TRUE(nothing_reported());
}

TEST_F(MergeImageTest, RandomImagesMatchThePerPixelReference) {
  // Neither side is a multiple of a power of two above 1, so work done in groups of such a size
  // leaves a remainder in each row and over the whole image.
  const int width = 41, height = 13, n = width * height;
  for (const int bytes : {1, 3}) {
    SCOPED_TRACE(::testing::Message() << bytes << " bytes");
    const Bytes s = random_bytes(std::size_t(n) * bytes, 11);
    const Bytes d = random_bytes(std::size_t(n) * bytes, 12);
    const Bytes m = random_bytes(n, 13), g = random_bytes(n, 14);
    // Computed once, outside the tiling loop, because the way a buffer is cut into cells must not
    // change the resulting bytes.
    const Bytes expected1 = merged(d, s, m, bytes), expected2 = merged(d, s, m, g, bytes);
    for (const Tiling tiling : several_tilings()) {
      SCOPED_TRACE(tiling.name());
      const BufferHandle source = make_buffer(width, height, s, bytes * 8, tiling);
      const BufferHandle mask = make_buffer(width, height, m, 8, tiling);
      const BufferHandle destination_mask = make_buffer(width, height, g, 8, tiling);
      // Each merge gets its own destination filled from d, so the second does not start from the
      // first one's output.
      const BufferHandle destination1 = make_buffer(width, height, d, bytes * 8, tiling);
      const BufferHandle destination2 = make_buffer(width, height, d, bytes * 8, tiling);
      ASSERT_EQ(MergeImage(source, destination1, mask), 1);
      ASSERT_EQ(MergeImage2(source, destination2, mask, destination_mask), 1);
      EXPECT_EQ(read_buffer(destination1), expected1);
      EXPECT_EQ(read_buffer(destination2), expected2);
      EXPECT_EQ(read_buffer(source), s);
      MemReset();
    }
  }
}

// The walk weighs pixels in blocks and passes over a block weighed all 0 or copies one weighed all
// 255; stretches of such masks that start and end away from any block edge, between random ones,
// must still give every pixel its own blend.
TEST_F(MergeImageTest, LongUncoveredAndCoveredStretchesMatchThePerPixelReference) {
  // The fills below use positions in the flattened 7500-pixel image, so they run across row ends:
  // 700 to 2899 passes the row end at 1500, and 3100 to 5299 the one at 4500.
  const int width = 1500, height = 5, n = width * height;
  Bytes m = random_bytes(n, 31), g = random_bytes(n, 32);
  std::fill(m.begin() + 700, m.begin() + 2900, uint8_t(0));
  std::fill(m.begin() + 3100, m.begin() + 5300, uint8_t(255));
  // This range overlaps the mask's stretches on purpose. Pixels 5000 to 5299 have m 255 and g 0
  // and are copied; 5300 to 5999 have random m and are copied where it is nonzero; 6000 to 6499
  // have m 0 and stay unchanged although g is 0.
  std::fill(g.begin() + 5000, g.begin() + 6800, uint8_t(0));  // copies under any coverage
  std::fill(m.begin() + 6000, m.begin() + 6500, uint8_t(0));  // ...but not where uncovered
  for (const int bytes : {1, 3}) {
    SCOPED_TRACE(::testing::Message() << bytes << " bytes");
    const Bytes s = random_bytes(std::size_t(n) * bytes, 33);
    const Bytes d = random_bytes(std::size_t(n) * bytes, 34);
    const Bytes expected1 = merged(d, s, m, bytes), expected2 = merged(d, s, m, g, bytes);
    const BufferHandle source = make_buffer(width, height, s, bytes * 8);
    const BufferHandle mask = make_buffer(width, height, m);
    const BufferHandle destination_mask = make_buffer(width, height, g);
    const BufferHandle destination1 = make_buffer(width, height, d, bytes * 8);
    const BufferHandle destination2 = make_buffer(width, height, d, bytes * 8);
    ASSERT_EQ(MergeImage(source, destination1, mask), 1);
    ASSERT_EQ(MergeImage2(source, destination2, mask, destination_mask), 1);
    EXPECT_EQ(read_buffer(destination1), expected1);
    EXPECT_EQ(read_buffer(destination2), expected2);
    MemReset();
  }
}

// A mask may be the destination itself: each pixel is weighed by its own old value, never by one
// the merge has already written.
TEST_F(MergeImageTest, MaskThatIsTheDestinationWeighsByTheOldBytes) {
  // Only one byte per pixel is tested, since the destination also has to serve as an 8-bit mask.
  const int width = 1100, height = 3, n = width * height;
  const Bytes s = random_bytes(n, 41), d = random_bytes(n, 42), g = random_bytes(n, 43);
  // The model gets d separately as image and as mask, so its weights come from the original bytes.
  // The three results cover the destination acting as the only mask, as the destination mask and
  // as the source mask.
  const Bytes by_itself = merged(d, s, d, 1), as_destination_mask = merged(d, s, g, d, 1),
              as_source_mask = merged(d, s, d, g, 1);
  const BufferHandle source = make_buffer(width, height, s);
  const BufferHandle other_mask = make_buffer(width, height, g);
  // Not const, because each merge overwrites the destination and the next one needs a fresh buffer
  // holding d again.
  BufferHandle destination = make_buffer(width, height, d);
  ASSERT_EQ(MergeImage(source, destination, destination), 1);
  EXPECT_EQ(read_buffer(destination), by_itself);
  destination = make_buffer(width, height, d);
  ASSERT_EQ(MergeImage2(source, destination, other_mask, destination), 1);
  EXPECT_EQ(read_buffer(destination), as_destination_mask);
  destination = make_buffer(width, height, d);
  ASSERT_EQ(MergeImage2(source, destination, destination, other_mask), 1);
  EXPECT_EQ(read_buffer(destination), as_source_mask);
  // The same buffer was locked both as a mask and as the destination, so both locks must have been
  // released.
  EXPECT_TRUE(no_lock_held());
}

// With d equal to s, a blend gives d back at any weight and a copy writes the same value, so
// random masks can be used without working out an expected image.
TEST_F(MergeImageTest, ImageMergedIntoItselfIsUnchanged) {
  const Bytes image = random_bytes(30, 5);
  const BufferHandle both = make_buffer(5, 2, image, 24);
  const BufferHandle mask = make_buffer(5, 2, random_bytes(10, 6));
  ASSERT_EQ(MergeImage(both, both, mask), 1);
  ASSERT_EQ(MergeImage2(both, both, mask, mask), 1);
  EXPECT_EQ(read_buffer(both), image);
  EXPECT_TRUE(no_lock_held());
}

// A mask of all zeros is no shortcut: every buffer is still locked. On success the source and
// destination are released before the masks, which is not the reverse of the lock order used after
// a failed lock.
TEST_F(MergeImageTest, UncoveredMaskLocksAndReleasesInOrderAndChangesNothing) {
  const Bytes image(12, 50);
  const BufferHandle source = make_buffer(2, 2, Bytes(12, 200), 24);
  const BufferHandle destination = make_buffer(2, 2, image, 24);
  const BufferHandle mask = make_buffer(2, 2, Bytes(4, 0));
  const BufferHandle destination_mask = make_buffer(2, 2, Bytes(4, 0));
  MemStartRecording();
  ASSERT_EQ(MergeImage(source, destination, mask), 1);
  MemStopRecording();
  EXPECT_EQ(recorded({MEM_LOCK_BUFFER, MEM_UNLOCK_BUFFER}),
            (std::vector<Call>{lock(mask, LOCK_READ), lock(source, LOCK_READ),
                               lock(destination, LOCK_READWRITE), unlock(source),
                               unlock(destination), unlock(mask)}));
  // The list expected below holds only MergeImage2's calls, so starting again must discard the
  // first recording.
  MemStartRecording();
  ASSERT_EQ(MergeImage2(source, destination, mask, destination_mask), 1);
  MemStopRecording();
  EXPECT_EQ(
      recorded({MEM_LOCK_BUFFER, MEM_UNLOCK_BUFFER}),
      (std::vector<Call>{lock(mask, LOCK_READ), lock(destination_mask, LOCK_READ),
                         lock(source, LOCK_READ), lock(destination, LOCK_READWRITE), unlock(source),
                         unlock(destination), unlock(destination_mask), unlock(mask)}));
  EXPECT_EQ(read_buffer(destination), image);
  EXPECT_TRUE(nothing_reported());
}

// Having no pixels counts as success and returns 1, unlike a refusal, which returns 0.
TEST_F(MergeImageTest, EmptyImagesReturnOne) {
  const BufferHandle source = make_buffer(0, 0, {}, 24);
  const BufferHandle destination = make_buffer(0, 0, {}, 24);
  const BufferHandle mask = make_buffer(0, 0);
  EXPECT_EQ(MergeImage(source, destination, mask), 1);
  EXPECT_EQ(MergeImage2(source, destination, mask, mask), 1);
  EXPECT_TRUE(nothing_reported());
  EXPECT_TRUE(no_lock_held());
}

// The nth whole-buffer lock fails: what was taken is released most recent first, then the one
// report, and the destination keeps its bytes.
TEST_F(MergeImageTest, EachLockFailureReleasesMostRecentFirstThenReports) {
  const Bytes image(12, 50);
  // failing_lock counts from 1, in the order the function takes its locks.
  struct Failure {
    bool two_masks;
    int failing_lock;
  };
  // MergeImage takes three locks and MergeImage2 four, so these seven cases fail each lock once.
  for (const Failure f :
       {Failure{false, 1}, {false, 2}, {false, 3}, {true, 1}, {true, 2}, {true, 3}, {true, 4}}) {
    SCOPED_TRACE(::testing::Message()
                 << (f.two_masks ? "MergeImage2" : "MergeImage") << " lock " << f.failing_lock);
    MemReset();
    const BufferHandle source = make_buffer(2, 2, Bytes(12, 200), 24);
    const BufferHandle destination = make_buffer(2, 2, image, 24);
    // Full coverage with a source of 200 would turn the destination's 50 into 200, so a merge that
    // went ahead in spite of the failure would show.
    const BufferHandle mask = make_buffer(2, 2, Bytes(4, 255));
    const BufferHandle destination_mask = make_buffer(2, 2, Bytes(4, 255));
    // Lock order: the mask(s), the source, the destination.
    std::vector<BufferHandle> order = {mask, source, destination};
    // The destination mask goes second, giving mask, destination mask, source, destination.
    if (f.two_masks) order.insert(order.begin() + 1, destination_mask);
    std::vector<Call> expected;
    // The failing lock attempt is recorded too, so the loop includes it. Only the last buffer in
    // the order, the destination, is locked for writing.
    for (int i = 0; i < f.failing_lock; ++i)
      expected.push_back(lock(order[i], i + 1 == int(order.size()) ? LOCK_READWRITE : LOCK_READ));
    // Starts at the last lock that succeeded. With failing_lock 3 it unlocks order[1] and then
    // order[0]; with 1 it starts at -1 and expects no unlock.
    for (int i = f.failing_lock - 2; i >= 0; --i)
      expected.push_back(unlock(order[i]));
    expected.push_back(
        {MEM_REPORT_ERROR, 0, f.two_masks ? FUNCTION_MERGE_IMAGE_2 : FUNCTION_MERGE_IMAGE});

    MemFailNthCall(MEM_LOCK_BUFFER, f.failing_lock);
    MemStartRecording();
    const int result = f.two_masks ? MergeImage2(source, destination, mask, destination_mask)
                                   : MergeImage(source, destination, mask);
    MemStopRecording();
    EXPECT_EQ(result, 0);
    // Comparing the whole list also fixes the report's place: it must follow the last release. The
    // record keeps only the first argument, so the detail code is checked separately below.
    EXPECT_EQ(recorded({MEM_LOCK_BUFFER, MEM_UNLOCK_BUFFER, MEM_REPORT_ERROR}), expected);
    EXPECT_TRUE(reported_once(f.two_masks ? FUNCTION_MERGE_IMAGE_2 : FUNCTION_MERGE_IMAGE,
                              DETAIL_LOCK_FAILURE_0));
    EXPECT_TRUE(no_lock_held());
    EXPECT_EQ(read_buffer(destination), image);
  }
}

// Buffers the walk would run past the end of are refused before any lock, without a report.
TEST_F(MergeImageTest, MismatchedBuffersAreRefusedBeforeLocking) {
  struct Mismatch {
    const char* what;
    int destination_width, destination_height, destination_bits;
    int mask_width, mask_height;
    int destination_mask_width, destination_mask_height;
  };
  // Each row departs in one respect from the 4 x 3, 24-bit source. The 3 x 4 destination has the
  // same 12 pixels, so comparing pixel counts alone would accept it; width and height must each
  // match.
  const Mismatch cases[] = {
      {"narrower destination", 3, 3, 24, 4, 3, 4, 3},
      {"wider destination", 5, 3, 24, 4, 3, 4, 3},
      {"taller destination", 4, 4, 24, 4, 3, 4, 3},
      {"destination of the same count, other shape", 3, 4, 24, 4, 3, 4, 3},
      {"8-bit destination", 4, 3, 8, 4, 3, 4, 3},
      {"smaller mask", 4, 3, 24, 4, 2, 4, 3},
      {"larger mask", 4, 3, 24, 5, 3, 4, 3},
      {"smaller destination mask (MergeImage2 only)", 4, 3, 24, 4, 3, 2, 3},
  };
  const BufferHandle source = make_buffer(4, 3, random_bytes(36, 3), 24);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Sized from the row's own shape and depth, so the buffer itself is consistent: 5 x 3 at 24
    // bits takes 45 bytes.
    const std::size_t bytes =
        std::size_t(c.destination_width) * c.destination_height * (c.destination_bits / 8);
    const BufferHandle destination =
        make_buffer(c.destination_width, c.destination_height, Bytes(bytes, 9), c.destination_bits);
    const BufferHandle mask = make_buffer(c.mask_width, c.mask_height,
                                          Bytes(std::size_t(c.mask_width) * c.mask_height, 255));
    const BufferHandle destination_mask =
        make_buffer(c.destination_mask_width, c.destination_mask_height,
                    Bytes(std::size_t(c.destination_mask_width) * c.destination_mask_height, 255));
    // MergeImage is not given the destination mask, so for it such a row is a valid call that
    // would succeed and change the destination. Only MergeImage2 is tried there.
    const bool only_second = c.destination_mask_width != 4 || c.destination_mask_height != 3;
    // Starts the counts afresh so that the zero lock count below speaks for this row's calls.
    MemResetCallCounts();
    if (!only_second) {
      EXPECT_EQ(MergeImage(source, destination, mask), 0);
    }
    EXPECT_EQ(MergeImage2(source, destination, mask, destination_mask), 0);
    EXPECT_EQ(MemCallCount(MEM_LOCK_BUFFER), 0);
    EXPECT_EQ(read_buffer(destination), Bytes(bytes, 9));
  }
  // An 8-bit source into a 24-bit destination, and a source that is no buffer at all.
  const BufferHandle narrow = make_buffer(4, 3, Bytes(12, 1));
  const BufferHandle wide = make_buffer(4, 3, Bytes(36, 9), 24);
  const BufferHandle mask = make_buffer(4, 3, Bytes(12, 255));
  MemResetCallCounts();
  EXPECT_EQ(MergeImage(narrow, wide, mask), 0);
  EXPECT_EQ(MergeImage2(narrow, wide, mask, mask), 0);
  // Handle 0 stands for no buffer and must be refused in the same way as a mismatch.
  EXPECT_EQ(MergeImage(0, wide, mask), 0);
  EXPECT_EQ(MergeImage2(0, wide, mask, mask), 0);
  // These three buffers match, so only the failed info query can cause this refusal.
  MemFailNthCall(MEM_GET_BUFFER_INFO, 1);
  EXPECT_EQ(MergeImage(source, wide, mask), 0);
  EXPECT_EQ(MemCallCount(MEM_LOCK_BUFFER), 0);
  EXPECT_EQ(read_buffer(wide), Bytes(36, 9));
  // Refusals are silent: the caller sees only the 0 result, whereas a failed lock also reports an
  // error.
  EXPECT_TRUE(nothing_reported());
}

}  // namespace
}  // namespace matte::testing
