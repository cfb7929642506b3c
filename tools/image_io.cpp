/*
 * Reads PNG and PGM/PPM files into 8-bit samples, turns those into masks or images, and encodes
 * images back to files. decode_file picks the decoder from the leading bytes, and both decoders
 * fill a Decoded whose channel count tells its layout. to_mask and to_image then reduce that to
 * the channels wanted. Writing runs the other way: the file name selects the format, the image is
 * encoded in memory, and the bytes are handed over in one piece. Input problems end in a ToolError
 * that starts with the path. The libpng parts rely on a strict split between the functions that
 * call setjmp and the callers that own the buffers.
 */
#include "tools/image_io.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/atomic_output.h"
#include "tools/tool_error.h"

namespace matte::tool {
namespace {

// Being noreturn lets functions with a result, such as decode_file and decode_png, end in a
// refusal without a return after it.
[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw ToolError(kExitInput, path + ": " + why);
}

// Both decoders call this before they allocate samples. The sides are compared first, so the
// product is computed only for sides within kMaxSide, and in 64 bits. Without that order two
// header numbers at the parser's cap of 2^40 would overflow when multiplied.
void check_dimensions(const std::string& path, int64_t width, int64_t height) {
  if (width < 1 || height < 1)
    refuse(path, "the image has no pixels (" + std::to_string(width) + " x " +
                     std::to_string(height) + ")");
  if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
    refuse(path, std::to_string(width) + " x " + std::to_string(height) +
                     " pixels is more than matte accepts (at most " + std::to_string(kMaxSide) +
                     " on a side and " + std::to_string(kMaxPixels) + " pixels)");
}

// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// --- PNG -------------------------------------------------------------------------------------

// State shared with libpng's callbacks. libpng reports errors by longjmp, so the decoder keeps
// every object with a destructor outside the frame that calls setjmp.
struct PngInput {
  // Borrowed: decode_file owns the handle and closes it, also when a refusal unwinds.
  std::FILE* file = nullptr;
  std::vector<uint8_t> prefix;  // read ahead to check the header; served first
  // Never exceeds prefix.size(), so the subtraction in on_png_read cannot wrap around.
  size_t prefix_used = 0;
  // Tells a file that ended early from other failures, so that decode_png can word the refusal
  // accordingly.
  bool truncated = false;
  char message[256] = {};
};

// libpng requires that an error handler does not return. The text is copied into the caller's
// struct first, because decode_png builds its message from it after the jump and after the libpng
// structs are destroyed.
void on_png_error(png_structp png, png_const_charp message) {
  auto* input = static_cast<PngInput*>(png_get_error_ptr(png));
  std::snprintf(input->message, sizeof input->message, "%s", message);
  png_longjmp(png, 1);
}

// Given to libpng for reading and writing; without a handler it would print its warnings to
// stderr.
void on_png_warning(png_structp, png_const_charp) {}

// Serves the bytes already read before going on with the file, so libpng sees one unbroken stream.
// With 25 bytes unused, a request for 30 takes 25 from the prefix and 5 from the file.
void on_png_read(png_structp png, png_bytep data, size_t length) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  const size_t from_prefix = std::min(length, input->prefix.size() - input->prefix_used);
  std::memcpy(data, input->prefix.data() + input->prefix_used, from_prefix);
  input->prefix_used += from_prefix;
  data += from_prefix;
  length -= from_prefix;
  if (length > 0 && std::fread(data, 1, length, input->file) != length) {
    // Has to be set before png_error, which does not return. A short read without the stream's
    // error flag means the end of the file.
    input->truncated = !std::ferror(input->file);
    png_error(png, std::ferror(input->file) ? "read error" : "unexpected end of file");
  }
}

std::string png_kind(int color_type, int bit_depth, bool has_transparency) {
  std::string kind;
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
      kind = std::to_string(bit_depth) + "-bit grey PNG";
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      kind = std::to_string(bit_depth) + "-bit grey+alpha PNG";
      break;
    case PNG_COLOR_TYPE_RGB:
      kind = std::to_string(bit_depth) + "-bit RGB PNG";
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      kind = std::to_string(bit_depth) + "-bit RGBA PNG";
      break;
    case PNG_COLOR_TYPE_PALETTE:
      kind = "palette PNG (" + std::to_string(bit_depth) + "-bit indices)";
      break;
    default:
      kind = "PNG of colour type " + std::to_string(color_type);
  }
  if (has_transparency) kind += " with a transparency chunk";
  return kind;
}

