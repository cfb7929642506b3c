// Image files: PNG (libpng), JPEG (libjpeg-turbo), TIFF (libtiff), WebP (libwebp), and binary or
// ASCII PGM/PPM; "-" names standard input or output.
//
// Masks are 8-bit grey and images 24-bit RGB; every file is turned into one of the two by the
// rules below, or refused with a message that names what was found and how to convert it. A
// file's kind is decided by its content, not its name.
//
// Nothing here keeps state between calls: the options come in an `Options` value, and what one
// run of reads and writes must remember (standard input already read, the first input's format,
// a lossy write already reported) lives in the `FileSession` the caller holds. Sessions on
// different threads share nothing. Failures throw `FileError`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace matte::imagefile {

class InterruptGuard;  // atomic_output.h

// Files larger than this are refused before any pixel memory is allocated; `Options::max_pixels`
// raises the pixel limit. No file is written larger than the limit it is read back with.
constexpr int kMaxSide = 65535;
constexpr int64_t kMaxPixels = int64_t(1) << 28;
constexpr int64_t kMaxPixelsCeiling = int64_t(1) << 32;  // the most `max_pixels` may ask for

// libpng's limit on the memory one ancillary chunk may take (png_set_chunk_malloc_max), and on
// the number of ancillary chunks kept (png_set_chunk_cache_max). The chunks not used are skipped
// unread.
constexpr size_t kPngChunkMallocMax = size_t(8) << 20;
constexpr int kPngChunkCacheMax = 1000;

// Why a file operation failed.
enum class FileErrorKind {
  kInput,    // an input file cannot be used (cannot be opened, damaged, refused)
  kRequest,  // what was asked cannot be done (an output name of no known format, or one that
             // cannot hold the image)
  kOutput,   // the output cannot be encoded or written
  kCodec,    // a codec library cannot start
};

class FileError : public std::runtime_error {
 public:
  FileError(FileErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  // A failure of the file system's own (opening, reading, writing a file), with its errno.
  FileError(FileErrorKind kind, const std::string& message, int system_error)
      : std::runtime_error(message), kind_(kind), system_error_(system_error) {}
  FileErrorKind kind() const { return kind_; }
  // The errno of a file-system failure; 0 for every other failure.
  int system_error() const { return system_error_; }

 private:
  FileErrorKind kind_;
  int system_error_ = 0;
};

// What an output path's extension asks for (.png, .pgm masks, .ppm images, .pnm either, .jpg,
// .jpeg, .tif, .tiff, .webp), or what the caller names.
enum class FileFormat { kPng, kPgm, kPpm, kPnm, kJpeg, kTiff, kWebp };

// "png", "pgm", "ppm", "pnm", "jpg", "jpeg", "tif", "tiff" or "webp", in any case; else nothing.
std::optional<FileFormat> format_named(const std::string& name);

// Pixels in memory: 1 channel (a mask) or 3 (an RGB image), rows packed.
struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint8_t> pixels;
};

// Pixels an encoder reads, held by the caller (an Image, or a buffer locked for reading), rows
// packed as in an Image. Valid while the caller's pixels are.
struct ImageView {
  int width = 0;
  int height = 0;
  int channels = 0;
  const uint8_t* pixels = nullptr;

  ImageView() = default;
  ImageView(int width_, int height_, int channels_, const uint8_t* pixels_)
      : width(width_), height(height_), channels(channels_), pixels(pixels_) {}
  ImageView(const Image& image)  // NOLINT: an Image is read where a view is
      : ImageView(image.width, image.height, image.channels, image.pixels.data()) {}
  size_t size() const { return size_t(width) * size_t(height) * size_t(channels); }
};

// What a file holds about its pixels besides them, carried from a run's first input to its outputs
// where their format can hold it: PNG iCCP and eXIf, JPEG APP2 (ICC_PROFILE) and APP1 (Exif),
// WebP ICCP and EXIF, TIFF's ICC profile tag and, for the EXIF, its Orientation and description
// tags and EXIF directory (formats/exif.h). Kept as the file holds it: the EXIF orientation is
// not applied to the pixels, and stays what it was.
struct Metadata {
  std::vector<uint8_t> icc;   // an ICC profile
  std::vector<uint8_t> exif;  // EXIF as its TIFF structure ("II*\0" or "MM\0*" first)
  bool empty() const { return icc.empty() && exif.empty(); }
};

// The metadata an output of `channels` channels can carry: the ICC profile only when its colour
// space is the output's (GRAY for a mask, RGB for an image).
Metadata metadata_for(const Metadata& metadata, int channels);

// Which value of a pixel a mask takes.
enum class Channel {
  kAsIs,  // the grey value of a grey file; other files are refused
  kGrey,  // grey files as they are; colour files by luma (77 R + 150 G + 29 B + 128) / 256
  kRed,
  kGreen,
  kBlue,
  kAlpha,  // 255 where the file has no alpha
};

