// Batches of the built matte program: matte SUBCOMMAND [OPTIONS] INPUTS... --out-dir DIR [-j N],
// each output the bytes a single run writes, failures listed with the rest written, the progress
// bar only on a terminal, and the command lines a batch refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/tool_test_support.h"

namespace matte::testing {
namespace {

namespace fs = std::filesystem;

class ToolBatchTest : public ::testing::Test {
 protected:
  // 20 photographs (10 of the cat, 10 of the coffee) and a damaged file, in a folder.
  void SetUp() override {
    fs::create_directory(scratch.path("in"));
    for (int i = 1; i <= 10; ++i) {
      fs::copy_file(std::string(MATTE_SAMPLES) + "/chelsea.png",
                    scratch.path("in/cat" + std::to_string(i) + ".png"));
      fs::copy_file(std::string(MATTE_SAMPLES) + "/coffee.png",
                    scratch.path("in/cup" + std::to_string(i) + ".png"));
    }
    for (const auto& entry : fs::directory_iterator(scratch.path("in")))
      photos.push_back(entry.path().string());
    std::sort(photos.begin(), photos.end());
    write_file(damaged, Bytes{0x89, 'P', 'N', 'G', 'x'});
  }

  std::vector<std::string> batch(std::vector<std::string> head,
                                 const std::vector<std::string>& inputs,
                                 const std::vector<std::string>& tail) const {
    head.insert(head.end(), inputs.begin(), inputs.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  }

  std::vector<std::string> names_in(const std::string& directory) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDirectory scratch;
  std::vector<std::string> photos;
  const std::string damaged = scratch.path("in/damaged.png");
};

// Each output is what a run on that file alone writes, whatever -j; the damaged file fails, is
// listed with its reason, leaves no file, and sets the exit status; the summary counts them all.
TEST_F(ToolBatchTest, WritesWhatSingleRunsWriteAndListsTheFailure) {
  std::vector<std::string> inputs = photos;
  inputs.insert(inputs.begin() + 5, damaged);
  for (const std::string jobs : {"1", "4"}) {
    SCOPED_TRACE("-j " + jobs);
    const std::string out = scratch.path("out" + jobs);
    const ToolRun run = run_tool(batch({"blur", "--channel", "grey", "--radius", "5"}, inputs,
                                       {"--out-dir", out, "-j", jobs}),
                                 scratch);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("matte: failed (exit 3): " + damaged + ": "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("matte blur: 21 files, 20 written to " + out + ", 1 failed\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << "a progress bar off a terminal";
    std::vector<std::string> expected;
    for (const std::string& photo : photos)
      expected.push_back(fs::path(photo).filename().string());
    EXPECT_EQ(names_in(out), expected);  // no file for the damaged one, no temporary file
  }
  for (const std::string& photo : {photos.front(), photos.back()}) {
    const std::string single = scratch.path("single.png");
    ASSERT_EQ(
        run_tool({"blur", "--channel", "grey", "--radius", "5", photo, single}, scratch).status, 0);
    const std::string name = fs::path(photo).filename().string();
    EXPECT_EQ(read_file(scratch.path("out1/" + name)), read_file(single)) << name;
    EXPECT_EQ(read_file(scratch.path("out4/" + name)), read_file(single)) << name;
  }
}

// Every file written: exit 0; --format gives the outputs its extension; crop's rectangle stays
// before its inputs; --quiet says nothing at all.
TEST_F(ToolBatchTest, FormatsCropAndQuiet) {
  const std::vector<std::string> two = {photos[0], photos[10]};
  ToolRun run = run_tool(batch({"--format", "pgm", "invert", "--channel", "grey"}, two,
                               {"--out-dir", scratch.path("pgm")}),
                         scratch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "matte invert: 2 files, 2 written to " + scratch.path("pgm") + ", 0 failed\n");
  EXPECT_EQ(names_in(scratch.path("pgm")), (std::vector<std::string>{"cat1.pgm", "cup1.pgm"}));
  const Bytes pgm = read_file(scratch.path("pgm/cat1.pgm"));
  ASSERT_GE(pgm.size(), 2u);
  EXPECT_EQ(std::string(pgm.begin(), pgm.begin() + 2), "P5");

  run = run_tool(batch({"--quiet", "crop", "10", "20", "30", "40"}, two,
                       {"--out-dir", scratch.path("crop"), "--jobs=2"}),
                 scratch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(run_tool({"crop", "10", "20", "30", "40", photos[10], scratch.path("one.png")}, scratch)
                .status,
            0);
  EXPECT_EQ(read_file(scratch.path("crop/cup1.png")), read_file(scratch.path("one.png")));
}

// On a terminal (script(1) gives the tool one) the bar is redrawn in place up to the last file,
// and cleared before the summary; --quiet shows none.
TEST_F(ToolBatchTest, ShowsAProgressBarOnATerminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  // script(1) needs a pseudo-terminal, which a chroot without /dev/pts cannot give.
  if (std::system("script -qec true /dev/null >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "script(1) cannot open a pseudo-terminal here";
  for (const bool quiet : {false, true}) {
    std::string command = "script -qec \"'" + std::string(MATTE_CLI) + "'" +
                          (quiet ? " --quiet" : "") + " blur --channel grey --radius 2";
    for (const std::string& photo : photos)
      command += " '" + photo + "'";
    command += " --out-dir '" + scratch.path(quiet ? "quiet" : "shown") + "' -j 3\" /dev/null >'" +
               scratch.path("typescript") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes shown = read_file(scratch.path("typescript"));
    const std::string text(shown.begin(), shown.end());
    if (quiet) {
      EXPECT_EQ(text.find("files"), std::string::npos) << text;
      continue;
    }
    EXPECT_NE(text.find("\rmatte blur [......"), std::string::npos) << text;
    EXPECT_NE(text.find("] 10/20 files"), std::string::npos) << text;
    EXPECT_NE(text.find("\rmatte blur [" + std::string(30, '#') + "] 20/20 files"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("matte blur: 20 files, 20 written to"), std::string::npos) << text;
  }
}

// Command lines a batch cannot run: exit 2, naming why, and nothing written.
TEST_F(ToolBatchTest, RefusesWhatABatchCannotRun) {
  const std::string out = scratch.path("out");
  fs::create_directory(scratch.path("other"));
  fs::copy_file(photos[0], scratch.path("other/cat1.png"));
  const struct {
    std::vector<std::string> args;
    std::string words;
  } cases[] = {
      {{"op", "max", photos[0], photos[1], "--out-dir", out}, "one input file"},
      {{"blur", photos[0], scratch.path("x.png"), "-j", "2"}, "give --out-dir DIR too"},
      {{"blur", photos[0], "--out-dir", out, "-j", "0"}, "-j wants a number of threads"},
      {{"blur", photos[0], "--out-dir", out, "-j", "many"}, "-j wants a number of threads"},
      {{"blur", photos[0], scratch.path("other/cat1.png"), "--out-dir", out},
       "would both be written to"},
      {{"blur", "-", "--out-dir", out}, "not standard input"},
      {{"blur", photos[0], "--out-dir", scratch.path("in")}, "is its own input"},
      {{"blur", "--out-dir", out}, "input files"},
      {{"--out-dir", out}, "give one"},
      {{"blur", photos[0], "--out-dir", out, "--out-dir", out}, "more than once"},
  };
  for (const auto& c : cases) {
    const ToolRun run = run_tool(c.args, scratch);
    EXPECT_EQ(run.status, 2) << c.words << ": " << run.err;
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out)) << c.words;
  }
}

}  // namespace
}  // namespace matte::testing
