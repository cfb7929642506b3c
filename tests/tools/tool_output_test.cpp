// How the built matte program replaces its output files: permission bits kept, symbolic links
// written through, the old file intact after a failure, and no temporary file left when a
// signal ends a large write.
// First: <fcntl.h> defines a LOCK_READ of its own, which would rename the service's.
#include "tests/support/service_fixture.h"
#include "tests/tools/tool_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace matte::testing {
namespace {

mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The bytes `matte invert` writes for the mask, and the mask's file.
class ToolOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(input, pnm_bytes(5, 4, 1, random_bytes(20, 3)));
    const ToolRun run = run_tool({"invert", input, scratch.path("expected.pgm")}, scratch);
    ASSERT_EQ(run.status, 0) << run.err;
    expected = read_file(scratch.path("expected.pgm"));
    std::filesystem::remove(scratch.path("expected.pgm"));
  }

  ToolRun invert_into(const std::string& output) {
    return run_tool({"invert", input, output}, scratch);
  }

  // No ".NAME.tmp-*" file anywhere under the scratch directory.
  void expect_no_temporary_files() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path("")))
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }

  ScratchDirectory scratch;
  const std::string input = scratch.path("mask.pgm");
  Bytes expected;
  const Bytes old = {'o', 'l', 'd'};
};

TEST_F(ToolOutputTest, OverwritingKeepsThePermissionBits) {
  const std::string out = scratch.path("out.pgm");
  for (const mode_t mode : {0600, 0640, 0604, 0755, 0700, 0444}) {
    SCOPED_TRACE(mode);
    write_file(out, old);
    ASSERT_EQ(chmod(out.c_str(), mode), 0);
    const ToolRun run = invert_into(out);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(out), expected);
    EXPECT_EQ(mode_of(out), mode);
  }
  // A new file gets what any new file would under the umask.
  const mode_t previous = umask(027);
  const ToolRun run = invert_into(scratch.path("new.pgm"));
  umask(previous);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(mode_of(scratch.path("new.pgm")), mode_t(0640));
  expect_no_temporary_files();
}

// An output path that is a symbolic link replaces the file the link names, beside that file, and
// leaves the link as it was.
TEST_F(ToolOutputTest, SymbolicLinksAreWrittenThrough) {
  std::filesystem::create_directory(scratch.path("sub"));
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
    std::string output;                                      // the path given to the tool
    std::string target;                                      // the file that must change
    bool target_exists;
  };
  const Case cases[] = {
      {"link beside its file", {{"link.pgm", "target.pgm"}}, "link.pgm", "target.pgm", true},
      {"relative link into a directory",
       {{"into-sub.pgm", "sub/target.pgm"}},
       "into-sub.pgm",
       "sub/target.pgm",
       true},
      {"link inside a directory, relative to it",
       {{"sub/up.pgm", "../target.pgm"}},
       "sub/up.pgm",
       "target.pgm",
       true},
      {"absolute link",
       {{"absolute.pgm", scratch.path("sub/target.pgm")}},
       "absolute.pgm",
       "sub/target.pgm",
       true},
      {"chain of links",
       {{"second.pgm", "sub/target.pgm"}, {"first.pgm", "second.pgm"}},
       "first.pgm",
       "sub/target.pgm",
       true},
      {"dangling link", {{"dangling.pgm", "sub/new.pgm"}}, "dangling.pgm", "sub/new.pgm", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = scratch.path(c.target);
    std::filesystem::remove(target);
    if (c.target_exists) {
      write_file(target, old);
      ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    }
    for (const auto& [link, holds] : c.links)
      std::filesystem::create_symlink(holds, scratch.path(link));
    const ToolRun run = invert_into(scratch.path(c.output));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(target), expected);
    if (c.target_exists) {
      EXPECT_EQ(mode_of(target), mode_t(0640));
    }
    for (const auto& [link, holds] : c.links) {
      ASSERT_TRUE(std::filesystem::is_symlink(scratch.path(link))) << link;
      EXPECT_EQ(std::filesystem::read_symlink(scratch.path(link)).string(), holds);
      std::filesystem::remove(scratch.path(link));
    }
    expect_no_temporary_files();
  }
}