// "grey" (or "gray"), "r", "g", "b" or "a"; else nothing.
std::optional<Channel> channel_named(const std::string& name);

struct MaskRule {
  Channel channel = Channel::kAsIs;
  bool invert = false;  // coverage is 255 minus the value, for dark shapes on light ground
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
  Metadata metadata;
  // The samples are already the mask of Options::mask_rule (one a pixel, `channels` 1): the
  // decoder took each row's mask values as the rows arrived.
  bool reduced = false;
};

// What a file's header says, once it is read and before any pixel is decoded.
struct Header {
  int width = 0;
  int height = 0;
  int channels = 0;  // as decoded: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  // A WebP without alpha is read as grey when its pixels turn out to have R = G = B everywhere.
  bool may_be_grey = false;
  std::string kind;
};

// The words a refusal uses for the caller's own options, so that each caller's users are told
// what to change in their terms (a command line's flags, a function's keywords). Each is the end
// of a message: "... at most 65535 on a side and 268435456 pixels; <raise_max_pixels>)".
struct Wording {
  std::string raise_max_pixels = "a higher pixel limit raises the second";
  std::string pass_max_pixels = "raise the pixel limit";
  std::string pass_format = "name the format";
  std::string choose_channel =
      "choose what becomes coverage: grey, r, g, b or a (inverted for dark shapes on a light "
      "ground)";
  std::string drop_alpha = "drop the alpha channel to read it as an image";
  std::string choose_page = "pages are counted from 1";
  std::string quality_unused = "a quality applies to JPEG and WebP outputs only";
};

// What the caller chose for its files.
struct Options {
  int64_t max_pixels = kMaxPixels;
  // The threads a codec may use, the calling one included: a large JPEG is encoded in bands on up
  // to this many, and decoded with one more faulting in its samples' memory ahead of the rows.
  // 1: the calling thread alone.
  int threads = 1;
  // For outputs whose name has no known extension, and "-".
  std::optional<FileFormat> format;
  // 1-100: JPEG (default 90); makes WebP lossy (else lossless). Refused for other outputs.
  int quality = -1;
  int page = 1;                 // the page of a multi-page TIFF read; 1 is the first
  bool strip_metadata = false;  // outputs carry no ICC profile or EXIF of the first input
  Wording wording;
  // Where a TIFF read from a pipe is copied to (libtiff seeks); empty: /tmp. Callers pass TMPDIR.
  std::string temporary_directory;
  // Called with what the header says before the pixels are decoded: a refusal it throws (a mask
  // that must be grey, an image that must have no alpha) costs no decode.
  std::function<void(const Header&)> check_header;
  // The rule a mask is read by, when the file is read only to become one (FileSession::read_mask
  // sets it): a colour JPEG's rows then become mask values as they are decoded, so that its RGB
  // samples are never held whole (Decoded::reduced). Other files decode as without it.
  std::optional<MaskRule> mask_rule;
};

struct ImageRule {
  bool drop_alpha = false;  // otherwise files with alpha are refused
};

// A mask written where its values are not kept exactly (JPEG, lossy WebP).
struct LossyWrite {
  std::string path;
  const char* format;  // "JPEG" or "lossy WebP"
  int quality;
};

// Reads and decodes one image file ("-": standard input), recognised by its bytes; throws
// FileError(kInput) with a one-line message. Memory stays within a small multiple of the bytes
// the file holds plus the image it decodes, and bytes after the image are not read.
// `options.page` picks a page of a multi-page TIFF (1 is the first; out of range, refused with
// the number the file has); other formats have one page, and refuse any other.
Decoded decode_file(const std::string& path, const Options& options);
// decode_file for an image file's bytes in memory; `name` stands for the path in messages.
Decoded decode_bytes(const uint8_t* data, size_t size, const std::string& name,
                     const Options& options);

// The mask values of `count` pixels of `channels` samples each (1 to 4, as decoded), by `rule`,
// into `out`, which may be `samples` itself (each value is written where none is still to be
// read): what to_mask does to every pixel.
void mask_values(const uint8_t* samples, int channels, size_t count, const MaskRule& rule,
                 uint8_t* out);

// A mask (1 channel) from a decoded file, by `rule`. From an rvalue, the samples become the mask's
// pixels in place, so that a grey file's pixels are held once.
Image to_mask(const Decoded& decoded, const std::string& path, const MaskRule& rule,
              const Wording& wording);
Image to_mask(Decoded&& decoded, const std::string& path, const MaskRule& rule,
              const Wording& wording);
// An RGB image (3 channels) from a decoded file; grey files have their value copied to R, G and B.
// With `keep_grey`, a grey file stays one channel (the merge operations accept 8-bit buffers).
// From an rvalue, an RGB file's samples become the image's pixels without a copy.
Image to_image(const Decoded& decoded, const std::string& path, const ImageRule& rule,
               const Wording& wording, bool keep_grey = false);
