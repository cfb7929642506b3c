// PNG through libpng: every colour type and depth read, 8-bit grey or RGB written (the image data
// compressed by libdeflate).
#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "imagefile/formats/input.h"

namespace matte::imagefile::formats {
namespace {

// State shared with libpng's callbacks. libpng reports errors by longjmp, so the decoder keeps
// every object with a destructor outside the frame that calls setjmp.
struct PngInput {
  Input* input = nullptr;
  bool truncated = false;
  bool read_failed = false;
  char message[256] = {};
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* input = static_cast<PngInput*>(png_get_error_ptr(png));
  std::snprintf(input->message, sizeof input->message, "%s", message);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_read(png_structp png, png_bytep data, size_t length) {
  auto* state = static_cast<PngInput*>(png_get_io_ptr(png));
  size_t got = 0;
  try {
    got = state->input->read(data, length);
  } catch (const FileError&) {
    state->read_failed = true;
    png_error(png, "read error");
  }
  if (got != length) {
    state->truncated = true;
    png_error(png, "unexpected end of file");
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

// The ancillary chunks matte has no use for: libpng skips them without allocating their data.
// iCCP and eXIf are read (the metadata carried to the outputs), within the chunk memory limit.
const png_byte kIgnoredChunks[] =
    "bKGD\0cHRM\0gAMA\0hIST\0iTXt\0oFFs\0pCAL\0pHYs\0"
    "sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt\0";

// The ICC profile and EXIF the chunks before the image data hold.
void read_png_metadata(png_structp png, png_infop info, Metadata& metadata) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile)
    metadata.icc.assign(profile, profile + length);
  png_bytep exif = nullptr;
  png_uint_32 exif_length = 0;
  if (png_get_eXIf_1(png, info, &exif_length, &exif) && exif)
    metadata.exif.assign(exif, exif + exif_length);
}

// deflate turns one byte into at most 1032 (its longest match per code); an interlaced image,
// which needs all its rows at once, claiming more than this much per byte of the file cannot
// hold its data.
constexpr int64_t kDeflateRatio = 1032;

// The part of the decoder that libpng may longjmp out of: it only fills objects made by its
// caller, so no destructor is skipped. Returns false with the message set on failure.
bool decode_png_body(png_structp png, png_infop info, Decoded& out, std::vector<png_bytep>& rows,
                     std::string& refusal, Input& input) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_sig_bytes(png, 0);
  // matte applies its own size limit, with its own message, from the header chunk (read first).
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, kPngChunkMallocMax);
  png_set_chunk_cache_max(png, kPngChunkCacheMax);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks,
                              int(sizeof kIgnoredChunks / 5));
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_read_info(png, info);
  read_png_metadata(png, info, out.metadata);
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace, nullptr, nullptr);
  const bool has_transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  out.kind = png_kind(color_type, bit_depth, has_transparency);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (has_transparency) png_set_tRNS_to_alpha(png);
  if (bit_depth == 16) png_set_scale_16(png);
  const int passes = png_set_interlace_handling(png);
  const size_t file_row_bytes = png_get_rowbytes(png, info);
  png_read_update_info(png, info);
  out.width = int(width);
  out.height = int(height);
  out.channels = png_get_channels(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  if (row_bytes != size_t(width) * out.channels) {
    refusal = "unexpected row layout after conversion to 8 bits";
    return false;
  }
  try {
    input.announce(out.width, out.height, out.channels, out.kind);
  } catch (const FileError& e) {
    refusal = e.what();
    return false;
  }
  if (passes == 1) {
    // Rows are stored as they arrive, so a file that ends early has taken only what it held.
    reserve_samples(out.samples, input, row_bytes * height);
    for (png_uint_32 y = 0; y < height; ++y)
      png_read_row(png, grow(out.samples, row_bytes), nullptr);
  } else {
    // The length of a pipe too, as far as the claim needs it.
    const int64_t claim = int64_t(file_row_bytes + 1) * height;
    int64_t file_size = 0;
    try {
      file_size = input.size_or_ahead(size_t(claim / kDeflateRatio + 1));
    } catch (const FileError&) {
      static_cast<PngInput*>(png_get_io_ptr(png))->read_failed = true;
      return false;
    }
    if (claim > kDeflateRatio * file_size) {
      refusal = "truncated PNG: an interlaced " + std::to_string(width) + " x " +
                std::to_string(height) + " image cannot fit in " + std::to_string(file_size) +
                " bytes";
      return false;
    }
    out.samples.resize(row_bytes * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
      rows[y] = out.samples.data() + y * row_bytes;
    png_read_image(png, rows.data());
  }
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

Decoded decode_png(Input& input) {
  const std::string& path = input.path();
  // The header chunk comes first in every PNG: its size is checked here, before libpng sees it,
  // so that no claimed size is ever allocated. libpng itself checks the chunk's CRC.
  const std::vector<uint8_t>& head = input.head();
  const auto be32 = [&](size_t at) {
    return int64_t(head[at]) << 24 | int64_t(head[at + 1]) << 16 | int64_t(head[at + 2]) << 8 |
           int64_t(head[at + 3]);
  };
  if (head.size() >= 24 && std::memcmp(&head[12], "IHDR", 4) == 0)
    check_dimensions(input, be32(16), be32(20));
  PngInput state;
  state.input = &input;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_png_error, on_png_warning);
  if (!png) throw FileError(FileErrorKind::kCodec, path + ": cannot start the PNG decoder");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw FileError(FileErrorKind::kCodec, path + ": cannot start the PNG decoder");
  }
  png_set_read_fn(png, &state, on_png_read);
  Decoded decoded;
  decoded.format = FileFormat::kPng;
  std::vector<png_bytep> rows;
  std::string refusal;
  const bool decoded_ok = decode_png_body(png, info, decoded, rows, refusal, input);
  png_destroy_read_struct(&png, &info, nullptr);
  if (decoded_ok) return decoded;
  // The caller's header check words its refusal whole, the path first.
  if (!refusal.empty())
    throw FileError(FileErrorKind::kInput,
                    refusal.rfind(path + ": ", 0) == 0 ? refusal : path + ": " + refusal);
  if (state.read_failed) refuse(path, "read error");
  if (state.truncated) refuse(path, "truncated PNG: the file ends before the image does");
  // libpng's own allocations failing (png_malloc) are no damage of the file.
  if (std::strcmp(state.message, "Out of memory") == 0 ||
      std::strstr(state.message, "Insufficient memory") != nullptr)
    throw std::bad_alloc();
  refuse(path, std::string("damaged PNG: ") + state.message);
}

