#include "tools/atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

}  // namespace

void write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string temporary = temporary_template(path);
  const int fd = mkstemp(temporary.data());
  if (fd < 0) fail(path, "cannot create a temporary file beside it", errno);
  auto abandon = [&](const char* what) {
    const int error = errno;
    close(fd);
    unlink(temporary.c_str());
    fail(path, what, error);
  };
  // mkstemp makes the file private; the result should get the permissions of any new file.
  if (fchmod(fd, new_file_mode()) != 0) abandon("cannot set permissions");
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
    unlink(temporary.c_str());
    fail(path, "close failed", error);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    fail(path, "cannot rename the temporary file over it", error);
  }
}

}  // namespace matte::tool
