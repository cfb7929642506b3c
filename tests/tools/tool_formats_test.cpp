// JPEG, TIFF and WebP beside PNG and PGM/PPM: each kind a file may hold read by the tool's rules
// (files made here with libtiff and libwebp directly, independently of the tool's encoders),
// round trips through every output format, damaged and truncated files refused, and the tool run
// through pipes, with --max-pixels, on a large written file.
#include <tiffio.h>
#include <webp/encode.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <tuple>

#include "tests/support/service_fixture.h"
#include "tests/tools/tool_test_support.h"
#include "tools/tool_error.h"

namespace matte::testing {
namespace {

using tool::Channel;
using tool::FileFormat;
using tool::ToolError;

// How a TIFF written by the tests lays out its samples.
struct TiffLayout {
  // The defaults describe a 2 x 1 picture of 8-bit grey in one-row strips, so each test sets only
  // the fields in which its file differs.
  int width = 2, height = 1;
  uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t extra = 0;  // EXTRASAMPLE_* of one extra sample, or 0
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t sample_format = SAMPLEFORMAT_UINT;
  // Side of the square tiles in pixels; 0 writes strips instead. TIFF wants tile sides in
  // multiples of 16, so the tests use 16.
  int tile = 0;
  int rows_per_strip = 1;
  bool big = false;
  std::vector<uint16_t> colormap;  // r, g, b arrays one after the other
};

// One page: `samples` interleaved as for contiguous files, split into planes for separate ones.
void write_tiff_page(TIFF* t, const TiffLayout& s, const Bytes& samples) {
  // TIFFSetField is variadic and converts nothing, so the two sizes are cast to the 32-bit type
  // that libtiff reads for these tags.
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(s.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(s.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar);
  TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, s.sample_format);
  // The tag takes a count and a pointer to that many values. EXTRASAMPLE_UNSPECIFIED is itself 0,
  // so a layout asking for it writes no tag, and the file only shows one sample more than its
  // colours need.
  if (s.extra) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &s.extra);
  if (!s.colormap.empty()) {
    // The three channel arrays lie end to end: for 768 values n is 256, and red starts at 0, green
    // at 256 and blue at 512.
    const size_t n = s.colormap.size() / 3;
    TIFFSetField(t, TIFFTAG_COLORMAP, s.colormap.data(), s.colormap.data() + n,
                 s.colormap.data() + 2 * n);
  }
  // The quality tag belongs to the JPEG codec and is known to libtiff only once the compression
  // has been set, so this line has to follow it.
  if (s.compression == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGQUALITY, 95);
  // Whole pixels of the interleaved samples (8 bits or more), and how many planes they go to.
  const bool separate = s.planar == PLANARCONFIG_SEPARATE;
  // For 16-bit RGB a pixel takes 2 * 3 = 6 bytes. Contiguous files copy all 6 at once; separate
  // ones copy 2 bytes into each of 3 planes. Below 8 bits these sizes come out as 0, which is why
  // packed rows take another way further down.
  const size_t pixel = size_t(s.bits / 8) * s.samples;
  const size_t plane_sample = separate ? s.bits / 8 : pixel;
  const uint16_t planes = separate ? s.samples : 1;
  // The bytes of plane `plane` for pixel (x, y), at `to`.
  auto put = [&](int x, int y, uint16_t plane, uint8_t* to) {
    // The source is interleaved in both layouts. With separate planes TIFFScanlineSize covers one
    // plane only, so the length of a source row is worked out from whole pixels.
    const size_t row = separate ? size_t(s.width) * pixel : size_t(TIFFScanlineSize(t));
    // Worked through for separate 16-bit RGB: pixel x = 2 of plane 1 starts 2 * 6 + 1 * 2 = 14
    // bytes into its row. In a contiguous file plane is 0 and the offset is simply x times the
    // pixel size.
    std::copy_n(&samples[y * row + x * (separate ? pixel : plane_sample) + plane * plane_sample],
                plane_sample, to);
  };
  if (s.tile) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, uint32_t(s.tile));
    TIFFSetField(t, TIFFTAG_TILELENGTH, uint32_t(s.tile));
    const size_t tile_row = TIFFTileRowSize(t);
    // One buffer serves all tiles, and each is written at full size even where the picture ends
    // inside it. A 40 x 20 picture takes 3 by 2 tiles of 16, and the last column of tiles holds
    // only 8 columns of pixels.
    Bytes tile(TIFFTileSize(t));
    for (uint16_t plane = 0; plane < planes; ++plane)
      for (int top = 0; top < s.height; top += s.tile)
        for (int left = 0; left < s.width; left += s.tile) {
          // Cleared for each tile, so the padding of an edge tile is zero and not left over from
          // the tile before.
          std::fill(tile.begin(), tile.end(), 0);
          for (int y = 0; y < s.tile && top + y < s.height; ++y)
            for (int x = 0; x < s.tile && left + x < s.width; ++x)
              put(left + x, top + y, plane, &tile[y * tile_row + x * plane_sample]);
          // libtiff returns -1 on failure. The ASSERT leaves only this function, which therefore
          // has to return void, and the caller goes on to close the file.
          ASSERT_GE(TIFFWriteTile(t, tile.data(), left, top, 0, plane), 0);
        }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(s.rows_per_strip));
    const size_t row = TIFFScanlineSize(t);
    for (uint16_t plane = 0; plane < planes; ++plane)
      for (int y = 0; y < s.height; ++y) {
        // TIFFWriteScanline takes a buffer that is not const, so it gets a copy of the row and the
        // caller's samples stay as they are.
        Bytes copy(row);
        // put works in whole bytes, so it serves samples of 8 bits and more. A contiguous row of
        // smaller samples is copied packed: two 1-bit pixels are one byte.
        if (separate || s.bits >= 8)
          for (int x = 0; x < s.width; ++x)
            put(x, y, plane, &copy[x * plane_sample]);
        else
          std::copy_n(samples.begin() + y * row, row, copy.begin());  // packed bits as given
        ASSERT_GE(TIFFWriteScanline(t, copy.data(), y, plane), 0);
      }
  }
}

