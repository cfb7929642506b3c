// The ICC profile and EXIF of the first input, carried by the built matte program to its output
// in each format that holds them, read back here by each format's own structure (PNG chunks, JPEG
// markers, RIFF chunks, libtiff's tag), with the EXIF orientation kept as it was; --strip drops
// them.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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

// Big-endian EXIF with one entry: Orientation (0x0112) = 6, "rotate 90 clockwise to view".
const Bytes kExif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                     0,   0,   0, 1,  0, 6, 0, 0, 0, 0, 0,    0,    0, 0};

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
  toff_t exif = 0;
  if (TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exif)) found.exif = {1};  // present: not expected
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

// JPEG in, each format out: the profile in all four, the EXIF where the format holds it (TIFF's
// EXIF directory is not written), byte for byte, so the orientation is what it was; the pixels
// are not turned (a 50 x 40 crop stays 50 x 40). Each output read as the next input carries them
// on: every format's reader keeps them.
TEST_F(ToolMetadataTest, TheFirstInputsProfileAndExifReachEveryFormat) {
  for (const std::string ext : {"png", "jpg", "webp", "tif"}) {
    SCOPED_TRACE(ext);
    const std::string out = scratch.path("out." + ext);
    const ToolRun run = run_tool({"crop", "0", "0", "50", "40", photo, out}, scratch);
    ASSERT_EQ(run.status, 0) << run.err;
    const Found found = metadata_of(out);
    EXPECT_EQ(found.icc, icc);
    EXPECT_EQ(found.exif, ext == "tif" ? Bytes() : kExif);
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
    EXPECT_EQ(carried.exif, ext == "tif" ? Bytes() : kExif);
  }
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
    const std::string mask = scratch.path("mask." + ext);
    ASSERT_EQ(run_tool({"invert", "--channel", "grey", photo, mask}, scratch).status, 0);
    EXPECT_EQ(metadata_of(mask).icc, Bytes());
    EXPECT_EQ(metadata_of(mask).exif, ext == "tif" ? Bytes() : kExif);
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
