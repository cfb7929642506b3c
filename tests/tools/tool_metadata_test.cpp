// The ICC profile and EXIF of the first input, carried by the built matte program to its output
// in each format that holds them, read back here by each format's own structure (PNG chunks, JPEG
// markers, RIFF chunks, libtiff's tags and EXIF directory), with the EXIF orientation kept as it
// was; --strip drops them.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/imagefile/exif_sample.h"
#include "tests/tools/tool_test_support.h"

namespace matte::testing {
namespace {

uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
void put_be32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// An RGB display profile of 600 bytes: a valid header and one tag, then bytes that do not
// compress (libpng refuses an iCCP chunk that compresses below its 81-byte keyword read).
Bytes test_profile(const char* space = "RGB ") {
  Bytes p(600, 0);
  put_be32(p, 0, 600);
  std::memcpy(&p[4], "none", 4);
  put_be32(p, 8, 0x02100000);
  std::memcpy(&p[12], "mntr", 4);
  std::memcpy(&p[16], space, 4);
  std::memcpy(&p[20], "XYZ ", 4);
  std::memcpy(&p[36], "acsp", 4);
  put_be32(p, 68, 0xF6D6);  // D50
  put_be32(p, 72, 0x10000);
  put_be32(p, 76, 0xD32D);
  put_be32(p, 128, 1);  // one tag: the white point
  std::memcpy(&p[132], "wtpt", 4);
  put_be32(p, 136, 144);
  put_be32(p, 140, 20);
  std::memcpy(&p[144], "XYZ ", 4);
  put_be32(p, 152, 0xF6D6);
  put_be32(p, 156, 0x10000);
  put_be32(p, 160, 0xD32D);
  uint32_t x = 12345;
  for (size_t i = 164; i < p.size(); ++i) {
    x = x * 1103515245u + 12345u;
    p[i] = uint8_t(x >> 16);
  }
  return p;
}

const Bytes& kExif = kCameraExif;

// The first value of a SHORT entry of an EXIF blob's IFD0 (or, `in_exif`, of its EXIF directory),
// read by the TIFF structure's rules in either byte order; -1 when it is not there.
int exif_short(const Bytes& b, uint16_t tag, bool in_exif = false) {
  if (b.size() < 8 || (b[0] != 'M' && b[0] != 'I')) return -1;
  const bool be = b[0] == 'M';
  auto get = [&](size_t at, int size) -> uint32_t {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i)
      v |= uint32_t(b.at(at + i)) << (8 * (be ? size - 1 - i : i));
    return v;
  };
  auto find = [&](size_t ifd, uint16_t wanted) -> int64_t {  // the entry's offset, or -1
    for (uint32_t i = 0, n = get(ifd, 2); i < n; ++i)
      if (get(ifd + 2 + 12 * i, 2) == wanted) return int64_t(ifd + 2 + 12 * i);
    return -1;
  };
  size_t ifd = get(4, 4);
  if (in_exif) {
    const int64_t pointer = find(ifd, 34665);
    if (pointer < 0) return -1;
    ifd = get(size_t(pointer) + 8, 4);
  }
  const int64_t entry = find(ifd, tag);
  if (entry < 0 || get(size_t(entry) + 2, 2) != 3) return -1;
  return int(get(size_t(entry) + 8, 2));
}

Bytes segment(uint8_t marker, const Bytes& payload) {
  Bytes out(payload.size() + 4);
  out[0] = 0xFF;
  out[1] = marker;
  out[2] = uint8_t((payload.size() + 2) >> 8);
  out[3] = uint8_t(payload.size() + 2);
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  return out;
}

// A JPEG with the EXIF in APP1 and the profile in one APP2 chunk, put after its SOI.
Bytes with_jpeg_metadata(const Bytes& jpeg, const Bytes& icc, const Bytes& exif) {
  Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), exif.begin(), exif.end());
  const std::string tag = "ICC_PROFILE";
  Bytes app2(tag.begin(), tag.end());
  app2.insert(app2.end(), {0, 1, 1});
  app2.insert(app2.end(), icc.begin(), icc.end());
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  for (const Bytes& s : {segment(0xE1, app1), segment(0xE2, app2)})
    out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