// A TIFF written with libtiff: `samples` are the packed rows in interleaved layout (16-bit
// samples in host order); tiles of `tile` pixels when nonzero, else strips of `rows_per_strip`.
void write_tiff(const std::string& path, const TiffLayout& s, const Bytes& samples) {
  // The mode "w8" makes libtiff write a BigTIFF, with 64-bit offsets; "w" makes the classic kind.
  TIFF* t = TIFFOpen(path.c_str(), s.big ? "w8" : "w");
  ASSERT_NE(t, nullptr);
  write_tiff_page(t, s, samples);
  // Closing also writes the directory of the page still open, so the file is complete only after
  // this.
  TIFFClose(t);
}

// Turns 16-bit values into bytes in the order the host keeps them in memory, which is the order
// write_tiff expects. libtiff takes samples in host order and looks after the order in the file.
Bytes le16(std::initializer_list<uint16_t> values) {
  Bytes out;
  for (const uint16_t v : values) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + 2);
  }
  return out;
}

enum class Use { kMask, kImage, kImageDroppingAlpha };

// The same three-way choice for each format in these tests: decode, then convert to a mask or an
// image. Inversion is left off throughout, and the channel has no effect on the image uses.
Bytes decoded_as(const std::string& path, Use use, Channel channel = Channel::kAsIs) {
  const tool::Decoded decoded = decode_file(path);
  if (use == Use::kMask) return to_mask(decoded, path, {channel, false}).pixels;
  return to_image(decoded, path, {use == Use::kImageDroppingAlpha}).pixels;
}

// Each kind is written with four compressions, each as classic and as BigTIFF, and must give the
// same pixels or the same refusal in all eight files. How the data is packed must never change
// what a file means.
TEST(ToolTiff, EveryKindFollowsTheRules) {
  // Entry 0: 1 2 3, entry 1: 200 150 100, entry 2: 255 254 128, each 8-bit value v stored as
  // v * 257 (the full 16-bit range), as v * 256 (common imaging libraries) or as v itself.
  const auto colormap = [](unsigned scale) {
    // Three arrays of 256, red first: entry 1 lies at 1, 257 and 513. Its red 200 is stored as
    // 51400, 51200 or 200 by scale, and the largest product, 255 * 257 = 65535, still fits 16
    // bits.
    std::vector<uint16_t> map(3 * 256, 0);
    const unsigned entries[3][3] = {{1, 2, 3}, {200, 150, 100}, {255, 254, 128}};
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 3; ++c)
        map[256 * c + i] = uint16_t(entries[i][c] * scale);
    return map;
  };
  TiffLayout grey8, grey16, grey1, white, rgb8, rgb16, rgba, grey_alpha, palette, palette_256,
      palette_8, separate, floats;
  grey16.bits = 16;
  grey1.bits = 1;
  white.photometric = PHOTOMETRIC_MINISWHITE;
  rgb8.samples = rgb16.samples = 3;
  rgb8.photometric = rgb16.photometric = rgba.photometric = separate.photometric = PHOTOMETRIC_RGB;
  rgb16.bits = 16;
  rgba.samples = 4;
  rgba.extra = grey_alpha.extra = EXTRASAMPLE_UNASSALPHA;
  grey_alpha.samples = 2;
  palette.photometric = PHOTOMETRIC_PALETTE;
  palette_256.photometric = palette_8.photometric = PHOTOMETRIC_PALETTE;
  // The three files differ only in the numbers in their colour maps. No tag states the scale, so
  // the reader has to tell it from the values.
  palette.colormap = colormap(257);
  palette_256.colormap = colormap(256);
  palette_8.colormap = colormap(1);
  separate.samples = 3;
  separate.planar = PLANARCONFIG_SEPARATE;
  // Each sample is a 4-byte float, so the two pixels of this case need 8 bytes.
  floats.bits = 32;
  floats.sample_format = SAMPLEFORMAT_IEEEFP;
  struct Case {
    std::string name;
    TiffLayout layout;
    Bytes samples;
    Use use;
    Channel channel;
    Bytes expected;
    std::string message;
  };
  const Channel as_is = Channel::kAsIs;
  // Min-is-white files are turned round on reading, so 10 and 250 become 245 and 5. The palette of
  // v * 256 must give exact bytes: 200 is stored as 51200, and 51200 / 257 is about 199.2, so
  // treating it like the v * 257 kind would come out one too low.
  const Case cases[] = {
      {"grey 8", grey8, {10, 250}, Use::kMask, as_is, {10, 250}, ""},
      {"grey 8 as image", grey8, {10, 250}, Use::kImage, as_is, {10, 10, 10, 250, 250, 250}, ""},
      {"grey 16 scaled", grey16, le16({0x0A0A, 0xFAFA}), Use::kMask, as_is, {10, 250}, ""},
      {"grey 1 scaled", grey1, {0x80}, Use::kMask, as_is, {255, 0}, ""},
      {"min-is-white", white, {10, 250}, Use::kMask, as_is, {245, 5}, ""},
      {"RGB refused as mask", rgb8, {1, 2, 3, 4, 5, 6}, Use::kMask, as_is, {}, "8-bit RGB TIFF"},
      {"RGB", rgb8, {1, 2, 3, 4, 5, 6}, Use::kImage, as_is, {1, 2, 3, 4, 5, 6}, ""},
      {"RGB green", rgb8, {1, 2, 3, 4, 5, 6}, Use::kMask, Channel::kGreen, {2, 5}, ""},
      {"RGB 16 scaled",
       rgb16,
       le16({0x0101, 0x0202, 0x0303, 0xFFFF, 0x8080, 0}),
       Use::kImage,
       as_is,
       {1, 2, 3, 255, 128, 0},
       ""},
      {"RGBA refused as image",
       rgba,
       {1, 2, 3, 40, 4, 5, 6, 60},
       Use::kImage,
       as_is,
       {},
       "an image must be RGB without alpha, found 8-bit RGBA TIFF"},
      {"RGBA alpha", rgba, {1, 2, 3, 40, 4, 5, 6, 60}, Use::kMask, Channel::kAlpha, {40, 60}, ""},
      {"RGBA without alpha",
       rgba,
       {1, 2, 3, 40, 4, 5, 6, 60},
       Use::kImageDroppingAlpha,
       as_is,
       {1, 2, 3, 4, 5, 6},
       ""},
      {"grey+alpha refused as mask",
       grey_alpha,
       {10, 40, 250, 60},
       Use::kMask,
       as_is,
       {},
       "found 8-bit grey+alpha TIFF"},
      {"grey+alpha grey", grey_alpha, {10, 40, 250, 60}, Use::kMask, Channel::kGrey, {10, 250}, ""},
      {"palette of v * 257",
       palette,
       {1, 2},
       Use::kImage,
       as_is,
       {200, 150, 100, 255, 254, 128},
       ""},
      {"palette of v * 256", palette_256, {1, 0}, Use::kImage, as_is, {200, 150, 100, 1, 2, 3}, ""},
      {"palette of v * 256, top entries",
       palette_256,
       {2, 1},
       Use::kImage,
       as_is,
       {255, 254, 128, 200, 150, 100},
       ""},
      {"palette of 8-bit values",
       palette_8,
       {2, 0},
       Use::kImage,
       as_is,
       {255, 254, 128, 1, 2, 3},
       ""},
      {"palette refused as mask",
       palette,
       {1, 0},
       Use::kMask,
       as_is,
       {},
       "found palette TIFF (8-bit indices)"},
      {"separate planes", separate, {1, 2, 3, 4, 5, 6}, Use::kImage, as_is, {1, 2, 3, 4, 5, 6}, ""},
      {"floating point", floats, Bytes(8, 0), Use::kMask, as_is, {}, "is not read; convert"},
  };
  ScratchDirectory scratch;
  for (const uint16_t compression :
       {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS}) {
    for (const bool big : {false, true}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ", compression " + std::to_string(compression) +
                     (big ? ", BigTIFF" : ""));
        // The table's layout is const and shared by all rounds, so compression and BigTIFF are set
        // on a copy.
        TiffLayout layout = c.layout;
        layout.compression = compression;
        layout.big = big;
        const std::string path = scratch.path("kind.tif");
        write_tiff(path, layout, c.samples);
        expect_decoded_or_refused([&] { return decoded_as(path, c.use, c.channel); }, c.expected,
                                  c.message);
      }
    }
  }
}

