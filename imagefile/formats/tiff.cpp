// TIFF through libtiff: strips and tiles, interleaved or separate planes, classic and BigTIFF,
// every compression libtiff decodes, any page of a multi-page file; 1- to 16-bit grey, 8- and
// 16-bit RGB, palette, with or without alpha. Written as 8-bit grey or RGB in Deflate-compressed
// strips. The page's ICC profile, Orientation, description tags and EXIF directory are the
// metadata read, and written from an EXIF blob.
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "imagefile/formats/exif.h"
#include "imagefile/formats/input.h"

namespace matte::imagefile::formats {
namespace {

// The largest strip or tile libtiff may decode at once, and its limit on any one allocation.
constexpr int64_t kMaxTileBytes = int64_t(16) << 20;
constexpr tmsize_t kTiffMaxSingleAlloc = tmsize_t(256) << 20;
// Colour, alpha and a few more extra samples (which are skipped).
constexpr uint16_t kMaxSamples = 16;

struct TiffMessages {
  std::string first_error;
};

int on_tiff_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* messages = static_cast<TiffMessages*>(user);
  if (messages->first_error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    // libtiff fails to allocate "0 elements" for a directory that holds no entries: damage, not
    // a failed allocation.
    if (std::strstr(text, "(0 elements"))
      std::snprintf(text, sizeof text, "a directory of no entries");
    messages->first_error = std::string(module ? module : "libtiff") + ": " + text;
  }
  return 1;
}

// libtiff's own allocations failing ("Out of memory", "Failed to allocate memory ...") are no
// damage of the file: out of memory, as in every codec. (An allocation past the limit this
// decoder sets is the file's claim, and stays a refusal.)
void throw_if_out_of_memory(const TiffMessages& messages) {
  const std::string& m = messages.first_error;
  if (m.find("Out of memory") != std::string::npos ||
      m.find("Failed to allocate memory") != std::string::npos ||
      m.find("Cannot allocate memory") != std::string::npos)
    throw std::bad_alloc();
}

int on_tiff_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// libtiff seeks about the file: a pipe is first copied to an unnamed temporary file (on disk,
// not in memory), in the caller's temporary directory.
int seekable_descriptor(Input& input) {
  if (input.size() >= 0) {
    const int fd = dup(fileno(input.file()));
    if (fd >= 0 && lseek(fd, 0, SEEK_SET) == 0) return fd;
    if (fd >= 0) close(fd);
  }
  const std::string& folder = input.options().temporary_directory;
  std::string name = (folder.empty() ? std::string("/tmp") : folder) + "/matte-tiff-XXXXXX";
  const int made = mkstemp(name.data());
  if (made < 0)
    refuse(input.path(), "cannot make a temporary file in " + name.substr(0, name.rfind('/')) +
                             ": " + strerror(errno));
  unlink(name.c_str());  // unnamed from the start: removed when closed, whatever ends the process
  std::FILE* copy = fdopen(made, "w+b");
  if (!copy) {
    close(made);
    refuse(input.path(), std::string("cannot make a temporary file: ") + strerror(errno));
  }
  std::vector<uint8_t> block(65536);
  for (size_t got; (got = input.read(block.data(), block.size())) > 0;)
    if (std::fwrite(block.data(), 1, got, copy) != got) {
      std::fclose(copy);
      refuse(input.path(), "cannot copy the input to a temporary file");
    }
  std::fflush(copy);
  const int fd = dup(fileno(copy));
  std::fclose(copy);
  lseek(fd, 0, SEEK_SET);
  return fd;
}

struct Layout {
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = 1;
  bool alpha = false;
  int colour = 1;        // the file's colour samples: 3 for RGB, else 1 (grey, palette index)
  int out_colour = 1;    // the decoded colour channels: 3 for RGB and palette, else 1
  int out_channels = 1;  // out_colour, and alpha
  std::vector<uint8_t> palette;                          // RGB triples, 8-bit
  int used() const { return colour + (alpha ? 1 : 0); }  // the samples read; extra ones skipped
  bool separate() const { return planar == PLANARCONFIG_SEPARATE && samples > 1; }
};

// Samples [first, last) of `count` pixels, `stride` samples a pixel in `from` (host byte order),
// into 8-bit grey, grey+alpha, RGB or RGBA pixels at `to`. Interleaved rows hold every sample of
// a pixel (first 0, stride the file's samples); a row of one plane holds sample `first` alone.
void convert_samples(const Layout& l, const uint8_t* from, size_t stride, int first, int last,
                     uint8_t* to, uint32_t count) {
  const unsigned maximum = (1u << l.bits) - 1;
  auto sample = [&](size_t index) -> unsigned {
    if (l.bits == 16) {
      uint16_t v;
      std::memcpy(&v, from + 2 * index, 2);
      return v;
    }
    if (l.bits == 8) return from[index];
    const size_t bit = index * l.bits;
    return (from[bit / 8] >> (8 - l.bits - bit % 8)) & maximum;
  };
  auto eight = [&](unsigned v) {
    return l.bits == 16 ? scale_16(v) : uint8_t((v * 255 + maximum / 2) / maximum);
  };
  const bool palette = l.photometric == PHOTOMETRIC_PALETTE;
  const bool white = l.photometric == PHOTOMETRIC_MINISWHITE;
  for (uint32_t x = 0; x < count; ++x) {
    uint8_t* pixel = to + size_t(x) * l.out_channels;
    for (int s = first; s < last; ++s) {
      const unsigned v = sample(size_t(x) * stride + size_t(s - first));
      if (s >= l.colour)
        pixel[l.out_colour] = eight(v);  // alpha
      else if (palette)
        std::memcpy(pixel, &l.palette[3 * v], 3);
      else
        pixel[s] = white ? uint8_t(255 - eight(v)) : eight(v);
    }
  }
}

// What matte reads; else a refusal that says what the file holds.
std::string check_layout(TIFF* tiff, Layout& l) {
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &l.format);
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &l.photometric))
    return "damaged TIFF: no photometric interpretation";
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  if (l.photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
    // libjpeg turns these into RGB as it decodes.
    TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    l.photometric = PHOTOMETRIC_RGB;
  }
  uint16_t extra_count = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  l.colour = l.photometric == PHOTOMETRIC_RGB ? 3 : 1;
  l.alpha = extra_count > 0 &&
            (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA) &&
            l.samples > l.colour;
  const bool grey =
      l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
  l.out_colour = grey ? 1 : 3;
  l.out_channels = l.out_colour + (l.alpha ? 1 : 0);
  const bool known =
      (grey && (l.bits == 1 || l.bits == 2 || l.bits == 4 || l.bits == 8 || l.bits == 16)) ||
      (l.photometric == PHOTOMETRIC_RGB && (l.bits == 8 || l.bits == 16)) ||
      (l.photometric == PHOTOMETRIC_PALETTE && l.bits <= 8 && l.bits >= 1);
  if (!known || l.samples < l.colour || l.samples > kMaxSamples || l.format != SAMPLEFORMAT_UINT)
    return "TIFF of photometric interpretation " + std::to_string(l.photometric) + " with " +
           std::to_string(l.samples) + " samples of " + std::to_string(l.bits) +
           " bits is not read; convert to 8- or 16-bit grey or RGB, or palette";
  if (l.photometric == PHOTOMETRIC_PALETTE) {
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &r, &g, &b))
      return "damaged TIFF: a palette image without a colour map";
    const size_t n = size_t(1) << l.bits;
    // Entries are 16-bit; their high byte is the 8-bit value, exact for writers that store
    // v * 257 and v * 256 alike. Some writers store the 8-bit values themselves.
    bool eight_bit = true;
    for (size_t i = 0; i < n; ++i)
      eight_bit = eight_bit && r[i] < 256 && g[i] < 256 && b[i] < 256;
    for (size_t i = 0; i < n; ++i)
      for (const uint16_t* c : {r, g, b})
        l.palette.push_back(uint8_t(eight_bit ? c[i] : c[i] >> 8));
  }
  return "";
}

