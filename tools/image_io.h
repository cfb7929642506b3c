// Image files for the matte tool: PNG through libpng, and binary or ASCII PGM/PPM.
//
// The library works on 8-bit grey masks and 24-bit RGB images; every file is turned into one of
// the two by the rules below, or refused with a message that names what was found and how to
// convert it. A file's kind is decided by its content, not its name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace matte::tool {

// Files larger than this are refused before any pixel memory is allocated.
constexpr int kMaxSide = 32768;
constexpr int64_t kMaxPixels = 100'000'000;

// Pixels in memory: 1 channel (a mask) or 3 (an RGB image), rows packed.
struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint8_t> pixels;
};

// A file after decoding, before it becomes a mask or an image: 8 bits per sample, 1 to 4 samples
// per pixel (grey, grey+alpha, RGB, RGBA), and a description of what the file held.
struct Decoded {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint8_t> samples;
  std::string kind;  // for example "8-bit RGBA PNG"
};

// Which value of a pixel a mask takes.
enum class Channel {
  kAsIs,  // the grey value of a grey file; other files are refused
  kGrey,  // grey files as they are; colour files by luma (77 R + 150 G + 29 B + 128) / 256
  kRed,
  kGreen,
  kBlue,
  kAlpha,  // 255 where the file has no alpha
};

struct MaskRule {
  Channel channel = Channel::kAsIs;
  bool invert = false;  // coverage is 255 minus the value, for dark shapes on light ground
};

struct ImageRule {
  bool drop_alpha = false;  // otherwise files with alpha are refused
};

// Reads and decodes a PNG or PGM/PPM file; throws ToolError(kExitInput) with a one-line message.
Decoded decode_file(const std::string& path);

// A mask (1 channel) from a decoded file, by `rule`.
Image to_mask(const Decoded& decoded, const std::string& path, const MaskRule& rule);
// An RGB image (3 channels) from a decoded file; grey files have their value copied to R, G and B.
// With `keep_grey`, a grey file stays one channel (the merge operations accept 8-bit buffers).
Image to_image(const Decoded& decoded, const std::string& path, const ImageRule& rule,
               bool keep_grey = false);

// What an output path's extension asks for: .png, .pgm (masks), .ppm (images) or .pnm (either).
enum class FileFormat { kPng, kPgm, kPpm, kPnm };
FileFormat output_format(const std::string& path);
// Throws ToolError(kExitUsage) when the path cannot hold an image with this many channels.
void check_output_path(const std::string& path, int channels);

// The encoded file: 8-bit grey or RGB PNG, or binary P5/P6.
std::vector<uint8_t> encode(const Image& image, FileFormat format);

// Writes the file atomically (see atomic_output.h); throws ToolError(kExitOutput).
void write_image_file(const std::string& path, const Image& image);

}  // namespace matte::tool