TEST(ToolTiff, TilesAndStripsOfEverySizeReadWhole) {
  ScratchDirectory scratch;
  // With tiles of 16, the sizes leave part tiles on both edges (40 x 20), fill one tile exactly
  // (16 x 16) or are a single pixel across (1 x 37, 33 x 1). Strips of 3 rows leave a shorter last
  // strip too: 20 rows are six whole strips and one of 2 rows.
  for (const auto& [width, height] : {std::pair{40, 20}, {16, 16}, {1, 37}, {33, 1}}) {
    for (const uint16_t bits : {8, 16}) {
      const size_t count = size_t(width) * height * 3;
      Bytes samples = random_bytes(count * (bits / 8), uint32_t(width * height + bits));
      Bytes expected(count);
      for (size_t i = 0; i < count; ++i) {
        if (bits == 8) {
          expected[i] = samples[i];
        } else {
          uint16_t v;
          // The samples are in host order, so memcpy gives the value directly, with no demand on
          // the alignment of the byte array.
          std::memcpy(&v, &samples[2 * i], 2);
          // Scales to 8 bits with rounding to nearest: 128 gives 65407 / 65535 = 0 and 129 gives
          // 65662 / 65535 = 1. The largest product, 65535 * 255, is well within an int.
          expected[i] = uint8_t((v * 255 + 32767) / 65535);
        }
      }
      for (const int tile : {0, 16}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", " +
                     std::to_string(bits) + "-bit, " + (tile ? "tiles" : "strips of 3 rows"));
        TiffLayout layout;
        layout.width = width, layout.height = height, layout.bits = bits, layout.samples = 3;
        layout.photometric = PHOTOMETRIC_RGB;
        layout.compression = COMPRESSION_ADOBE_DEFLATE;
        layout.tile = tile;
        layout.rows_per_strip = 3;
        const std::string path = scratch.path("t.tif");
        write_tiff(path, layout, samples);
        const tool::Decoded decoded = decode_file(path);
        EXPECT_EQ(decoded.samples, expected);
        // The description must say "tiled" exactly when the file is, so both directions are
        // checked at once.
        EXPECT_EQ(decoded.kind.find("tiled") != std::string::npos, tile != 0) << decoded.kind;
      }
    }
  }
  // JPEG-compressed YCbCr, as cameras and scanners write it: read as RGB, close to the original.
  TiffLayout jpeg;
  jpeg.width = jpeg.height = 32;
  jpeg.samples = 3;
  jpeg.photometric = PHOTOMETRIC_RGB;
  jpeg.compression = COMPRESSION_JPEG;
  // JPEG works in blocks of 8 lines, so a strip has to hold a multiple of 8 rows; 16 splits the
  // picture into two strips.
  jpeg.rows_per_strip = 16;
  Bytes smooth(32 * 32 * 3);
  // A ramp from left to right, from 64 in column 0 to 64 + 31 * 4 = 188 in column 31, the same in
  // all rows and channels. JPEG keeps such a picture closely enough for the tolerance of 8 below.
  for (size_t i = 0; i < smooth.size(); ++i)
    smooth[i] = uint8_t(64 + (i / 3) % 32 * 4);
  const std::string path = scratch.path("jpeg.tif");
  write_tiff(path, jpeg, smooth);
  const tool::Decoded decoded = decode_file(path);
  // The sizes are settled first, since the loop indexes both arrays by the length of one.
  ASSERT_EQ(decoded.samples.size(), smooth.size());
  for (size_t i = 0; i < smooth.size(); ++i)
    ASSERT_NEAR(decoded.samples[i], smooth[i], 8) << i;
}