// The part of the decoder that libpng may longjmp out of: it only fills objects made by its
// caller, so no destructor is skipped. Returns false with input.message set on failure.
bool decode_png_body(png_structp png, png_infop info, Decoded& out, std::vector<png_bytep>& rows,
                     std::string& refusal) {
  // Errors in the libpng calls below resume here with a nonzero value. A local object with a
  // destructor that was alive across those calls would be skipped by the jump, which is why
  // samples, rows and refusal belong to decode_png.
  if (setjmp(png_jmpbuf(png))) return false;
  // decode_file has already consumed the 8 signature bytes, so libpng must start at the first
  // chunk.
  png_set_sig_bytes(png, 8);
  // matte applies its own size limit, with its own message, once the header is known.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
  const bool has_transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // Taken before the conversions below are applied, so later refusals describe the file as stored:
  // a palette image is called one even though its samples come out as RGB.
  out.kind = png_kind(color_type, bit_depth, has_transparency);
  // These requests bring the colour types down to four layouts of 8-bit samples: grey, grey+alpha,
  // RGB and RGBA. Small grey depths are stretched to the full range, so a 4-bit 7 becomes 119, and
  // a transparency chunk turns into an extra alpha channel.
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (has_transparency) png_set_tRNS_to_alpha(png);
  if (bit_depth == 16) png_set_scale_16(png);
  png_set_interlace_handling(png);
  // Applies the requests to info. The channel count and row size read afterwards describe the
  // converted rows: a palette image with transparency reports 4 channels here. Asked for earlier,
  // they would describe the file.
  png_read_update_info(png, info);
  out.width = int(width);
  out.height = int(height);
  out.channels = png_get_channels(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  // One byte per sample and no padding is what to_mask and to_image assume when they index pixel i
  // at i * channels.
  if (row_bytes != size_t(width) * out.channels) {
    refusal = "unexpected row layout after conversion to 8 bits";
    return false;
  }
  out.samples.resize(row_bytes * height);
  rows.resize(height);
  // The rows point into out.samples, so it must have its final size before this loop and must not
  // be resized until the image is read.
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = out.samples.data() + y * row_bytes;
  png_read_image(png, rows.data());
  // Reads on to the end chunk, so a file cut off after its last row is refused too.
  png_read_end(png, nullptr);
  return true;
}

Decoded decode_png(std::FILE* file, const std::string& path) {
  // The header chunk comes first in every PNG: its size is checked here, before libpng sees the
  // file, so that no claimed size is ever allocated. libpng itself checks the chunk's CRC.
  PngInput input;
  input.file = file;
  // The 25 bytes are the whole header chunk: 4 of length, 4 of type, 13 of data and 4 of CRC. The
  // type is therefore at offset 4, the width at 8 and the height at 12. The second resize trims
  // the buffer to what was really read; a shorter file skips the size check and runs into the end
  // of file inside libpng.
  input.prefix.resize(25);
  input.prefix.resize(std::fread(input.prefix.data(), 1, input.prefix.size(), file));
  // PNG stores numbers with the high byte first. Widening to 64 bits before the shift keeps a top
  // byte of 128 or more from turning negative.
  const auto be32 = [&](size_t at) {
    return int64_t(input.prefix[at]) << 24 | int64_t(input.prefix[at + 1]) << 16 |
           int64_t(input.prefix[at + 2]) << 8 | int64_t(input.prefix[at + 3]);
  };
  if (input.prefix.size() == 25 && std::memcmp(&input.prefix[4], "IHDR", 4) == 0)
    check_dimensions(path, be32(8), be32(12));
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, on_png_error, on_png_warning);
  if (!png) throw ToolError(kExitOperation, path + ": cannot start the PNG decoder");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw ToolError(kExitOperation, path + ": cannot start the PNG decoder");
  }
  png_set_read_fn(png, &input, on_png_read);
  Decoded decoded;
  std::vector<png_bytep> rows;
  std::string refusal;
  const bool decoded_ok = decode_png_body(png, info, decoded, rows, refusal);
  // Runs on success and failure alike, before the return and the throws below, so the structs are
  // released on each path. The error text survives because it lives in input.
  png_destroy_read_struct(&png, &info, nullptr);
  if (decoded_ok) return decoded;
  // The most specific reason wins: an own refusal leaves message empty, and a truncated file also
  // has a libpng message that says less.
  if (!refusal.empty()) refuse(path, refusal);
  if (input.truncated) refuse(path, "truncated PNG: the file ends before the image does");
  refuse(path, std::string("damaged PNG: ") + input.message);
}