// A write that cannot happen leaves the link, and any file it names, as they were.
TEST_F(ToolOutputTest, FailedWritesThroughLinksChangeNothing) {
  write_file(scratch.path("target.pgm"), old);
  std::filesystem::create_symlink("nowhere/out.pgm", scratch.path("to-nowhere.pgm"));
  std::filesystem::create_symlink("loop-b.pgm", scratch.path("loop-a.pgm"));
  std::filesystem::create_symlink("loop-a.pgm", scratch.path("loop-b.pgm"));
  std::filesystem::create_directory(scratch.path("dir.pgm"));
  std::filesystem::create_symlink("dir.pgm", scratch.path("to-dir.pgm"));
  struct Case {
    std::string output, message;
  };
  const Case cases[] = {
      {"to-nowhere.pgm", "cannot create a temporary file beside it"},
      {"loop-a.pgm", "following symbolic links: Too many levels of symbolic links"},
      {"to-dir.pgm", "cannot rename the temporary file over it"},
  };
  const std::vector<std::string> before = scratch.names();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const ToolRun run = invert_into(scratch.path(c.output));
    EXPECT_EQ(run.status, 5);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(scratch.names(), before);
    EXPECT_TRUE(std::filesystem::is_symlink(scratch.path(c.output)));
    EXPECT_EQ(read_file(scratch.path("target.pgm")), old);
    expect_no_temporary_files();
  }
}

// SIGINT, SIGTERM and SIGHUP arriving while a 64 MB output is being written: the process dies of
// the signal (so a shell reports 128 + its number), the target keeps its old bytes and no temporary
// file is left. The test waits for the temporary file to appear, stops the tool there with
// SIGSTOP (so the moment is certain, not a race), sends the signal and lets it continue. A run
// that finishes its write before it can be stopped is tried again.
TEST_F(ToolOutputTest, SignalsDuringAWriteLeaveOnlyTheOldTarget) {
  // A P5 header claiming 8000 x 8000 followed by that many zero bytes, as a sparse file.
  const std::string big = scratch.path("big.pgm"), out = scratch.path("out.pgm");
  const std::string header = "P5\n8000 8000\n255\n";
  write_file(big, Bytes(header.begin(), header.end()));
  ASSERT_EQ(truncate(big.c_str(), off_t(header.size() + 8000 * 8000)), 0);
  write_file(out, old);
  const std::vector<std::string> before = scratch.names();

  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    bool caught = false;
    for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
      std::vector<std::string> words = {MATTE_CLI, "invert", big, out};
      std::vector<char*> argv;
      for (auto& word : words)
        argv.push_back(word.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t files;
      posix_spawn_file_actions_init(&files);
      posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
      pid_t pid = 0;
      ASSERT_EQ(posix_spawn(&pid, MATTE_CLI, &files, nullptr, argv.data(), environ), 0);
      posix_spawn_file_actions_destroy(&files);

      const auto temporary_present = [&] {
        for (const std::string& name : scratch.names())
          if (name.rfind(".out.pgm.tmp-", 0) == 0) return true;
        return false;
      };
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      int status = 0;
      bool ended = false;
      while (!temporary_present() && !ended && std::chrono::steady_clock::now() < give_up)
        ended = waitpid(pid, &status, WNOHANG) == pid;
      if (ended) continue;  // finished (or failed) before the write was seen
      kill(pid, SIGSTOP);
      ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
      const bool stopped_in_write = WIFSTOPPED(status) && temporary_present();
      if (!stopped_in_write) {
        // It renamed the file into place before it stopped: put the old target back, try again.
        kill(pid, SIGCONT);
        if (WIFSTOPPED(status)) {
          waitpid(pid, &status, 0);
        }
        write_file(out, old);
        continue;
      }
      kill(pid, signal_number);
      kill(pid, SIGCONT);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), signal_number);
      EXPECT_EQ(scratch.names(), before);
      EXPECT_EQ(read_file(out), old);
      caught = true;
    }
    EXPECT_TRUE(caught) << "no attempt was stopped during its write";
  }
}

}  // namespace
}  // namespace matte::testing