// The samples a file's interleaved 8- or 16-bit samples decode to, `used` of every `samples`.
Bytes expected_8_bit(const Bytes& samples, uint16_t bits, int per_pixel, int used) {
  Bytes expected;
  const size_t count = samples.size() / (bits / 8);
  for (size_t i = 0; i < count; ++i) {
    // Leaves out the samples beyond used in each pixel: with 4 per pixel and 3 used, 1 2 3 9 4 5 6
    // 9 becomes 1 2 3 4 5 6.
    if (int(i % per_pixel) >= used) continue;
    if (bits == 8) {
      expected.push_back(samples[i]);
    } else {
      uint16_t v;
      std::memcpy(&v, &samples[2 * i], 2);
      // The same rounding to nearest as in the strip and tile test, so both tests hold the decoder
      // to one rule.
      expected.push_back(uint8_t((v * 255 + 32767) / 65535));
    }
  }
  return expected;
}

// Writes interleaved random samples as separate planes and expects them back interleaved. Each
// kind is crossed with size, depth, tiles or strips, and compression, because the place of a
// sample in the file depends on all of these but its place in the result does not.
TEST(ToolTiff, SeparatePlanesReadAsInterleaved) {
  struct Kind {
    std::string name;
    uint16_t samples, photometric, extra;
    int used;  // samples decoded: an extra sample that is not alpha is skipped
    std::string kind;
  };
  // Both sorts of alpha count as an alpha channel. The samples are random and expected back
  // unchanged, so colours with associated alpha must not be divided by it. A fourth sample of
  // unknown meaning is dropped, and the file is then described as plain RGB.
  const Kind kinds[] = {
      {"grey+alpha", 2, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_UNASSALPHA, 2, "grey+alpha TIFF"},
      {"RGB", 3, PHOTOMETRIC_RGB, 0, 3, "RGB TIFF"},
      {"RGBA", 4, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA, 4, "RGBA TIFF"},
      {"RGB and an unknown sample", 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNSPECIFIED, 3, "RGB TIFF"},
  };
  ScratchDirectory scratch;
  for (const auto& k : kinds) {
    for (const auto& [width, height] : {std::pair{40, 20}, {1, 37}, {33, 1}}) {
      for (const uint16_t bits : {8, 16}) {
        for (const int tile : {0, 16}) {
          for (const uint16_t compression : {COMPRESSION_NONE, COMPRESSION_ADOBE_DEFLATE}) {
            SCOPED_TRACE(k.name + ", " + std::to_string(width) + " x " + std::to_string(height) +
                         ", " + std::to_string(bits) + "-bit, " +
                         (tile ? "tiles" : "strips of 3 rows") + ", compression " +
                         std::to_string(compression));
            TiffLayout layout;
            layout.width = width, layout.height = height, layout.bits = bits;
            layout.samples = k.samples, layout.photometric = k.photometric, layout.extra = k.extra;
            layout.planar = PLANARCONFIG_SEPARATE;
            layout.compression = compression;
            layout.tile = tile;
            layout.rows_per_strip = 3;
            // The amount for the interleaved layout, all samples of all pixels; write_tiff splits
            // it into planes itself.
            const Bytes samples = random_bytes(size_t(width) * height * k.samples * (bits / 8),
                                               uint32_t(width * height + bits + k.samples));
            const std::string path = scratch.path("planes.tif");
            write_tiff(path, layout, samples);
            const tool::Decoded decoded = decode_file(path);
            EXPECT_EQ(decoded.channels, k.used);
            EXPECT_EQ(decoded.samples, expected_8_bit(samples, bits, k.samples, k.used));
            // The parts of the description come in a fixed order, for example "RGBA TIFF, tiled,
            // separate planes". The bit depth stands before the searched text and is not checked
            // here.
            EXPECT_NE(decoded.kind.find(k.kind + (tile ? ", tiled" : "") + ", separate planes"),
                      std::string::npos)
                << decoded.kind;
          }
        }
      }
    }
  }
}