// --- PGM / PPM -------------------------------------------------------------------------------

class PnmParser {
 public:
  // Keeps references only, so the bytes and the path must outlive the parser.
  PnmParser(const std::vector<uint8_t>& bytes, const std::string& path)
      : bytes_(bytes), path_(path) {}

  // Needs at least two bytes, 'P' and a digit, which decode_file checks. That check also lets P7
  // through, which gets the general refusal here.
  Decoded parse() {
    const char type = char(bytes_[1]);
    pos_ = 2;
    if (type == '1' || type == '4')
      refuse(path_, "PBM bitmaps (P" + std::string(1, type) +
                        ") are not read; convert to PGM or PNG first");
    if (type != '2' && type != '3' && type != '5' && type != '6')
      refuse(path_, "not a PNG or PGM/PPM file (starts with \"P" + std::string(1, type) + "\")");
    const bool ascii = type == '2' || type == '3';
    const int channels = (type == '3' || type == '6') ? 3 : 1;
    const int64_t width = header_number("width");
    const int64_t height = header_number("height");
    const int64_t maxval = header_number("maximum value");
    Decoded out;
    out.kind = std::string(ascii ? "ASCII " : "binary ") + (channels == 1 ? "PGM" : "PPM") + " (P" +
               std::string(1, type) + ", maximum value " + std::to_string(maxval) + ")";
    check_dimensions(path_, width, height);
    if (maxval < 1 || maxval > 65535)
      refuse(path_, "bad PGM/PPM maximum value " + std::to_string(maxval) + " (1 to 65535)");
    // Cannot overflow, since check_dimensions has bounded width * height by now.
    const int64_t count = width * height * channels;
    const int64_t sample_bytes = maxval > 255 ? 2 : 1;
    if (!ascii) {
      // Exactly one whitespace byte ends the header; the samples follow.
      if (pos_ >= bytes_.size() || !is_space(bytes_[pos_]))
        refuse(path_, "bad PGM/PPM header: no space after the maximum value");
      // Only one byte is skipped, not a run of spaces, because the first sample may itself have
      // the value of a space or a '#'.
      ++pos_;
      const int64_t available = int64_t(bytes_.size() - pos_);
      // Checked once for the whole image, so the binary branches of the loop below can read
      // without testing the end. A 2 x 2 PPM with maximum 255 needs 2 * 2 * 3 = 12 bytes; a
      // maximum above 255 doubles that.
      if (available < count * sample_bytes)
        refuse(path_, "truncated " + std::string(channels == 1 ? "PGM" : "PPM") + ": " +
                          std::to_string(count * sample_bytes) + " bytes of pixels expected, " +
                          std::to_string(available) + " found");
    }
    out.width = int(width);
    out.height = int(height);
    out.channels = channels;
    out.samples.resize(size_t(count));
    for (int64_t i = 0; i < count; ++i) {
      int64_t value = 0;
      if (ascii) {
        value = sample_number(i, count);
      } else if (sample_bytes == 2) {
        // Two-byte samples have the high byte first: bytes 1 and 2 give 258.
        value = bytes_[pos_] * 256 + bytes_[pos_ + 1];
        pos_ += 2;
      } else {
        value = bytes_[pos_++];
      }
      // Also keeps the scaling below within 0 to 255, so the cast to uint8_t loses nothing.
      if (value > maxval)
        refuse(path_, "sample " + std::to_string(value) + " is above the maximum value " +
                          std::to_string(maxval));
      // Scales to 0 to 255, with half the maximum added to round to the nearest. With maximum 15,
      // a 7 gives (7 * 255 + 7) / 15 = 119.
      out.samples[size_t(i)] = uint8_t(maxval == 255 ? value : (value * 255 + maxval / 2) / maxval);
    }
    return out;
  }

