#include "imagefile/atomic_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "imagefile/image_file.h"

namespace matte::imagefile {
namespace {

[[noreturn]] void fail(const std::string& path, const char* what, int error) {
  throw FileError(FileErrorKind::kOutput,
                  "cannot write " + path + ": " + what + ": " + std::strerror(error), error);
}

// The directory part of a path ("" or ending in '/') and its last name.
std::pair<std::string, std::string> split_path(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// A temporary file's name lives in the target's own directory so that the rename stays within one
// file system and is atomic: ".NAME.tmp-PID-XXXXXX", the process's id letting a later write tell
// the leftover of a process that is gone (killed by SIGKILL, say) from a write still running.
std::string temporary_prefix(const std::string& name) {
  return "." + name + ".tmp-";
}
std::string temporary_template(const std::string& path) {
  const auto [directory, name] = split_path(path);
  return directory + temporary_prefix(name) + std::to_string(getpid()) + "-XXXXXX";
}

// Removes the temporary files of earlier writes to `path` whose process has ended.
void sweep_leftovers(const std::string& path) {
  const auto [directory, name] = split_path(path);
  const std::string prefix = temporary_prefix(name);
  DIR* folder = opendir(directory.empty() ? "." : directory.c_str());
  if (!folder) return;
  while (const dirent* entry = readdir(folder)) {
    const std::string found = entry->d_name;
    if (found.compare(0, prefix.size(), prefix) != 0) continue;
    const char* digits = found.c_str() + prefix.size();
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    if (end == digits || *end != '-' || pid <= 0 || pid == long(getpid())) continue;
    if (kill(pid_t(pid), 0) != 0 && errno == ESRCH) unlink((directory + found).c_str());
  }
  closedir(folder);
}

// Writes every byte to `fd`, through interrupted calls; false with errno set on failure.
bool write_all(int fd, const std::vector<uint8_t>& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    written += std::size_t(n);
  }
  return true;
}

// The descriptor a path names when it is one of the process's own (/dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N, or a link to one): such a path is the stream the caller opened, and
// is written at its own position, as a shell's redirection expects.
std::optional<int> own_descriptor(const std::string& path) {
  std::string current = path;
  const std::string own_proc = "/proc/" + std::to_string(getpid()) + "/fd/";
  for (int hops = 0; hops < 40; ++hops) {
    if (current == "/dev/stdout") return STDOUT_FILENO;
    if (current == "/dev/stderr") return STDERR_FILENO;
    for (const std::string& folder : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                      std::string("/proc/thread-self/fd/"), own_proc}) {
      if (current.compare(0, folder.size(), folder) != 0) continue;
      const std::string number = current.substr(folder.size());
      if (number.empty() || number.size() > 9 ||
          number.find_first_not_of("0123456789") != std::string::npos)
        break;
      const int fd = std::stoi(number);
      if (fcntl(fd, F_GETFD) != -1) return fd;
    }
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
    std::vector<char> target(size_t(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
    const ssize_t length = readlink(current.c_str(), target.data(), target.size());
    if (length <= 0 || size_t(length) >= target.size()) return std::nullopt;
    const std::string named(target.data(), size_t(length));
    const auto slash = current.find_last_of('/');
    if (named[0] != '/' && named.find(":[") != std::string::npos) return std::nullopt;
    current = named[0] == '/' || slash == std::string::npos ? named
                                                            : current.substr(0, slash + 1) + named;
  }
  return std::nullopt;
}

// A device, a named pipe or a socket is written into as it is, never replaced: opened for
// writing (a pipe waits for its reader, as for any program writing to it), or connected to.
void write_into(const std::string& path, const struct stat& info,
                const std::vector<uint8_t>& bytes) {
  int fd = -1;
  if (S_ISSOCK(info.st_mode)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
      fail(path, "cannot connect to the socket", ENAMETOOLONG);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    for (const int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
      fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
      const int error = errno;
      close(fd);
      fd = -1;
      errno = error;
      if (error != EPROTOTYPE) break;
    }
    if (fd < 0) fail(path, "cannot connect to the socket", errno);
  } else {
    do
      fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(path, "cannot open it for writing", errno);
  }
  if (!write_all(fd, bytes)) {
    const int error = errno;
    close(fd);
    fail(path, "write failed", error);
  }
  // A block device's bytes reach the disk before the write counts as done.
  if (S_ISBLK(info.st_mode) && fsync(fd) != 0) {
    const int error = errno;
    close(fd);
    fail(path, "cannot flush to disk", error);
  }
  if (close(fd) != 0 && errno != EINTR) fail(path, "close failed", errno);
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

namespace {

// The permission bits, owner and group the new file takes: those of the file it replaces (its
// owner and group where this process may give them, else no set-id bits), or those of any new
// file.
void take_permissions(int fd, const std::string& target,
                      const std::function<void(const char*)>& abandon) {
  struct stat old {};
  mode_t mode = new_file_mode();
  if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    mode = old.st_mode & 07777;
    if ((old.st_uid != geteuid() || old.st_gid != getegid()) &&
        fchown(fd, old.st_uid, old.st_gid) != 0)
      mode &= ~mode_t(S_ISUID | S_ISGID);
  }
  if (fchmod(fd, mode) != 0) abandon("cannot set permissions");
}

#ifdef O_TMPFILE
// Gives the unnamed file `fd` the name `name`; false with errno set when it cannot be linked.
bool link_unnamed(int fd, const std::string& name) {
  if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// The write through an unnamed file (O_TMPFILE): no name exists until the file is whole, so no
// signal, SIGKILL included, can leave a partial file behind. A new target is linked into place at
// once; an existing one is replaced by a name linked and renamed over it at once, the only moment
// a temporary name exists, with interruptions held. False when the file system has no unnamed
// files (nothing is then left to undo).
bool write_unnamed(const std::string& path, const std::string& target,
                   const std::vector<uint8_t>& bytes, InterruptGuard* guard) {
  const auto [directory, name] = split_path(target);
  const int fd =
      open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return false;
    fail(path, "cannot create a temporary file beside it", errno);
  }
  const auto abandon = [&](const char* what) {
    const int error = errno;
    close(fd);
    fail(path, what, error);
  };
  take_permissions(fd, target, abandon);
  if (!write_all(fd, bytes)) abandon("write failed");
  if (fsync(fd) != 0) abandon("cannot flush to disk");
  {
    const Held held(guard);
    struct stat existing {};
    if (lstat(target.c_str(), &existing) != 0 && errno == ENOENT) {
      if (link_unnamed(fd, target)) {
        close(fd);
        return true;
      }
      if (errno != EEXIST && errno != ENOENT && errno != EPERM && errno != EACCES)
        abandon("cannot link the new file into place");
    }
    std::string temporary = temporary_template(target);
    // A random name, taken by a link as mkstemp would take it.
    for (int attempt = 0;; ++attempt) {
      const int made = mkstemp(temporary.data());
      if (made < 0) abandon("cannot create a temporary file beside it");
      close(made);
      unlink(temporary.c_str());
      if (link_unnamed(fd, temporary)) break;
      if (errno != EEXIST || attempt == 100) {
        // No /proc and no privilege to link by descriptor: the named write takes over.
        if (errno == ENOENT || errno == EPERM || errno == EACCES) {
          close(fd);
          return false;
        }
        abandon("cannot link the new file beside it");
      }
      temporary = temporary_template(target);
    }
    const bool remembered = guard && guard->can_remember(temporary);
    if (remembered) guard->remember(temporary);
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
      const int error = errno;
      unlink(temporary.c_str());
      if (remembered) guard->forget();
      close(fd);
      fail(path, "cannot rename the temporary file over it", error);
    }
    if (remembered) guard->forget();
  }
  close(fd);
  return true;
}
#endif

// The write through a named temporary file, for file systems without unnamed ones: the guard
// removes it if a signal it can catch arrives, and a later write to the same target removes what
// a process killed outright left.
void write_named(const std::string& path, const std::string& target,
                 const std::vector<uint8_t>& bytes, InterruptGuard* guard) {
  sweep_leftovers(target);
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
  const auto abandon = [&](const char* what) {
    const int error = errno;
    close(fd);
    remove_temporary();
    fail(path, what, error);
  };
  take_permissions(fd, target, abandon);
  if (!write_all(fd, bytes)) abandon("write failed");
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

}  // namespace

void write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes,
                           InterruptGuard* guard, Temporary temporary) {
  if (const auto fd = own_descriptor(path)) {
    if (!write_all(*fd, bytes)) fail(path, "write failed", errno);
    return;
  }
  struct stat info {};
  // A directory goes on to the rename, which refuses it.
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    write_into(path, info, bytes);
    return;
  }
  const std::string target = output_target(path);
#ifdef O_TMPFILE
  if (temporary == Temporary::kUnnamed && write_unnamed(path, target, bytes, guard)) return;
#endif
  (void)temporary;
  write_named(path, target, bytes, guard);
}

}  // namespace matte::imagefile