TEST(ToolTiff, CutAndDamagedStripsSayWhereAndWhy) {
  ScratchDirectory scratch;
  // A 4 x 5 grey picture with 2 rows to a strip: 8, 8 and 4 bytes. The last strip ends where the
  // file ends, so bytes cut from the end are missing pixels while the directory stays whole.
  const Bytes whole =
      tiff_directory_first(4, 5, 2, COMPRESSION_NONE, {Bytes(8, 1), Bytes(8, 2), Bytes(4, 3)});
  // Three planes of RGB, a strip of 5 rows each.
  const Bytes planes =
      tiff_directory_first(4, 5, 5, COMPRESSION_NONE, {Bytes(20, 1), Bytes(20, 2), Bytes(20, 3)}, 3,
                           PLANARCONFIG_SEPARATE);
  // Bytes that are no zlib stream: the first is 11, and the low half of that byte would have to be
  // 8, the number for Deflate. Decompression therefore fails at the first row.
  Bytes garbage(40);
  for (size_t i = 0; i < garbage.size(); ++i)
    garbage[i] = uint8_t(i * 37 + 11);
  struct Case {
    std::string name;
    Bytes file;
    std::string message;  // empty: decodes
  };
  // The uncompressed cuts must be found from the strip's stated end and the file's length, and the
  // message gives both numbers. For planes the strip is counted within its plane, so the only
  // strip of the third is strip 1 of 1 of plane 3.
  const Case cases[] = {
      {"whole", whole, ""},
      {"whole planes", planes, ""},
      {"cut in the last strip", Bytes(whole.begin(), whole.end() - 2),
       "truncated TIFF: strip 3 of 3 ends at byte " + std::to_string(whole.size()) +
           ", past the end of the file (" + std::to_string(whole.size() - 2) +
           " bytes); the file is cut short or damaged"},
      {"cut in the last plane", Bytes(planes.begin(), planes.end() - 1),
       "truncated TIFF: strip 1 of 1 of plane 3 ends at byte"},
      {"garbage for Deflate data",
       tiff_directory_first(4, 5, 2, COMPRESSION_ADOBE_DEFLATE, {garbage, garbage, garbage}),
       "damaged TIFF: row 1 of 5 (strip 1 of 3) cannot be read; the file is cut short or "
       "damaged"},
      {"an empty strip",
       tiff_directory_first(4, 5, 2, COMPRESSION_ADOBE_DEFLATE, {Bytes(), garbage, garbage}),
       "damaged TIFF: strip 1 of 3 holds no data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.path("cut.tif");
    write_file(path, c.file);
    const auto error = error_of([&] { decode_file(path); });
    if (c.message.empty()) {
      // The streamed text is evaluated only when the check fails, and then error does hold a
      // value.
      EXPECT_FALSE(error) << error->what();
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status(), tool::kExitInput);
    const std::string what = error->what();
    EXPECT_NE(what.find(c.message), std::string::npos) << what;
    // 4294967295 is -1 read as an unsigned 32-bit number. Messages have to name real rows and
    // strips, so it must not turn up in any of them.
    EXPECT_EQ(what.find("4294967295"), std::string::npos) << what;
  }
}

TEST(ToolTiff, EveryPageOfAMultiPageFileReads) {
  ScratchDirectory scratch;
  const std::string path = scratch.path("pages.tif");
  TiffLayout grey, rgb, planes;
  grey.width = 3, grey.height = 2;
  rgb.width = 2, rgb.height = 2, rgb.samples = 3, rgb.photometric = PHOTOMETRIC_RGB;
  // Copied after rgb has been filled in, so this page differs from the second only in its planes
  // and compression.
  planes = rgb;
  planes.planar = PLANARCONFIG_SEPARATE;
  planes.compression = COMPRESSION_LZW;
  const Bytes grey_samples = {1, 2, 3, 4, 5, 6};
  const Bytes rgb_samples = random_bytes(12, 21), planes_samples = random_bytes(12, 22);
  {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (const auto& [layout, samples] :
         {std::pair{grey, grey_samples}, {rgb, rgb_samples}, {planes, planes_samples}}) {
      write_tiff_page(t, layout, samples);
      // Ends the current page and begins a new one. Without it the next page would set its tags on
      // the same directory.
      ASSERT_TRUE(TIFFWriteDirectory(t));
    }
    TIFFClose(t);
  }
  write_file(scratch.path("one.png"), imagefile::encode({1, 1, 1, {7}}, FileFormat::kPng));
  struct Case {
    std::string file;
    int page;
    Bytes expected;
    std::string kind_or_message;
  };
  // An empty expected means a refusal, and the last field is then part of the message; otherwise
  // it is the whole description. Pages 0 and 4 lie just outside the three that exist. Page 1 is
  // accepted for a PNG too, as it is the one page such a file has.
  const Case cases[] = {
      {"pages.tif", 1, grey_samples, "8-bit grey TIFF, page 1 of 3"},
      {"pages.tif", 2, rgb_samples, "8-bit RGB TIFF, page 2 of 3"},
      {"pages.tif", 3, planes_samples, "8-bit RGB TIFF, separate planes, page 3 of 3"},
      {"pages.tif", 4, {}, "page 4 asked for, but the file has 3 pages"},
      {"pages.tif", 0, {}, "pages are counted from 1; page 0 asked for"},
      {"one.png", 1, {7}, "8-bit grey PNG"},
      {"one.png", 2, {}, "page 2 asked for, but only TIFF files have more than one page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + ", page " + std::to_string(c.page));
    // An optional filled inside the lambda, so the decoded page is still there after error_of
    // returns and stays empty if decoding threw.
    std::optional<tool::Decoded> decoded;
    const auto error = error_of([&] { decoded = decode_file(scratch.path(c.file), c.page); });
    if (c.expected.empty()) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->status(), tool::kExitInput);
      EXPECT_NE(std::string(error->what()).find(c.kind_or_message), std::string::npos)
          << error->what();
      continue;
    }
    ASSERT_FALSE(error) << error->what();
    EXPECT_EQ(decoded->samples, c.expected);
    EXPECT_EQ(decoded->kind, c.kind_or_message);
  }
  // A one-page TIFF says nothing of pages.
  write_tiff(scratch.path("single.tif"), grey, grey_samples);
  EXPECT_EQ(decode_file(scratch.path("single.tif")).kind, "8-bit grey TIFF");
}