 private:
  static bool is_space(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }

  void skip_space_and_comments() {
    while (pos_ < bytes_.size()) {
      if (is_space(bytes_[pos_])) {
        ++pos_;
      } else if (bytes_[pos_] == '#') {
        // Stops at the newline, which the outer loop then skips as a space. A comment that runs to
        // the end of the file ends both loops.
        while (pos_ < bytes_.size() && bytes_[pos_] != '\n')
          ++pos_;
      } else {
        break;
      }
    }
  }

  // A decimal number, or -1 at the end of the file; capped so that absurd values stay absurd
  // without overflowing.
  int64_t number() {
    skip_space_and_comments();
    if (pos_ >= bytes_.size()) return -1;
    // -2 marks something other than a digit, minus signs included, so callers can tell a malformed
    // number from a file that ended.
    if (bytes_[pos_] < '0' || bytes_[pos_] > '9') return -2;
    int64_t value = 0;
    while (pos_ < bytes_.size() && bytes_[pos_] >= '0' && bytes_[pos_] <= '9') {
      // The cap is applied at each digit, so value * 10 stays far below the 64-bit limit however
      // long the number is. Leading zeros do no harm.
      value = std::min<int64_t>(value * 10 + (bytes_[pos_] - '0'), int64_t(1) << 40);
      ++pos_;
    }
    return value;
  }

  int64_t header_number(const char* what) {
    const int64_t value = number();
    if (value == -1) refuse(path_, std::string("truncated PGM/PPM header: no ") + what);
    if (value < 0)
      refuse(path_, std::string("bad PGM/PPM header: the ") + what + " is not a number");
    return value;
  }

  int64_t sample_number(int64_t index, int64_t count) {
    const int64_t value = number();
    if (value == -1)
      refuse(path_, "truncated PGM/PPM: " + std::to_string(count) + " samples expected, " +
                        std::to_string(index) + " found");
    if (value < 0)
      refuse(path_, "bad PGM/PPM: sample " + std::to_string(index) + " is not a number");
    return value;
  }

  const std::vector<uint8_t>& bytes_;
  const std::string& path_;
  // The next unread byte; it only moves forward.
  size_t pos_ = 0;
};

// Continues after the bytes already read, which come in as `bytes`, so the parser gets the file
// from its first byte. fread returns 0 for the end and for an error alike, hence the ferror test
// after the loop.
std::vector<uint8_t> read_rest(std::FILE* file, const std::string& path,
                               std::vector<uint8_t> bytes) {
  uint8_t chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  if (std::ferror(file)) refuse(path, std::string("read error: ") + std::strerror(errno));
  return bytes;
}

// --- conversions -----------------------------------------------------------------------------

bool has_alpha(const Decoded& d) {
  // Alpha is the last sample of a pixel: 1 channel is grey, 2 grey+alpha, 3 RGB and 4 RGBA. Two
  // channels therefore count both as grey and as having alpha.
  return d.channels == 2 || d.channels == 4;
}
bool is_grey(const Decoded& d) {
  return d.channels <= 2;
}

