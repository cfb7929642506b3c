// The built matte program end to end: every subcommand on PNG and PGM/PPM files made here, its
// output compared byte for byte with the same export called directly; --cell sizes giving the
// same files; the demo; and bad input refused with its message and status, losing nothing.
#include <png.h>
#include <filesystem>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include <matte/matte.h>
#include "catalogue/export_catalogue.h"
#include "tests/support/service_fixture.h"
#include "tests/tools/tool_test_support.h"

namespace matte::testing {
namespace {

// The name does more than label an input: it is the stem of the file write_inputs makes and the
// seed of the pixels in pixels_of. Two inputs of one case with the same name and channel count
// would therefore share one file and one content. Channels are 1 for a mask or a grey image and 3
// for RGB.
struct InputSpec {
  std::string name;
  int width, height, channels;
};

// One subcommand run: its words before the files, its input files in order, and the export
// called directly on buffers holding the same pixels, returning the buffer with the result.
struct CommandCase {
  // Shown in the failure trace, so it should tell two cases with the same subcommand apart.
  std::string name;
  // Options belong here together with the subcommand, because command_line puts the input files
  // and the output straight after these words.
  std::vector<std::string> words;
  std::vector<InputSpec> inputs;
  // The handles arrive in the order of `inputs`. The handle returned is the one whose pixels the
  // tool should write as its output: for in-place exports one of the arguments, for the others a
  // new buffer.
  std::function<BufferHandle(const std::vector<BufferHandle>&)> direct;
};

class ToolCliTest : public ServiceTest {
 protected:
  // GoogleTest builds a new fixture object for each test, so every test starts with its own
  // directory and file names such as out.pgm can be reused between tests without one seeing the
  // other's files.
  ScratchDirectory scratch;
};

// Because 37 is odd, v * 37 + 11 taken modulo 256 gives each byte value exactly once: 0 becomes
// 11, 1 becomes 48, 7 becomes 14. With no value repeated, a table read with one entry lost or
// shifted cannot pass for the right one.
std::array<uint8_t, 256> test_table() {
  std::array<uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v)
    table[size_t(v)] = uint8_t((v * 37 + 11) % 256);
  return table;
}

// The bytes repeat after 256 steps, but 3 does not divide 256, so the 256 colours are still all
// different. Entry 0 is (5, 96, 187) and entry 1 is (22, 113, 204). The red, green and blue of an
// entry differ too, so swapped channels would show.
std::array<uint8_t, 768> test_palette() {
  std::array<uint8_t, 768> palette{};
  for (int i = 0; i < 768; ++i)
    palette[size_t(i)] = uint8_t((i * 91 + 5) % 256);
  return palette;
}

// The table as numbers across lines with a comment; the palette half as #RRGGBB, half as R G B.
void write_table_and_palette(const ScratchDirectory& scratch) {
  // The file opens with a comment line, so the reader has to skip it before it counts numbers.
  std::string table = "# a scrambled table\n";
  // The separator hangs on the value, not on its place, which makes lines of uneven length: 11 and
  // 48 are followed by a comma, 85 is a multiple of 5 and ends the line. The reader has to take
  // commas and line ends alike as separators.
  for (const uint8_t v : test_table())
    table += std::to_string(v) + (v % 5 ? ", " : "\n");
  write_file(scratch.path("table.txt"), Bytes(table.begin(), table.end()));
  std::string palette;
  const auto p = test_palette();
  for (int k = 0; k < 256; ++k) {
    // The longest line is the hex form with a three-digit entry number: 7 characters of colour, 10
    // of comment text, 3 digits and the line end make 21, so 40 leaves room to spare.
    char line[40];
    // Odd entries are hex with a trailing comment, even ones decimal. In the hex form # both opens
    // the colour and starts the comment, and green is printed in capitals while red and blue are
    // not, so one file covers both notations, both letter cases and both meanings of #. Entry 1
    // comes out as #1671cc.
    if (k % 2)
      std::snprintf(line, sizeof line, "#%02x%02X%02x  # entry %d\n", p[3 * k], p[3 * k + 1],
                    p[3 * k + 2], k);
    else
      std::snprintf(line, sizeof line, "%d %d %d\n", p[3 * k], p[3 * k + 1], p[3 * k + 2]);
    palette += line;
  }
  write_file(scratch.path("palette.txt"), Bytes(palette.begin(), palette.end()));
}

// Only the paths of the table and the palette are put into the words here; the files must already
// have been written by write_table_and_palette when a case is run. The direct calls take the same
// values from test_table and test_palette, so text file and array must be changed together.
std::vector<CommandCase> command_cases(const ScratchDirectory& scratch) {
  const std::string table = scratch.path("table.txt"), palette = scratch.path("palette.txt");
  // Inputs of equal size for the commands that need matching sizes. Their names differ so that
  // source, destination and mask hold different pixels, and a command that mixed up its arguments
  // would give a different result.
  const InputSpec s{"s", 13, 9, 1}, d{"d", 13, 9, 1}, m{"m", 13, 9, 1};
  // The 7 x 5 masks and images go with the commands that take an offset, where the source may be
  // smaller than the destination and lie partly outside it.
  const InputSpec small{"small", 7, 5, 1}, img{"img", 13, 9, 3}, img2{"img2", 13, 9, 3};
  // At 40 x 30 this gives the equalize case 1200 samples for the 256 levels, where a 13 x 9 mask
  // would give 117.
  const InputSpec big{"big", 40, 30, 1}, small_img{"smallimg", 7, 5, 3};
  const InputSpec grey_s{"greys", 13, 9, 1}, grey_d{"greyd", 13, 9, 1};
  using H = const std::vector<BufferHandle>&;
  // For exports that return their result in a new buffer through an out parameter instead of
  // changing an argument. It checks that the call returned 1 and hands on the new handle. The
  // lambdas below copy it with [=], since they are called after this function has returned and its
  // locals are gone.
  auto slot_of = [](std::function<int(BufferHandle*)> call) {
    BufferHandle slot = 0;
    EXPECT_EQ(call(&slot), 1);
    return slot;
  };
  return {
      {"op multiply",
       {"op", "multiply"},
       {s, d},
       [](H h) {
         // MaskOp takes source, destination and code and leaves its result in the destination, so
         // the second handle is the one compared. The word multiply has to resolve to code 3.
         MaskOp(h[0], h[1], 3);
         return h[1];
       }},
      {"op by code",
       {"op", "1"},
       {s, d},
       [](H h) {
         // The same subcommand with the operator given as a number, which must reach the export
         // unchanged.
         MaskOp(h[0], h[1], 1);
         return h[1];
       }},
      {"op clear-covered",
       {"op", "clear-covered"},
       {s, d},
       [](H h) {
         // A two-word operator name, spelt with a hyphen on the command line, stands for code 10,
         // the highest code the tool accepts.
         MaskOp(h[0], h[1], 10);
         return h[1];
       }},
      {"invert",
       {"invert"},
       {m},
       [](H h) {
         // With one input the export works in place, so the source handle is also the result.
         MaskInvert(h[0]);
         return h[0];
       }},
      {"threshold",
       {"threshold", "--threshold", "100"},
       {m},
       [](H h) {
         MaskThresh(h[0], 100);
         return h[0];
       }},
      {"map",
       {"map", "--table", table},
       {m},
       [](H h) {
         MaskMap(h[0], test_table().data());
         return h[0];
       }},
      {"fill",
       {"fill", "--level", "200"},
       {s, d},
       [](H h) {
         MaskFill(h[0], h[1], 200);
         return h[1];
       }},
      {"equalize",
       {"equalize"},
       {big},
       [](H h) {
         MaskEqualize(h[0]);
         return h[0];
       }},
      {"add",
       {"add", "--dx", "3", "--dy", "-2", "--saturate"},
       {small, d},
       [](H h) {
         // The last argument is the saturate flag, 1 because the words hold --saturate. With this
         // offset the 7 x 5 source does not lie wholly within the 13 x 9 destination, so clipping
         // is covered, and the negative --dy shows that a value starting with a hyphen is not
         // taken for an option.
         MaskAddEx(h[0], h[1], 3, -2, 1);
         return h[1];
       }},
      {"subtract",
       {"subtract", "--dx", "-1", "--dy", "4"},
       {small, d},
       [](H h) {
         // Without --saturate the flag must reach the export as 0. The negative offset is on the
         // other axis this time.
         MaskSubEx(h[0], h[1], -1, 4, 0);
         return h[1];
       }},
      {"difference",
       {"difference", "--dx", "8", "--dy", "6"},
       {small, d},
       [](H h) {
         // This export takes no flag after the offset. At (8, 6) the source again does not fit
         // within the destination: 8 + 7 is 15 against a width of 13, and 6 + 5 is 11 against a
         // height of 9.
         MaskDiffEx(h[0], h[1], 8, 6);
         return h[1];
       }},
      {"intersect",
       {"intersect", "--dx", "2", "--dy", "-1", "--bitwise"},
       {small, d},
       [](H h) {
         // Here the last argument is the bitwise choice, set by --bitwise, not saturation.
         MaskAndEx(h[0], h[1], 2, -1, 1);
         return h[1];
       }},
      {"erode",
       {"erode", "--dx", "1", "--dy", "2", "--saturate"},
       {small, d},
       [](H h) {
         MaskErosion(h[0], h[1], 1, 2, 1);
         return h[1];
       }},
      {"dilate",
       {"dilate", "--dx", "-2"},
       {small, d},
       [](H h) {
         // Only --dx is given, so both the missing --dy and the missing --saturate must default to
         // 0.
         MaskDilation(h[0], h[1], -2, 0, 0);
         return h[1];
       }},
      {"blur max",
       {"blur", "--radius", "2", "--mode", "max"},
       {m},
       [=](H h) { return slot_of([&](BufferHandle* r) { return MaskBlur(h[0], 2, 1, r, 0); }); }},
      {"blur product crop",
       {"blur", "--radius", "3", "--mode", "product", "--crop"},
       {m},
       [=](H h) { return slot_of([&](BufferHandle* r) { return MaskBlur(h[0], 3, 0, r, 1); }); }},
      {"blur mode code",
       {"blur", "--radius", "1", "--mode", "2", "--crop"},
       {m},
       [=](H h) { return slot_of([&](BufferHandle* r) { return MaskBlur(h[0], 1, 2, r, 1); }); }},
      {"blur mode in capitals",
       {"blur", "--radius", "1", "--mode", "MAXIMUM"},
       {m},
       [=](H h) { return slot_of([&](BufferHandle* r) { return MaskBlur(h[0], 1, 1, r, 0); }); }},
      {"palette",
       {"palette", "--palette", palette},
       {img, m},
       [](H h) {
         // The image comes first on the command line and is changed in place, with the mask second
         // supplying the indices. The result is therefore the first handle, unlike in the mask
         // commands that write to their second.
         ApplyPalette(h[0], test_palette().data(), h[1]);
         return h[0];
       }},
      {"palette-at",
       {"palette-at", "--palette", palette, "--dx", "-3", "--dy", "2"},
       {img, small},
       [](H h) {
         // The export takes the offset before the mask handle, while the files keep the order
         // image, mask on the command line.
         ApplyPaletteEx(h[0], test_palette().data(), -3, 2, h[1]);
         return h[0];
       }},
      {"merge",
       {"merge"},
       {img, img2, m},
       [](H h) {
         // The first image is merged into the second under the mask, and the second holds the
         // result.
         MergeImage(h[0], h[1], h[2]);
         return h[1];
       }},
      {"merge grey",
       {"merge"},
       {grey_s, grey_d, m},
       [](H h) {
         // The same export on one-channel images: the grey inputs must stay grey all the way
         // through, so the expected result has one channel and the PNM run writes a .pgm file.
         MergeImage(h[0], h[1], h[2]);
         return h[1];
       }},
      {"merge2",
       {"merge2"},
       {img, img2, s, d},
       [](H h) {
         // Each image has a mask of its own here; the order is source image, destination image,
         // source mask, destination mask, and the result is still the second handle.
         MergeImage2(h[0], h[1], h[2], h[3]);
         return h[1];
       }},
      {"merge-at",
       {"merge-at", "--dx", "4", "--dy", "-1", "--threshold", "100", "--saturate"},
       {small, small_img, d, img},
       [](H h) {
         // In this export the masks and images alternate: source mask, source image, destination
         // mask, destination image. The destination image is compared here; the destination mask
         // changes as well, which MergeAtAlsoWritesTheAccumulatedCoverage checks.
         MergeImageEx(h[0], h[1], h[2], h[3], 4, -1, 100, 1);
         return h[3];
       }},
      {"operator with an underscore",
       {"op", "multiply_inverse"},
       {s, d},
       [](H h) {
         // An underscore in an operator's name must be taken as the hyphen the help and the
         // completion show, giving code 4.
         MaskOp(h[0], h[1], 4);
         return h[1];
       }},
      {"operator in any case",
       {"op", "Multiply"},
       {s, d},
       [](H h) {
         MaskOp(h[0], h[1], 3);
         return h[1];
       }},
      {"export name as alias",
       {"MaskOp", "max"},
       {s, d},
       [](H h) {
         // The operator max is code 5, whereas the blur mode max is code 1: the same word is
         // looked up in a different list for each subcommand.
         MaskOp(h[0], h[1], 5);
         return h[1];
       }},
      {"alias in lower case",
       {"maskblur", "--radius", "1"},
       {m},
       [=](H h) { return slot_of([&](BufferHandle* r) { return MaskBlur(h[0], 1, 2, r, 0); }); }},
      {"alias in capitals",
       {"MASKINVERT"},
       {m},
       [](H h) {
         MaskInvert(h[0]);
         return h[0];
       }},
      {"crop of an image, partly outside it",
       {"crop", "9", "-2", "6", "5"},
       {img},
       [=](H h) {
         // Columns 9 to 14 and rows -2 to 2 are asked of a 13 x 9 image, so columns 13 and 14 and
         // rows -2 and -1 lie outside it. The result still has the size asked for, whatever the
         // export puts in those pixels.
         return slot_of([&](BufferHandle* r) { return CopyRectToBuffer(h[0], 9, -2, 6, 5, r); });
       }},
      {"crop of a mask",
       {"crop", "-1", "3", "4", "4"},
       {m},
       [=](H h) {
         // Column -1 is the one outside here. The one-channel input shows that crop keeps a mask a
         // mask.
         return slot_of([&](BufferHandle* r) { return CopyRectToBuffer(h[0], -1, 3, 4, 4, r); });
       }},
  };
}

// Called once by write_inputs for the files and once by expected_of for the buffers; both must get
// the same bytes, so the seed is worked out from the name alone and nothing is stored. For "sm"
// the seed is 115 * 31 + 109 = 3674. A long name wraps around in uint32_t, which is well defined
// for unsigned arithmetic.
Bytes pixels_of(const InputSpec& input) {
  uint32_t seed = 0;
  for (const char c : input.name)
    seed = seed * 31 + uint8_t(c);
  return random_bytes(size_t(input.width) * input.height * input.channels, seed);
}

// Writes the inputs as PNG or PGM/PPM files and returns their paths.
std::vector<std::string> write_inputs(const ScratchDirectory& scratch, const CommandCase& c,
                                      bool png) {
  std::vector<std::string> paths;
  for (const InputSpec& input : c.inputs) {
    // PGM holds one channel and PPM three, so the extension follows the channel count for PNM
    // files, while PNG serves both.
    const std::string path = scratch.path(input.name + (png                   ? ".png"
                                                        : input.channels == 1 ? ".pgm"
                                                                              : ".ppm"));
    if (png)
      write_png(path, input.width, input.height,
                input.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, 8,
                pixels_of(input));
    else
      write_file(path, pnm_bytes(input.width, input.height, input.channels, pixels_of(input)));
    paths.push_back(path);
  }
  return paths;
}

// The result of the direct call copied out of its buffer, so it can be compared after the buffers
// themselves are gone.
struct Expected {
  int width = 0, height = 0, channels = 0;
  Bytes pixels;
};

// Runs the export in the test's own process on the pixels the input files hold. A failure here
// would show as an empty or wrong result, so the caller asserts that the pixels are not empty
// before it compares anything.
Expected expected_of(const CommandCase& c) {
  std::vector<BufferHandle> handles;
  for (const InputSpec& input : c.inputs)
    handles.push_back(make_buffer(input.width, input.height, pixels_of(input), input.channels * 8));
  // Depth is passed to make_buffer in bits, 8 for a mask and 24 for RGB, whereas GetBufferSize is
  // read back here as a channel count.
  const BufferHandle result = c.direct(handles);
  Expected e;
  GetBufferSize(result, &e.width, &e.height, &e.channels);
  e.pixels = read_buffer(result);
  // Must come after read_buffer, which needs the handle. None of the handles made for this case is
  // used past this point, and the next case makes its own.
  MemReset();
  return e;
}

// Every subcommand takes its files in the same pattern, inputs in order and the output last, so
// one function can build the command line for each case.
std::vector<std::string> command_line(const CommandCase& c, const std::vector<std::string>& paths,
                                      const std::string& output) {
  std::vector<std::string> args = c.words;
  args.insert(args.end(), paths.begin(), paths.end());
  args.push_back(output);
  return args;
}

// Each case is run for PNG and for PNM files, and in both formats once with the default cells and
// three times with odd cell sizes, which makes eight runs of the tool per case. The expected
// pixels are computed once, since neither the file format nor the cell size may change them.
TEST_F(ToolCliTest, EverySubcommandWritesWhatItsExportComputes) {
  // Has to come before the loop: the map and palette cases name these two files on their command
  // lines.
  write_table_and_palette(scratch);
  for (const CommandCase& c : command_cases(scratch)) {
    SCOPED_TRACE(c.name);
    const Expected expected = expected_of(c);
    // Two empty results would compare equal, so a direct call that gave nothing ends the test
    // here.
    ASSERT_FALSE(expected.pixels.empty());
    for (const bool png : {true, false}) {
      SCOPED_TRACE(png ? "PNG" : "PGM/PPM");
      // The output's extension chooses its format, and a PNM file needs the extension that fits
      // the channels of the result, not those of the inputs.
      const std::string output = scratch.path(png                      ? "out.png"
                                              : expected.channels == 1 ? "out.pgm"
                                                                       : "out.ppm");
      const ToolRun run = run_tool(command_line(c, write_inputs(scratch, c, png), output), scratch);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");  // quiet on success
      EXPECT_EQ(run.out, "");
      // A PNG is compared after decoding, because its compressed bytes depend on the encoder's
      // choices. A PNM file has one exact form for given pixels, so there the whole file is
      // compared, header included.
      if (png) {
        const PngPixels got = read_png(output);
        EXPECT_EQ(got.width, expected.width);
        EXPECT_EQ(got.height, expected.height);
        EXPECT_EQ(got.channels, expected.channels);
        EXPECT_EQ(got.pixels, expected.pixels);
      } else {
        EXPECT_EQ(read_file(output),
                  pnm_bytes(expected.width, expected.height, expected.channels, expected.pixels));
      }
      // The same run under other nominal cell sizes gives the same file.
      const Bytes file = read_file(output);
      // Sizes that fit awkwardly into 13 x 9: single pixels, cells that leave a remainder on the
      // right, and cells wider than the image. An export that mishandled a cell border would
      // change at least one pixel.
      for (const char* cell : {"1x1", "3x5", "16x2"}) {
        std::vector<std::string> args = {"--cell", cell};
        const auto rest = command_line(c, write_inputs(scratch, c, png), output);
        args.insert(args.end(), rest.begin(), rest.end());
        const ToolRun again = run_tool(args, scratch);
        // Checked before the comparison, because the earlier run wrote to the same path: its file
        // would still be there and match if this run had failed.
        ASSERT_EQ(again.status, 0) << cell << ": " << again.err;
        EXPECT_EQ(read_file(output), file) << "--cell " << cell;
      }
    }
  }
}

// The direct call is the same export as in the merge-at case but returns the destination mask, not
// the image, since that mask holds the coverage after the merge.
TEST_F(ToolCliTest, MergeAtAlsoWritesTheAccumulatedCoverage) {
  const CommandCase c = {"merge-at",
                         {"merge-at", "--dx", "-2", "--dy", "3"},
                         {{"sm", 7, 5, 1}, {"s", 7, 5, 3}, {"dm", 13, 9, 1}, {"d", 13, 9, 3}},
                         [](const std::vector<BufferHandle>& h) {
                           // The two zeros stand for --threshold and --saturate, which the command
                           // line leaves out.
                           MergeImageEx(h[0], h[1], h[2], h[3], -2, 3, 0, 0);
                           return h[2];
                         }};
  const Expected coverage = expected_of(c);
  // Built by hand, because the extra output is named by an option and does not fit the pattern of
  // command_line. The inputs and the main output follow in the usual order.
  std::vector<std::string> args = {
      "merge-at", "--dx", "-2", "--dy", "3", "--mask-output", scratch.path("coverage.pgm")};
  for (const auto& path : write_inputs(scratch, c, false))
    args.push_back(path);
  args.push_back(scratch.path("out.ppm"));
  const ToolRun run = run_tool(args, scratch);
  ASSERT_EQ(run.status, 0) << run.err;
  // The coverage has the size of the destination, 13 x 9, not of the 7 x 5 source.
  EXPECT_EQ(read_file(scratch.path("coverage.pgm")), pnm_bytes(13, 9, 1, coverage.pixels));
}

TEST_F(ToolCliTest, ReadingOptionsChooseTheCoverage) {
  // An RGBA file: --channel picks the coverage, --invert turns it over, --drop-alpha lets it be
  // an image.
  const Bytes rgba = {10, 20, 30, 40, 200, 100, 50, 60};
  // Two pixels whose eight samples all differ, so the output shows which channel was taken: alpha
  // gives 40 and 60, green gives 20 and 100.
  write_png(scratch.path("rgba.png"), 2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba);
  // Adding a mask of zeros leaves the other one as it was, so the output shows the values as read.
  write_file(scratch.path("zero.pgm"), pnm_bytes(2, 1, 1, {0, 0}));
  ToolRun run = run_tool({"--channel", "a", "--invert", "op", "add", scratch.path("rgba.png"),
                          scratch.path("zero.pgm"), scratch.path("out.pgm")},
                         scratch);
  ASSERT_EQ(run.status, 0) << run.err;
  // Both masks read from files take the channel and are inverted: the RGBA file's alpha becomes
  // 215 and 195, the grey file's alpha is opaque and becomes 0.
  EXPECT_EQ(read_file(scratch.path("out.pgm")), pnm_bytes(2, 1, 1, {215, 195}));
  // Here invert is the subcommand and only --channel is a reading option: green 20 and 100 become
  // 235 and 155. It also shows a global option placed after the subcommand.
  run = run_tool({"invert", "--channel", "g", scratch.path("rgba.png"), scratch.path("out.pgm")},
                 scratch);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(scratch.path("out.pgm")), pnm_bytes(2, 1, 1, {235, 155}));
  write_file(scratch.path("idx.pgm"), pnm_bytes(2, 1, 1, {0, 1}));
  // The two lines #ff0001 and 9 8 7, one in each notation. Two entries are enough, as the index
  // mask uses only 0 and 1.
  write_file(scratch.path("pal.txt"),
             {'#', 'f', 'f', '0', '0', '0', '1', '\n', '9', ' ', '8', ' ', '7', '\n'});
  // Alpha is dropped from the RGBA image so that it may serve as an image at all. Index 0 then
  // becomes (255, 0, 1) and index 1 becomes (9, 8, 7), with nothing of the original colours left.
  run = run_tool({"palette", "--drop-alpha", "--palette", scratch.path("pal.txt"),
                  scratch.path("rgba.png"), scratch.path("idx.pgm"), scratch.path("out.ppm")},
                 scratch);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(scratch.path("out.ppm")), pnm_bytes(2, 1, 3, {255, 0, 1, 9, 8, 7}));
}