std::string tiff_kind(const Layout& l, bool tiled, bool big) {
  std::string kind;
  if (l.photometric == PHOTOMETRIC_PALETTE)
    kind = "palette TIFF (" + std::to_string(l.bits) + "-bit indices)";
  else
    kind = std::to_string(l.bits) + "-bit " +
           (l.photometric == PHOTOMETRIC_RGB ? (l.alpha ? "RGBA" : "RGB")
                                             : (l.alpha ? "grey+alpha" : "grey")) +
           " TIFF";
  if (l.photometric == PHOTOMETRIC_PALETTE && l.alpha) kind += " with alpha";
  if (tiled) kind += ", tiled";
  if (l.separate()) kind += ", separate planes";
  if (big) kind += " (BigTIFF)";
  return kind;
}

// "strip 3 of 7" or "tile 3 of 7", and "of plane 2" where the samples lie in separate planes.
std::string strile_name(TIFF* tiff, const Layout& l, bool tiled, uint32_t strile) {
  const uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  const uint32_t per_plane = l.separate() ? count / l.samples : count;
  std::string name = std::string(tiled ? "tile " : "strip ") +
                     std::to_string(strile % per_plane + 1) + " of " + std::to_string(per_plane);
  if (l.separate()) name += " of plane " + std::to_string(strile / per_plane + 1);
  return name;
}