std::string channel_hint() {
  return "choose what becomes coverage with --channel grey|r|g|b|a (and --invert for dark "
         "shapes on a light ground)";
}

}  // namespace

Decoded decode_file(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) refuse(path, std::string("cannot open: ") + std::strerror(errno));
  std::vector<uint8_t> head(8);
  const size_t got = std::fread(head.data(), 1, head.size(), file.get());
  // Tested before the empty case, so that a failed read is not reported as an empty file.
  if (std::ferror(file.get())) refuse(path, std::string("read error: ") + std::strerror(errno));
  head.resize(got);
  if (got == 0) refuse(path, "the file is empty");
  // The signature is compared only when 8 bytes were read; shorter files can still be PGM/PPM.
  if (got == 8 && png_sig_cmp(head.data(), 0, 8) == 0) return decode_png(file.get(), path);
  if (got >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') {
    const std::vector<uint8_t> bytes = read_rest(file.get(), path, std::move(head));
    return PnmParser(bytes, path).parse();
  }
  refuse(path, "not a PNG or PGM/PPM file");
}

// Makes one coverage byte per pixel. Without a chosen channel only one-channel input is accepted,
// since picking one from several would be a guess. Inversion comes last, so it also applies to the
// 255 that stands in for a missing alpha channel.
Image to_mask(const Decoded& decoded, const std::string& path, const MaskRule& rule) {
  if (rule.channel == Channel::kAsIs && decoded.channels != 1)
    refuse(path, "a mask must be 8-bit grey, found " + decoded.kind + "; " + channel_hint());
  Image mask{decoded.width, decoded.height, 1, {}};
  const size_t count = size_t(decoded.width) * decoded.height;
  mask.pixels.resize(count);
  const int n = decoded.channels;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = &decoded.samples[i * n];
    int value = 0;
    switch (rule.channel) {
      case Channel::kAsIs:
        value = p[0];
        break;
      case Channel::kGrey:
        // The weights add up to 256, so the shift by 8 divides by their sum and the 128 rounds.
        // White stays 255, and pure red gives (77 * 255 + 128) >> 8 = 77.
        value = is_grey(decoded) ? p[0] : (77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8;
        break;
      case Channel::kRed:
        value = p[0];
        break;
      case Channel::kGreen:
        value = is_grey(decoded) ? p[0] : p[1];
        break;
      case Channel::kBlue:
        value = is_grey(decoded) ? p[0] : p[2];
        break;
      case Channel::kAlpha:
        // An image without alpha counts as fully opaque.
        value = has_alpha(decoded) ? p[n - 1] : 255;
        break;
    }
    mask.pixels[i] = uint8_t(rule.invert ? 255 - value : value);
  }
  return mask;
}

// Alpha is dropped, not blended: the colour samples are copied unchanged. Grey input is repeated
// into three channels, so 90 becomes 90, 90, 90, unless keep_grey asks for one channel; keep_grey
// has no effect on colour input.
Image to_image(const Decoded& decoded, const std::string& path, const ImageRule& rule,
               bool keep_grey) {
  if (has_alpha(decoded) && !rule.drop_alpha)
    refuse(path, "an image must be RGB without alpha, found " + decoded.kind +
                     "; pass --drop-alpha to ignore the alpha channel");
  const int channels = keep_grey && is_grey(decoded) ? 1 : 3;
  Image image{decoded.width, decoded.height, channels, {}};
  const size_t count = size_t(decoded.width) * decoded.height;
  image.pixels.resize(count * channels);
  const int n = decoded.channels;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = &decoded.samples[i * n];
    for (int c = 0; c < channels; ++c)
      image.pixels[i * channels + c] = is_grey(decoded) ? p[0] : p[c];
  }
  return image;
}

