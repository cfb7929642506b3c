// The image-file library's PGM/PPM codec in the JavaScript module (m.read, m.write): it needs no
// other library, so it is compiled in with its input stream and nothing else of the file
// session. Other formats come from the browser's own decoders and encoders.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "imagefile/formats/input.h"

namespace {

namespace files = matte::imagefile;

void copy_message(const std::string& text, char* out, int capacity) {
  if (out && capacity > 0) std::snprintf(out, size_t(capacity), "%s", text.c_str());
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

extern "C" {

// Decodes the PGM/PPM file of `size` bytes at `data` (P2, P3, P5 or P6; 16-bit samples scaled to
// 8 bits), refusing more than `maxPixels` pixels from its header. Returns the samples in a block
// of the heap the caller frees, with width, height and channels (1 or 3) in `shape`; or null with
// the reason in `message` and in `shape[0]` 1 for a file that cannot be read, 2 for memory.
__attribute__((used)) uint8_t* MatteJsDecodePnm(const uint8_t* data, int size, double maxPixels,
                                                int* shape, char* message, int capacity) {
  shape[0] = shape[1] = shape[2] = 0;
  try {
    if (size < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '7') {
      copy_message(
          "not a PGM or PPM file (read PNG, JPEG and WebP files with the browser's "
          "createImageBitmap, then fromImageData)",
          message, capacity);
      shape[0] = 1;
      return nullptr;
    }
    // fmemopen takes a pointer to writable memory even for reading; it is only read here.
    std::unique_ptr<std::FILE, FileCloser> file(
        fmemopen(const_cast<uint8_t*>(data), size_t(size), "rb"));
    if (!file) throw std::bad_alloc();
    files::Options options;
    options.max_pixels = int64_t(maxPixels);
    options.wording.raise_max_pixels = "max_pixels raises the second";
    files::formats::Input input(file.get(), "the file", size, {}, options);
    files::Decoded decoded = files::formats::decode_pnm(input);
    auto* samples = static_cast<uint8_t*>(std::malloc(decoded.samples.size()));
    if (!samples) throw std::bad_alloc();
    std::memcpy(samples, decoded.samples.data(), decoded.samples.size());
    shape[0] = decoded.width;
    shape[1] = decoded.height;
    shape[2] = decoded.channels;
    return samples;
  } catch (const files::FileError& error) {
    copy_message(error.what(), message, capacity);
    shape[0] = 1;
  } catch (const std::bad_alloc&) {
    copy_message("out of memory", message, capacity);
    shape[0] = 2;
  }
  return nullptr;
}

// A binary P5 (channels 1) or P6 (channels 3) file of the pixels, in a block of the heap the
// caller frees, its length in `size`; null when memory runs out.
__attribute__((used)) uint8_t* MatteJsEncodePnm(const uint8_t* pixels, int width, int height,
                                                int channels, int* size) {
  *size = 0;
  try {
    const std::vector<uint8_t> bytes =
        files::formats::encode_pnm(files::ImageView(width, height, channels, pixels));
    auto* out = static_cast<uint8_t*>(std::malloc(bytes.size()));
    if (!out) return nullptr;
    std::memcpy(out, bytes.data(), bytes.size());
    *size = int(bytes.size());
    return out;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // extern "C"