// Every strip or tile of the samples read lies inside the file, so that a file cut short is
// refused before its image is allocated, whichever plane it lost.
void check_striles_inside(TIFF* tiff, const Layout& l, bool tiled, uint64_t file_size,
                          const std::string& path) {
  const uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  const uint32_t read = l.separate() ? count / l.samples * uint32_t(l.used()) : count;
  for (uint32_t strile = 0; strile < read; ++strile) {
    const uint64_t offset = TIFFGetStrileOffset(tiff, strile);
    const uint64_t bytes = TIFFGetStrileByteCount(tiff, strile);
    if (bytes == 0)
      refuse(path, "damaged TIFF: " + strile_name(tiff, l, tiled, strile) + " holds no data");
    if (offset > file_size || bytes > file_size - offset)
      refuse(path, "truncated TIFF: " + strile_name(tiff, l, tiled, strile) + " ends at byte " +
                       std::to_string(offset + bytes) + ", past the end of the file (" +
                       std::to_string(file_size) + " bytes); the file is cut short or damaged");
  }
}

// The description tags an EXIF blob carries in IFD0, all ASCII.
constexpr uint16_t kDescriptionTags[] = {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,     TIFFTAG_MODEL,
                                         TIFFTAG_SOFTWARE,         TIFFTAG_DATETIME, TIFFTAG_ARTIST,
                                         TIFFTAG_COPYRIGHT};

// The page's metadata as an EXIF blob in the file's byte order: Orientation and the description
// tags of its directory, through libtiff, and its EXIF directory's entries as the file holds
// them (type, count and bytes), read by the bounded directory reader at `fd` (libtiff would hold
// the rationals as floats). Empty when the page has none of them.
std::vector<uint8_t> page_exif(TIFF* tiff, int fd, uint64_t file_size) {
  ExifTags tags;
  tags.big_endian = TIFFIsBigEndian(tiff);
  uint16_t orientation = 0;
  if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation)) {
    const uint8_t high = uint8_t(orientation >> 8), low = uint8_t(orientation);
    tags.main.push_back(
        ExifEntry{TIFFTAG_ORIENTATION, kExifShort, 1,
                  tags.big_endian ? std::vector{high, low} : std::vector{low, high}});
  }
  for (const uint16_t tag : kDescriptionTags) {
    const char* text = nullptr;
    if (!TIFFGetField(tiff, tag, &text) || !text || !*text) continue;
    const size_t length = strnlen(text, kMaxExifValueBytes - 1);
    std::vector<uint8_t> bytes(text, text + length);
    bytes.push_back(0);
    tags.main.push_back(ExifEntry{tag, kExifAscii, uint32_t(bytes.size()), std::move(bytes)});
  }
  uint64_t exif_at = 0;
  if (TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exif_at) && exif_at) {
    const ReadAt read = [&](uint64_t offset, size_t length, uint8_t* to) {
      if (offset > file_size || length > file_size - offset) return false;
      for (size_t done = 0; done < length;) {
        const ssize_t got = pread(fd, to + done, length - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += size_t(got);
      }
      return true;
    };
    if (auto entries = read_exif_directory(read, exif_at, tags.big_endian, TIFFIsBigTIFF(tiff)))
      tags.exif = std::move(*entries);
  }
  return write_exif(tags);
}

}  // namespace

