// Fuzzes the image-file library's decoders with whatever bytes a file may hold: truncated and
// malformed PNG (libpng), JPEG (libjpeg-turbo), TIFF (libtiff), WebP (libwebp) and PGM/PPM. A file
// either decodes to a consistent image or is refused with a FileError; whatever decodes must
// encode and decode back to the same pixels through every lossless format, and to the same size
// through JPEG. Each codec's own size limits (JPEG's 65500 and WebP's 16383 pixels a side) are
// refusals as outputs, and the pixels are capped so that every input within -max_len decodes and
// round-trips well inside the fuzzer's timeout. The file's ICC profile and EXIF go with it to every
// output, so that a hostile EXIF blob reaches the TIFF writer's EXIF parser, and a TIFF's EXIF
// directory the TIFF reader's. A file read for a mask gives the mask of its samples, and a JPEG
// encoded in bands the plain encode's pixels.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/harness.h"
#include "imagefile/formats/input.h"
#include "imagefile/image_file.h"

using namespace matte::imagefile;
using matte::fuzz::require;

namespace {

std::string scratch_path(const char* suffix) {
  const char* directory = std::getenv("TMPDIR");
  return std::string(directory && *directory ? directory : "/tmp") + "/matte-decoder-fuzz-" +
         std::to_string(getpid()) + suffix;
}

void write_file(const std::string& path, const uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  require(file != nullptr, "cannot write the input file");
  if (size) require(std::fwrite(data, 1, size, file) == size, "cannot write the input file");
  std::fclose(file);
}

// The two files one fuzzing process writes its inputs to, removed when it exits.
struct ScratchFiles {
  const std::string input = scratch_path(".in");
  const std::string again = scratch_path(".again");
  ~ScratchFiles() {
    std::remove(input.c_str());
    std::remove(again.c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchFiles files;
  const std::string& input_path = files.input;
  const std::string& again_path = files.again;
  write_file(input_path, data, size);
  // A quarter of a megapixel: a few milliseconds through every codec; a header claiming more is
  // refused as it would be beyond any pixel limit.
  Options options;
  options.max_pixels = int64_t(1) << 18;
  // The second page of a multi-page TIFF is decoded as soundly as the first, or refused.
  try {
    Options second_page = options;
    second_page.page = 2;
    const Decoded second = decode_file(input_path, second_page);
    require(second.samples.size() ==
                std::size_t(second.width) * std::size_t(second.height) * second.channels,
            "the samples of a second page do not fill its image");
  } catch (const FileError&) {
  }
  Decoded decoded;
  try {
    decoded = decode_file(input_path, options);
  } catch (const FileError&) {
    return 0;  // refused, with a message
  }
  require(decoded.width >= 1 && decoded.height >= 1, "a decoded image has no pixels");
  require(decoded.channels >= 1 && decoded.channels <= 4, "a decoded image has odd channels");
  require(decoded.samples.size() ==
              std::size_t(decoded.width) * std::size_t(decoded.height) * decoded.channels,
          "the samples do not fill the image");

  // Read for a mask (the decoder told the rule, as FileSession::read_mask does), a file gives the
  // mask of its decoded samples: a colour JPEG is reduced to it as it decodes.
  for (const MaskRule rule : {MaskRule{Channel::kGrey, false}, MaskRule{Channel::kBlue, true}}) {
    Options for_mask = options;
    for_mask.mask_rule = rule;
    Decoded reduced;
    try {
      reduced = decode_file(input_path, for_mask);
    } catch (const FileError&) {
      matte::fuzz::fail("a file that decodes is refused when read for a mask");
    }
    require(to_mask(reduced, input_path, rule, options.wording).pixels ==
                to_mask(decoded, input_path, rule, options.wording).pixels,
            "a file read for a mask does not give the mask of its samples");
  }

  // What the tool would hand the library, written out and read back, must come back unchanged.
  const Image image =
      to_image(decoded, input_path, ImageRule{true}, options.wording, decoded.channels <= 2);
  const Metadata metadata = metadata_for(decoded.metadata, image.channels);
  for (const FileFormat format : {FileFormat::kPng, FileFormat::kPnm, FileFormat::kTiff,
                                  FileFormat::kWebp, FileFormat::kJpeg}) {
    // WebP holds at most 16383 pixels on a side and JPEG 65500; more is refused as an output.
    const int side_limit = format == FileFormat::kWebp   ? 16383
                           : format == FileFormat::kJpeg ? 65500
                                                         : kMaxSide;
    if (image.width > side_limit || image.height > side_limit) {
      bool refused = false;
      try {
        encode(image, format, -1, metadata);
      } catch (const FileError& e) {
        refused = e.kind() == FileErrorKind::kOutput;
      }
      require(refused, "an image too large for its format is not refused as an output");
      continue;
    }
    const std::vector<uint8_t> encoded = encode(image, format, -1, metadata);
    write_file(again_path, encoded.data(), encoded.size());
    Decoded back;
    try {
      back = decode_file(again_path, options);
    } catch (const FileError&) {
      matte::fuzz::fail("an encoded image cannot be decoded again");
    }
    require(back.width == image.width && back.height == image.height,
            "an image does not keep its size through encoding and decoding");
    if (format == FileFormat::kJpeg) continue;  // lossy
    // WebP holds no grey: an RGB image with R = G = B everywhere comes back grey.
    if (format == FileFormat::kWebp && back.channels == 1 && image.channels == 3) {
      for (std::size_t i = 0; i < back.samples.size(); ++i)
        require(back.samples[i] == image.pixels[3 * i] &&
                    back.samples[i] == image.pixels[3 * i + 1] &&
                    back.samples[i] == image.pixels[3 * i + 2],
                "a grey RGB image does not survive WebP");
      continue;
    }
    require(back.channels == image.channels && back.samples == image.pixels,
            "an image does not survive encoding and decoding");
  }
  // A JPEG encoded in bands on threads decodes to the plain encode's pixels, whatever the size.
  if (image.width <= 65500 && image.height <= 65500) {
    const std::vector<uint8_t> plain = encode(image, FileFormat::kJpeg, 90);
    const std::vector<uint8_t> banded = formats::encode_jpeg_in_bands(image, 90, {}, 3, 2);
    try {
      require(decode_bytes(banded.data(), banded.size(), "banded", options).samples ==
                  decode_bytes(plain.data(), plain.size(), "plain", options).samples,
              "a JPEG encoded in bands does not decode to the plain encode's pixels");
    } catch (const FileError&) {
      matte::fuzz::fail("a JPEG encoded in bands cannot be decoded");
    }
  }
  return 0;
}