TEST(ToolWebp, LosslessLossyAndAlphaFollowTheRules) {
  ScratchDirectory scratch;
  const Bytes rgba = {10, 20, 30, 40, 200, 100, 50, 60};
  uint8_t* encoded = nullptr;
  // The 8 is the length of a row in bytes, 2 pixels of 4. The encoder returns 0 on failure and
  // otherwise allocates the output, which is copied to the file and then given back with WebPFree.
  // Both alphas are above 0, as by default the lossless encoder may change the colour under fully
  // transparent pixels.
  const size_t size = WebPEncodeLosslessRGBA(rgba.data(), 2, 1, 8, &encoded);
  ASSERT_GT(size, 0u);
  write_file(scratch.path("a.webp"), Bytes(encoded, encoded + size));
  WebPFree(encoded);
  const std::string path = scratch.path("a.webp");
  // One file is read in four ways. RGBA is neither a plain mask nor a plain image, so it is
  // refused until the caller names a channel or drops the alpha.
  expect_decoded_or_refused([&] { return decoded_as(path, Use::kImage); }, {},
                            "found lossless RGBA WebP; pass --drop-alpha");
  expect_decoded_or_refused([&] { return decoded_as(path, Use::kMask, Channel::kAlpha); }, {40, 60},
                            "");
  expect_decoded_or_refused([&] { return decoded_as(path, Use::kImageDroppingAlpha); },
                            {10, 20, 30, 200, 100, 50}, "");
  expect_decoded_or_refused([&] { return decoded_as(path, Use::kMask); }, {},
                            "a mask must be 8-bit grey, found lossless RGBA WebP");
}