FileFormat output_format(const std::string& path) {
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of('/');
  std::string extension;
  // A dot counts only after the last slash: "out.d/mask" has no extension and is refused, not read
  // as "d/mask".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    extension = path.substr(dot + 1);
  // The cast matters because std::tolower is undefined for negative values, which a plain char can
  // hold in a non-ASCII name.
  for (auto& c : extension)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "png") return FileFormat::kPng;
  if (extension == "pgm") return FileFormat::kPgm;
  if (extension == "ppm") return FileFormat::kPpm;
  if (extension == "pnm") return FileFormat::kPnm;
  throw ToolError(kExitUsage, path + ": unknown output format; name it .png, .pgm, .ppm or .pnm");
}

// PNG and PNM names fit one or three channels; only .pgm and .ppm fix the count. It looks at the
// name alone and does not touch the file system.
void check_output_path(const std::string& path, int channels) {
  const FileFormat format = output_format(path);
  if (format == FileFormat::kPgm && channels != 1)
    throw ToolError(kExitUsage, path + ": this output is an RGB image; name it .png, .ppm or .pnm");
  if (format == FileFormat::kPpm && channels != 3)
    throw ToolError(kExitUsage, path + ": this output is a grey mask; name it .png, .pgm or .pnm");
}

namespace {

struct PngOutput {
  // Borrowed from encode_png, where the vector outlives the write struct.
  std::vector<uint8_t>* bytes;
  char message[256] = {};
};

void on_png_write_error(png_structp png, png_const_charp message) {
  auto* output = static_cast<PngOutput*>(png_get_error_ptr(png));
  std::snprintf(output->message, sizeof output->message, "%s", message);
  png_longjmp(png, 1);
}

void on_png_write(png_structp png, png_bytep data, size_t length) {
  auto* output = static_cast<PngOutput*>(png_get_io_ptr(png));
  output->bytes->insert(output->bytes->end(), data, data + length);
}

// Nothing to flush in memory. It is still passed, because without a flush function libpng falls
// back to its own, which takes the io pointer for a FILE.
void on_png_flush(png_structp) {}

// Follows the same rule as decode_png_body: rows belongs to the caller, so a jump out of libpng
// skips no destructor.
bool encode_png_body(png_structp png, png_infop info, const Image& image,
                     std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8,
               image.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t row_bytes = size_t(image.width) * image.channels;
  rows.resize(size_t(image.height));
  // libpng's row type is not const, hence the cast; no transformation is requested. The pixels
  // must hold height rows of width * channels bytes.
  for (int y = 0; y < image.height; ++y)
    rows[size_t(y)] = const_cast<png_bytep>(image.pixels.data() + size_t(y) * row_bytes);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  return true;
}

std::vector<uint8_t> encode_png(const Image& image) {
  std::vector<uint8_t> bytes;
  PngOutput output{&bytes};
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &output, on_png_write_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Covers both failures, as info stays null when the write struct could not be made; destroying a
  // null struct does nothing.
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    throw ToolError(kExitOutput, "cannot start the PNG encoder");
  }
  png_set_write_fn(png, &output, on_png_write, on_png_flush);
  std::vector<png_bytep> rows;
  const bool ok = encode_png_body(png, info, image, rows);
  png_destroy_write_struct(&png, &info);
  if (!ok) throw ToolError(kExitOutput, std::string("PNG encoding failed: ") + output.message);
  return bytes;
}

}  // namespace

// Apart from PNG, the channel count and not the format chooses between P5 and P6, so the match
// with the name is left to check_output_path. A 3 x 2 grey image gives an 11-byte header and 6
// samples, 17 bytes in total.
std::vector<uint8_t> encode(const Image& image, FileFormat format) {
  if (format == FileFormat::kPng) return encode_png(image);
  const std::string header = std::string(image.channels == 1 ? "P5" : "P6") + "\n" +
                             std::to_string(image.width) + " " + std::to_string(image.height) +
                             "\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), image.pixels.begin(), image.pixels.end());
  return bytes;
}

void write_image_file(const std::string& path, const Image& image) {
  // Comes first, so a name that does not fit the image is refused before encoding and writing.
  check_output_path(path, image.channels);
  write_file_atomically(path, encode(image, output_format(path)));
}

}  // namespace matte::tool