// A subcommand's options may stand before it, in any mix with the tool's own: each command line
// writes the same file as the subcommand with its options after it.
TEST_F(ToolCliTest, OptionsBeforeTheSubcommandAreTheSubcommands) {
  const std::string mask = scratch.path("m.pgm"), other = scratch.path("o.pgm");
  // Different seeds, so that a command that confused its two masks would write a different file.
  write_file(mask, pnm_bytes(13, 9, 1, random_bytes(13 * 9, 21)));
  write_file(other, pnm_bytes(13, 9, 1, random_bytes(13 * 9, 22)));
  const std::string out = scratch.path("out.pgm");
  struct Case {
    std::string name;
    // Both lists must hold the same files and values, since the run of `after` supplies the file
    // that the run of `before` has to match.
    std::vector<std::string> before, after;  // the same command, options first and last
  };
  const Case cases[] = {
      {"value option", {"--radius", "3", "blur", mask, out}, {"blur", "--radius", "3", mask, out}},
      {"value with =, flag, and a global option between",
       {"--mode=max", "--cell", "4x4", "--crop", "blur", mask, out},
       {"--cell", "4x4", "blur", "--mode", "max", "--crop", mask, out}},
      {"negative value and flag",
       {"--dx", "-3", "--saturate", "--dy", "2", "add", mask, other, out},
       {"add", "--dx", "-3", "--dy", "2", "--saturate", mask, other, out}},
      {"the export's name, in capitals",
       {"--level", "100", "MaskFill", mask, other, out},
       {"fill", "--level", "100", mask, other, out}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun after = run_tool(c.after, scratch);
    ASSERT_EQ(after.status, 0) << after.err;
    const Bytes expected = read_file(out);
    // Without the removal, a second run that exited with 0 but wrote nothing would find the first
    // run's file in place and pass.
    std::filesystem::remove(out);
    const ToolRun before = run_tool(c.before, scratch);
    ASSERT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(before.err, "");
    EXPECT_EQ(read_file(out), expected);
  }
}

// The test goes from the outside in: first the printed table, then the size of each file, then the
// same files from a run with small cells, and last the relations between the results that must
// hold pixel by pixel whatever the exact values are.
TEST_F(ToolCliTest, DemoWritesEveryResultAndTheContactSheet) {
  // A long path: the printed table's columns must still line up.
  const std::string out = scratch.path("a-directory-name-long-enough-to-pass-forty-columns");
  // The demo makes the directory named by --out itself; nothing here creates it beforehand.
  const ToolRun run = run_tool({"demo", "--samples", MATTE_SAMPLES, "--out", out}, scratch);
  ASSERT_EQ(run.status, 0) << run.err;
  {
    std::istringstream rows(run.out);
    std::string row;
    // A column of 0 means not yet known. No real row can give 0, because each starts with "wrote "
    // and the path before its operation.
    size_t operation_column = 0, timed_rows = 0, rows_seen = 0;
    while (std::getline(rows, row)) {
      ++rows_seen;
      ASSERT_EQ(row.rfind("wrote " + out + "/", 0), 0u) << row;
      // Position 6 is the first character of the path, just after "wrote ". The search for a space
      // from there finds the end of the path, and the next character that is not a space begins
      // the operation. This holds as long as the path has no space in it.
      const size_t column = row.find_first_not_of(' ', row.find(' ', 6));
      if (operation_column == 0) operation_column = column;
      EXPECT_EQ(column, operation_column) << row;
      // Rows ending in " ms" carry a time. They must be as long as the first row, which puts the
      // right edges of the times in one line.
      if (row.size() > 3 && row.compare(row.size() - 3, 3, " ms") == 0) {
        ++timed_rows;
        EXPECT_EQ(row.size(), run.out.substr(0, run.out.find('\n')).size()) << row;
      }
    }
    // Fifteen results and the contact sheet give 16 rows; one of them, therefore, has no time.
    EXPECT_EQ(rows_seen, 16u);
    EXPECT_EQ(timed_rows, 15u);
  }
  struct File {
    const char* name;
    int width, height, channels;
  };
  // The order matters beyond this list, because the results are later picked from `read` by
  // position: 0 is the coverage, 1 and 2 the feathers, 6 and 7 the faded and equalized cat, 9 and
  // 10 the eroded and dilated shapes. File 03 is 16 wider and taller than the coverage, 8 on each
  // side.
  const File files[] = {
      {"01-horse-coverage.png", 400, 328, 1},    {"02-feather-inside.png", 400, 328, 1},
      {"03-feather-outward.png", 416, 344, 1},   {"04-merged.png", 400, 328, 3},
      {"05-stamped.png", 451, 300, 3},           {"06-stamped-coverage.png", 451, 300, 1},
      {"07-cat-faded.png", 451, 300, 1},         {"08-cat-equalized.png", 451, 300, 1},
      {"09-cat-threshold.png", 451, 300, 1},     {"10-eroded.png", 400, 328, 1},
      {"11-dilated.png", 400, 328, 1},           {"12-outline.png", 400, 328, 1},
      {"13-cat-levels.png", 451, 300, 1},        {"14-cat-palette.png", 451, 300, 3},
      {"15-coffee-palette-at.png", 600, 400, 3},
  };
  std::vector<PngPixels> read;
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    const PngPixels png = read_png(out + "/" + f.name);
    EXPECT_EQ(png.width, f.width);
    EXPECT_EQ(png.height, f.height);
    EXPECT_EQ(png.channels, f.channels);
    EXPECT_NE(run.out.find(out + "/" + f.name), std::string::npos);
    read.push_back(png);
  }
  EXPECT_GT(read_png(out + "/contact-sheet.png").width, 0);
  // Cut into small cells, every buffer gives the same files.
  const std::string small_cells = scratch.path("demo-5x7");
  // The small cells go to a directory of their own, so both sets of files exist side by side for
  // the comparison below.
  const ToolRun again = run_tool(
      {"--cell", "5x7", "demo", "--quiet", "--samples", MATTE_SAMPLES, "--out", small_cells},
      scratch);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");  // --quiet silences the table
  for (const File& f : files)
    EXPECT_EQ(read_file(small_cells + "/" + f.name), read_file(out + "/" + f.name)) << f.name;
  // The feather kept inside never exceeds the coverage; the one grown outward never falls below
  // it; the eroded shape lies within the dilated one.
  const Bytes& coverage = read[0].pixels;
  // Asserted before the loops, which index this buffer and others by the fixed size 400 x 328.
  ASSERT_EQ(coverage.size(), 400u * 328);
  EXPECT_EQ(coverage[0], 0);  // white ground
  // Violations are counted and checked once after the loop, since a separate expectation at each
  // of the 131200 pixels could flood the output when something breaks.
  int inside_over = 0, outward_under = 0, eroded_outside = 0, covered = 0;
  for (int y = 0; y < 328; ++y)
    for (int x = 0; x < 400; ++x) {
      const int i = y * 400 + x, c = coverage[size_t(i)];
      covered += c == 255;
      inside_over += read[1].pixels[size_t(i)] > c;
      // The outward feather has a border of 8 on each side, so coverage pixel (x, y) lies at (x +
      // 8, y + 8) in an image 416 wide. Pixel (0, 0) is found at 8 * 416 + 8 = 3336.
      outward_under += read[2].pixels[size_t((y + 8) * 416 + x + 8)] < c;
      eroded_outside += read[9].pixels[size_t(i)] > read[10].pixels[size_t(i)];
    }
  // Makes the zero counts mean something: an all-black coverage could never be exceeded, and the
  // comparisons against it would hold without proving anything.
  EXPECT_GT(covered, 10000);
  EXPECT_EQ(inside_over, 0);
  EXPECT_EQ(outward_under, 0);
  EXPECT_EQ(eroded_outside, 0);
  // The faded grey uses no level below 144; equalised, it starts at 0 and lies wholly below
  // where the faded one began, and no pixel went up.
  const Bytes &faded = read[6].pixels, &equalized = read[7].pixels;
  // The loop below reads both by one index, so the sizes have to agree first.
  ASSERT_EQ(faded.size(), equalized.size());
  EXPECT_GE(*std::min_element(faded.begin(), faded.end()), 144);
  EXPECT_EQ(*std::min_element(equalized.begin(), equalized.end()), 0);
  EXPECT_LT(*std::max_element(equalized.begin(), equalized.end()),
            *std::min_element(faded.begin(), faded.end()));
  for (size_t i = 0; i < faded.size(); ++i)
    ASSERT_LE(equalized[i], faded[i]) << i;
}