Decoded decode_tiff(Input& input, int page) {
  const std::string& path = input.path();
  const int fd = seekable_descriptor(input);
  struct stat status {};
  const uint64_t file_size = fstat(fd, &status) == 0 ? uint64_t(status.st_size) : 0;
  TiffMessages messages;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kTiffMaxSingleAlloc);
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_tiff_error, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_tiff_warning, nullptr);
  // "m": no memory mapping, so a large file is not mapped whole.
  Tiff tiff(TIFFFdOpenExt(fd, path.c_str(), "rm", options));
  TIFFOpenOptionsFree(options);
  if (!tiff) {
    close(fd);
    throw_if_out_of_memory(messages);
    // libtiff says nothing of a header whose first directory is missing (offset 0, or past the
    // end of a file of a few bytes).
    refuse(path, "damaged TIFF: " + (messages.first_error.empty()
                                         ? std::string("the header names no image directory that "
                                                       "can be read")
                                         : messages.first_error));
  }
  // Pages are counted from 1; libtiff counts its directories from 0.
  const tdir_t pages = TIFFNumberOfDirectories(tiff.get());
  // A damaged link past the pages counted is not the page's fault: its message is not kept.
  messages.first_error.clear();
  if (page < 1 || tdir_t(page) > pages)
    refuse(path, "page " + std::to_string(page) + " asked for, but the file has " +
                     std::to_string(pages) + (pages == 1 ? " page; " : " pages; ") +
                     input.options().wording.choose_page);
  if (page > 1 && !TIFFSetDirectory(tiff.get(), tdir_t(page - 1))) {
    throw_if_out_of_memory(messages);
    refuse(path, "damaged TIFF: page " + std::to_string(page) +
                     " cannot be read: " + messages.first_error);
  }
  Layout l;
  const std::string refusal = check_layout(tiff.get(), l);
  if (!refusal.empty()) refuse(path, refusal);
  check_dimensions(input, l.width, l.height);
  const bool tiled = TIFFIsTiled(tiff.get());
  input.announce(int(l.width), int(l.height), l.out_channels,
                 tiff_kind(l, tiled, TIFFIsBigTIFF(tiff.get())));
  check_striles_inside(tiff.get(), l, tiled, file_size, path);
  Decoded out;
  out.format = FileFormat::kTiff;
  out.kind = tiff_kind(l, tiled, TIFFIsBigTIFF(tiff.get()));
  if (pages > 1) out.kind += ", page " + std::to_string(page) + " of " + std::to_string(pages);
  out.width = int(l.width);
  out.height = int(l.height);
  out.channels = l.out_channels;
  // The page's ICC profile and EXIF, for the outputs.
  uint32_t icc_length = 0;
  void* icc = nullptr;
  if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &icc_length, &icc) && icc)
    out.metadata.icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + icc_length);
  out.metadata.exif = page_exif(tiff.get(), fd, file_size);
  // Interleaved samples are read in one pass; separate planes one plane after the other, over
  // each band of rows that shares its strips or tiles.
  const int passes = l.separate() ? l.used() : 1;
  const size_t stride = l.separate() ? 1 : l.samples;
  auto samples_of = [&](int pass) {
    return l.separate() ? std::pair{pass, pass + 1} : std::pair{0, l.used()};
  };
  // libtiff's own message names the row as it counts it (4294967295 when it has none): the
  // refusal says where in the image, and what that means for the file.
  auto unreadable = [&](const std::string& where, uint32_t strile) {
    throw_if_out_of_memory(messages);
    std::string why = "damaged TIFF: " + where + " (" + strile_name(tiff.get(), l, tiled, strile) +
                      ") cannot be read; the file is cut short or damaged";
    std::string detail = messages.first_error;
    while (!detail.empty() && (detail.back() == ' ' || detail.back() == ':'))
      detail.pop_back();  // zlib's errors may come with no text
    if (!detail.empty() && detail.find("4294967295") == std::string::npos)
      why += " (" + detail + ")";
    refuse(path, why);
  };
  const size_t out_row = size_t(l.width) * out.channels;
  reserve_samples(out.samples, input, out_row * l.height);
  if (!tiled) {
    // A row at a time: libtiff holds one compressed strip, and rows are stored as they decode.
    const int64_t row_bytes = TIFFScanlineSize64(tiff.get());
    if (row_bytes <= 0 || row_bytes > kMaxTileBytes) refuse(path, "damaged TIFF: bad row size");
    uint32_t rows_per_strip = l.height;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    rows_per_strip = std::clamp<uint32_t>(rows_per_strip, 1, l.height);
    std::vector<uint8_t> row(static_cast<size_t>(row_bytes));
    for (uint32_t top = 0; top < l.height; top += rows_per_strip) {
      const uint32_t rows = std::min(rows_per_strip, l.height - top);
      for (int pass = 0; pass < passes; ++pass) {
        const auto [first, last] = samples_of(pass);
        for (uint32_t y = top; y < top + rows; ++y) {
          if (TIFFReadScanline(tiff.get(), row.data(), y, uint16_t(l.separate() ? pass : 0)) < 0)
            unreadable("row " + std::to_string(y + 1) + " of " + std::to_string(l.height),
                       TIFFComputeStrip(tiff.get(), y, uint16_t(l.separate() ? pass : 0)));
          uint8_t* to = pass == 0 ? grow(out.samples, out_row) : out.samples.data() + y * out_row;
          convert_samples(l, row.data(), stride, first, last, to, l.width);
        }
      }
    }
    return out;
  }
  uint32_t tile_width = 0, tile_height = 0;
  TIFFGetField(tiff.get(), TIFFTAG_TILEWIDTH, &tile_width);
  TIFFGetField(tiff.get(), TIFFTAG_TILELENGTH, &tile_height);
  const int64_t tile_bytes = TIFFTileSize64(tiff.get());
  if (tile_width == 0 || tile_height == 0 || tile_bytes <= 0 || tile_bytes > kMaxTileBytes)
    refuse(path, "damaged TIFF: bad tile size");
  const size_t tile_row = size_t(TIFFTileRowSize64(tiff.get()));
  std::vector<uint8_t> tile(static_cast<size_t>(tile_bytes));
  // A band of tiles at a time: the output grows by one band of rows as its tiles decode.
  for (uint32_t top = 0; top < l.height; top += tile_height) {
    const uint32_t rows = std::min(tile_height, l.height - top);
    uint8_t* band = grow(out.samples, out_row * rows);
    for (int pass = 0; pass < passes; ++pass) {
      const auto [first, last] = samples_of(pass);
      const uint16_t plane = uint16_t(l.separate() ? pass : 0);
      for (uint32_t left = 0; left < l.width; left += tile_width) {
        if (TIFFReadTile(tiff.get(), tile.data(), left, top, 0, plane) < 0)
          unreadable(
              "the tile at column " + std::to_string(left + 1) + ", row " + std::to_string(top + 1),
              TIFFComputeTile(tiff.get(), left, top, 0, plane));
        const uint32_t columns = std::min(tile_width, l.width - left);
        for (uint32_t y = 0; y < rows; ++y)
          convert_samples(l, tile.data() + y * tile_row, stride, first, last,
                          band + y * out_row + size_t(left) * out.channels, columns);
      }
    }
  }
  return out;
}

