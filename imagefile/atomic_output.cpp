#include "imagefile/atomic_output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "imagefile/image_file.h"

namespace matte::imagefile {
namespace {

[[noreturn]] void fail(const std::string& path, const char* what, int error) {
  throw FileError(FileErrorKind::kOutput,
                  "cannot write " + path + ": " + what + ": " + std::strerror(error), error);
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

// Holds the guard's interruptions back for as long as it lives; nothing without a guard.
class Held {
 public:
  explicit Held(InterruptGuard* guard) : guard_(guard) {
    if (guard_) guard_->hold();
  }
  ~Held() {
    if (guard_) guard_->release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  InterruptGuard* guard_;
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

void write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes,
                           InterruptGuard* guard) {
  const std::string target = output_target(path);
  std::string temporary = temporary_template(target);
  // A name the guard cannot remember keeps interruptions held for the whole write.
  const bool remembered = guard && guard->can_remember(temporary);
  std::unique_ptr<Held> held_throughout;
  if (guard && !remembered) held_throughout = std::make_unique<Held>(guard);
  int fd;
  {
    const Held held(guard);
    fd = mkstemp(temporary.data());
    if (fd >= 0 && remembered) guard->remember(temporary);
  }
  if (fd < 0) fail(path, "cannot create a temporary file beside it", errno);
  const auto forget = [&] {
    if (remembered) guard->forget();
  };
  const auto remove_temporary = [&] {
    const Held held(guard);
    unlink(temporary.c_str());
    forget();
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
  const Held held(guard);
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    forget();
    fail(path, "cannot rename the temporary file over it", error);
  }
  forget();
}

}  // namespace matte::imagefile