// Each bad run exits with its status and one line naming the problem, and leaves an output file
// that was there before as it was, with nothing else added to the directory.
TEST_F(ToolCliTest, BadInputIsRefusedAndLosesNothing) {
  // All inputs are prepared once and shared by the cases below. None of the runs may change the
  // directory, so the cases do not depend on their order.
  const std::string mask = scratch.path("mask.pgm"), other = scratch.path("other.pgm");
  write_file(mask, pnm_bytes(4, 3, 1, random_bytes(12, 5)));
  write_file(other, pnm_bytes(5, 3, 1, random_bytes(15, 6)));
  write_png(scratch.path("good.png"), 64, 64, PNG_COLOR_TYPE_GRAY, 8, random_bytes(4096, 7));
  const Bytes good = read_file(scratch.path("good.png"));
  // Random pixels compress badly, so half of the file ends well inside the image data and not just
  // before a closing chunk.
  write_file(scratch.path("truncated.png"), Bytes(good.begin(), good.begin() + good.size() / 2));
  write_file(scratch.path("text.png"), {'h', 'e', 'l', 'l', 'o', '\n'});
  // A header that announces 90000 x 90000 pixels followed by three bytes of them. The expected
  // message speaks of the dimensions, so the size has to be refused before the reader looks for
  // pixels that are not there.
  write_file(scratch.path("huge.pgm"), {'P', '5', ' ', '9', '0', '0', '0', '0',  ' ', '9', '0',
                                        '0', '0', '0', ' ', '2', '5', '5', '\n', 1,   2,   3});
  // The good size for `mask`, 4 x 3, so that the cases using it fail over its alpha channel and
  // not over differing sizes.
  write_png(scratch.path("rgba.png"), 4, 3, PNG_COLOR_TYPE_RGB_ALPHA, 8, random_bytes(48, 8));
  // A valid palette of one colour, which leaves the alpha of the image as the only thing wrong in
  // that case.
  write_file(scratch.path("palette.txt"), {'#', '1', '2', '3', '4', '5', '6', '\n'});
  // Two numbers where a colour needs three.
  write_file(scratch.path("short.txt"), {'1', ' ', '2', '\n'});
  // A TIFF header whose first directory is at offset 0: libtiff gives no reason of its own.
  write_file(scratch.path("eight.tif"), {'I', 'I', '*', 0, 0, 0, 0, 0});
  // Too wide for WebP; as wide as any file matte reads.
  write_png(scratch.path("wide.png"), 16400, 1, PNG_COLOR_TYPE_GRAY, 8, Bytes(16400, 9));
  // 65535 is within what matte reads but above the 65500 that the JPEG case names as its limit, so
  // the failure comes at writing, not at reading.
  write_png(scratch.path("widest.png"), 65535, 1, PNG_COLOR_TYPE_GRAY, 8, Bytes(65535, 9));
  const std::string out = scratch.path("out.pgm");
  // The status groups the failures: 2 for the command line, 3 for an input, 4 for a failed service
  // call under an export, 5 for an output. `message` need only be a part of what is printed, so it
  // can leave out the scratch directory's path.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Some cases rest on details of their arguments. The path of "" is the scratch directory itself,
  // which is there but cannot be read as a file. A blur of radius 10 adds 10 on each side, so the
  // 65535 x 1 mask would become 65555 x 21 and pass the limit on a side even with the largest
  // --max-pixels. The cases with two equal outputs name inputs that do not exist, and status 2
  // instead of 3 shows which check came first.
  const Case cases[] = {
      {"missing file",
       {"invert", scratch.path("none.pgm"), out},
       3,
       "none.pgm: cannot open: No such file or directory"},
      {"unreadable file", {"invert", scratch.path(""), out}, 3, ": read error"},
      {"not an image",
       {"invert", scratch.path("text.png"), out},
       3,
       "text.png: not a recognised image file"},
      {"truncated PNG",
       {"invert", scratch.path("truncated.png"), out},
       3,
       "truncated.png: truncated PNG: the file ends before the image does"},
      {"sizes differ",
       {"op", "add", mask, other, out},
       3,
       "sizes do not match: " + mask + " is 4 x 3, " + other + " is 5 x 3"},
      {"absurd dimensions",
       {"invert", scratch.path("huge.pgm"), out},
       3,
       "90000 x 90000 pixels is more than matte accepts"},
      {"colour mask",
       {"invert", scratch.path("rgba.png"), out},
       3,
       "a mask must be 8-bit grey, found 8-bit RGBA PNG; choose what becomes coverage with "
       "--channel grey|r|g|b|a"},
      {"alpha image",
       {"palette", "--palette", scratch.path("palette.txt"), scratch.path("rgba.png"), mask,
        scratch.path("out.ppm")},
       3,
       "an image must be RGB without alpha, found 8-bit RGBA PNG; pass --drop-alpha"},
      {"short palette line",
       {"palette", "--palette", scratch.path("short.txt"), scratch.path("rgba.png"), mask,
        scratch.path("out.ppm")},
       3,
       "a palette holds 1 to 256 colours"},
      {"unknown operator", {"op", "blend", mask, mask, out}, 2, "unknown operator \"blend\""},
      {"operator out of range", {"op", "11", mask, mask, out}, 2, "or the code 0-10"},
      {"unknown mode",
       {"blur", "--mode", "sideways", mask, out},
       2,
       "unknown mode \"sideways\"; use one of product, maximum (or max), plain (or none) or the "
       "code 0-2"},
      {"mode out of range",
       {"blur", "--mode", "7", mask, out},
       2,
       "mode 7 is out of range; use one of product"},
      {"negative radius", {"blur", "--radius", "-1", mask, out}, 2, "--radius"},
      {"unknown output kind",
       {"invert", mask, scratch.path("out.gif")},
       2,
       "out.gif: unknown output format"},
      {"bad cell", {"--cell", "0x4", "invert", mask, out}, 2, "--cell wants WIDTHxHEIGHT"},
      // Every number is read whole: no wrap at 2^32, no sign or space another option refuses.
      {"cell side past 2^32",
       {"--cell", "4294967297x1", "invert", mask, out},
       2,
       "--cell wants WIDTHxHEIGHT, each 1 to 65536, e.g. 64x64; got \"4294967297x1\": the width "
       "4294967297 is out of range (from 1 to 65536)"},
      {"cell sides past 2^32",
       {"--cell", "4294967299x4294967298", "invert", mask, out},
       2,
       "the width 4294967299 is out of range"},
      {"cell height past 2^64",
       {"--cell", "3x18446744073709551620", "invert", mask, out},
       2,
       "the height 18446744073709551620 is out of range"},
      {"cell with spaces",
       {"--cell", " 3x 4", "invert", mask, out},
       2,
       "the width \" 3\" is not a number"},
      {"cell with signs", {"--cell", "+3x+4", "invert", mask, out}, 2, "\"+3\" is not a number"},
      {"cell with a capital X", {"--cell", "3X4", "invert", mask, out}, 2, "got \"3X4\" (see"},
      {"cell without a height", {"--cell", "3x", "invert", mask, out}, 2, "the height \"\""},
      {"cell with a trailing space",
       {"--cell", "3x4 ", "invert", mask, out},
       2,
       "the height \"4 \" is not a number"},
      {"page with a space", {"--page", " 2", "invert", mask, out}, 2, "--page: \" 2\" is not"},
      {"page with a sign", {"--page", "+2", "invert", mask, out}, 2, "--page: \"+2\" is not"},
      {"quality with a sign",
       {"--quality", "+50", "invert", mask, scratch.path("out.jpg")},
       2,
       "--quality: \"+50\" is not a number"},
      {"radius with a sign", {"blur", "--radius", "+3", mask, out}, 2, "--radius: \"+3\" is not"},
      {"pixel limit past 2^64",
       {"--max-pixels", "99999999999999999999", "invert", mask, out},
       2,
       "--max-pixels: 99999999999999999999 is out of range (from 1 to 4294967296)"},
      {"fault count with a sign",
       {"--fail-call", "lock-buffer:+1", "invert", mask, out},
       2,
       "--fail-call wants a service call and a count"},
      {"fault count with a space",
       {"--fail-call", "lock-buffer: 1", "invert", mask, out},
       2,
       "--fail-call wants a service call and a count"},
      {"fault count past 2^32",
       {"--fail-call", "lock-buffer:4294967297", "invert", mask, out},
       2,
       "--fail-call wants a service call and a count"},
      {"an argument for the demo",
       {"demo", "extra"},
       2,
       "unexpected argument \"extra\": demo takes no arguments (see matte demo --help)"},
      {"hidden option without a value",
       {"invert", mask, out, "--fail-call"},
       2,
       "matte: --fail-call wants a value (see matte invert --help)"},
      {"eight-byte TIFF",
       {"invert", scratch.path("eight.tif"), out},
       3,
       "eight.tif: damaged TIFF: the header names no image directory that can be read"},
      {"quality for a lossless output",
       {"--quality", "50", "invert", mask, scratch.path("q.png")},
       2,
       scratch.path("q.png") +
           ": is written as PNG, which has no quality; --quality applies to JPEG and WebP outputs "
           "only; drop it"},
      {"quality for lossless standard output",
       {"--quality", "50", "--format", "tiff", "invert", mask, "-"},
       2,
       "standard output: is written as TIFF, which has no quality"},
      {"too wide for WebP",
       {"invert", scratch.path("wide.png"), scratch.path("w.webp")},
       5,
       "cannot write " + scratch.path("w.webp") +
           ": WebP holds at most 16383 pixels on a side; this image is 16400 x 1"},
      {"too wide for JPEG",
       {"invert", scratch.path("widest.png"), scratch.path("w.jpg")},
       5,
       "cannot write " + scratch.path("w.jpg") + ": JPEG holds at most 65500 pixels on a side"},
      {"wider than any file, whatever the pixel limit",
       {"--max-pixels", "4294967296", "blur", "--radius", "10", scratch.path("widest.png"), out},
       5,
       "65555 x 21 pixels is more than matte reads back (at most 65535 on a side and 4294967296 "
       "pixels); no image file matte reads is wider or taller than 65535 pixels"},
      {"missing argument", {"invert", mask}, 2, "OUTPUT is required (see matte invert --help)"},
      {"missing argument of an alias",
       {"MaskBlur", "--radius", "3"},
       2,
       "MASK is required (see matte blur --help)"},
      {"missing option value", {"blur", mask, out, "--radius"}, 2, "--radius wants a value"},
      // Nothing lies near "sharpen": no name is offered.
      {"unknown subcommand",
       {"sharpen", mask, out},
       2,
       "unknown subcommand \"sharpen\" (see matte --help)"},
      {"misspelt subcommand",
       {"invret", mask, out},
       2,
       "unknown subcommand \"invret\"; did you mean invert?"},
      {"help of an unknown subcommand",
       {"help", "sharpen"},
       2,
       "unknown subcommand \"sharpen\" (see matte --help)"},
      {"help of a name far from every subcommand",
       {"help", "nosuch"},
       2,
       "unknown subcommand \"nosuch\" (see matte --help)"},
      {"help of a misspelt subcommand",
       {"help", "blru"},
       2,
       "unknown subcommand \"blru\"; did you mean blur? (see matte --help)"},
      {"help in capitals of an unknown subcommand",
       {"HELP", "sharpen"},
       2,
       "unknown subcommand \"sharpen\""},
      {"global option for help",
       {"--verbose", "help", "blur"},
       2,
       "--verbose does not apply to help: help takes no global options"},
      {"non-number option",
       {"blur", "--radius", "x", mask, out},
       2,
       "--radius: \"x\" is not a number (a whole number from 0 to 1450) (see matte blur --help)"},
      {"non-number offset", {"add", "--dx", "3px", mask, mask, out}, 2, "\"3px\" is not a number"},
      {"non-number positional",
       {"crop", "0", "zero", "2", "2", mask, out},
       2,
       "Y: \"zero\" is not a number"},
      {"number out of range",
       {"fill", "--level", "256", mask, mask, out},
       2,
       "256 is out of range"},
      {"int out of range",
       {"threshold", "--threshold", "3000000000", mask, out},
       2,
       "3000000000 is out of range"},
      {"empty crop", {"crop", "0", "0", "0", "2", mask, out}, 2, "W: 0 is out of range"},
      {"unknown option",
       {"blur", "--radus", "3", mask, out},
       2,
       "unknown option --radus for blur; did you mean --radius? (see matte blur --help)"},
      {"misspelt global option",
       {"invert", "--chanel", "r", mask, out},
       2,
       "unknown option --chanel for invert; did you mean --channel?"},
      {"unknown option before the subcommand",
       {"--cel", "4x4", "invert", mask, out},
       2,
       "did you mean --cell?"},
      {"misspelt global option alone",
       {"--verbos"},
       2,
       "unknown option --verbos; did you mean --verbose? (see matte --help)"},
      {"unknown option alone", {"--sharpen"}, 2, "unknown option --sharpen (see matte --help)"},
      {"subcommand option without a subcommand",
       {"--radius", "3"},
       2,
       "--radius is an option of blur: give the subcommand"},
      {"option of another subcommand before the subcommand",
       {"--radius", "3", "invert", mask, out},
       2,
       "unknown option --radius for invert (--radius is an option of blur) (see matte invert "
       "--help)"},
      {"option of other subcommands after the subcommand",
       {"invert", "--dx", "3", mask, out},
       2,
       "(--dx is an option of palette-at, add, subtract, difference, intersect, erode, dilate and "
       "merge-at)"},
      {"misspelt option before the subcommand",
       {"--radus", "3", "blur", mask, out},
       2,
       "unknown option --radus for blur; did you mean --radius?"},
      {"global option given twice",
       {"--channel", "r", "--channel", "g", "invert", mask, out},
       2,
       "--channel was given more than once; give it once (see matte invert --help)"},
      {"global option given before and after the subcommand",
       {"--channel", "r", "invert", "--channel", "g", mask, out},
       2,
       "--channel was given more than once"},
      {"subcommand option given twice",
       {"blur", "--radius", "3", mask, "--radius=4", out},
       2,
       "--radius was given more than once; give it once (see matte blur --help)"},
      {"files before the operator",
       {"op", mask, mask, "multiply", out},
       2,
       "unknown operator \"" + mask +
           "\": the operator comes first (usage: matte op OPERATOR SOURCE DESTINATION OUTPUT)"},
      {"standard input before the operator",
       {"op", "-", "add", mask, out},
       2,
       "the operator comes first"},
      {"extra argument",
       {"invert", mask, out, out},
       2,
       "unexpected argument \"" + out + "\": invert takes MASK OUTPUT"},
      {"quiet and verbose", {"--quiet", "--verbose", "invert", mask, out}, 2, "contradict"},
      {"channel for the demo",
       {"--channel", "r", "demo", "--out", scratch.path("demo")},
       2,
       "--channel does not apply to demo: demo reads no masks from files (see matte demo --help)"},
      {"invert for the demo",
       {"demo", "--invert", "--out", scratch.path("demo")},
       2,
       "--invert does not apply to demo"},
      {"drop-alpha for a mask command",
       {"--drop-alpha", "invert", mask, out},
       2,
       "--drop-alpha does not apply to invert: invert reads no images from files"},
      {"fault injection for crop",
       {"--fail-call", "lock-buffer:1", "crop", "0", "0", "2", "2", mask, out},
       2,
       "--fail-call does not apply to crop: crop runs no export"},
      // Two outputs naming one file are refused before any input is read: the inputs here do not
      // exist, and reading them would fail with status 3.
      {"one file for both outputs",
       {"merge-at", "--mask-output", out, "a.pgm", "b.ppm", "c.pgm", "d.ppm", out},
       2,
       "--mask-output and OUTPUT name one file (" + out + ")"},
      {"one file spelt two ways",
       {"merge-at", "--mask-output", scratch.path("./out.pgm"), "a.pgm", "b.ppm", "c.pgm", "d.ppm",
        out},
       2,
       "name one file"},
      {"one file through a link",
       {"merge-at", "--mask-output", scratch.path("link-to-out.pgm"), "a.pgm", "b.ppm", "c.pgm",
        "d.ppm", out},
       2,
       "name one file"},
      {"one new file through a dangling link",
       {"merge-at", "--mask-output", scratch.path("link-to-new.pgm"), "a.pgm", "b.ppm", "c.pgm",
        "d.ppm", scratch.path("new.ppm")},
       2,
       "name one file"},
      {"one file by two hard links",
       {"merge-at", "--mask-output", scratch.path("hard-link.pgm"), "a.pgm", "b.ppm", "c.pgm",
        "d.ppm", out},
       2,
       "name one file"},
      {"lock failure",
       {"--fail-call", "lock-buffer:2", "op", "add", mask, mask, out},
       4,
       "MaskOp failed: lock failure (function 2, detail 1)"},
      {"buffer creation failure",
       {"blur", "--fail-call", "create-buffer:1", "--radius", "2", mask, out},
       4,
       "MaskBlur failed: lock or buffer creation failure (function 12, detail 1)"},
      {"output over a directory",
       {"invert", mask, scratch.path("taken.pgm")},
       5,
       "cannot write " + scratch.path("taken.pgm") + ": cannot rename the temporary file over it"},
      {"output directory missing",
       {"invert", mask, scratch.path("none/out.pgm")},
       5,
       "cannot create a temporary file beside it"},
  };
  // A directory at the output's path: the temporary file can be written beside it, but renaming a
  // file over a directory fails, so the error comes at the last step of writing.
  std::filesystem::create_directory(scratch.path("taken.pgm"));
  // A relative link target is resolved from the link's own directory, so this points to the
  // scratch directory's out.pgm whatever the working directory is.
  std::filesystem::create_symlink("out.pgm", scratch.path("link-to-out.pgm"));
  // Nothing creates new.ppm, so the link dangles. The tool has to see that both outputs would end
  // up in one file although neither exists yet.
  std::filesystem::create_symlink("new.ppm", scratch.path("link-to-new.pgm"));
  // The listing is the reference for every case, so it is taken once all files, links and
  // directories are in place. Anything created after it would make each case fail.
  const std::vector<std::string> before = [&] {
    // A hard link needs an existing file, so the old content is written first. The three bytes
    // also serve as the mark that no run has touched the output.
    write_file(out, {'o', 'l', 'd'});
    std::filesystem::create_hard_link(out, scratch.path("hard-link.pgm"));
    return scratch.names();
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = run_tool(c.args, scratch);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    // Searching backwards from position 0 can only match at the start, so this tests for the
    // prefix. Together with the count of line ends it pins the output to a single line from the
    // tool itself.
    EXPECT_EQ(run.err.rfind("matte: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // Read through the original name; a run that replaced or emptied the file fails here, even if
    // its message was right.
    EXPECT_EQ(read_file(out), (Bytes{'o', 'l', 'd'}));
    // Also catches a temporary file left behind beside the output, which the content check would
    // miss.
    EXPECT_EQ(scratch.names(), before);
  }
}

// Standard input and output in messages: two "-" inputs are a command-line error (2), found
// before standard input is read twice; a mask written lossily to standard output is said to be;
// a TIFF read from standard input is spooled in TMPDIR.
TEST_F(ToolCliTest, StandardStreamsInMessages) {
  const std::string mask = scratch.path("mask.pgm"), err = scratch.path("err.txt");
  write_file(mask, pnm_bytes(4, 3, 1, random_bytes(12, 5)));
  // Goes through the shell because these cases need standard input redirected from a file. The
  // mask is always on standard input, the tool's output is thrown away and its messages are caught
  // in err.txt, which each run overwrites. Paths are put in single quotes for the shell.
  const auto run = [&](const std::string& arguments) {
    const std::string command =
        std::string(MATTE_CLI) + " " + arguments + " < '" + mask + "' > /dev/null 2> '" + err + "'";
    const int status = std::system(command.c_str());
    const Bytes said = read_file(err);
    // The value from std::system is a wait status, not an exit code. A tool ended by a signal is
    // reported as -1, which equals none of the expected codes.
    return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                     std::string(said.begin(), said.end())};
  };
  const auto [twice, twice_said] = run("op add - - '" + scratch.path("o.pgm") + "'");
  EXPECT_EQ(twice, 2);
  EXPECT_EQ(twice_said,
            "matte: -: standard input is read once; name only one input - (see matte op "
            "--help)\n");
  // The format has to be given, since "-" has no extension to choose one by. A warning does not
  // make the run fail, so the status stays 0.
  const auto [lossy, lossy_said] = run("invert - - --format jpeg");
  EXPECT_EQ(lossy, 0);
  EXPECT_EQ(lossy_said,
            "matte: warning: standard output is a mask written lossily (JPEG, quality 90); its "
            "values will not be exact\n");
  // A TIFF from a pipe is copied into TMPDIR, which must exist.
  const std::string tiff = scratch.path("m.tif");
  // The mask from standard input becomes the TIFF that the next command reads. Without it that
  // command would fail for another reason, hence the assertion.
  ASSERT_EQ(run("invert - '" + tiff + "'").first, 0);
  const std::string missing = scratch.path("no-such-folder");
  // Not run through the lambda above, because this command needs the TIFF on its standard input
  // and a variable set in front of the tool. The folder named does not exist, so making the
  // temporary copy must fail, which counts as an input error.
  const std::string through_tmpdir = "TMPDIR='" + missing + "' " + std::string(MATTE_CLI) +
                                     " invert - - < '" + tiff + "' > /dev/null 2> '" + err + "'";
  const int status = std::system(through_tmpdir.c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 3);
  const Bytes said = read_file(err);
  EXPECT_EQ(std::string(said.begin(), said.end()), "matte: -: cannot make a temporary file in " +
                                                       missing + ": No such file or directory\n");
}

// The subcommands the tool's --help lists, from its "Subcommands:" section.
std::vector<std::string> listed_subcommands(const std::string& help) {
  // Names are taken from the lines that have text at column 2; lines indented further continue an
  // entry and are skipped, and the first blank line ends the section. From "  op, MaskOp" the cut
  // at the first comma or space leaves "op", without the export's name.
  std::vector<std::string> names;
  std::istringstream lines(help.substr(help.find("\nSubcommands:\n") + 1));
  std::string line;
  // Drops the heading itself, so that the loop starts at the first entry.
  std::getline(lines, line);
  while (std::getline(lines, line) && !line.empty())
    if (line.size() > 2 && line[2] != ' ')
      names.push_back(line.substr(2, line.find_first_of(", ", 2) - 2));
  return names;
}

// The lines after "Example:" at the end of a subcommand's --help, without their indent.
std::string example_of(const std::string& help) {
  // The blank line that would follow the example or the end of the text closes it. A help without
  // an example gives an empty string, which the callers treat as a failure.
  const size_t start = help.find("\nExample:\n");
  if (start == std::string::npos) return "";
  // The marker is 10 characters long with both of its line ends, so this starts at the first line
  // of the example.
  std::istringstream lines(help.substr(start + 10));
  std::string script, line;
  while (std::getline(lines, line) && !line.empty())
    script += line.substr(line.find_first_not_of(' ')) + "\n";
  return script;
}

// Runs an example's lines with sh -e in `place`, which gets a link "samples" to the
// repository's samples/; returns sh's status, with what it wrote on stderr in `err`.
int run_example(const std::string& script, const ScratchDirectory& place, std::string& err) {
  // The examples call the tool as plain "matte", so the directory of the built program goes to the
  // front of PATH.
  const std::string tool_directory = std::filesystem::path(MATTE_CLI).parent_path().string();
  // Throws if the link is there already, so each call needs a scratch directory that no earlier
  // call has used.
  std::filesystem::create_directory_symlink(MATTE_SAMPLES, place.path("samples"));
  write_file(place.path("example.sh"), Bytes(script.begin(), script.end()));
  // With -e the shell stops at the first command that fails and returns its status; otherwise only
  // the last line of a script would count. The variable in front of sh applies to that shell alone
  // and leaves the test's own PATH unchanged.
  const std::string command = "cd '" + place.path("") + "' && PATH='" + tool_directory +
                              "':\"$PATH\" sh -e example.sh >out.txt 2>err.txt";
  // Returned as std::system gives it. Zero means that every command succeeded, which is all the
  // callers compare it with.
  const int status = std::system(command.c_str());
  const Bytes bytes = read_file(place.path("err.txt"));
  err.assign(bytes.begin(), bytes.end());
  return status;
}

// --format chooses the demo's files: every result and the contact sheet in that format, named by
// its extension, holding what the PNG run holds where the format is exact.
TEST_F(ToolCliTest, DemoWritesItsFilesInTheFormatAsked) {
  // The PNG run is the reference twice over: its file names say which files each other format must
  // have, and its pixels say what the exact formats must hold.
  const std::string png_out = scratch.path("png");
  ASSERT_EQ(
      run_tool({"demo", "--quiet", "--samples", MATTE_SAMPLES, "--out", png_out}, scratch).status,
      0);
  struct Case {
    std::vector<std::string> options;
    std::string mask_extension, image_extension;
    // For TIFF these are the little-endian mark and the start of its version number; for PNM only
    // the P that P5 and P6 share, as masks and images are checked by the same entry.
    std::string magic;  // the first bytes of every file
    bool exact;
  };
  const Case cases[] = {
      {{"--format", "tiff"}, ".tif", ".tif", "II*", true},
      {{"--format", "pnm"}, ".pgm", ".ppm", "P", true},
      {{"--format", "webp"}, ".webp", ".webp", "RIFF", true},
      {{"--format", "jpeg", "--quality", "80"}, ".jpg", ".jpg", "\xff\xd8\xff", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    // The second option word is the format's name, so every format writes to its own directory. An
    // entry added to the table must keep --format and its value in front.
    const std::string out = scratch.path("demo-" + c.options[1]);
    std::vector<std::string> args = c.options;
    for (const char* word : {"demo", "--samples", MATTE_SAMPLES, "--out"})
      args.push_back(word);
    args.push_back(out);
    const ToolRun run = run_tool(args, scratch);
    ASSERT_EQ(run.status, 0) << run.err;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(png_out)) {
      const std::filesystem::path png = entry.path();
      // The reference PNG's channel count tells a mask from an image, which matters for PNM, where
      // the two have different extensions.
      const bool mask = read_png(png.string()).channels == 1;
      const std::string name = png.stem().string() + (mask ? c.mask_extension : c.image_extension);
      SCOPED_TRACE(name);
      const Bytes bytes = read_file(out + "/" + name);
      // An assertion and not an expectation, because the next line reads as many bytes as the
      // magic has and would run past the end of a shorter file.
      ASSERT_GE(bytes.size(), c.magic.size());
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + long(c.magic.size())), c.magic);
      EXPECT_NE(run.out.find("wrote " + out + "/" + name), std::string::npos) << run.out;
      ++files;
      if (!c.exact) continue;
      // Back to PNG through the tool's reader: the PNG run's pixels.
      const std::string back = scratch.path("back.png");
      const PngPixels expected = read_png(png.string());
      // A crop of the full size from (0, 0) changes no pixel and accepts masks and images alike,
      // so it serves as a converter from each format back to PNG.
      ASSERT_EQ(run_tool({"crop", "0", "0", std::to_string(expected.width),
                          std::to_string(expected.height), out + "/" + name, back},
                         scratch)
                    .status,
                0);
      const PngPixels got = read_png(back);
      EXPECT_EQ(got.channels, expected.channels);
      EXPECT_EQ(got.pixels, expected.pixels);
    }
    // The 15 results and the contact sheet. The next check counts the output directory itself, so
    // a file too many is found as well as one missing.
    EXPECT_EQ(files, 16u);
    EXPECT_EQ(size_t(std::distance(std::filesystem::directory_iterator(out),
                                   std::filesystem::directory_iterator())),
              files);
    // A mask written lossily is said once.
    EXPECT_EQ(run.err.find("lossily") != std::string::npos, !c.exact) << run.err;
  }
}

