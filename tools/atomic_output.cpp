#include "tools/atomic_output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "tools/tool_error.h"

namespace matte::tool {
namespace {

[[noreturn]] void fail(const std::string& path, const char* what, int error) {
  throw ToolError(kExitOutput, "cannot write " + path + ": " + what + ": " + std::strerror(error));
}

// The temporary file lives in the target's own directory so that the rename stays within one
// file system and is atomic.
std::string temporary_template(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return directory + "." + name + ".tmp-XXXXXX";
}

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The temporary file being written, for the signal handler: a fixed buffer, since the handler
// may do nothing but async-signal-safe calls (unlink, signal, sigprocmask, raise).
char interrupted_file[PATH_MAX + 64];
volatile sig_atomic_t interrupted_file_set = 0;

constexpr int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temporary_and_die(int signal_number) {
  if (interrupted_file_set) unlink(interrupted_file);
  // Die of the signal itself, so the parent sees it (a shell reports 128 + the number).
  signal(signal_number, SIG_DFL);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal_number);
  sigprocmask(SIG_UNBLOCK, &own, nullptr);
  raise(signal_number);
}

void install_handlers_once() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = remove_temporary_and_die;
  sigemptyset(&action.sa_mask);
  for (const int s : kCaughtSignals)
    sigaddset(&action.sa_mask, s);  // one handler at a time
  for (const int s : kCaughtSignals) {
    struct sigaction old {};
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

// Holds the caught signals back while the temporary file's name and existence change together.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int s : kCaughtSignals)
      sigaddset(&held, s);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

std::string output_target(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::vector<char> target(size_t(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
    const ssize_t length = readlink(current.c_str(), target.data(), target.size());
    if (length < 0 || size_t(length) >= target.size()) fail(path, "cannot read the link", errno);
    const std::string named(target.data(), size_t(length));
    const auto slash = current.find_last_of('/');
    // A relative link is relative to the directory holding the link.
    current = named[0] == '/' || slash == std::string::npos ? named
                                                            : current.substr(0, slash + 1) + named;
  }
  fail(path, "following symbolic links", ELOOP);
}

std::string output_identity(const std::string& path) {
  const std::string target = output_target(path);
  struct stat info {};
  if (stat(target.c_str(), &info) == 0)
    return "file " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  std::error_code error;
  const auto canonical =
      std::filesystem::weakly_canonical(std::filesystem::absolute(target), error);
  return "path " + (error ? target : canonical.string());
}

void write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string target = output_target(path);
  install_handlers_once();
  std::string temporary = temporary_template(target);
  // A name too long for the handler's buffer keeps the signals held for the whole write.
  const bool hold_throughout = temporary.size() >= sizeof interrupted_file;
  std::unique_ptr<SignalsHeld> held_throughout;
  if (hold_throughout) held_throughout = std::make_unique<SignalsHeld>();
  int fd;
  {
    const SignalsHeld held;
    fd = mkstemp(temporary.data());
    if (fd >= 0 && !hold_throughout) {
      std::memcpy(interrupted_file, temporary.c_str(), temporary.size() + 1);
      interrupted_file_set = 1;
    }
  }
  if (fd < 0) fail(path, "cannot create a temporary file beside it", errno);
  const auto remove_temporary = [&] {
    const SignalsHeld held;
    unlink(temporary.c_str());
    interrupted_file_set = 0;
  };
  auto abandon = [&](const char* what) {
    const int error = errno;
    close(fd);
    remove_temporary();
    fail(path, what, error);
  };
  // mkstemp makes the file private. A file replaced keeps its permission bits, and its owner and
  // group where this process may give them (else no set-id bits); a new file gets the bits any
  // new file would.
  struct stat old {};
  mode_t mode = new_file_mode();
  if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    mode = old.st_mode & 07777;
    if ((old.st_uid != geteuid() || old.st_gid != getegid()) &&
        fchown(fd, old.st_uid, old.st_gid) != 0)
      mode &= ~mode_t(S_ISUID | S_ISGID);
  }
  if (fchmod(fd, mode) != 0) abandon("cannot set permissions");
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      abandon("write failed");
    }
    written += std::size_t(n);
  }
  if (fsync(fd) != 0) abandon("cannot flush to disk");
  if (close(fd) != 0) {
    const int error = errno;
    remove_temporary();
    fail(path, "close failed", error);
  }
  const SignalsHeld held;
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    interrupted_file_set = 0;
    fail(path, "cannot rename the temporary file over it", error);
  }
  interrupted_file_set = 0;
}

}  // namespace matte::tool