struct Found {
  Bytes icc, exif;
  // A TIFF's: its Orientation tag (0: none), Make, and its EXIF directory's ISOSpeedRatings,
  // ExifVersion, DateTimeOriginal and ExposureTime (has_exif: the directory is there).
  int orientation = 0;
  std::string make;
  bool has_exif = false;
  int iso = 0;
  std::string version, taken;
  float exposure = 0;
};

Found png_metadata(const Bytes& b) {
  Found found;
  for (size_t at = 8; at + 12 <= b.size();) {
    const uint32_t length = be32(b, at);
    const std::string type(b.begin() + at + 4, b.begin() + at + 8);
    const size_t data = at + 8;
    if (type == "eXIf") found.exif.assign(b.begin() + data, b.begin() + data + length);
    if (type == "iCCP") {
      size_t z = data;
      while (b[z] != 0)
        ++z;
      z += 2;  // the keyword's NUL, the compression method
      Bytes out(1 << 16);
      uLongf size = out.size();
      EXPECT_EQ(uncompress(out.data(), &size, &b[z], uLong(data + length - z)), Z_OK);
      out.resize(size);
      found.icc = out;
    }
    at += 12 + length;
  }
  return found;
}

Found jpeg_metadata(const Bytes& b) {
  Found found;
  for (size_t at = 2; at + 4 <= b.size() && b[at] == 0xFF && b[at + 1] != 0xDA;) {
    const size_t length = size_t(b[at + 2]) << 8 | b[at + 3];
    const Bytes payload(b.begin() + at + 4, b.begin() + at + 2 + length);
    if (b[at + 1] == 0xE1 && payload.size() > 6 && std::memcmp(payload.data(), "Exif\0", 6) == 0)
      found.exif.assign(payload.begin() + 6, payload.end());
    if (b[at + 1] == 0xE2 && payload.size() > 14 &&
        std::memcmp(payload.data(), "ICC_PROFILE", 12) == 0)
      found.icc.insert(found.icc.end(), payload.begin() + 14, payload.end());
    at += 2 + length;
  }
  return found;
}

Found webp_metadata(const Bytes& b) {
  Found found;
  for (size_t at = 12; at + 8 <= b.size();) {
    const std::string type(b.begin() + at, b.begin() + at + 4);
    const uint32_t length = le32(b, at + 4);
    const Bytes data(b.begin() + at + 8, b.begin() + at + 8 + length);
    if (type == "ICCP") found.icc = data;
    if (type == "EXIF") found.exif = data;
    at += 8 + length + (length & 1);
  }
  return found;
}

Found tiff_metadata(const std::string& path) {
  Found found;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tiff, nullptr);
  if (!tiff) return found;
  uint32_t length = 0;
  void* icc = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &icc) && icc)
    found.icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + length);
  uint16_t orientation = 0;
  if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation)) found.orientation = orientation;
  const char* make = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_MAKE, &make) && make) found.make = make;
  toff_t exif = 0;
  if (TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exif) && TIFFReadEXIFDirectory(tiff, exif)) {
    found.has_exif = true;
    uint16_t count = 0;
    uint16_t* iso = nullptr;
    if (TIFFGetField(tiff, EXIFTAG_ISOSPEEDRATINGS, &count, &iso) && count == 1) found.iso = iso[0];
    const uint8_t* version = nullptr;
    if (TIFFGetField(tiff, EXIFTAG_EXIFVERSION, &version) && version)
      found.version.assign(version, version + 4);
    const char* taken = nullptr;
    if (TIFFGetField(tiff, EXIFTAG_DATETIMEORIGINAL, &taken) && taken) found.taken = taken;
    TIFFGetField(tiff, EXIFTAG_EXPOSURETIME, &found.exposure);
  }
  TIFFClose(tiff);
  return found;
}

Found metadata_of(const std::string& path) {
  const Bytes b = read_file(path);
  const std::string ext = path.substr(path.rfind('.') + 1);
  if (ext == "png") return png_metadata(b);
  if (ext == "jpg") return jpeg_metadata(b);
  if (ext == "webp") return webp_metadata(b);
  return tiff_metadata(path);
}

class ToolMetadataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_tool({"crop", "0", "0", "120", "90", std::string(MATTE_SAMPLES) + "/coffee.png",
                        scratch.path("plain.jpg")},
                       scratch)
                  .status,
              0);
    write_file(photo, with_jpeg_metadata(read_file(scratch.path("plain.jpg")), icc, kExif));
  }
  ScratchDirectory scratch;
  const Bytes icc = test_profile();
  const std::string photo = scratch.path("photo.jpg");
};

// The camera EXIF as a TIFF holds it: Orientation 6 and Make in the image's directory, and the
// EXIF directory's entries (ExposureTime as libtiff reads a rational back: a float near 1/250).
void expect_tiff_camera_exif(const Found& found) {
  EXPECT_EQ(found.orientation, 6);
  EXPECT_EQ(found.make, "Matte Camera");
  ASSERT_TRUE(found.has_exif);
  EXPECT_EQ(found.iso, 200);
  EXPECT_EQ(found.version, "0232");
  EXPECT_EQ(found.taken, "2026:12:31 10:00:00");
  EXPECT_NEAR(found.exposure, 1.0 / 250, 1e-7);
}

// JPEG in, each format out: the profile in all four, the EXIF byte for byte in PNG, JPEG and
// WebP, and in TIFF as its own tags and EXIF directory, so the orientation is what it was; the
// pixels are not turned (a 50 x 40 crop stays 50 x 40). Each output read as the next input
// carries them on: every format's reader keeps them (a TIFF's as a blob of its tags, with the
// orientation 6 and the EXIF directory's ISO 200).
TEST_F(ToolMetadataTest, TheFirstInputsProfileAndExifReachEveryFormat) {
  for (const std::string ext : {"png", "jpg", "webp", "tif"}) {
    SCOPED_TRACE(ext);
    const std::string out = scratch.path("out." + ext);
    const ToolRun run = run_tool({"crop", "0", "0", "50", "40", photo, out}, scratch);
    ASSERT_EQ(run.status, 0) << run.err;
    const Found found = metadata_of(out);
    EXPECT_EQ(found.icc, icc);
    if (ext == "tif")
      expect_tiff_camera_exif(found);
    else
      EXPECT_EQ(found.exif, kExif);
    const tool::Decoded decoded = decode_file(out);
    EXPECT_EQ(decoded.width, 50);
    EXPECT_EQ(decoded.height, 40);
    // The output as an input: its metadata goes on to a PNG.
    const std::string again = scratch.path("again-from-" + ext + ".png");
    ASSERT_EQ(run_tool({"invert", "--channel", "r", out, scratch.path("m.png")}, scratch).status,
              0);
    ASSERT_EQ(run_tool({"crop", "0", "0", "10", "10", out, again}, scratch).status, 0);
    const Found carried = png_metadata(read_file(again));
    EXPECT_EQ(carried.icc, icc);
    if (ext != "tif") {
      EXPECT_EQ(carried.exif, kExif);
    }
    EXPECT_EQ(exif_short(carried.exif, 274), 6);
    EXPECT_EQ(exif_short(carried.exif, 34855, true), 200);
  }
}

// A TIFF (little- or big-endian, classic or BigTIFF by libtiff's `mode`) with Orientation 6,
// Artist and an EXIF directory of ISOSpeedRatings 400 and ExifVersion, as libtiff writes them.
void write_camera_tiff(const std::string& path, const char* mode) {
  TIFF* t = TIFFOpen(path.c_str(), mode);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(TIFFCreateEXIFDirectory(t), 0);
  const uint16_t iso[] = {400};
  TIFFSetField(t, EXIFTAG_ISOSPEEDRATINGS, 1, iso);
  TIFFSetField(t, EXIFTAG_EXIFVERSION, "0231");
  uint64_t exif_at = 0;
  ASSERT_TRUE(TIFFWriteCustomDirectory(t, &exif_at));
  TIFFFreeDirectory(t);
  TIFFCreateDirectory(t);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 6);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_ORIENTATION, 6);
  TIFFSetField(t, TIFFTAG_ARTIST, "someone");
  TIFFSetField(t, TIFFTAG_EXIFIFD, exif_at);
  const Bytes row(24, 128);
  for (uint32_t y = 0; y < 6; ++y)
    ASSERT_EQ(TIFFWriteScanline(t, const_cast<uint8_t*>(row.data()), y, 0), 1);
  ASSERT_TRUE(TIFFWriteDirectory(t));
  TIFFClose(t);
}