// What is wrong with the layout of one help text, one line per fault: an entry of an Options,
// Positionals or Subcommands section is a name at column 2 with its text at column 26, and each
// continuation line of it is indented to column 26; the lines of a paragraph are filled, so a
// line that the next line's first word would have fitted on is a fragment left alone.
std::vector<std::string> layout_problems(const std::string& help,
                                         const std::vector<std::string>& subcommands) {
  std::vector<std::string> lines, problems;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  // Gives npos for a line of spaces only, which equals neither 0, 2 nor 26.
  const auto indent = [](const std::string& line) { return line.find_first_not_of(' '); };
  // For a word that ends the line, find gives npos and the huge count is cut off by substr at the
  // line's end.
  const auto first_word = [&](const std::string& line) {
    const size_t start = indent(line);
    return line.substr(start, line.find(' ', start) - start);
  };
  // Three kinds of name may stand at column 2: an option starting with a hyphen, a positional in
  // capitals, and a listed subcommand. The last is compared up to its comma, so "op," with its
  // export's name behind it counts as "op".
  const auto is_entry_name = [&](const std::string& word) {
    return word[0] == '-' ||
           word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos ||
           std::find(subcommands.begin(), subcommands.end(), word.substr(0, word.find(','))) !=
               subcommands.end();
  };
  // Set again by each line that starts at column 0, so any heading or paragraph other than the
  // three section titles ends the entries. Blank lines are skipped and leave it as it is.
  bool in_entries = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    const std::string next = i + 1 < lines.size() ? lines[i + 1] : "";
    if (indent(line) == 0)
      in_entries = line == "Options:" || line == "Positionals:" || line == "Subcommands:";
    // A name too wide for its column stands alone, its text on the next line.
    const bool text_at_26 = line.size() > 26 && line[25] == ' ' && line[26] != ' ';
    // Such a name is recognised by what surrounds it: no run of two spaces after it, no text at
    // column 26, and a next line that does start there.
    const bool name_alone = indent(line) == 2 && !text_at_26 &&
                            line.find("  ", 2) == std::string::npos && !next.empty() &&
                            indent(next) == 26;
    // The faults exclude each other only in part, so one line may add several problems. Wrapped
    // text that slips back to column 2 is caught because its first word is no entry name; any
    // indent other than 2 or 26 is wrong by itself.
    if (in_entries && indent(line) != 0) {
      if (indent(line) == 2 && !is_entry_name(first_word(line)))
        problems.push_back("not an entry, nor indented to its text: " + line);
      if (indent(line) != 2 && indent(line) != 26)
        problems.push_back("continued at column " + std::to_string(indent(line)) + ": " + line);
      if (indent(line) == 2 && line.size() > 26 && !text_at_26 && !name_alone)
        problems.push_back("text not at column 26: " + line);
    }
    // Filled: a next line continuing this one (the same paragraph) could not have started here.
    if (next.empty() || line.back() == ':' || name_alone) continue;
    // Within entries a line continues if the next one starts at column 26. In a paragraph both
    // lines must start at column 0, and a usage line always begins anew.
    const bool continues = in_entries ? indent(next) == 26 && line.size() > 26
                                      : indent(next) == indent(line) && indent(line) == 0 &&
                                            next.rfind("Usage:", 0) != 0;
    // The space between the words counts too. A line of 70 characters followed by a word of 9
    // gives 70 + 1 + 9 = 80, so the word would have fitted and the break is a fault; a word of 10
    // would not have fitted.
    if (continues && line.size() + 1 + first_word(next).size() <= 80)
      problems.push_back("a fragment, \"" + first_word(next) + "\" would fit after it: " + line);
  }
  return problems;
}

