// The blur's cells as the front ends choose and bound them (services/blur_cells.h): the read
// figure against the library's own call record, the chosen strips against their targets, the
// refusal, and the calling thread's cells.
#include "services/blur_cells.h"

#include <matte/matte.h>

#include <cmath>
#include <thread>

#include "tests/support/service_fixture.h"

namespace matte::testing {
namespace {

using BlurCellsTest = ServiceTest;
using blur_cells::Cells;

// The bytes MaskBlur's ReadRectFilled calls asked for, from the call record.
double recorded_reads(BufferHandle source, int radius, Cells cells) {
  MemStartRecording();
  BufferHandle result = 0;
  {
    const blur_cells::ThreadCells scoped(cells);
    EXPECT_EQ(MaskBlur(source, radius, MATTE_BLUR_PLAIN, &result, 0), 1);
  }
  MemStopRecording();
  double bytes = 0;
  for (const MemCall& call : recorded_calls_of(MEM_READ_RECT_FILLED))
    bytes += double(call.args[2]) * double(call.args[3]);
  DestroyBuffer(result);
  return bytes;
}

TEST_F(BlurCellsTest, TheReadFigureIsWhatTheBlurReads) {
  struct Case {
    int width, height, radius;
    Cells cells;
  };
  for (const Case c : {Case{50, 40, 3, {1, 1}}, Case{50, 40, 7, {7, 5}}, Case{33, 17, 0, {4, 4}},
                       Case{64, 9, 12, {88, 3}}, Case{1, 1, 20, {41, 41}},
                       Case{37, 23, 5, {1000, 1000}}, Case{37, 23, 5, {47, 2}}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " r=" << c.radius
                                      << " cells " << c.cells.width << "x" << c.cells.height);
    const BufferHandle source = make_buffer(c.width, c.height);
    const blur_cells::Reads reads = blur_cells::reads_of(c.width, c.height, c.radius, c.cells);
    EXPECT_EQ(reads.total, recorded_reads(source, c.radius, c.cells));
    EXPECT_EQ(reads.enlarged, double(c.width + 2 * c.radius) * double(c.height + 2 * c.radius));
    EXPECT_EQ(reads.margin, reads.total - reads.enlarged);
    DestroyBuffer(source);
  }
}

// Where a strip shorter than the enlarged mask meets the margin target the chosen one does; the
// scratch stays within its bound unless the default strip alone exceeds it; and no chosen cells
// are ever refused.
TEST_F(BlurCellsTest, ChosenStripsKeepTheMarginsWithinTheMaskAndTheScratchBounded) {
  struct Case {
    int width, height, radius;
  };
  for (const Case c :
       {Case{8192, 8192, 1}, Case{8192, 8192, 16}, Case{8192, 8192, 64}, Case{8192, 8192, 256},
        Case{8192, 8192, 1450}, Case{50, 40, 200}, Case{50, 40, 1450}, Case{65536, 16, 1450},
        Case{300, 70000, 90}, Case{1, 1, 1}, Case{4096, 4096, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " r=" << c.radius);
    const Cells strips = blur_cells::cells_in_force(c.width, c.height, c.radius);
    const Cells chosen = blur_cells::chosen_cells(c.width, c.height, c.radius);
    const double reach = 2.0 * c.radius;
    EXPECT_EQ(chosen.width, c.width + 2 * c.radius) << "full-width strips";
    EXPECT_GE(chosen.height, strips.height) << "never shorter than the service's strips";
    const blur_cells::Reads reads = blur_cells::reads_of(c.width, c.height, c.radius, chosen);
    const int64_t tallest = blur_cells::tallest_strip(c.width, c.height, c.radius);
    EXPECT_LE(chosen.height, std::max<int64_t>(tallest, strips.height));
    // The tallest strip's scratch: within its bound, or about the least one row needs.
    const double scratch = (chosen.width + reach) * (double(tallest) + reach);
    const double least = (chosen.width + reach) * (1 + reach);
    EXPECT_LE(scratch, std::max(blur_cells::kScratchBound, 1.1 * least));
    // The margin target is met, or the strips are as few as the tallest allows.
    if (reads.margin > blur_cells::kMarginTarget * reads.mask) {
      const int64_t enlarged_height = c.height + 2 * int64_t(c.radius);
      EXPECT_EQ((enlarged_height + chosen.height - 1) / chosen.height,
                (enlarged_height + std::max<int64_t>(tallest, strips.height) - 1) /
                    std::max<int64_t>(tallest, strips.height));
    }
    EXPECT_LE(reads.total, blur_cells::kReadBound * reads.enlarged);
    EXPECT_EQ(blur_cells::refusal(c.width, c.height, c.radius, chosen, "--cell", "--allow-slow"),
              "");
  }
  // The radius the default strips serve worst: 64-row strips read about nine times the mask in
  // margins at r = 256; the chosen ones at most the mask, in a scratch of about 11 MB.
  const Cells chosen = blur_cells::chosen_cells(8192, 8192, 256);
  const blur_cells::Reads before =
      blur_cells::reads_of(8192, 8192, 256, blur_cells::cells_in_force(8192, 8192, 256));
  EXPECT_GT(before.margin, 9 * before.mask);
  EXPECT_EQ(chosen.height, 670);
  EXPECT_LE(blur_cells::reads_of(8192, 8192, 256, chosen).margin, before.mask);
}

TEST_F(BlurCellsTest, CellsPastTheBoundAreRefusedWithTheFigureAndTheWayOut) {
  // 1 x 1 cells at r = 1450 on 50 x 40: each of the 8.7 million cells reads 2901 x 2901 bytes.
  const blur_cells::Decision refused =
      blur_cells::decide(50, 40, 1450, {1, 1}, false, "--cell", "--allow-slow");
  EXPECT_EQ(refused.cells.width, 1);
  EXPECT_NE(refused.refusal.find("with 1x1 cells a blur of radius 1450 reads 7.299e+13 bytes"),
            std::string::npos)
      << refused.refusal;
  EXPECT_NE(refused.refusal.find("at most 64x"), std::string::npos) << refused.refusal;
  EXPECT_NE(refused.refusal.find("give --cell a larger cell (e.g. 2950x1470)"), std::string::npos)
      << refused.refusal;
  EXPECT_NE(refused.refusal.find("or --allow-slow"), std::string::npos) << refused.refusal;
  EXPECT_EQ(blur_cells::decide(50, 40, 1450, {1, 1}, true, "--cell", "--allow-slow").refusal, "");
  // Just inside and just past the bound: 8 x 8 cells of a 1 x 1 mask at r = 20 read
  // (41 + 6 * 40)^2 = 78961 bytes, 47x its 1681; 4 x 4 cells read (41 + 11 * 40)^2, 138x.
  EXPECT_EQ(blur_cells::decide(1, 1, 20, {8, 8}, false, "cell=", "allow_slow=True").refusal, "");
  EXPECT_NE(blur_cells::decide(1, 1, 20, {4, 4}, false, "cell=", "allow_slow=True").refusal, "");
  // The service's fixed default size (the tool's --cell) counts as named cells.
  MemSetDefaultCellSize(1, 1);
  EXPECT_NE(blur_cells::decide(50, 40, 200, {}, false, "--cell", "--allow-slow").refusal, "");
  MemSetDefaultCellStrip(MEM_DEFAULT_CELL_STRIP);
  const blur_cells::Decision chosen =
      blur_cells::decide(50, 40, 200, {}, false, "--cell", "--allow-slow");
  EXPECT_EQ(chosen.refusal, "");
  EXPECT_EQ(chosen.cells.width, 450);
}

TEST_F(BlurCellsTest, ThreadCellsGoToThisThreadsNewBuffersAlone) {
  const auto cells_of_new_buffer = [] {
    BufferHandle handle = 0;
    EXPECT_EQ(CreateBuffer(&handle, 8, 100, 50, 0, 0), 1);
    BufferInfo info{};
    GetBufferInfo(handle, &info);
    DestroyBuffer(handle);
    return Cells{info.cellWidth, info.cellHeight};
  };
  {
    const blur_cells::ThreadCells outer(Cells{7, 3});
    EXPECT_EQ(cells_of_new_buffer().width, 7);
    {
      const blur_cells::ThreadCells inner(Cells{9, 2});
      EXPECT_EQ(cells_of_new_buffer().height, 2);
    }
    EXPECT_EQ(cells_of_new_buffer().height, 3);
    Cells elsewhere;
    std::thread([&] { elsewhere = cells_of_new_buffer(); }).join();
    EXPECT_EQ(elsewhere.width, 100) << "another thread keeps the default strips";
    // An explicit size still wins.
    BufferHandle explicit_cells = 0;
    ASSERT_EQ(MemCreateBuffer(&explicit_cells, 8, 100, 50, 10, 10), 1);
    BufferInfo info{};
    GetBufferInfo(explicit_cells, &info);
    EXPECT_EQ(info.cellWidth, 10);
    DestroyBuffer(explicit_cells);
  }
  EXPECT_EQ(cells_of_new_buffer().width, 100);
  EXPECT_EQ(MemSetThreadCellSize(0, 5), 0);
  EXPECT_EQ(MemSetThreadCellSize(-1, -1), 0);
}

}  // namespace
}  // namespace matte::testing