// A TIFF's own Orientation, description tags and EXIF directory (here as libtiff writes them, not
// through matte) reach a JPEG and a PNG as an EXIF blob, whatever the TIFF's byte order and
// variant, and a TIFF with none of them gives none.
TEST_F(ToolMetadataTest, ATiffsOrientationAndExifDirectoryBecomeABlob) {
  const std::string tiff_path = scratch.path("camera.tif");
  for (const char* mode : {"wb", "w8l", "w8b", "wl"}) {  // the little-endian classic one stays
    SCOPED_TRACE(mode);
    write_camera_tiff(tiff_path, mode);
    for (const std::string ext : {"jpg", "png"}) {
      SCOPED_TRACE(ext);
      const std::string out = scratch.path("from-tiff." + ext);
      const ToolRun run = run_tool({"crop", "0", "0", "4", "4", tiff_path, out}, scratch);
      ASSERT_EQ(run.status, 0) << run.err;
      const Bytes exif = metadata_of(out).exif;
      EXPECT_EQ(exif_short(exif, 274), 6);
      EXPECT_EQ(exif_short(exif, 34855, true), 400);
      const std::string artist = "someone";
      EXPECT_NE(std::search(exif.begin(), exif.end(), artist.begin(), artist.end()), exif.end());
    }
  }
  // TIFF to TIFF: the tags and the directory again.
  const std::string copy = scratch.path("from-tiff.tif");
  ASSERT_EQ(run_tool({"crop", "0", "0", "4", "4", tiff_path, copy}, scratch).status, 0);
  const Found copied = metadata_of(copy);
  EXPECT_EQ(copied.orientation, 6);
  EXPECT_TRUE(copied.has_exif);
  EXPECT_EQ(copied.iso, 400);
  // A TIFF without Orientation, description tags or EXIF gives no EXIF.
  const std::string bare = scratch.path("bare.tif");
  ASSERT_EQ(run_tool({"--strip", "crop", "0", "0", "4", "4", tiff_path, bare}, scratch).status, 0);
  ASSERT_EQ(run_tool({"crop", "0", "0", "4", "4", bare, scratch.path("bare.png")}, scratch).status,
            0);
  EXPECT_EQ(png_metadata(read_file(scratch.path("bare.png"))).exif, Bytes());
}

// --strip writes neither; a grey output keeps the EXIF but not an RGB profile (its colour space
// is not the output's), and keeps a GRAY one.
TEST_F(ToolMetadataTest, StripAndTheProfilesColourSpace) {
  for (const std::string ext : {"png", "jpg", "webp", "tif"}) {
    SCOPED_TRACE(ext);
    const std::string out = scratch.path("stripped." + ext);
    ASSERT_EQ(run_tool({"--strip", "crop", "0", "0", "50", "40", photo, out}, scratch).status, 0);
    const Found found = metadata_of(out);
    EXPECT_EQ(found.icc, Bytes());
    EXPECT_EQ(found.exif, Bytes());
    EXPECT_EQ(found.orientation, 0);
    EXPECT_FALSE(found.has_exif);
    const std::string mask = scratch.path("mask." + ext);
    ASSERT_EQ(run_tool({"invert", "--channel", "grey", photo, mask}, scratch).status, 0);
    EXPECT_EQ(metadata_of(mask).icc, Bytes());
    if (ext == "tif")
      expect_tiff_camera_exif(metadata_of(mask));
    else
      EXPECT_EQ(metadata_of(mask).exif, kExif);
  }
  const Bytes grey_profile = test_profile("GRAY");
  write_file(photo, with_jpeg_metadata(read_file(scratch.path("plain.jpg")), grey_profile, kExif));
  ASSERT_EQ(
      run_tool({"invert", "--channel", "grey", photo, scratch.path("grey.png")}, scratch).status,
      0);
  EXPECT_EQ(png_metadata(read_file(scratch.path("grey.png"))).icc, grey_profile);
}

}  // namespace
}  // namespace matte::testing