// Every help text, the tool's and each subcommand's, laid out as its entries and paragraphs ask.
TEST_F(ToolCliTest, EveryHelpIsLaidOut) {
  const std::string help = run_tool({"--help"}, scratch).out;
  const std::vector<std::string> names = listed_subcommands(help);
  ASSERT_GE(names.size(), 21u) << help;
  // The check finds the faults it is for: a lone fragment, a continuation at the wrong column.
  EXPECT_EQ(layout_problems("Files: chosen by extension (.png .jpg) or\n--format\nwhen "
                            "written; and other words that fill the line up to the end.\n",
                            names)
                .size(),
            2u);
  // The option's text happens to start exactly at column 26, so the first entry is right. The line
  // after it begins at column 2 with "separated", which is no entry name, and that is the one
  // problem expected.
  EXPECT_EQ(layout_problems("Options:\n  --table FILE (required) text file of 256 numbers "
                            "0-255 (entry v for byte v),\n  separated by spaces\n",
                            names)
                .size(),
            1u);
  // The tool's own help is checked with the same rules as the subcommands', under the label
  // "matte".
  std::vector<std::pair<std::string, std::string>> texts = {{"matte", help}};
  for (const std::string& name : names)
    texts.push_back({name, run_tool({name, "--help"}, scratch).out});
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    for (const std::string& problem : layout_problems(text, names))
      ADD_FAILURE() << problem << "\nin:\n" << text;
  }
}