namespace {

// libtiff writes through these into memory.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  uint64_t at = 0;
};

tmsize_t memory_read(thandle_t handle, void* data, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  const uint64_t n = std::min<uint64_t>(
      uint64_t(size), file->bytes.size() - std::min<uint64_t>(file->at, file->bytes.size()));
  std::memcpy(data, file->bytes.data() + file->at, n);
  file->at += n;
  return tmsize_t(n);
}

tmsize_t memory_write(thandle_t handle, void* data, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (file->at + uint64_t(size) > file->bytes.size()) file->bytes.resize(file->at + size);
  std::memcpy(file->bytes.data() + file->at, data, size_t(size));
  file->at += uint64_t(size);
  return size;
}

toff_t memory_seek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (whence == SEEK_SET) file->at = offset;
  if (whence == SEEK_CUR) file->at += offset;
  if (whence == SEEK_END) file->at = file->bytes.size() + offset;
  return file->at;
}

int memory_close(thandle_t) {
  return 0;
}
toff_t memory_size(thandle_t handle) {
  return static_cast<MemoryFile*>(handle)->bytes.size();
}
int memory_map(thandle_t, void**, toff_t*) {
  return 0;
}
void memory_unmap(thandle_t, void*, toff_t) {}

// An ASCII value up to its first NUL.
std::string exif_text(const ExifEntry& entry) {
  const auto end = std::find(entry.bytes.begin(), entry.bytes.end(), uint8_t(0));
  return std::string(entry.bytes.begin(), end);
}

