/*
 * Turns image files into one-channel masks or RGB images and encodes such pixels back into files.
 * Reading funnels through decode_stream, which recognises the format from the first bytes and
 * hands the stream to a codec; to_mask or to_image then reshapes the resulting samples, in place
 * where it can. Header checks run twice, once before pixels are decoded and again on the finished
 * samples. FileSession adds what must last between calls: the first input's format and metadata
 * shape later outputs, so inputs are read before outputs are written. Writing checks the path,
 * encodes the whole file in memory, and then touches the destination.
 */
#include "imagefile/image_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "imagefile/atomic_output.h"
#include "imagefile/formats/input.h"

namespace matte::imagefile {

using formats::refuse;

namespace {

// unique_ptr does not call its deleter on a null pointer, so a File left null for standard input
// or a failed open never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct FormatName {
  const char* name;
  FileFormat format;
};
// Names are lower case because format_named lowers its argument before comparing; an upper-case
// entry here would never match.
const FormatName kFormatNames[] = {
    {"png", FileFormat::kPng},  {"pgm", FileFormat::kPgm},   {"ppm", FileFormat::kPpm},
    {"pnm", FileFormat::kPnm},  {"jpg", FileFormat::kJpeg},  {"jpeg", FileFormat::kJpeg},
    {"tif", FileFormat::kTiff}, {"tiff", FileFormat::kTiff}, {"webp", FileFormat::kWebp},
};

// --- conversions -----------------------------------------------------------------------------

bool is_grey(const Decoded& d) {
  // One channel is grey and two are grey with alpha; in both, sample 0 is the grey value.
  return d.channels <= 2;
}

// The noreturn attribute lets output_format end in a call to this without a return value after it.
[[noreturn]] void refuse_request(const std::string& message) {
  throw FileError(FileErrorKind::kRequest, message);
}

}  // namespace

std::optional<FileFormat> format_named(const std::string& name) {
  std::string lower = name;
  // The cast matters: std::tolower is undefined for negative values, which a plain char holds for
  // bytes above 127 where char is signed.
  for (auto& c : lower)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const FormatName& known : kFormatNames)
    if (lower == known.name) return known.format;
  return std::nullopt;
}

// Unlike format_named, this is case sensitive. Channel::kAsIs has no name here, so it stays the
// rule for callers that named no channel.
std::optional<Channel> channel_named(const std::string& name) {
  if (name == "grey" || name == "gray") return Channel::kGrey;
  if (name == "r") return Channel::kRed;
  if (name == "g") return Channel::kGreen;
  if (name == "b") return Channel::kBlue;
  if (name == "a") return Channel::kAlpha;
  return std::nullopt;
}

namespace {

// Decodes the stream `file` holds, of `size` bytes where known (else -1).
Decoded decode_stream(std::FILE* file, const std::string& path, int64_t size,
                      const Options& options) {
  // Enough to recognise every format and to check a PNG's header chunk.
  std::vector<uint8_t> head(32);
  // Files shorter than 32 bytes are fine: head shrinks to what was read, and the tests below look
  // at its size before its bytes.
  head.resize(std::fread(head.data(), 1, head.size(), file));
  // A short count can mean the end of the file or a failure, so the error is ruled out before an
  // empty head is called an empty file.
  if (std::ferror(file)) formats::refuse_system(path, "read error", errno);
  if (head.empty()) refuse(path, "the file is empty");
  // Lengths are passed explicitly because some signatures contain a zero byte, which would cut
  // short a string comparison. The size test comes first so that memcmp never reads past a short
  // head.
  const auto starts = [&](const char* magic, size_t n, size_t at = 0) {
    return head.size() >= at + n && std::memcmp(head.data() + at, magic, n) == 0;
  };
  // The bytes in head are already consumed from the stream, and a pipe cannot be rewound, so they
  // travel to the decoder together with it.
  formats::Input input(file, path, size, head, options);
  // II marks little-endian and MM big-endian files; the * forms are classic TIFF and the + forms
  // BigTIFF. This is worked out early because the page checks need it.
  const bool tiff =
      starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4);
  const int page = options.page;
  if (page < 1)
    refuse(path, "pages are counted from 1; page " + std::to_string(page) + " asked for");
  // Refused before any decoder runs. Only the TIFF decoder is given the page, so another format
  // would otherwise ignore the request silently.
  if (page != 1 && !tiff)
    refuse(path,
           "page " + std::to_string(page) +
               " asked for, but only TIFF files have more than one page; this file has one; " +
               options.wording.choose_page);
  Decoded decoded;
  // The signatures differ in their first byte, so at most one branch can match and their order is
  // free. A WebP file has RIFF at 0 and WEBP at 8, with the four size bytes between them skipped.
  if (starts("\x89PNG\r\n\x1a\n", 8))
    decoded = formats::decode_png(input);
  else if (starts("\xff\xd8\xff", 3))
    decoded = formats::decode_jpeg(input);
  else if (tiff)
    decoded = formats::decode_tiff(input, page);
  else if (starts("RIFF", 4) && starts("WEBP", 4, 8))
    decoded = formats::decode_webp(input);
  else if (head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7')
    decoded = formats::decode_pnm(input);
  else
    refuse(path, "not a recognised image file (PNG, JPEG, TIFF, WebP, PGM/PPM)");
  return decoded;
}

}  // namespace