// Help can be asked for in several ways that must agree: --help, the help subcommand, and a call
// with no arguments, which prints the same text on standard error with status 2.
TEST_F(ToolCliTest, HelpAndVersion) {
  const ToolRun help = run_tool({"--help"}, scratch);
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"op, MaskOp", "merge-at, MergeImageEx", "crop", "demo", "help",
                           "--cell WxH", "--quiet", "--verbose", "grey+alpha", "Exit status"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  // No arguments at all: the same text, as an error.
  const ToolRun bare = run_tool({}, scratch);
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, help.out);
  EXPECT_EQ(run_tool({"help"}, scratch).out, help.out);

  const std::vector<std::string> names = listed_subcommands(help.out);
  // Guards the loop below: if the list were not found in the help, there would be few or no names
  // to check and the test would pass without testing much.
  ASSERT_GE(names.size(), 21u) << help.out;
  std::vector<std::string> texts = {help.out};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const ToolRun own = run_tool({name, "--help"}, scratch);
    EXPECT_EQ(own.status, 0);
    EXPECT_NE(own.out.find("Usage: matte " + name), std::string::npos) << own.out;
    EXPECT_NE(example_of(own.out), "") << own.out;
    // "help NAME" and "NAME --help" must print the same text byte for byte.
    const ToolRun asked = run_tool({"help", name}, scratch);
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.out, own.out);
    texts.push_back(own.out);
  }
  // Covers the tool's help and every subcommand's, gathered in the loop above. The limit of 80
  // characters is the one layout_problems uses to decide whether a word would have fitted.
  for (const std::string& text : texts) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
      EXPECT_LE(line.size(), 80u) << line;
  }
  // Each subcommand's help names the global options that apply to it, and only those.
  const std::string demo = run_tool({"demo", "--help"}, scratch).out;
  const std::string blur = run_tool({"blur", "--help"}, scratch).out;
  const std::string merge = run_tool({"merge", "--help"}, scratch).out;
  // The demo reads no masks from files, a blur reads a mask but no image, and a merge reads both,
  // so each of the three must leave out or show different reading options.
  EXPECT_EQ(demo.find("--channel"), std::string::npos) << demo;
  EXPECT_NE(demo.find("--cell WxH"), std::string::npos) << demo;
  EXPECT_NE(blur.find("--channel C, --invert"), std::string::npos) << blur;
  EXPECT_EQ(blur.find("--drop-alpha"), std::string::npos) << blur;
  EXPECT_NE(merge.find("--drop-alpha"), std::string::npos) << merge;
  // What equalisation does, in words a user can check against the result.
  const std::string equalize = run_tool({"equalize", "--help"}, scratch).out;
  for (const char* words : {"at most one level per value", "never", "dark"})
    EXPECT_NE(equalize.find(words), std::string::npos) << words;

  const ToolRun version = run_tool({"--version"}, scratch);
  EXPECT_EQ(version.status, 0);
  // Only the first word is fixed, so a new version number does not break the test.
  EXPECT_EQ(version.out.rfind("matte ", 0), 0u);
  EXPECT_EQ(run_tool({"-V"}, scratch).out, version.out);
}

