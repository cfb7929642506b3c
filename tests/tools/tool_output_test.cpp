// How the built matte program replaces its output files: permission bits kept, symbolic links
// written through, the old file intact after a failure, and no temporary file left when a
// signal (SIGKILL included) ends a large write; and how it writes into what is not a regular file
// (devices, named pipes, sockets, its own standard output) without replacing it.
// First: <fcntl.h> defines a LOCK_READ of its own, which would rename the service's.
#include "tests/support/service_fixture.h"
#include "tests/tools/tool_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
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

// Whether process `pid` holds a file being written for the output: an unnamed one in the scratch
// directory ("/dir/#123 (deleted)" in /proc) or a named ".out.pgm.tmp-*" beside the output.
bool writing_output(pid_t pid, const ScratchDirectory& scratch) {
  for (const std::string& name : scratch.names())
    if (name.rfind(".out.pgm.tmp-", 0) == 0) return true;
  std::error_code error;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.rfind(scratch.path("#"), 0) == 0) return true;
  }
  return false;
}

// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGKILL arriving while a 64 MB output is being written:
// the process dies of the signal (so a shell reports 128 + its number), the target keeps its old
// bytes and no temporary file is left. The test waits for the file being written to appear,
// stops the tool there with SIGSTOP (so the moment is certain, not a race), sends the signal and
// lets it continue. A run that finishes its write before it can be stopped is tried again.
TEST_F(ToolOutputTest, SignalsDuringAWriteLeaveOnlyTheOldTarget) {
  // A P5 header claiming 8000 x 8000 followed by that many zero bytes, as a sparse file.
  const std::string big = scratch.path("big.pgm"), out = scratch.path("out.pgm");
  const std::string header = "P5\n8000 8000\n255\n";
  write_file(big, Bytes(header.begin(), header.end()));
  ASSERT_EQ(truncate(big.c_str(), off_t(header.size() + 8000 * 8000)), 0);
  write_file(out, old);
  const std::vector<std::string> before = scratch.names();
  // SIGQUIT's default action dumps core: none here.
  rlimit core{};
  getrlimit(RLIMIT_CORE, &core);
  const rlimit no_core{0, core.rlim_max};
  setrlimit(RLIMIT_CORE, &no_core);

  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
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

      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      int status = 0;
      bool ended = false;
      while (!writing_output(pid, scratch) && !ended && std::chrono::steady_clock::now() < give_up)
        ended = waitpid(pid, &status, WNOHANG) == pid;
      if (ended) continue;  // finished (or failed) before the write was seen
      kill(pid, SIGSTOP);
      ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
      const bool stopped_in_write = WIFSTOPPED(status) && writing_output(pid, scratch);
      if (!stopped_in_write) {
        // It put the file into place before it stopped: put the old target back, try again.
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
  setrlimit(RLIMIT_CORE, &core);
}

// What a special file received, read on a thread while the tool writes into it. `fd` is open
// without blocking (a named pipe's read end, or a listening socket, accepted from once); the
// reading ends at the end of the data, or after ten seconds, so that a tool that replaced the file
// instead fails the test rather than leaving it waiting.
class Receiver {
 public:
  Receiver(int fd, bool accept_first)
      : thread_([this, fd, accept_first] {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          int from = fd;
          uint8_t block[4096];
          while (std::chrono::steady_clock::now() < deadline) {
            pollfd wait{from, POLLIN, 0};
            if (poll(&wait, 1, 50) <= 0) continue;
            if (accept_first && from == fd) {
              from = accept(fd, nullptr, nullptr);
              if (from < 0) return;
              continue;
            }
            const ssize_t n = (wait.revents & POLLIN) ? read(from, block, sizeof block) : 0;
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) break;
            bytes_.insert(bytes_.end(), block, block + n);
          }
          if (from != fd) close(from);
        }) {}
  Bytes received() {
    thread_.join();
    return bytes_;
  }

 private:
  Bytes bytes_;
  std::thread thread_;
};

struct stat status_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

// Character devices made beside the output (root only): /dev/null's twin takes the bytes and
// stays, /dev/full's refuses them (ENOSPC), which a file renamed over it would not.
TEST_F(ToolOutputTest, ACharacterDeviceIsWrittenIntoNotReplaced) {
  const std::string null = scratch.path("null"), full = scratch.path("full");
  if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "cannot make device files here: " << std::strerror(errno);
  const ToolRun to_null = run_tool({"invert", input, null, "--format", "pgm"}, scratch);
  EXPECT_EQ(to_null.status, 0) << to_null.err;
  const ToolRun to_full = run_tool({"invert", input, full, "--format", "pgm"}, scratch);
  EXPECT_EQ(to_full.status, 5);
  EXPECT_NE(to_full.err.find("cannot write " + full + ": write failed: No space left on device"),
            std::string::npos)
      << to_full.err;
  for (const auto& [path, minor] : {std::pair{null, 3u}, std::pair{full, 7u}}) {
    const struct stat info = status_of(path);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << path;
    EXPECT_EQ(minor(info.st_rdev), minor) << path;
  }
  expect_no_temporary_files();
}