Decoded decode_file(const std::string& path, const Options& options) {
  const bool from_stdin = path == "-";
  // Stays null for standard input, so that stdin is not closed when this returns.
  File opened(from_stdin ? nullptr : std::fopen(path.c_str(), "rb"));
  if (!from_stdin && !opened) formats::refuse_system(path, "cannot open", errno);
  std::FILE* file = from_stdin ? stdin : opened.get();
  struct stat status {};
  const bool stated = fstat(fileno(file), &status) == 0;
  // fopen can succeed on a directory for reading, with the failure surfacing at the first read;
  // this reports it up front.
  if (stated && S_ISDIR(status.st_mode)) formats::refuse_system(path, "read error", EISDIR);
  // Pipes and devices have no meaningful st_size. Standard input counts as unknown even when
  // redirected from a regular file, since its offset may already be past the start.
  const int64_t size =
      stated && S_ISREG(status.st_mode) && !from_stdin ? int64_t(status.st_size) : -1;
  return decode_stream(file, path, size, options);
}

Decoded decode_bytes(const uint8_t* data, size_t size, const std::string& name,
                     const Options& options) {
  // The decoders read a stream; a stream over the caller's bytes, read only.
  if (size == 0) refuse(name, "the file is empty");
  // The caller's bytes must stay in place until this returns. The cast is sound because a stream
  // opened for reading does not write to its buffer, and File closes it even if a decoder throws.
  File stream(fmemopen(const_cast<uint8_t*>(data), size, "rb"));
  if (!stream) formats::refuse_system(name, "cannot read from memory", errno);
  return decode_stream(stream.get(), name, int64_t(size), options);
}

Decoded FileSession::decode(const std::string& path) {
  return decode(path, {});
}

// Applies to as-is masks alone: naming any channel accepts any file. A header marked may_be_grey
// passes for now, and to_mask asks again once the pixels have settled the channel count.
void check_mask_header(const Header& header, const std::string& path, const MaskRule& rule,
                       const Wording& wording) {
  if (rule.channel == Channel::kAsIs && header.channels != 1 && !header.may_be_grey)
    refuse(path, "a mask must be 8-bit grey, found " + header.kind + "; " + wording.choose_channel);
}

// Two and four are the channel counts with alpha. With drop_alpha set, to_image simply leaves that
// sample out; colours are not blended with it.
void check_image_header(const Header& header, const std::string& path, const ImageRule& rule,
                        const Wording& wording) {
  if ((header.channels == 2 || header.channels == 4) && !rule.drop_alpha)
    refuse(path,
           "an image must be RGB without alpha, found " + header.kind + "; " + wording.drop_alpha);
}

