// What every decoder shares: the input stream (a file or standard input, read forward only),
// the size checks, and the refusal message.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imagefile/image_file.h"

namespace matte::imagefile::formats {

[[noreturn]] void refuse(const std::string& path, const std::string& why);
// The same for a failure of the file system's own (FileError::system_error() is `error`).
[[noreturn]] void refuse_system(const std::string& path, const char* what, int error);

class Input;

// Refuses a size of no pixels or more than the caller's limit, before anything is allocated.
void check_dimensions(const Input& input, int64_t width, int64_t height);

// The bytes of one input, read forward. The first bytes, read to recognise the format, are
// served again first. `size()` is the stream's length where it is known (a regular file), so a
// decoder can compare what a header claims with what the file holds before allocating for it.
class Input {
 public:
  Input(std::FILE* file, std::string path, int64_t size, std::vector<uint8_t> head,
        const Options& options)
      : file_(file),
        path_(std::move(path)),
        size_(size),
        head_(std::move(head)),
        options_(options) {}

  // Up to `length` bytes; fewer only at the end of the stream. Refuses on a read error.
  size_t read(uint8_t* data, size_t length);
  const std::string& path() const { return path_; }
  int64_t size() const { return size_; }  // -1 when unknown (a pipe)
  // The stream's length where it is known. For a pipe, reads up to `ahead` bytes ahead (which
  // read() serves in turn) and returns the length if the stream ended within them, else the
  // bytes had so far: at least `ahead` more than read() has returned. So a decoder can hold a
  // header's claim against a pipe's bytes, taking no more memory than `ahead`.
  int64_t size_or_ahead(size_t ahead);
  std::FILE* file() const { return file_; }
  const std::vector<uint8_t>& head() const { return head_; }  // before any size_or_ahead()
  const Options& options() const { return options_; }
  // Tells the caller's header check what the header says; call before the pixels are decoded.
  void announce(int width, int height, int channels, const std::string& kind,
                bool may_be_grey = false) const {
    if (options_.check_header)
      options_.check_header(Header{width, height, channels, may_be_grey, kind});
  }

 private:
  std::FILE* file_;
  std::string path_;
  int64_t size_;
  std::vector<uint8_t> head_;  // the bytes read before read() asked for them
  const Options& options_;
  size_t head_used_ = 0;
  int64_t delivered_ = 0;  // bytes read() has returned
};

// Grows `samples` by `more` bytes, so that memory follows the data that has arrived.
inline uint8_t* grow(std::vector<uint8_t>& samples, size_t more) {
  const size_t at = samples.size();
  samples.resize(at + more);
  return samples.data() + at;
}

// The most bytes of samples one byte of a file is taken to stand for when memory for an image is
// set aside before its rows arrive. Photographs and scans come to well under this (an 8192 x 8192
// grey JPEG at quality 90 to about 22); a file that compresses further has the rest of its rows
// take memory as they arrive, and a small file claiming a large image sets aside little.
constexpr int64_t kReservedBytesPerFileByte = 64;

// Sets aside memory for `total` bytes of samples, as far as the file's length makes them likely
// (nothing for a pipe): the samples then grow in place, with no copy of what has arrived.
inline void reserve_samples(std::vector<uint8_t>& samples, const Input& input, size_t total) {
  if (input.size() < 0) return;
  const int64_t likely = kReservedBytesPerFileByte * input.size();
  samples.reserve(int64_t(total) < likely ? total : size_t(likely));
}

// A 16-bit sample scaled to 8 bits with rounding, as for every 16-bit format.
inline uint8_t scale_16(unsigned value) {
  return uint8_t((value * 255 + 32767) / 65535);
}

Decoded decode_png(Input& input);
Decoded decode_pnm(Input& input);
Decoded decode_jpeg(Input& input);
Decoded decode_tiff(Input& input, int page);  // page 1 is the first
Decoded decode_webp(Input& input);

// Each writes what of `metadata` its format holds (metadata_for has chosen the ICC profile).
std::vector<uint8_t> encode_png(ImageView image, const Metadata& metadata = {});
// An image of at least kJpegBandedPixels is encoded in bands (encode_jpeg_in_bands), one band a
// thread on `threads` > 1, one band on one: the same file either way.
std::vector<uint8_t> encode_jpeg(ImageView image, int quality, const Metadata& metadata = {},
                                 int threads = 1);
constexpr int64_t kJpegBandedPixels = int64_t(1) << 20;
// One baseline JPEG encoded as `bands` horizontal bands (as many as there are groups of 8 rows of
// MCUs, at most), each by an encoder of its own on up to `threads` threads, joined by restart
// markers: the file has a restart marker after every row of MCUs, and decodes to the pixels of
// the plain encode at the same quality. The first band carries the metadata.
std::vector<uint8_t> encode_jpeg_in_bands(ImageView image, int quality, const Metadata& metadata,
                                          int bands, int threads);
std::vector<uint8_t> encode_tiff(ImageView image, const Metadata& metadata = {});
// Binary P5 (one channel) or P6 (three), maximum value 255.
std::vector<uint8_t> encode_pnm(ImageView image);
// quality < 0: lossless
std::vector<uint8_t> encode_webp(ImageView image, int quality, const Metadata& metadata = {});

}  // namespace matte::imagefile::formats