Image to_image(Decoded&& decoded, const std::string& path, const ImageRule& rule,
               const Wording& wording, bool keep_grey = false);

// The refusals of to_mask and to_image that a header decides (throw FileError(kInput)).
void check_mask_header(const Header& header, const std::string& path, const MaskRule& rule,
                       const Wording& wording);
void check_image_header(const Header& header, const std::string& path, const ImageRule& rule,
                        const Wording& wording);

// The encoded file: 8-bit grey or RGB PNG, TIFF (Deflate) and JPEG, binary P5/P6, or WebP (RGB;
// lossless unless quality is 1-100). quality < 0: the format's default. `threads`: as
// Options::threads. Throws FileError(kOutput).
std::vector<uint8_t> encode(ImageView image, FileFormat format, int quality = -1,
                            const Metadata& metadata = {}, int threads = 1);
inline std::vector<uint8_t> encode(const Image& image, FileFormat format, int quality = -1,
                                   const Metadata& metadata = {}) {
  return encode(ImageView(image), format, quality, metadata);
}

// One run of reads and writes: a command line's, or one function call's.
class FileSession {
 public:
  using LossyWriteReport = std::function<void(const LossyWrite&)>;

  // `on_lossy_write` hears of the first mask the session writes lossily; `guard`, when given,
  // is told of every temporary file an atomic write makes (see atomic_output.h).
  explicit FileSession(Options options = {}, LossyWriteReport on_lossy_write = {},
                       InterruptGuard* guard = nullptr)
      : options_(std::move(options)), on_lossy_write_(std::move(on_lossy_write)), guard_(guard) {}

  Options& options() { return options_; }
  const Options& options() const { return options_; }

  // decode_file, but standard input is read at most once, and the first file read decides what
  // "-" is written as when nothing else does.
  Decoded decode(const std::string& path);
  // The same, with `check_header` told of the header before the pixels are decoded.
  Decoded decode(const std::string& path, const std::function<void(const Header&)>& check_header);
  Image to_mask(const Decoded& decoded, const std::string& path, const MaskRule& rule) const {
    return imagefile::to_mask(decoded, path, rule, options_.wording);
  }
  Image to_mask(Decoded&& decoded, const std::string& path, const MaskRule& rule) const {
    return imagefile::to_mask(std::move(decoded), path, rule, options_.wording);
  }
  // decode() then to_mask(), refused from the header where it can be, the pixels held once.
  // `on_decoded` (if given) hears of the file before it becomes a mask.
  Image read_mask(const std::string& path, const MaskRule& rule,
                  const std::function<void(const Decoded&)>& on_decoded = {});
  // decode() then to_image(), likewise.
  Image read_image(const std::string& path, const ImageRule& rule, bool keep_grey = false,
                   const std::function<void(const Decoded&)>& on_decoded = {});
  Image to_image(const Decoded& decoded, const std::string& path, const ImageRule& rule,
                 bool keep_grey = false) const {
    return imagefile::to_image(decoded, path, rule, options_.wording, keep_grey);
  }
  Image to_image(Decoded&& decoded, const std::string& path, const ImageRule& rule,
                 bool keep_grey = false) const {
    return imagefile::to_image(std::move(decoded), path, rule, options_.wording, keep_grey);
  }

  // The format an output is written in: its extension, else the options' format, else (for "-")
  // the format of the first input. Throws FileError(kRequest) when none decides.
  FileFormat output_format(const std::string& path) const;
  // Throws FileError(kRequest) when the path cannot hold an image with this many channels.
  void check_output_path(const std::string& path, int channels) const;

  // What the outputs carry from here on instead of the first input's metadata (a run whose
  // outputs each come from another input, as the demo's).
  void carry_metadata(Metadata metadata) { first_input_metadata_ = std::move(metadata); }

  // Writes the file atomically (see atomic_output.h), or to standard output for "-"; the first
  // mask written lossily is reported. Returns the bytes written; throws FileError(kRequest) for a
  // bad name, else kOutput.
  size_t write(const std::string& path, ImageView image);
  // What write() would write in the options' format (which must be set), as bytes in memory: the
  // same pixel limit and lossy-write report, `name` naming the output in messages. The caller
  // checks that the format holds the image (a PGM only masks, a PPM only images).
  std::vector<uint8_t> encode(const std::string& name, ImageView image);

 private:
  // decode(), telling the decoder the rule when the file is read only to become a mask.
  Decoded decode_as(const std::string& path, const std::function<void(const Header&)>& check_header,
                    const std::optional<MaskRule>& mask_rule);
  std::vector<uint8_t> encode_as(const std::string& path, FileFormat format, ImageView image);

  Options options_;
  LossyWriteReport on_lossy_write_;
  InterruptGuard* guard_;
  bool standard_input_read_ = false;
  std::optional<FileFormat> first_input_format_;
  std::optional<Metadata> first_input_metadata_;
  bool lossy_write_reported_ = false;
};

}  // namespace matte::imagefile