namespace {

struct PngOutput {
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

void on_png_flush(png_structp) {}

// What every PNG is written with, chosen by measurement on 8192 x 8192 photographs (docs/tool.md,
// docs/benchmarks.md): every row filtered by "up" (no per-row choice among the five filters,
// which costs libpng a trial of each on every row), and the rows compressed whole by libdeflate
// at level 6, which writes about the bytes zlib does at its own level 6 in a third of the time.
constexpr int kPngCompressionLevel = 6;
constexpr png_byte kPngFilterUp = 2;  // the filter type written before each row
// The compressed rows are written in IDAT chunks of this many bytes (the last one shorter).
constexpr size_t kPngIdatBytes = size_t(1) << 20;

struct LibdeflateCloser {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

// The image's rows, each after its filter byte and filtered "up", as one zlib stream.
struct CompressedRows {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

CompressedRows compress_rows(ImageView image) {
  const size_t row_bytes = size_t(image.width) * image.channels;
  const size_t total = (row_bytes + 1) * size_t(image.height);
  CompressedRows compressed;
  std::unique_ptr<libdeflate_compressor, LibdeflateCloser> compressor(
      libdeflate_alloc_compressor(kPngCompressionLevel));
  if (!compressor) throw std::bad_alloc();
  {
    const auto filtered = std::make_unique_for_overwrite<uint8_t[]>(total);
    for (int y = 0; y < image.height; ++y) {
      uint8_t* out = filtered.get() + size_t(y) * (row_bytes + 1);
      const uint8_t* row = image.pixels + size_t(y) * row_bytes;
      out[0] = kPngFilterUp;
      // The row above the first counts as zeros.
      if (y == 0) {
        std::memcpy(out + 1, row, row_bytes);
        continue;
      }
      const uint8_t* above = row - row_bytes;
      for (size_t x = 0; x < row_bytes; ++x)
        out[1 + x] = uint8_t(row[x] - above[x]);
    }
    const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), total);
    compressed.bytes = std::make_unique_for_overwrite<uint8_t[]>(bound);
    compressed.size = libdeflate_zlib_compress(compressor.get(), filtered.get(), total,
                                               compressed.bytes.get(), bound);
  }
  if (compressed.size == 0)
    throw FileError(FileErrorKind::kOutput, "PNG encoding failed: the rows cannot be compressed");
  return compressed;
}

// libpng writes the signature and the chunks before the image data (IHDR, iCCP, eXIf); the image
// data, already compressed, goes in IDAT chunks of its own, then IEND.
bool encode_png_body(png_structp png, png_infop info, ImageView image, const Metadata& metadata,
                     const CompressedRows& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8,
               image.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // A profile libpng finds wrong is left out with a warning, not made a failure of the write.
  png_set_benign_errors(png, 1);
  if (!metadata.icc.empty())
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, metadata.icc.data(),
                 png_uint_32(metadata.icc.size()));
  if (!metadata.exif.empty())
    png_set_eXIf_1(png, info, png_uint_32(metadata.exif.size()),
                   const_cast<png_bytep>(metadata.exif.data()));
  png_write_info(png, info);
  for (size_t at = 0; at < rows.size; at += kPngIdatBytes)
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), rows.bytes.get() + at,
                    std::min(kPngIdatBytes, rows.size - at));
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  return true;
}

}  // namespace

std::vector<uint8_t> encode_png(ImageView image, const Metadata& metadata) {
  const CompressedRows rows = compress_rows(image);
  std::vector<uint8_t> bytes;
  // The chunks' own bytes: 12 for each IDAT, and the header's and metadata's.
  bytes.reserve(rows.size + (rows.size / kPngIdatBytes + 1) * 12 + metadata.icc.size() +
                metadata.exif.size() + 1024);
  PngOutput output{&bytes};
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &output, on_png_write_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    throw FileError(FileErrorKind::kOutput, "cannot start the PNG encoder");
  }
  png_set_write_fn(png, &output, on_png_write, on_png_flush);
  const bool ok = encode_png_body(png, info, image, metadata, rows);
  png_destroy_write_struct(&png, &info);
  if (!ok)
    throw FileError(FileErrorKind::kOutput, std::string("PNG encoding failed: ") + output.message);
  return bytes;
}

}  // namespace matte::imagefile::formats