// Pixels of a smooth picture, so that lossy formats can be held to a small error.
tool::Image smooth_image(int width, int height, int channels) {
  // The values stay between 28 and 228, so nothing is clipped. Each channel is shifted 7 pixels
  // against the one before, so swapped channels would differ by far more than a small coding
  // error.
  tool::Image image{width, height, channels, Bytes(size_t(width) * height * channels)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        image.pixels[(size_t(y) * width + x) * channels + c] =
            uint8_t(128 + 100 * std::sin((x + 7 * c) / 9.0) * std::cos(y / 13.0));
  return image;
}

// Encodes a mask and an image in each format, decodes them again and compares: exactly where the
// format keeps all samples, within a stated error where it does not.
TEST(ToolFormats, EveryOutputReadsBack) {
  struct Case {
    std::string name;
    FileFormat format;
    int quality;
    int max_error;  // 0: exact
  };
  // The lossy errors: the largest difference of any sample of this smooth picture.
  const Case cases[] = {
      {"PNG", FileFormat::kPng, -1, 0},
      {"PNM", FileFormat::kPnm, -1, 0},
      {"TIFF", FileFormat::kTiff, -1, 0},
      {"lossless WebP", FileFormat::kWebp, -1, 0},
      {"JPEG at 90", FileFormat::kJpeg, 90, 12},
      {"JPEG at 50", FileFormat::kJpeg, 50, 24},
      {"lossy WebP at 90", FileFormat::kWebp, 90, 24},
  };
  ScratchDirectory scratch;
  for (const auto& c : cases) {
    for (const int channels : {1, 3}) {
      SCOPED_TRACE(c.name + (channels == 1 ? ", mask" : ", image"));
      // Exact formats get random bytes, the hardest input to bring back unchanged. Lossy ones get
      // the smooth picture, because no useful error limit would hold for noise.
      const tool::Image image =
          channels == 1 && c.max_error == 0 ? tool::Image{37, 23, 1, random_bytes(37 * 23, 5)}
          : c.max_error == 0                ? tool::Image{37, 23, 3, random_bytes(37 * 23 * 3, 6)}
                                            : smooth_image(64, 48, channels);
      // The name has no extension, so the decoder has to know the format from the bytes.
      const std::string path = scratch.path("out");
      write_file(path, imagefile::encode(image, c.format, c.quality));
      const tool::Decoded decoded = decode_file(path);
      ASSERT_EQ(decoded.width, image.width);
      ASSERT_EQ(decoded.height, image.height);
      // PNM is only a choice for writing: the file becomes PGM for one channel and PPM for three,
      // and the decoder reports which.
      ASSERT_EQ(decoded.format, c.format == FileFormat::kPnm
                                    ? (channels == 1 ? FileFormat::kPgm : FileFormat::kPpm)
                                    : c.format);
      // Lossy WebP holds no grey: a mask comes back as colour and is read with --channel grey.
      const bool grey_lost = channels == 1 && c.format == FileFormat::kWebp && c.quality > 0;
      // Reading as grey loses nothing here: the luma weights 77, 150 and 29 add up to 256, so a
      // pixel with three equal values v gives (256 v + 128) >> 8 = v.
      const Bytes back =
          channels == 1
              ? to_mask(decoded, path, {grey_lost ? Channel::kGrey : Channel::kAsIs, false}).pixels
              : to_image(decoded, path, {}).pixels;
      ASSERT_EQ(back.size(), image.pixels.size());
      if (c.max_error == 0) {
        EXPECT_EQ(back, image.pixels);
        continue;
      }
      int worst = 0;
      for (size_t i = 0; i < back.size(); ++i)
        worst = std::max(worst, std::abs(int(back[i]) - int(image.pixels[i])));
      EXPECT_LE(worst, c.max_error);
      EXPECT_GT(worst, 0);  // it is lossy: the warning is true
    }
  }
}

TEST(ToolFormats, DamagedAndTruncatedFilesAreRefused) {
  const tool::Image image{48, 40, 3, random_bytes(48 * 40 * 3, 9)};
  struct Case {
    std::string name;
    FileFormat format;
    int quality;
    std::string message;
  };
  const Case formats[] = {
      {"PNG", FileFormat::kPng, -1, "PNG"},
      {"JPEG", FileFormat::kJpeg, 90, "JPEG"},
      {"TIFF", FileFormat::kTiff, -1, "TIFF"},
      {"lossless WebP", FileFormat::kWebp, -1, "WebP"},
      {"lossy WebP", FileFormat::kWebp, 80, "WebP"},
      {"PPM", FileFormat::kPpm, -1, "PPM"},
  };
  ScratchDirectory scratch;
  for (const auto& f : formats) {
    const Bytes good = imagefile::encode(image, f.format, f.quality);
    struct Damage {
      std::string name;
      Bytes file;
    };
    // Changes every third byte in the middle half and leaves the length, the start and the end
    // alone, so the file is still recognised and the damage is in what follows.
    Bytes scrambled = good;
    for (size_t i = good.size() / 4; i < good.size() * 3 / 4; i += 3)
      scrambled[i] ^= 0xA5;
    // Sixteen bytes are enough to recognise each format, so the message can still name it. For the
    // PPM they are the 13 bytes of header and a single pixel.
    const Damage damages[] = {
        {"cut in half", Bytes(good.begin(), good.begin() + good.size() / 2)},
        {"cut after 16 bytes", Bytes(good.begin(), good.begin() + 16)},
        {"cut 4 bytes short", Bytes(good.begin(), good.end() - 4)},
        {"scrambled middle", scrambled},
    };
    for (const auto& d : damages) {
      // PNM, TIFF strips and lossy WebP hold no check of their data: scrambled pixels are
      // pixels there. PNG (CRC, Adler-32), JPEG (markers, Huffman codes) and lossless WebP
      // (its codes) see it.
      if (d.name == "scrambled middle" &&
          (f.format == FileFormat::kPpm || f.format == FileFormat::kTiff || f.quality > 0))
        continue;
      SCOPED_TRACE(f.name + ", " + d.name);
      const std::string path = scratch.path("bad");
      write_file(path, d.file);
      const auto error = error_of([&] { decode_file(path); });
      ASSERT_TRUE(error);
      EXPECT_EQ(error->status(), tool::kExitInput);
      EXPECT_NE(std::string(error->what()).find(f.message), std::string::npos) << error->what();
    }
  }
}

// --- the tool run as a program ---------------------------------------------------------------

// Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of literal + string.
std::string quoted(const std::string& text) {
  // Single quotes keep the shell from reading anything in the text, so spaces in a path do no
  // harm. The text itself must not contain a single quote.
  std::string out = "'";
  out.append(text).append("'");
  return out;
}

int shell(const std::string& command) {
  // std::system returns a wait status and not the exit code. A command ended by a signal gives -1,
  // which matches none of the statuses the tests expect. For a pipeline the shell reports only the
  // last command, so a failure further up shows only in the output.
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ToolPipes, StandardInputAndOutputBothWays) {
  ScratchDirectory scratch;
  const tool::Image mask{31, 17, 1, random_bytes(31 * 17, 11)};
  write_file(scratch.path("m.png"), imagefile::encode(mask, FileFormat::kPng));
  Bytes inverted = mask.pixels;
  for (auto& v : inverted)
    v = uint8_t(255 - v);
  const std::string m = quoted(MATTE_CLI);
  // The closing quote comes before the file name: the commands append "/m.png" after it, and the
  // shell joins the two parts into one word.
  const std::string d = quoted(scratch.path(""));
  // In through a pipe, out to a file; in from a file, out through a pipe (the input's format, or
  // --format); both at once; the format of standard input recognised from its bytes.
  EXPECT_EQ(shell("cat " + d + "/m.png | " + m + " invert - " + d + "/a.pgm"), 0);
  EXPECT_EQ(shell(m + " invert " + d + "/m.png - > " + d + "/b.png"), 0);
  EXPECT_EQ(shell(m + " --format tiff invert " + d + "/m.png - > " + d + "/c.tif"), 0);
  // c.tif is already inverted, and two more inversions cancel out, so d.tif must equal it. No
  // format is named, so TIFF has to be carried from standard input to standard output through both
  // runs.
  EXPECT_EQ(
      shell("cat " + d + "/c.tif | " + m + " invert - - | " + m + " invert - - > " + d + "/d.tif"),
      0);
  EXPECT_EQ(shell("cat " + d + "/m.png | " + m + " --format webp invert - - > " + d + "/e.webp"),
            0);
  // Both the format and the samples are checked, because a file in the wrong format could still
  // hold the right pixels.
  for (const auto& [name, format, expected] : {std::tuple{"a.pgm", FileFormat::kPgm, inverted},
                                               {"b.png", FileFormat::kPng, inverted},
                                               {"c.tif", FileFormat::kTiff, inverted},
                                               {"d.tif", FileFormat::kTiff, inverted},
                                               {"e.webp", FileFormat::kWebp, inverted}}) {
    SCOPED_TRACE(name);
    const tool::Decoded decoded = decode_file(scratch.path(name));
    EXPECT_EQ(decoded.format, format);
    EXPECT_EQ(decoded.samples, expected);
  }
  // A lossy output of a mask warns once, on stderr, never on the image bytes of stdout.
  EXPECT_EQ(shell(m + " invert " + d + "/m.png - --format jpeg --quality 70 > " + d + "/f.jpg 2> " +
                  d + "/err"),
            0);
  const Bytes err = read_file(scratch.path("err"));
  EXPECT_NE(std::string(err.begin(), err.end()).find("lossily (JPEG, quality 70)"),
            std::string::npos);
  EXPECT_EQ(decode_file(scratch.path("f.jpg")).format, FileFormat::kJpeg);
  // Standard input is one stream: a second "-" is refused as a command-line error (2), not read
  // as an empty file.
  EXPECT_EQ(shell("cat " + d + "/m.png | " + m + " op max - - " + d + "/g.png 2>/dev/null"), 2);
  // No format for an output from an extension or --format: refused.
  EXPECT_EQ(shell(m + " invert " + d + "/m.png " + d + "/noext 2>/dev/null"), 2);
  // An unknown format name is a command-line error as well, with status 2 like the missing one.
  EXPECT_EQ(shell(m + " --format gif invert " + d + "/m.png - 2>/dev/null >/dev/null"), 2);
}

TEST(ToolPages, PageOptionPicksThePageAndVerboseNamesIt) {
  ScratchDirectory scratch;
  const std::string m = quoted(MATTE_CLI);
  const std::string d = quoted(scratch.path(""));
  // The pages differ in size as well as in values, so taking the wrong one cannot go unnoticed.
  TiffLayout first, second;
  first.width = 3, first.height = 2;
  second.width = 2, second.height = 2;
  {
    TIFF* t = TIFFOpen(scratch.path("pages.tif").c_str(), "w");
    ASSERT_NE(t, nullptr);
    write_tiff_page(t, first, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(TIFFWriteDirectory(t));
    write_tiff_page(t, second, {10, 20, 30, 40});
    ASSERT_TRUE(TIFFWriteDirectory(t));
    TIFFClose(t);
  }
  write_file(scratch.path("one.png"), imagefile::encode({1, 1, 1, {7}}, FileFormat::kPng));
  struct Case {
    std::string arguments;
    int status;
    Bytes written;          // inverted page, when it succeeds
    std::string in_stderr;  // what --verbose or the refusal says
  };
  // The written page is inverted: 10 becomes 245. The options are accepted before and after the
  // command. Page 0 can be refused from the command line alone and gives 2, while a page that the
  // file lacks shows only on reading it and gives 3.
  const Case cases[] = {
      {"--verbose invert pages.tif out.pgm", 0, {254, 253, 252, 251, 250, 249}, "page 1 of 2"},
      {"--verbose --page 2 invert pages.tif out.pgm", 0, {245, 235, 225, 215}, "page 2 of 2"},
      {"invert pages.tif out.pgm --page 2 --verbose", 0, {245, 235, 225, 215}, "page 2 of 2"},
      {"--page 3 invert pages.tif out.pgm",
       3,
       {},
       "page 3 asked for, but the file has 2 pages; --page N reads page N"},
      {"--page 2 invert one.png out.pgm",
       3,
       {},
       "only TIFF files have more than one page; this file has one; --page N reads page N"},
      {"--page 0 invert pages.tif out.pgm", 2, {}, "--page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Every case writes to the same name, so the file of an earlier case must go first; otherwise
    // the check that a refusal leaves no output would find it.
    std::filesystem::remove(scratch.path("out.pgm"));
    // The tool runs inside the scratch directory, so the cases can use bare file names and err
    // lands there too. MATTE_CLI must therefore be a path that still holds after the cd.
    EXPECT_EQ(shell("cd " + d + " && " + m + " " + c.arguments + " 2> err"), c.status);
    const Bytes err = read_file(scratch.path("err"));
    EXPECT_NE(std::string(err.begin(), err.end()).find(c.in_stderr), std::string::npos)
        << std::string(err.begin(), err.end());
    if (c.status != 0) {
      EXPECT_FALSE(std::filesystem::exists(scratch.path("out.pgm")));
      continue;
    }
    EXPECT_EQ(decode_file(scratch.path("out.pgm")).samples, c.written);
  }
}

TEST(ToolLimits, MaxPixelsAndLargeOutputsReadBack) {
  ScratchDirectory scratch;
  const std::string m = quoted(MATTE_CLI);
  const std::string d = quoted(scratch.path(""));
  // 100 x 50 is exactly 5000 pixels. The limit is inclusive, so 4999 refuses the file and 5000
  // lets it through.
  write_file(scratch.path("m.pgm"),
             imagefile::encode({100, 50, 1, Bytes(5000, 9)}, FileFormat::kPgm));
  EXPECT_EQ(shell(m + " --max-pixels 4999 invert " + d + "/m.pgm " + d + "/x.pgm 2>/dev/null"), 3);
  EXPECT_EQ(shell(m + " --max-pixels 5000 invert " + d + "/m.pgm " + d + "/x.pgm"), 0);
  // An output larger than the limit is refused before it is written, so what is written reads.
  EXPECT_EQ(
      shell(m + " --max-pixels 5000 blur --radius 1 " + d + "/m.pgm " + d + "/y.pgm 2>/dev/null"),
      5);
  EXPECT_FALSE(std::filesystem::exists(scratch.path("y.pgm")));
  EXPECT_EQ(shell(m + " --max-pixels 0 invert " + d + "/m.pgm " + d + "/x.pgm 2>/dev/null"), 2);
  // The default limit reads back what a large blur writes: 8000 x 8000 grows to 10900 x 10900.
  write_file(scratch.path("big.pgm"),
             imagefile::encode({8000, 8000, 1, Bytes(size_t(64'000'000), 0)}, FileFormat::kPgm));
  // The radius is added on each side: 8000 + 2 * 1450 = 10900. That makes 118810000 pixels, below
  // the default limit of 268435456, so the next command can read the file.
  ASSERT_EQ(shell(m + " blur --radius 1450 " + d + "/big.pgm " + d + "/blurred.png"), 0);
  ASSERT_EQ(shell(m + " invert " + d + "/blurred.png " + d + "/back.pgm"), 0);
  const Bytes back = read_file(scratch.path("back.pgm"));
  // The first 15 bytes are the type line and the size line, 3 + 12 characters, so the size is
  // checked without decoding the whole picture.
  EXPECT_EQ(std::string(back.begin(), back.begin() + 15), "P5\n10900 10900\n");
}

}  // namespace
}  // namespace matte::testing