// Sets one entry of the EXIF directory being made, as libtiff defines its tag: the values
// converted to the field's type and size (an entry whose values do not fit it, in kind, count or
// range, is dropped), passed as the field takes them (one value, a fixed array, or a count and
// an array). libtiff holds rationals as floats, so a fraction comes back as a close one, not the
// same numerator and denominator. False when the entry is not set.
bool set_exif_field(TIFF* t, const ExifEntry& entry, bool big_endian) {
  const TIFFField* field = TIFFFindField(t, entry.tag, TIFF_ANY);
  if (!field || TIFFFieldIsAnonymous(field)) return false;  // a tag libtiff does not know
  const TIFFDataType type = TIFFFieldDataType(field);
  const bool pass_count = TIFFFieldPassCount(field);
  const int write_count = TIFFFieldWriteCount(field);
  const int count_size = TIFFFieldSetGetCountSize(field);
  if (type == TIFF_ASCII) {
    if (entry.type != kExifAscii) return false;
    const std::string text = exif_text(entry);
    if (pass_count) return TIFFSetField(t, entry.tag, uint32_t(text.size() + 1), text.c_str());
    return TIFFSetField(t, entry.tag, text.c_str());
  }
  if (entry.type == kExifAscii) return false;
  uint32_t count = entry.count;
  if (!pass_count) {
    if (write_count > 0 && count != uint32_t(write_count)) return false;
    if (write_count <= 0) count = 1;  // one value, passed by its address
  } else if (count_size == 2 && count > 65535) {
    return false;
  }
  const int size = TIFFFieldSetGetSize(field);
  const bool real =
      type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT || type == TIFF_DOUBLE;
  const bool is_signed =
      type == TIFF_SBYTE || type == TIFF_SSHORT || type == TIFF_SLONG || type == TIFF_SLONG8;
  if (real ? size != 4 && size != 8 : size != 1 && size != 2 && size != 4 && size != 8)
    return false;
  std::vector<uint8_t> values(size_t(count) * size);
  std::vector<double> reals(count);
  std::vector<int64_t> integers(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* to = values.data() + size_t(i) * size;
    if (real) {
      // A fraction libtiff can write: finite, and within its type's numerators.
      const std::optional<double> v = exif_real(entry, big_endian, i);
      if (!v || !std::isfinite(*v)) return false;
      if (type == TIFF_RATIONAL && (*v < 0 || *v > 4294967295.0)) return false;
      if (type == TIFF_SRATIONAL && (*v < -2147483648.0 || *v > 2147483647.0)) return false;
      reals[i] = *v;
      if (size == 4) {
        const float f = float(std::clamp(*v, -3.4e38, 3.4e38));
        std::memcpy(to, &f, 4);
      } else {
        std::memcpy(to, &*v, 8);
      }
      continue;
    }
    const std::optional<int64_t> v = exif_integer(entry, big_endian, i);
    if (!v) return false;
    const int bits = 8 * size;
    const int64_t low = is_signed ? (bits == 64 ? INT64_MIN : -(int64_t(1) << (bits - 1))) : 0;
    const int64_t high = bits == 64 ? INT64_MAX : (int64_t(1) << (is_signed ? bits - 1 : bits)) - 1;
    if (*v < low || *v > high) return false;
    integers[i] = *v;
    const uint64_t u = uint64_t(*v);
    const uint8_t u8 = uint8_t(u);
    const uint16_t u16 = uint16_t(u);
    const uint32_t u32 = uint32_t(u);
    std::memcpy(to,
                size == 1   ? static_cast<const void*>(&u8)
                : size == 2 ? static_cast<const void*>(&u16)
                : size == 4 ? static_cast<const void*>(&u32)
                            : static_cast<const void*>(&u),
                size_t(size));
  }
  if (pass_count) {
    if (count_size == 2) return TIFFSetField(t, entry.tag, int(count), values.data());
    return TIFFSetField(t, entry.tag, count, values.data());
  }
  if (write_count != 1) return TIFFSetField(t, entry.tag, values.data());
  if (real) return TIFFSetField(t, entry.tag, reals[0]);
  if (size <= 2) return TIFFSetField(t, entry.tag, int(integers[0]));
  if (size == 4) return TIFFSetField(t, entry.tag, uint32_t(integers[0]));
  return TIFFSetField(t, entry.tag, uint64_t(integers[0]));
}