// A named pipe with a reader gets the very bytes a file would, and stays a pipe.
TEST_F(ToolOutputTest, ANamedPipeIsWrittenIntoNotReplaced) {
  const std::string pipe = scratch.path("f.pgm");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
  const int read_end = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(read_end, 0);
  Receiver reader(read_end, false);
  const ToolRun run = run_tool({"invert", input, pipe}, scratch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(reader.received(), expected);
  close(read_end);
  EXPECT_TRUE(S_ISFIFO(status_of(pipe).st_mode));
  expect_no_temporary_files();
}

// A listening Unix socket is connected to and sent the file, and stays a socket.
TEST_F(ToolOutputTest, ASocketIsConnectedToNotReplaced) {
  const std::string path = scratch.path("s.pgm");
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) GTEST_SKIP() << "the scratch path is too long";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  Receiver reader(listener, true);
  const ToolRun run = run_tool({"invert", input, path}, scratch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(reader.received(), expected);
  close(listener);
  EXPECT_TRUE(S_ISSOCK(status_of(path).st_mode));
  expect_no_temporary_files();
}

// /dev/stdout (and /dev/fd/1) name the tool's own standard output: on a pipe, written into as "-"
// is; on a file opened for appending, appended to.
TEST_F(ToolOutputTest, StandardOutputByNameIsWrittenAtItsPosition) {
  const std::string received = scratch.path("received");
  for (const char* name : {"/dev/stdout", "/dev/fd/1"}) {
    SCOPED_TRACE(name);
    const std::string through_pipe = std::string(MATTE_CLI) + " invert '" + input + "' " + name +
                                     " --format pgm | cat > '" + received + "'";
    ASSERT_EQ(std::system(through_pipe.c_str()), 0);
    EXPECT_EQ(read_file(received), expected);
    write_file(received, old);
    const std::string appended = std::string(MATTE_CLI) + " invert '" + input + "' " + name +
                                 " --format pgm >> '" + received + "'";
    ASSERT_EQ(std::system(appended.c_str()), 0);
    Bytes both = old;
    both.insert(both.end(), expected.begin(), expected.end());
    EXPECT_EQ(read_file(received), both);
  }
  expect_no_temporary_files();
}

// /dev/null itself, in a private mount namespace whose /dev is a fresh tmpfs holding only a null
// device (so that a fault here cannot harm the machine's own): it takes the bytes and stays.
TEST_F(ToolOutputTest, DevNullStaysADeviceInAPrivateMountNamespace) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ends[0]);
    // The outcome is one line on the pipe: "skip: why", or the run's status and what /dev/null is.
    const auto say = [&](const std::string& line) {
      (void)!write(ends[1], line.data(), line.size());
      _exit(0);
    };
    if (unshare(CLONE_NEWNS) != 0) say(std::string("skip: unshare: ") + std::strerror(errno));
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/dev", "tmpfs", 0, "mode=0755") != 0)
      say(std::string("skip: mount: ") + std::strerror(errno));
    if (mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)) != 0)
      say(std::string("skip: mknod: ") + std::strerror(errno));
    const std::string command =
        std::string(MATTE_CLI) + " invert '" + input + "' /dev/null --format png 2>&1";
    const int status = std::system(command.c_str());
    struct stat info {};
    const bool device =
        stat("/dev/null", &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3);
    say("status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
        (device ? ", a device" : ", not a device"));
  }
  close(ends[1]);
  std::string line;
  char block[256];
  for (ssize_t n; (n = read(ends[0], block, sizeof block)) > 0;)
    line.append(block, size_t(n));
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (line.rfind("skip: ", 0) == 0) GTEST_SKIP() << line;
  EXPECT_EQ(line, "status 0, a device");
}

// A file-size limit (RLIMIT_FSIZE) that stops the write of a large JPEG, encoded in bands on
// several threads, part of the way: with SIGXFSZ ignored the write fails (EFBIG) and is reported,
// else the signal's handler ends the tool; either way the old target stays and nothing else is
// left.
TEST_F(ToolOutputTest, AWriteStoppedPartWayLeavesTheOldTarget) {
  const std::string big = scratch.path("big.pgm"), out = scratch.path("out.jpg");
  write_file(big, pnm_bytes(1024, 1024, 1, random_bytes(1024 * 1024, 7)));
  const ToolRun whole = run_tool({"invert", big, scratch.path("whole.jpg")}, scratch);
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_GT(read_file(scratch.path("whole.jpg")).size(), size_t(200) << 10);
  std::filesystem::remove(scratch.path("whole.jpg"));
  write_file(out, old);
  const std::vector<std::string> before = scratch.names();
  for (const bool ignored : {true, false}) {
    SCOPED_TRACE(ignored ? "SIGXFSZ ignored" : "SIGXFSZ caught");
    std::vector<std::string> words = {MATTE_CLI, "--quiet", "invert", big, out};
    std::vector<char*> argv;
    for (auto& word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string err = scratch.path(".stderr");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The limit and the signal's disposition are inherited; this process writes no file meanwhile.
    rlimit size{};
    getrlimit(RLIMIT_FSIZE, &size);
    const rlimit small{64 << 10, size.rlim_max};
    struct sigaction previous {};
    struct sigaction action {};
    action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, &previous);
    setrlimit(RLIMIT_FSIZE, &small);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, MATTE_CLI, &files, nullptr, argv.data(), environ);
    setrlimit(RLIMIT_FSIZE, &size);
    sigaction(SIGXFSZ, &previous, nullptr);
    posix_spawn_file_actions_destroy(&files);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const Bytes said = read_file(err);
    const std::string message(said.begin(), said.end());
    std::filesystem::remove(err);
    if (ignored) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 5);
      EXPECT_NE(message.find("cannot write " + out + ": write failed: File too large"),
                std::string::npos)
          << message;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    }
    EXPECT_EQ(read_file(out), old);
    EXPECT_EQ(scratch.names(), before);
  }
  expect_no_temporary_files();
}

}  // namespace
}  // namespace matte::testing
