// Image files for the matte tool: PNG (libpng), JPEG (libjpeg-turbo), TIFF (libtiff), WebP
// (libwebp), and binary or ASCII PGM/PPM; "-" names standard input or output.
//
// The library works on 8-bit grey masks and 24-bit RGB images; every file is turned into one of
// the two by the rules below, or refused with a message that names what was found and how to
// convert it. A file's kind is decided by its content, not its name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace matte::tool {

// Files larger than this are refused before any pixel memory is allocated; --max-pixels raises
// the pixel limit. The tool never writes a file larger than the limit it reads with, so what it
// writes it reads back.
constexpr int kMaxSide = 65535;
constexpr int64_t kMaxPixels = int64_t(1) << 28;
constexpr int64_t kMaxPixelsCeiling = int64_t(1) << 32;  // the most --max-pixels may ask for

// libpng's limit on the memory one ancillary chunk may take (png_set_chunk_malloc_max), and on
// the number of ancillary chunks kept (png_set_chunk_cache_max). The chunks matte does not use
// are skipped unread.
constexpr size_t kPngChunkMallocMax = size_t(8) << 20;
constexpr int kPngChunkCacheMax = 1000;

// What an output path's extension asks for (.png, .pgm masks, .ppm images, .pnm either, .jpg,
// .jpeg, .tif, .tiff, .webp), or what --format names.
enum class FileFormat { kPng, kPgm, kPpm, kPnm, kJpeg, kTiff, kWebp };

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
  std::string kind;                      // for example "8-bit RGBA PNG"
  FileFormat format = FileFormat::kPng;  // what an output to "-" is written as by default
};

// The global options that concern files, set once from the command line.
struct IoOptions {
  int64_t max_pixels = kMaxPixels;
  bool has_format = false;  // --format: for outputs whose name has no known extension, and "-"
  FileFormat format = FileFormat::kPng;
  int quality = -1;  // --quality 1-100: JPEG (default 90); makes WebP lossy (else lossless)
  int page = 1;      // --page: the page of a multi-page TIFF read; 1 is the first
  bool has_input_format = false;  // the format of the first input read
  FileFormat input_format = FileFormat::kPng;
  bool warned_lossy = false;
};
IoOptions& io_options();
// "png", "jpeg" ... as --format takes them; throws ToolError(kExitUsage).
FileFormat parse_format(const std::string& name);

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

// Reads and decodes an image file ("-": standard input), recognised by its bytes; throws
// ToolError(kExitInput) with a one-line message. Memory stays within a small multiple of the bytes
// the file holds plus the image it decodes, and bytes after the image are not read.
// `page` picks a page of a multi-page TIFF (1 is the first; out of range, refused with the
// number the file has); other formats have one page, and refuse any other. Without it, the
// session's --page.
Decoded decode_file(const std::string& path, int page);
Decoded decode_file(const std::string& path);

// A mask (1 channel) from a decoded file, by `rule`.
Image to_mask(const Decoded& decoded, const std::string& path, const MaskRule& rule);
// An RGB image (3 channels) from a decoded file; grey files have their value copied to R, G and B.
// With `keep_grey`, a grey file stays one channel (the merge operations accept 8-bit buffers).
Image to_image(const Decoded& decoded, const std::string& path, const ImageRule& rule,
               bool keep_grey = false);

// The format an output is written in: its extension, else --format, else (for "-") the format
// of the first input. Throws ToolError(kExitUsage) when none decides.
FileFormat output_format(const std::string& path);
// Throws ToolError(kExitUsage) when the path cannot hold an image with this many channels.
void check_output_path(const std::string& path, int channels);

// The encoded file: 8-bit grey or RGB PNG, TIFF (Deflate) and JPEG, binary P5/P6, or WebP (RGB;
// lossless unless quality is 1-100). quality < 0: the format's default.
std::vector<uint8_t> encode(const Image& image, FileFormat format, int quality = -1);

// Writes the file atomically (see atomic_output.h), or to standard output for "-"; a mask written
// lossily (JPEG, lossy WebP) warns once on stderr. Throws ToolError(kExitOutput).
void write_image_file(const std::string& path, const Image& image);

}  // namespace matte::tool