// Writes the EXIF directory of `tags` with libtiff, before the image's own directory is made;
// its offset, or 0 when no entry could be set.
uint64_t write_exif_directory(TIFF* t, const ExifTags& tags) {
  if (TIFFCreateEXIFDirectory(t) != 0) return 0;
  bool any = false;
  for (const ExifEntry& entry : tags.exif)
    any = set_exif_field(t, entry, tags.big_endian) || any;
  uint64_t offset = 0;
  if (any && !TIFFWriteCustomDirectory(t, &offset)) offset = 0;
  // Back to an image directory (TIFFCreateDirectory does not free the EXIF values).
  TIFFFreeDirectory(t);
  TIFFCreateDirectory(t);
  return offset;
}

// Orientation (1 to 8) and the description tags of the blob's IFD0, in the image's directory.
void set_main_tags(TIFF* t, const ExifTags& tags) {
  for (const ExifEntry& entry : tags.main) {
    if (entry.tag == kTagOrientation) {
      const std::optional<int64_t> v = exif_integer(entry, tags.big_endian, 0);
      if (entry.type == kExifShort && v && *v >= 1 && *v <= 8)
        TIFFSetField(t, TIFFTAG_ORIENTATION, int(*v));
    } else if (entry.type == kExifAscii && is_carried_main_tag(entry.tag)) {
      const std::string text = exif_text(entry);
      if (!text.empty()) TIFFSetField(t, entry.tag, text.c_str());
    }
  }
}

}  // namespace

// The strips a TIFF is written in hold as many whole rows as fit in this many bytes (at least
// one row): each strip is a Deflate stream of its own, so short strips compress worse and cost a
// stream's start-up each, while a reader holds a strip at a time. Chosen by measurement
// (docs/tool.md).
constexpr size_t kTiffStripBytes = size_t(256) << 10;

std::vector<uint8_t> encode_tiff(ImageView image, const Metadata& metadata) {
  MemoryFile file;
  TiffMessages messages;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_tiff_error, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_tiff_warning, nullptr);
  // Classic TIFF up to 4 GB of output, BigTIFF beyond.
  const bool big = int64_t(image.size()) > (int64_t(3) << 30);
  Tiff tiff(TIFFClientOpenExt("output", big ? "w8" : "w", &file, memory_read, memory_write,
                              memory_seek, memory_close, memory_size, memory_map, memory_unmap,
                              options));
  TIFFOpenOptionsFree(options);
  if (!tiff) throw FileError(FileErrorKind::kOutput, "cannot start the TIFF encoder");
  TIFF* t = tiff.get();
  // The EXIF directory first, so that the image's directory can point to it; a blob that does not
  // parse is dropped, and so is what libtiff refuses of it.
  std::optional<ExifTags> exif;
  if (!metadata.exif.empty()) exif = parse_exif(metadata.exif.data(), metadata.exif.size());
  uint64_t exif_offset = 0;
  if (exif && !exif->exif.empty()) exif_offset = write_exif_directory(t, *exif);
  messages.first_error.clear();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(image.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, image.channels);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
               image.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  const size_t row_bytes = size_t(image.width) * image.channels;
  const uint32_t rows_per_strip =
      uint32_t(std::clamp<size_t>(kTiffStripBytes / row_bytes, 1, size_t(image.height)));
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
  if (!metadata.icc.empty())
    TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(metadata.icc.size()), metadata.icc.data());
  if (exif) set_main_tags(t, *exif);
  if (exif_offset) TIFFSetField(t, TIFFTAG_EXIFIFD, exif_offset);
  messages.first_error.clear();
  // A strip at a time, whole: libtiff then compresses it in one call (with libdeflate, where
  // libtiff has it), where row by row it goes through zlib. The predictor changes the strip it
  // is given, so the rows are copied.
  std::vector<uint8_t> strip(size_t(rows_per_strip) * row_bytes);
  for (int y = 0, number = 0; y < image.height; y += int(rows_per_strip), ++number) {
    const size_t rows = std::min<size_t>(rows_per_strip, size_t(image.height - y));
    std::memcpy(strip.data(), image.pixels + size_t(y) * row_bytes, rows * row_bytes);
    if (TIFFWriteEncodedStrip(t, uint32_t(number), strip.data(), tmsize_t(rows * row_bytes)) < 0)
      throw FileError(FileErrorKind::kOutput, "TIFF encoding failed: " + messages.first_error);
  }
  if (!TIFFWriteDirectory(t))
    throw FileError(FileErrorKind::kOutput, "TIFF encoding failed: " + messages.first_error);
  tiff.reset();
  return std::move(file.bytes);
}

}  // namespace matte::imagefile::formats