// A help text read as prose: its lines joined and the runs of spaces that indent them collapsed.
std::string as_prose(const std::string& help) {
  // Lets a phrase be found wherever the help happens to break its lines: "a", a line end and an
  // indented "b" become "a b". Without it a search would fail whenever a text is wrapped
  // differently.
  std::string prose;
  for (const char c : help) {
    const char letter = c == '\n' ? ' ' : c;
    if (letter != ' ' || prose.empty() || prose.back() != ' ') prose += letter;
  }
  return prose;
}

// Every export of the catalogue is a subcommand, under its short name (a hyphen for an
// underscore) and under its own name, and its help says which export it runs.
TEST_F(ToolCliTest, EveryExportOfTheCatalogueIsASubcommand) {
  const std::vector<std::string> listed = listed_subcommands(run_tool({"--help"}, scratch).out);
  // The loop runs over the catalogue and not over a list kept here, so an export added there must
  // be given a subcommand before this passes.
  for (const matte::catalogue::Export& entry : matte::catalogue::kExports) {
    const std::string name = matte::catalogue::spelled(entry.short_name, '-');
    SCOPED_TRACE(name);
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end());
    const ToolRun own = run_tool({name, "--help"}, scratch);
    EXPECT_EQ(own.status, 0);
    EXPECT_NE(as_prose(own.out).find("Runs " + std::string(entry.name) + " through"),
              std::string::npos)
        << own.out;
    // Asking for help by the export's own name must give the same text, which shows that the alias
    // leads to the same subcommand.
    EXPECT_EQ(run_tool({std::string(entry.name), "--help"}, scratch).out, own.out);
  }
}

// op's help gives every operator of the catalogue with its code and rule, and blur's every mode.
TEST_F(ToolCliTest, OperatorAndModeHelpFollowsTheCatalogue) {
  // The catalogue's rules mark code with backticks, which the help leaves out, so they are removed
  // before the two are compared.
  const auto plain = [](std::string_view rule) {
    std::string text;
    for (char c : rule)
      if (c != '`') text += c;
    return text;
  };
  const std::string op = as_prose(run_tool({"op", "--help"}, scratch).out);
  // Name, code and rule are sought as one string, so an operator listed with another's code or
  // rule is found out, not just a missing one.
  for (const matte::catalogue::NamedCode& entry : matte::catalogue::kMaskOperators)
    EXPECT_NE(op.find(matte::catalogue::spelled(entry.name, '-') + " or " +
                      std::to_string(entry.code) + ": " + plain(entry.rule)),
              std::string::npos)
        << entry.name << " in " << op;
  const std::string blur = as_prose(run_tool({"blur", "--help"}, scratch).out);
  // The loop asks only that every mode's name appears. The phrases after it tie names, aliases and
  // codes together for the three modes.
  for (const matte::catalogue::NamedCode& entry : matte::catalogue::kBlurModes)
    EXPECT_NE(blur.find(std::string(entry.name)), std::string::npos) << entry.name;
  for (const std::string_view expected :
       {"product or 0: with a crop", "maximum (or max) or 1: raised", "plain (or none) or 2: the"})
    EXPECT_NE(blur.find(expected), std::string::npos) << expected << " in " << blur;
}

// Every example of every --help, run as written. The examples name the samples as
// "samples/NAME", from the repository's root; here they run in a scratch directory holding a
// link "samples" to the repository's samples/, so the same words find the same files while the
// outputs land in the scratch directory and the source tree stays clean. "matte" is the built
// tool, found first on PATH.
TEST_F(ToolCliTest, EveryHelpExampleRuns) {
  const std::string help = run_tool({"--help"}, scratch).out;
  const std::vector<std::string> names = listed_subcommands(help);
  ASSERT_GE(names.size(), 21u);
  // The tool's own help ends with the main job, which must be the demo's example.
  const size_t main_job = help.find("\nMain job: ");
  ASSERT_NE(main_job, std::string::npos);
  // The marker is 11 characters long with its line end and space. Comparing all that follows also
  // proves that nothing comes after the example in the tool's help.
  EXPECT_EQ(help.substr(main_job + 11), example_of(run_tool({"demo", "--help"}, scratch).out));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string script = example_of(run_tool({name, "--help"}, scratch).out);
    ASSERT_NE(script, "");
    // A new directory for each example, since run_example makes its link there and an output left
    // by one example must not satisfy the check of the next.
    const ScratchDirectory place;
    std::string err;
    EXPECT_EQ(run_example(script, place, err), 0) << script << err;
    EXPECT_EQ(err, "") << script;
    // Apart from help, each example writes the file its last word names.
    if (name == "help") continue;
    // The line ends at the close are cut off first; then what follows the last space or line end
    // is the last word of the last command, which is its output file.
    std::string last = script.substr(0, script.find_last_not_of("\n") + 1);
    last = last.substr(last.find_last_of(" \n") + 1);
    EXPECT_TRUE(std::filesystem::exists(place.path(last))) << last;
  }
}

// merge's example is the demo's merge done by hand (the README shows the same commands): it
// must give the demo's file byte for byte.
TEST_F(ToolCliTest, TheMergeExampleIsTheDemosMerge) {
  // Taken from the help at run time, so the example that users see is the one tested.
  const std::string script = example_of(run_tool({"merge", "--help"}, scratch).out);
  const ScratchDirectory place;
  std::string err;
  ASSERT_EQ(run_example(script, place, err), 0) << script << err;
  const ToolRun demo =
      run_tool({"demo", "--samples", MATTE_SAMPLES, "--out", scratch.path("demo")}, scratch);
  ASSERT_EQ(demo.status, 0) << demo.err;
  const Bytes merged = read_file(place.path("merged.png"));
  // Keeps two missing or empty files from passing as equal.
  EXPECT_FALSE(merged.empty());
  EXPECT_EQ(merged, read_file(scratch.path("demo/04-merged.png")));
}

// The README's commands of the tool, run as written with the built tool as $M: each writes the
// file its line names.
TEST_F(ToolCliTest, TheReadmesCommandsRun) {
  const Bytes page = read_file(std::string(MATTE_SAMPLES) + "/../README.md");
  const std::string text(page.begin(), page.end());
  // The block is found by its first line, which sets M to the path of a built tool. That line is
  // then replaced by one that sets M to "matte", so the script uses the tool that run_example puts
  // on PATH. The README has to keep this line exactly as it stands here.
  const std::string first = "```sh\nM=build/main/tools/matte\n";
  const size_t start = text.find(first);
  ASSERT_NE(start, std::string::npos);
  const size_t body = start + first.size();
  const std::string script = "M=matte\n" + text.substr(body, text.find("```", body) - body);
  const ScratchDirectory place;
  std::string err;
  ASSERT_EQ(run_example(script, place, err), 0) << script << err;
  EXPECT_EQ(err, "");
  // Files that the commands leave in the scratch directory; the three under soft/ need that folder
  // to be made by the commands too.
  for (const char* written :
       {"horse.png", "feathered.png", "product.pgm", "shifted.png", "soft.png", "soft/chelsea.png",
        "soft/coffee.png", "soft/astronaut.png"})
    EXPECT_FALSE(read_file(place.path(written)).empty()) << written;
  // The blur written to standard output is the PNG the same blur writes to a file.
  ASSERT_EQ(run_tool({"blur", "--radius", "2", place.path("horse.png"), scratch.path("soft.png")},
                     scratch)
                .status,
            0);
  EXPECT_EQ(read_file(place.path("soft.png")), read_file(scratch.path("soft.png")));
}

// docs/demo-by-hand.md: its commands write every file of the demo, byte for byte.
TEST_F(ToolCliTest, TheDemoByHandGivesTheDemosFiles) {
  const Bytes page = read_file(std::string(MATTE_SAMPLES) + "/../docs/demo-by-hand.md");
  const std::string text(page.begin(), page.end());
  // The first shell block of the page is the one taken, so the full list of commands must stay
  // ahead of any other sh block. The fence with its line end is 6 characters, which both offsets
  // below skip.
  const size_t start = text.find("```sh\n");
  ASSERT_NE(start, std::string::npos);
  const std::string script = text.substr(start + 6, text.find("```", start + 6) - start - 6);
  const ScratchDirectory place;
  std::string err;
  ASSERT_EQ(run_example(script, place, err), 0) << err;
  EXPECT_EQ(err, "");
  const ToolRun demo =
      run_tool({"demo", "--samples", MATTE_SAMPLES, "--out", scratch.path("demo")}, scratch);
  ASSERT_EQ(demo.status, 0) << demo.err;
  int compared = 0;
  // The loop goes over the demo's files, so a file the page forgets is read as missing and
  // reported by name.
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path("demo"))) {
    const std::string name = entry.path().filename().string();
    if (name == "contact-sheet.png") continue;
    SCOPED_TRACE(name);
    const Bytes by_hand = read_file(place.path(name));
    EXPECT_FALSE(by_hand.empty());
    EXPECT_EQ(by_hand, read_file(entry.path().string()));
    ++compared;
  }
  // All results but the contact sheet, which is skipped above. The count also fails if the demo's
  // directory held fewer files than it should.
  EXPECT_EQ(compared, 15);
}

#ifdef MATTE_MAN_PAGE
// roff source as plain words: font changes and escapes out, lines joined by spaces.
std::string roff_words(const std::string& page) {
  // Brings the page's source to the same form as the help's words, so that the two can be
  // compared. "\fB\-\-cell\fR" becomes "--cell".
  std::string text;
  for (size_t i = 0; i < page.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (page[i] == '\\' && i + 1 < page.size()) {
      const char c = page[++i];
      if (c == '-') text += '-';
      if (c == 'e') text += '\\';
      if (c == 'f') ++i;  // \fB, \fI, \fR
      continue;           // \& and the rest: nothing
    }
    text += page[i] == '\n' ? ' ' : page[i];
  }
  return text;
}

// The help's text with its lines joined by spaces.
std::string joined_lines(const std::string& text) {
  std::string joined;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!joined.empty()) joined += ' ';
    // On a blank line find_first_not_of gives npos; the minimum turns it into the line's length,
    // so append adds nothing instead of throwing.
    joined.append(line, std::min(line.size(), line.find_first_not_of(' ')));
  }
  return joined;
}

