// What every decoder shares, apart from the file session: the input stream over a FILE*, the
// size checks and the refusals. Built on its own (without the other codecs) where only PGM/PPM is
// wanted, as in the WebAssembly module.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "imagefile/formats/input.h"

namespace matte::imagefile {

namespace formats {

void refuse(const std::string& path, const std::string& why) {
  throw FileError(FileErrorKind::kInput, path + ": " + why);
}

// A read the file system failed, with its errno.
[[noreturn]] void refuse_system(const std::string& path, const char* what, int error) {
  throw FileError(FileErrorKind::kInput, path + ": " + what + ": " + std::strerror(error), error);
}

void check_dimensions(const Input& input, int64_t width, int64_t height) {
  const std::string& path = input.path();
  const int64_t limit = input.options().max_pixels;
  if (width < 1 || height < 1)
    refuse(path, "the image has no pixels (" + std::to_string(width) + " x " +
                     std::to_string(height) + ")");
  if (width > kMaxSide || height > kMaxSide || width * height > limit)
    refuse(path, std::to_string(width) + " x " + std::to_string(height) +
                     " pixels is more than matte accepts (at most " + std::to_string(kMaxSide) +
                     " on a side and " + std::to_string(limit) + " pixels; " +
                     input.options().wording.raise_max_pixels + ")");
}

size_t Input::read(uint8_t* data, size_t length) {
  const size_t from_head = std::min(length, head_.size() - head_used_);
  std::memcpy(data, head_.data() + head_used_, from_head);
  head_used_ += from_head;
  size_t got = from_head;
  if (got < length) {
    got += std::fread(data + got, 1, length - got, file_);
    if (std::ferror(file_)) refuse_system(path_, "read error", errno);
  }
  delivered_ += int64_t(got);
  return got;
}

int64_t Input::size_or_ahead(size_t ahead) {
  if (size_ >= 0) return size_;
  head_.erase(head_.begin(), head_.begin() + std::ptrdiff_t(head_used_));
  head_used_ = 0;
  const size_t held = head_.size();
  head_.resize(held + ahead);
  const size_t got = std::fread(head_.data() + held, 1, ahead, file_);
  head_.resize(held + got);
  if (std::ferror(file_)) refuse_system(path_, "read error", errno);
  return delivered_ + int64_t(head_.size());
}

}  // namespace formats

}  // namespace matte::imagefile