namespace {

// may_be_grey is false because decoding has settled the channel count, which makes this second
// check final.
Header header_of(const Decoded& decoded) {
  return Header{decoded.width, decoded.height, decoded.channels, false, decoded.kind};
}

// The mask value of the pixel at `p` (n samples).
uint8_t mask_value(const uint8_t* p, int n, const MaskRule& rule) {
  const bool grey = n <= 2, alpha = n == 2 || n == 4;
  int value = 0;
  switch (rule.channel) {
    // As-is shares red's branch since both take sample 0. to_mask has already refused as-is for
    // files with more than one channel.
    case Channel::kAsIs:
    case Channel::kRed:
      value = p[0];
      break;
    case Channel::kGrey:
      // The weights add up to 256, so the shift divides by their sum and 128 rounds to nearest.
      // Pure red gives (77 * 255 + 128) >> 8 = 77, and white gives 65408 >> 8 = 255, so the result
      // always fits a byte.
      value = grey ? p[0] : (77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8;
      break;
    case Channel::kGreen:
      // In a grey pixel p[1] would be the alpha, or the next pixel's value, so grey files answer
      // every colour channel with their grey.
      value = grey ? p[0] : p[1];
      break;
    case Channel::kBlue:
      value = grey ? p[0] : p[2];
      break;
    case Channel::kAlpha:
      // Alpha is the last sample: p[1] of two, p[3] of four. A file without alpha counts as fully
      // covered, which invert turns into 0.
      value = alpha ? p[n - 1] : 255;
      break;
  }
  return uint8_t(rule.invert ? 255 - value : value);
}

// mask_value's luma of N-sample colour pixels (RGB, RGBA), inverted or not, into `out` (which may
// be `samples`): the common conversion, in a loop of its own.
template <int N>
void luma_values(const uint8_t* samples, size_t count, bool invert, uint8_t* out) {
  // For a byte, XOR with 255 equals 255 minus it: 77 becomes 178. XOR with 0 changes nothing, so
  // one loop serves both cases without a branch.
  const unsigned flip = invert ? 255 : 0;
  for (size_t i = 0; i < count; ++i) {
    // In place, pixel i is read from i * N and written to i, which is never ahead of the read
    // position, so no unread sample is overwritten.
    const uint8_t* p = samples + i * N;
    out[i] = uint8_t(((77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8) ^ flip);
  }
}

// Gives the whole pages of samples[keep, capacity) back to the system without moving the first
// `keep` bytes: what a mask taken out of colour samples does instead of copying itself into a
// block of its own size (a 192 MiB RGB picture's 64 MiB luma copied while the 192 MiB are still
// held). The pages stay the vector's, read back as zeros if touched again; only a tail of at
// least 1 MiB is worth the call.
void release_tail(std::vector<uint8_t>& samples, size_t keep) {
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return;
  const auto start = reinterpret_cast<uintptr_t>(samples.data());
  // Rounded up, so that the page holding the last kept byte survives. With 4096-byte pages, a kept
  // end at address 10000 gives 12288.
  const uintptr_t first = (start + keep + uintptr_t(page) - 1) & ~uintptr_t(page - 1);
  // Rounded down, because memory past the capacity on the last page may belong to another
  // allocation.
  const uintptr_t end = (start + samples.capacity()) & ~uintptr_t(page - 1);
  // Testing the order first keeps the unsigned subtraction from wrapping when no whole page lies
  // in between.
  if (end <= first || end - first < (uintptr_t(1) << 20)) return;
  // This discards contents, so the mask must already lie within the first `keep` bytes. The result
  // is ignored: a failure merely leaves the memory resident.
  madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace

void mask_values(const uint8_t* samples, int channels, size_t count, const MaskRule& rule,
                 uint8_t* out) {
  // The two luma loops must agree with mask_value's kGrey case, weights and rounding included; a
  // change to one belongs in the other.
  if (rule.channel == Channel::kGrey && channels == 3)
    luma_values<3>(samples, count, rule.invert, out);
  else if (rule.channel == Channel::kGrey && channels == 4)
    luma_values<4>(samples, count, rule.invert, out);
  else
    for (size_t i = 0; i < count; ++i)
      out[i] = mask_value(&samples[i * size_t(channels)], channels, rule);
}

Image to_mask(const Decoded& decoded, const std::string& path, const MaskRule& rule,
              const Wording& wording) {
  check_mask_header(header_of(decoded), path, rule, wording);
  Image mask{decoded.width, decoded.height, 1, {}};
  // Widened before multiplying: 65535 x 65535 is 4294836225, more than an int holds.
  const size_t count = size_t(decoded.width) * decoded.height;
  // The decoder has already applied the rule, inversion included; applying it again would undo the
  // inversion.
  if (decoded.reduced) {
    mask.pixels.assign(decoded.samples.begin(), decoded.samples.begin() + std::ptrdiff_t(count));
    return mask;
  }
  mask.pixels.resize(count);
  mask_values(decoded.samples.data(), decoded.channels, count, rule, mask.pixels.data());
  return mask;
}

Image to_mask(Decoded&& decoded, const std::string& path, const MaskRule& rule,
              const Wording& wording) {
  check_mask_header(header_of(decoded), path, rule, wording);
  const size_t count = size_t(decoded.width) * decoded.height;
  const int n = decoded.channels;
  std::vector<uint8_t>& samples = decoded.samples;
  // Plain grey samples already are the mask. Alpha is excluded because a one-channel file has
  // none, and its mask must be 255 throughout rather than the grey values.
  const bool as_is = decoded.reduced || (n == 1 && !rule.invert && rule.channel != Channel::kAlpha);
  if (!as_is) mask_values(samples.data(), n, count, rule, samples.data());
  // Shrinking a vector keeps its block and capacity, so the mask stays where it is and
  // release_tail can give back what lies behind it. An RGB file of 100 pixels keeps 100 of its 300
  // bytes.
  samples.resize(count);
  if (n > 1) release_tail(samples, count);
  return Image{decoded.width, decoded.height, 1, std::move(samples)};
}

Image to_image(const Decoded& decoded, const std::string& path, const ImageRule& rule,
               const Wording& wording, bool keep_grey) {
  check_image_header(header_of(decoded), path, rule, wording);
  const int channels = keep_grey && is_grey(decoded) ? 1 : 3;
  Image image{decoded.width, decoded.height, channels, {}};
  const size_t count = size_t(decoded.width) * decoded.height;
  image.pixels.resize(count * channels);
  const int n = decoded.channels;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = &decoded.samples[i * n];
    // Grey is repeated into each output channel, so grey 40 with alpha 200 becomes 40, 40, 40.
    // RGBA gives its first three samples and the fourth is passed over.
    for (int c = 0; c < channels; ++c)
      image.pixels[i * channels + c] = is_grey(decoded) ? p[0] : p[c];
  }
  return image;
}

Image to_image(Decoded&& decoded, const std::string& path, const ImageRule& rule,
               const Wording& wording, bool keep_grey) {
  // RGB, and grey kept grey, are already the image's pixels.
  if (decoded.channels == 3 || (decoded.channels == 1 && keep_grey)) {
    check_image_header(header_of(decoded), path, rule, wording);
    return Image{decoded.width, decoded.height, decoded.channels, std::move(decoded.samples)};
  }
  // What is left needs grey widened or alpha removed, which changes the bytes per pixel, so the
  // copying overload builds a new buffer.
  return to_image(static_cast<const Decoded&>(decoded), path, rule, wording, keep_grey);
}

Decoded FileSession::decode(const std::string& path,
                            const std::function<void(const Header&)>& check_header) {
  return decode_as(path, check_header, std::nullopt);
}

Decoded FileSession::decode_as(const std::string& path,
                               const std::function<void(const Header&)>& check_header,
                               const std::optional<MaskRule>& mask_rule) {
  // The flag is set before reading, so an attempt that fails still uses up standard input. The
  // path is tested first, so named files leave the flag alone.
  if (path == "-" && std::exchange(standard_input_read_, true))
    throw FileError(FileErrorKind::kRequest,
                    path + ": standard input is read once; name only one input -");
  Options options = options_;
  // Calls the check in options_, not the one in the local copy, which is this very lambda and
  // would recurse. The reference captures hold because the copy does not outlive this call.
  options.check_header = [&](const Header& header) {
    if (options_.check_header) options_.check_header(header);
    if (check_header) check_header(header);
  };
  // Replaces whatever rule the session's options hold, so a plain decode() passes nullopt and gets
  // the file's own samples.
  options.mask_rule = mask_rule;
  Decoded decoded = decode_file(path, options);
  // Reached only after a successful decode, so a refused file does not become the first input.
  // Metadata set earlier through carry_metadata is kept.
  if (!first_input_format_) first_input_format_ = decoded.format;
  if (!first_input_metadata_) first_input_metadata_ = decoded.metadata;
  return decoded;
}

Image FileSession::read_mask(const std::string& path, const MaskRule& rule,
                             const std::function<void(const Decoded&)>& on_decoded) {
  // The rule goes to the decoder too, so on_decoded may see samples already reduced to mask values
  // instead of the file's colours.
  Decoded decoded = decode_as(
      path, [&](const Header& header) { check_mask_header(header, path, rule, options_.wording); },
      rule);
  // Must come before the conversion, which moves the samples out of `decoded`.
  if (on_decoded) on_decoded(decoded);
  return imagefile::to_mask(std::move(decoded), path, rule, options_.wording);
}

Image FileSession::read_image(const std::string& path, const ImageRule& rule, bool keep_grey,
                              const std::function<void(const Decoded&)>& on_decoded) {
  // Goes through decode(), which passes no mask rule, so on_decoded sees the file's own channels
  // here.
  Decoded decoded = decode(path, [&](const Header& header) {
    check_image_header(header, path, rule, options_.wording);
  });
  if (on_decoded) on_decoded(decoded);
  return imagefile::to_image(std::move(decoded), path, rule, options_.wording, keep_grey);
}

FileFormat FileSession::output_format(const std::string& path) const {
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of('/');
  // The dot must follow the last slash: in "out.d/mask" it belongs to the directory, so the name
  // has no extension. A known extension wins over the options' format; an unknown one falls
  // through to it.
  if (path != "-" && dot != std::string::npos && (slash == std::string::npos || dot > slash))
    if (const auto named = format_named(path.substr(dot + 1))) return *named;
  if (options_.format) return *options_.format;
  if (path == "-" && first_input_format_) return *first_input_format_;
  // Standard output named before any input is read (a command checking its output name first):
  // every command that writes reads an input before it, whose format then decides.
  if (path == "-") return FileFormat::kPng;
  refuse_request(path +
                 ": unknown output format; name it .png, .pgm, .ppm, .pnm, .jpg, .tif or .webp, "
                 "or " +
                 options_.wording.pass_format);
}

namespace {

const char* format_name(FileFormat format) {
  switch (format) {
    case FileFormat::kPng:
      return "PNG";
    case FileFormat::kJpeg:
      return "JPEG";
    case FileFormat::kTiff:
      return "TIFF";
    case FileFormat::kWebp:
      return "WebP";
    case FileFormat::kPgm:
    case FileFormat::kPpm:
    case FileFormat::kPnm:
      break;
  }
  return "PGM/PPM";
}

// A quality is asked for only where it is used: a JPEG or WebP output.
void check_quality(const std::string& path, FileFormat format, const Options& options) {
  // A negative quality means none was asked for, which suits every format.
  if (options.quality >= 0 && format != FileFormat::kJpeg && format != FileFormat::kWebp)
    refuse_request((path == "-" ? std::string("standard output") : path) + ": is written as " +
                   format_name(format) + ", which has no quality; " +
                   options.wording.quality_unused);
}

}  // namespace

void FileSession::check_output_path(const std::string& path, int channels) const {
  // Standard output's format may come from the first input, not read yet.
  if (path == "-" && !options_.format) return;
  const FileFormat format = output_format(path);
  check_quality(path, format, options_);
  // PGM holds one channel and PPM three, while kPnm takes either and so needs no test.
  if (format == FileFormat::kPgm && channels != 1)
    refuse_request(path +
                   ": this output is an RGB image; name it .png, .ppm, .pnm, .jpg, .tif "
                   "or .webp");
  if (format == FileFormat::kPpm && channels != 3)
    refuse_request(path +
                   ": this output is a grey mask; name it .png, .pgm, .pnm, .jpg, .tif "
                   "or .webp");
}

Metadata metadata_for(const Metadata& metadata, int channels) {
  Metadata kept = metadata;
  // An ICC profile's header is 128 bytes, its colour space at 16.
  const char* space = channels == 1 ? "GRAY" : "RGB ";
  // The length is tested first so that bytes 16 to 19 exist to be compared. A profile that is too
  // short is dropped like one of the wrong colour space; the EXIF is kept either way.
  if (kept.icc.size() < 132 || std::memcmp(kept.icc.data() + 16, space, 4) != 0) kept.icc.clear();
  return kept;
}

std::vector<uint8_t> encode(ImageView image, FileFormat format, int quality,
                            const Metadata& metadata, int threads) {
  const Metadata kept = metadata_for(metadata, image.channels);
  switch (format) {
    case FileFormat::kPng:
      return formats::encode_png(image, kept);
    case FileFormat::kJpeg:
      // The default of 90 also appears in encode_as's lossy-write report, and the two must agree.
      return formats::encode_jpeg(image, quality < 0 ? 90 : quality, kept, threads);
    case FileFormat::kTiff:
      return formats::encode_tiff(image, kept);
    case FileFormat::kWebp:
      // The quality is passed on unchanged because a negative one means lossless here, not a
      // default number.
      return formats::encode_webp(image, quality, kept);
    case FileFormat::kPgm:
    case FileFormat::kPpm:
    case FileFormat::kPnm:
      break;
  }
  // The encoder receives the image without the format, so the PGM and PPM names have no effect at
  // this point; check_output_path is what ties them to a channel count.
  return formats::encode_pnm(image);
}

namespace {

void write_to_stdout(const std::vector<uint8_t>& bytes) {
  size_t written = 0;
  // write may accept only part of the data, as pipes often do, so the loop resumes from the count
  // so far.
  while (written < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
    // A signal arrived before anything was written; nothing is lost and the same range is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    // Zero is treated as a failure too, since retrying without progress could loop forever.
    if (n <= 0)
      throw FileError(FileErrorKind::kOutput,
                      std::string("cannot write to standard output: ") + std::strerror(errno));
    written += size_t(n);
  }
}

}  // namespace

std::vector<uint8_t> FileSession::encode_as(const std::string& path, FileFormat format,
                                            ImageView image) {
  // What is written must read back with the same limit. No pixel limit lifts the side limit,
  // nor the pixel limit its ceiling: the advice is given only where it helps.
  const std::string name = path == "-" ? "standard output" : path;
  const bool too_wide = image.width > kMaxSide || image.height > kMaxSide;
  // Multiplied in 64 bits to avoid overflow. At the default limit of 268435456, 16384 x 16384 just
  // fits, while 20000 x 20000 is refused.
  if (too_wide || int64_t(image.width) * image.height > options_.max_pixels) {
    const std::string size = std::to_string(image.width) + " x " + std::to_string(image.height);
    const std::string advice =
        too_wide ? "no image file matte reads is wider or taller than " + std::to_string(kMaxSide) +
                       " pixels; crop the result"
        : options_.max_pixels < kMaxPixelsCeiling
            ? options_.wording.pass_max_pixels
            : "that is the most the pixel limit can be raised to; crop the result";
    throw FileError(FileErrorKind::kOutput, "cannot write " + name + ": " + size +
                                                " pixels is more than matte reads back (at most " +
                                                std::to_string(kMaxSide) + " on a side and " +
                                                std::to_string(options_.max_pixels) + " pixels); " +
                                                advice);
  }
  // Needed here even though write() checks the path first: that check returns early for "-" with
  // no format set, and encode() does not make it.
  check_quality(path, format, options_);
  // Used when metadata is stripped, or when no input has been read to supply any.
  const Metadata none;
  std::vector<uint8_t> bytes;
  try {
    bytes = imagefile::encode(
        image, format, options_.quality,
        options_.strip_metadata || !first_input_metadata_ ? none : *first_input_metadata_,
        options_.threads);
  } catch (const FileError& e) {
    // The kind is preserved, so callers can still tell failures apart, while the message gains the
    // output's name.
    throw FileError(e.kind(), "cannot write " + name + ": " + e.what());
  }
  // Reported once the file can be made, before it is written.
  const bool lossy =
      format == FileFormat::kJpeg || (format == FileFormat::kWebp && options_.quality >= 0);
  // The exchange comes after the other tests, so RGB or lossless outputs do not use up the single
  // report. The fallback to 90 below concerns JPEG alone, as lossy WebP always has a quality set.
  if (lossy && image.channels == 1 && !std::exchange(lossy_write_reported_, true) &&
      on_lossy_write_)
    on_lossy_write_(LossyWrite{path, format == FileFormat::kJpeg ? "JPEG" : "lossy WebP",
                               options_.quality < 0 ? 90 : options_.quality});
  return bytes;
}

std::vector<uint8_t> FileSession::encode(const std::string& name, ImageView image) {
  if (!options_.format)
    refuse_request(name + ": no format to encode in; " + options_.wording.pass_format);
  return encode_as(name, *options_.format, image);
}

size_t FileSession::write(const std::string& path, ImageView image) {
  check_output_path(path, image.channels);
  // The whole file is encoded before the destination is touched, so a refusal or encoding failure
  // leaves an existing file as it was.
  const std::vector<uint8_t> bytes = encode_as(path, output_format(path), image);
  if (path == "-")
    write_to_stdout(bytes);
  else
    write_file_atomically(path, bytes, guard_);
  return bytes.size();
}

}  // namespace matte::imagefile