// matte(1), written by the built tool: every subcommand with the words of its --help, every
// option of the tool, the files, the exit statuses and the examples; man reads it without a
// warning.
TEST_F(ToolCliTest, TheManualPageHoldsTheHelp) {
  const Bytes bytes = read_file(MATTE_MAN_PAGE);
  const std::string page(bytes.begin(), bytes.end());
  ASSERT_EQ(page.rfind(".TH MATTE 1 ", 0), 0u) << page.substr(0, 200);
  for (const char* section :
       {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS", ".SH SUBCOMMANDS",
        ".SH FILES", ".SH \"EXIT STATUS\"", ".SH EXAMPLES"})
    EXPECT_NE(page.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  const std::string words = roff_words(page);
  const std::string help = run_tool({"--help"}, scratch).out;
  const std::vector<std::string> names = listed_subcommands(help);
  ASSERT_GE(names.size(), 21u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(page.find(".SS \"" + name + "\"\n"), std::string::npos);
    // Its description, as its --help gives it before the usage line, and its example.
    const std::string own = run_tool({name, "--help"}, scratch).out;
    // What stands before the usage line is the description. The lines are joined because the page
    // and the help break them in different places.
    const std::string description = joined_lines(own.substr(0, own.find("\nUsage: ")));
    EXPECT_NE(words.find(description), std::string::npos) << description;
    const std::string example = example_of(own);
    // Only the example's first line is sought, so longer examples are not compared in full.
    const std::string first_line = example.substr(0, example.find('\n'));
    EXPECT_NE(words.find(first_line), std::string::npos) << first_line;
  }
  // Every tagged entry has its tag: a table row wrapped onto a second line stays one entry.
  EXPECT_EQ(page.find(".TP\n\n"), std::string::npos);
  // Searched in the raw source, where hyphens are written as \-, to show that a row wrapped in the
  // help became one line in the page.
  EXPECT_NE(page.find("interleaved samples; \\-\\-page N reads page N"), std::string::npos);
  for (const char* text : {"--cell WxH", "--channel C", "--max-pixels N", "--verbose",
                           "Exit status: 0 success, 2 bad command line",
                           "matte demo --out demo-output", "may also stand before it"})
    EXPECT_NE(words.find(text), std::string::npos) << text;
  // The rendering is checked only where man is installed at this path; elsewhere the test ends
  // with the checks on the source.
  if (std::filesystem::exists("/usr/bin/man")) {
    const std::string rendered = scratch.path("man.txt"), warnings = scratch.path("warnings.txt");
    // With -l man reads the file given instead of looking up an installed page. The width is fixed
    // so that the terminal the tests run in has no influence, and warnings go to a file that must
    // stay empty.
    const std::string command = std::string("MANWIDTH=80 man --warnings -l '") + MATTE_MAN_PAGE +
                                "' >'" + rendered + "' 2>'" + warnings + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(warnings), Bytes());
    const Bytes shown = read_file(rendered);
    EXPECT_NE(std::string(shown.begin(), shown.end()).find("EXIT STATUS"), std::string::npos);
  }
}

// The bash completion the built tool wrote, run by bash on a command line being typed: the
// words it offers for the last one.
std::vector<std::string> completions(const std::vector<std::string>& line,
                                     const ScratchDirectory& scratch) {
  // Imitates what bash does when Tab is pressed: COMP_WORDS holds the typed words, COMP_CWORD the
  // index of the last one, and the function leaves its offers in COMPREPLY. The words are quoted,
  // so that an empty last word still counts as a word.
  std::string words;
  for (const std::string& word : line)
    words += " '" + word + "'";
  const std::string script = std::string("source '") + MATTE_BASH_COMPLETION + "'\nCOMP_WORDS=(" +
                             words + ")\nCOMP_CWORD=" + std::to_string(line.size() - 1) +
                             "\n_matte\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  write_file(scratch.path("complete.sh"), Bytes(script.begin(), script.end()));
  const std::string command = "bash '" + scratch.path("complete.sh") + "' >'" +
                              scratch.path("complete.txt") + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  const Bytes out = read_file(scratch.path("complete.txt"));
  std::vector<std::string> offered;
  std::istringstream lines(std::string(out.begin(), out.end()));
  for (std::string word; std::getline(lines, word);)
    if (!word.empty()) offered.push_back(word);
  // Sorted so that the order in which the completion lists its words does not matter; the expected
  // lists have to be sorted as well.
  std::sort(offered.begin(), offered.end());
  return offered;
}

TEST_F(ToolCliTest, TheBashCompletionOffersWhatFits) {
  // Three names that share "ma": two files and a directory. The helper's own complete.sh and
  // complete.txt lie in the same directory and do not start with those letters, so they never turn
  // up among the offers.
  write_file(scratch.path("mask.png"), {1});
  write_file(scratch.path("make.txt"), {1});
  std::filesystem::create_directory(scratch.path("maps"));
  const std::string dir = scratch.path("");
  struct Case {
    std::vector<std::string> line;
    std::vector<std::string> offered;  // exactly these, sorted
  };
  // Several cases depend on what came before the last word: an option's value such as 4x4 must not
  // be taken for the subcommand, an export's name works like its short name, and --out offers only
  // directories. A number has no fixed words, so nothing is offered for it.
  const Case cases[] = {
      {{"matte", "bl"}, {"blur"}},
      {{"matte", "me"}, {"merge", "merge-at", "merge2"}},
      {{"matte", "--radius", "3", "--cell", "4x4", "bl"}, {"blur"}},
      {{"matte", "blur", "--ra"}, {"--radius"}},
      {{"matte", "MaskBlur", "--cr"}, {"--crop"}},
      {{"matte", "invert", "--ch"}, {"--channel"}},
      {{"matte", "demo", "--ch"}, {}},  // the demo reads no masks
      {{"matte", "--q"}, {"--quality", "--quiet"}},
      {{"matte", "--channel", ""}, {"a", "b", "g", "grey", "r"}},
      {{"matte", "invert", "--format", "t"}, {"tiff"}},
      {{"matte", "blur", "--mode", ""}, {"maximum", "plain", "product"}},
      {{"matte", "blur", "--radius", ""}, {}},  // a number
      {{"matte", "op", "mu"}, {"multiply", "multiply-inverse"}},
      {{"matte", "op", "add", dir + "ma"}, {dir + "make.txt", dir + "maps", dir + "mask.png"}},
      {{"matte", "invert", "--channel", "grey", dir + "mas"}, {dir + "mask.png"}},
      {{"matte", "demo", "--out", dir + "ma"}, {dir + "maps"}},
      {{"matte", "help", "er"}, {"erode"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.back() + " after " + c.line[c.line.size() - 2]);
    EXPECT_EQ(completions(c.line, scratch), c.offered);
  }
}
#endif

// --verbose says what was read, the export called and its time, and what was written, on stderr.
TEST_F(ToolCliTest, VerboseSaysWhatWasDone) {
  const std::string horse = std::string(MATTE_SAMPLES) + "/horse.png", out = scratch.path("f.png");
  const ToolRun run = run_tool(
      {"blur", "--verbose", "--channel", "grey", "--invert", "--radius", "2", horse, out}, scratch);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // The size is taken from the file itself, so the message is checked against what was really
  // written.
  const std::string size = std::to_string(read_file(out).size());
  // These pieces cover everything printed except the time, which differs from run to run and falls
  // in the gap between the last two. A radius of 2 adds 2 on each side, so 400 x 328 becomes 404 x
  // 332.
  const std::string lines[] = {
      "matte: read " + horse + ": 400 x 328, 8-bit RGBA PNG\n",
      "matte:   as a mask (grey, inverted)\n",
      "matte: MaskBlur returned 1 in ",
      " ms\nmatte: wrote " + out + ": 404 x 332 grey, " + size + " bytes\n",
  };
  // The search goes on from the end of the previous piece, so the pieces must come in this order.
  // When the last one ends where the output ends, nothing else was printed after it.
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = run.err.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\nin:\n" << run.err;
    if (found != std::string::npos) at = found + line.size();
  }
  EXPECT_EQ(at, run.err.size()) << run.err;

  // Written to standard output: the bytes that went there, counted.
  const ToolRun piped = run_tool(
      {"--verbose", "blur", "--channel", "grey", "--invert", "--radius", "2", horse, "-"}, scratch);
  ASSERT_EQ(piped.status, 0) << piped.err;
  ASSERT_FALSE(piped.out.empty());
  // The same blur as above, so the bytes on standard output must equal the file; the messages went
  // to standard error and did not mix with the image.
  EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), read_file(out));
  const std::string wrote = "matte: wrote to standard output: 404 x 332 grey, " +
                            std::to_string(piped.out.size()) + " bytes\n";
  // Compares the tail of the messages. The minimum keeps the start from going below zero when less
  // was printed than expected.
  EXPECT_EQ(piped.err.substr(piped.err.size() - std::min(piped.err.size(), wrote.size())), wrote)
      << piped.err;
}

}  // namespace
}  // namespace matte::testing

namespace matte::testing {
namespace {

// A blur whose cells would read past the bound is refused before anything is read or written,
// with the figure and the ways out; --allow-slow runs it; the cells chosen without --cell run.
TEST_F(ToolCliTest, TheBlursWorkIsBoundedUnlessAskedFor) {
  // The mask is small on purpose: the large figures in this test come from the radius. Each side
  // grows by twice the radius, so at 1450 the 50 x 40 mask becomes 2950 x 2940.
  const std::string mask = scratch.path("small.pgm"), out = scratch.path("blurred.pgm");
  write_file(mask, pnm_bytes(50, 40, 1, Bytes(50 * 40, 200)));
  const ToolRun refused =
      run_tool({"blur", "--cell", "1x1", "--radius", "1450", mask, out}, scratch);
  EXPECT_EQ(refused.status, 2) << refused.err;
  // The figure follows from the sizes. The enlarged mask has 2950 * 2940 = 8673000 pixels, and
  // with 1 x 1 cells each one reads a window of 2901 x 2901, which gives about 7.299e+13 bytes.
  EXPECT_NE(refused.err.find("blur: with 1x1 cells a blur of radius 1450 reads 7.299e+13 bytes"),
            std::string::npos)
      << refused.err;
  // The cell suggested is as wide as the enlarged mask and half as high: 2950 and 2940 / 2 = 1470.
  EXPECT_NE(refused.err.find("give --cell a larger cell (e.g. 2950x1470) or leave it out"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("or --allow-slow"), std::string::npos) << refused.err;
  // Shows that the refusal came before any output was opened.
  EXPECT_FALSE(std::filesystem::exists(out));
  // Small enough to run when asked for: 1 x 1 cells at r = 6 read 169x the enlarged mask.
  const ToolRun asked =
      run_tool({"blur", "--cell", "1x1", "--radius", "6", "--allow-slow", mask, out}, scratch);
  EXPECT_EQ(asked.status, 0) << asked.err;
  // The same command without --allow-slow is refused, so it was the option that let the run above
  // through.
  const ToolRun bounded = run_tool({"blur", "--cell", "1x1", "--radius", "6", mask, out}, scratch);
  EXPECT_EQ(bounded.status, 2) << bounded.err;
  // No --cell: cells chosen for the radius, the same bytes as the run with 1 x 1 cells.
  const Bytes slow = read_file(out);
  const ToolRun chosen = run_tool({"blur", "--radius", "6", mask, out}, scratch);
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(read_file(out), slow);
  // The radius that was refused with 1 x 1 cells runs once the tool may choose the cells, so the
  // bound applies to the work and not to the radius.
  const ToolRun large = run_tool({"blur", "--radius", "1450", mask, out}, scratch);
  EXPECT_EQ(large.status, 0) << large.err;
}

}  // namespace
}  // namespace matte::testing
