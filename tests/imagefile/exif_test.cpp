// The EXIF blob reader and writer on their own, and through TIFF: a camera's blob read and
// written back byte for byte, in both byte orders; what is dropped (pointers, tags IFD0 does not
// carry, entries that do not fit); malformed blobs refused or cut down without a read out of
// bounds; and a TIFF written from the blob and read again carrying its orientation and EXIF
// directory.
#include "imagefile/formats/exif.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "imagefile/image_file.h"
#include "tests/imagefile/exif_sample.h"

namespace matte::testing {
namespace {

using imagefile::formats::exif_integer;
using imagefile::formats::exif_real;
using imagefile::formats::ExifEntry;
using imagefile::formats::ExifTags;
using imagefile::formats::parse_exif;
using imagefile::formats::write_exif;
using Bytes = std::vector<uint8_t>;

const ExifEntry* find(const std::vector<ExifEntry>& entries, uint16_t tag) {
  for (const ExifEntry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

void put_be(Bytes& b, size_t at, uint64_t v, int size) {
  for (int i = 0; i < size; ++i)
    b[at + i] = uint8_t(v >> (8 * (size - 1 - i)));
}

// The camera blob's carried tags, whatever the byte order they were read in.
void expect_camera_tags(const ExifTags& tags) {
  ASSERT_EQ(tags.main.size(), 2u);
  const ExifEntry* orientation = find(tags.main, 274);
  ASSERT_NE(orientation, nullptr);
  EXPECT_EQ(exif_integer(*orientation, tags.big_endian, 0), 6);
  const ExifEntry* make = find(tags.main, 271);
  ASSERT_NE(make, nullptr);
  EXPECT_EQ(std::string(make->bytes.begin(), make->bytes.end()), std::string("Matte Camera", 13));
  ASSERT_EQ(tags.exif.size(), 4u);
  EXPECT_EQ(exif_real(*find(tags.exif, 33434), tags.big_endian, 0), 1.0 / 250);
  EXPECT_EQ(exif_integer(*find(tags.exif, 34855), tags.big_endian, 0), 200);
  EXPECT_EQ(find(tags.exif, 36864)->bytes, Bytes({'0', '2', '3', '2'}));
  EXPECT_EQ(find(tags.exif, 36867)->count, 20u);
}

// Swaps the byte order of every value in place (by type), for the little-endian twin.
ExifTags swapped(ExifTags tags) {
  tags.big_endian = !tags.big_endian;
  for (auto* list : {&tags.main, &tags.exif})
    for (ExifEntry& e : *list) {
      const unsigned size =
          e.type == 5 || e.type == 10 ? 4 : imagefile::formats::exif_type_size(e.type);
      for (size_t at = 0; at + size <= e.bytes.size(); at += size)
        std::reverse(e.bytes.begin() + at, e.bytes.begin() + at + size);
    }
  return tags;
}

TEST(ExifTest, ACamerasBlobReadsAndWritesBackByteForByteInEitherByteOrder) {
  const auto tags = parse_exif(kCameraExif.data(), kCameraExif.size());
  ASSERT_TRUE(tags);
  EXPECT_TRUE(tags->big_endian);
  expect_camera_tags(*tags);
  EXPECT_EQ(write_exif(*tags), kCameraExif);
  // Little-endian: the same tags read back from the blob written.
  const Bytes little = write_exif(swapped(*tags));
  ASSERT_EQ(std::memcmp(little.data(), "II*\0", 4), 0);
  const auto again = parse_exif(little.data(), little.size());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->big_endian);
  expect_camera_tags(*again);
  EXPECT_EQ(write_exif(*again), little);
}

// IFD0 keeps Orientation and its description tags only; pointers to other directories (GPS in
// IFD0, Interoperability in EXIF) are dropped, and the entries are written in the order of
// their tags whatever order they came in. IFD0 with the EXIF pointer alone carries only EXIF.
TEST(ExifTest, WhatIsCarriedAndWhatIsDropped) {
  ExifTags tags;
  tags.big_endian = true;
  tags.main = {{33432, 2, 3, {'m', 'e', 0}}, {274, 3, 1, {0, 8}}};
  tags.exif = {{40965, 4, 1, {0, 0, 0, 8}},
               {37510, 7, 5, {'h', 'e', 'l', 'l', 'o'}},
               {36864, 7, 4, {'0', '2', '3', '1'}}};
  Bytes blob = write_exif(tags);
  auto read = parse_exif(blob.data(), blob.size());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->main.size(), 2u);
  EXPECT_EQ(read->main[0].tag, 274);
  EXPECT_EQ(read->main[1].tag, 33432);
  ASSERT_EQ(read->exif.size(), 2u);
  EXPECT_EQ(read->exif[0].tag, 36864);
  EXPECT_EQ(read->exif[1].bytes, Bytes({'h', 'e', 'l', 'l', 'o'}));

  // The camera blob's Make retagged as XResolution (282) and its EXIF pointer as GPS (34853):
  // only the orientation is left.
  Bytes b = kCameraExif;
  put_be(b, 10, 282, 2);
  put_be(b, 34, 34853, 2);
  read = parse_exif(b.data(), b.size());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->main.size(), 1u);
  EXPECT_EQ(read->main[0].tag, 274);
  EXPECT_TRUE(read->exif.empty());
  // Nothing carried at all: no EXIF.
  put_be(b, 22, 283, 2);
  EXPECT_FALSE(parse_exif(b.data(), b.size()));
  EXPECT_TRUE(write_exif(ExifTags{}).empty());
}

// Hostile blobs: refused whole where IFD0 cannot be read, else with the faulty entries or the
// faulty EXIF directory dropped (the rest kept).
TEST(ExifTest, MalformedBlobsAreRefusedOrCutDown) {
  struct Case {
    const char* what;
    size_t at;
    uint64_t value;
    int size;
    bool parses;
    size_t main, exif;  // entries kept when it parses
  };
  const Case cases[] = {
      {"no byte order mark", 0, 0x4d49, 2, false, 0, 0},
      {"IFD0 past the end", 4, 4000, 4, false, 0, 0},
      {"IFD0 at the last byte", 4, kCameraExif.size() - 1, 4, false, 0, 0},
      {"IFD0 offset near 2^32", 4, 0xFFFFFFFE, 4, false, 0, 0},
      {"IFD0's entries past the end", kCameraIfd0, 500, 2, false, 0, 0},
      {"IFD0 of 65535 entries", kCameraIfd0, 0xFFFF, 2, false, 0, 0},
      {"IFD0 of no entries", kCameraIfd0, 0, 2, false, 0, 0},
      {"Make's value past the end", kCameraMakeOffset, 140, 4, true, 1, 4},
      {"Make's value offset near 2^32", kCameraMakeOffset, 0xFFFFFFF8, 4, true, 1, 4},
      {"Make of 2^32-1 bytes", 14, 0xFFFFFFFF, 4, true, 1, 4},
      {"Make of an unknown type", 12, 99, 2, true, 1, 4},
      {"Make of type 0", 12, 0, 2, true, 1, 4},
      {"Make of no value", 14, 0, 4, true, 1, 4},
      {"EXIF pointer past the end", 42, 0x10000, 4, true, 2, 0},
      {"EXIF pointer to IFD0", 42, kCameraIfd0, 4, true, 2, 0},
      {"EXIF pointer of two values", 38, 2, 4, true, 2, 0},
      {"EXIF directory's entries past the end", kCameraExifIfd, 20, 2, true, 2, 0},
      {"EXIF directory of no entries", kCameraExifIfd, 0, 2, true, 2, 0},
      {"ExposureTime's value past the end", 74, 142, 4, true, 2, 3},
      {"a repeated tag (ISO as ExposureTime)", 78, 0x829a, 2, true, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = kCameraExif;
    put_be(b, c.at, c.value, c.size);
    const auto read = parse_exif(b.data(), b.size());
    ASSERT_EQ(bool(read), c.parses);
    if (!read) continue;
    EXPECT_EQ(read->main.size(), c.main);
    EXPECT_EQ(read->exif.size(), c.exif);
  }
  // A directory past the entry bound is refused even when its entries are all there.
  Bytes big(8 + 2 + 12 * 1001 + 4, 0);
  std::memcpy(big.data(), "MM\0*", 4);
  put_be(big, 4, 8, 4);
  put_be(big, 8, 1001, 2);
  for (size_t i = 0; i < 1001; ++i) {
    put_be(big, 10 + 12 * i, 274, 2);
    put_be(big, 12 + 12 * i, 3, 2);
    put_be(big, 14 + 12 * i, 1, 4);
  }
  EXPECT_FALSE(parse_exif(big.data(), big.size()));
  put_be(big, 8, 1000, 2);
  const auto bounded = parse_exif(big.data(), big.size());
  ASSERT_TRUE(bounded);
  EXPECT_EQ(bounded->main.size(), 1u);  // the repeated tag kept once
}

// Every prefix of the camera blob, and seeded random damage to it: whatever parses writes a blob
// that parses to the same tags (and reads stay in bounds, which the sanitizer builds check).
TEST(ExifTest, CutAndDamagedBlobsStayInBounds) {
  for (size_t n = 0; n <= kCameraExif.size(); ++n) {
    const Bytes cut(kCameraExif.begin(), kCameraExif.begin() + n);
    const auto read = parse_exif(cut.data(), cut.size());
    // IFD0's entries end at byte 46; the whole blob parses.
    EXPECT_TRUE(n < 46 ? !read : n < kCameraExif.size() || read) << n;
  }
  std::mt19937 random(20270103);
  int parsed = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    Bytes b = kCameraExif;
    for (int k = 0, n = 1 + int(random() % 4); k < n; ++k)
      b[random() % b.size()] = uint8_t(random());
    const auto read = parse_exif(b.data(), b.size());
    if (!read) continue;
    ++parsed;
    const Bytes written = write_exif(*read);
    const auto again = parse_exif(written.data(), written.size());
    ASSERT_TRUE(again);
    EXPECT_EQ(write_exif(*again), written);
  }
  EXPECT_GT(parsed, 1000);
}

imagefile::Image grey_image() {
  imagefile::Image image{6, 4, 1, Bytes(24)};
  for (size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = uint8_t(i * 10);
  return image;
}

// The blob into a TIFF and out again: IFD0's tags and the EXIF directory's entries come back (the
// rational as libtiff writes it back, close to 1/250), the pixels as they were.
TEST(ExifTest, ATiffCarriesTheBlob) {
  const imagefile::Image image = grey_image();
  const Bytes tiff = imagefile::encode(image, imagefile::FileFormat::kTiff, -1, {{}, kCameraExif});
  const imagefile::Decoded decoded =
      imagefile::decode_bytes(tiff.data(), tiff.size(), "exif.tif", imagefile::Options{});
  EXPECT_EQ(decoded.samples, image.pixels);
  const auto tags = parse_exif(decoded.metadata.exif.data(), decoded.metadata.exif.size());
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->main.size(), 2u);
  EXPECT_EQ(exif_integer(*find(tags->main, 274), tags->big_endian, 0), 6);
  EXPECT_EQ(find(tags->main, 271)->bytes,
            Bytes(kCameraExif.begin() + 50, kCameraExif.begin() + 63));
  ASSERT_EQ(tags->exif.size(), 4u);
  EXPECT_NEAR(*exif_real(*find(tags->exif, 33434), tags->big_endian, 0), 1.0 / 250, 1e-9);
  EXPECT_EQ(exif_integer(*find(tags->exif, 34855), tags->big_endian, 0), 200);
  EXPECT_EQ(find(tags->exif, 36864)->bytes, Bytes({'0', '2', '3', '2'}));
  const ExifEntry* taken = find(tags->exif, 36867);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(std::string(taken->bytes.begin(), taken->bytes.end()),
            std::string("2026:12:31 10:00:00", 20));
  // The TIFF read again as an input writes the same blob: nothing is lost the second time.
  const Bytes again =
      imagefile::encode(image, imagefile::FileFormat::kTiff, -1, {{}, decoded.metadata.exif});
  EXPECT_EQ(imagefile::decode_bytes(again.data(), again.size(), "again.tif", imagefile::Options{})
                .metadata.exif,
            decoded.metadata.exif);
}

// Entries libtiff does not take as they are (an unknown tag, a count its field does not have, a
// value out of its range, text for a number, a negative or NaN fraction, an orientation of 9) are
// dropped; a blob that does not parse writes no EXIF; the TIFF is written and reads back either
// way.
TEST(ExifTest, ATiffDropsWhatItCannotHold) {
  ExifTags tags;
  tags.big_endian = false;
  tags.main = {{274, 3, 1, {9, 0}}, {271, 2, 2, {'M', 0}}};
  tags.exif = {{0xC000, 3, 1, {1, 0}},                                // unknown to libtiff
               {36864, 7, 3, {'0', '2', '3'}},                        // ExifVersion takes 4 bytes
               {34855, 4, 1, {0, 0, 1, 0}},                           // ISO 65536: past a SHORT
               {33434, 2, 4, {'1', '/', '2', 0}},                     // text for a rational
               {37381, 10, 1, {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}},  // MaxAperture -1/2
               {33437, 12, 1, {0, 0, 0, 0, 0, 0, 0xF8, 0x7F}},        // FNumber NaN
               {41986, 3, 1, {1, 0}}};                                // ExposureMode 1: kept
  const imagefile::Image image = grey_image();
  const Bytes tiff =
      imagefile::encode(image, imagefile::FileFormat::kTiff, -1, {{}, write_exif(tags)});
  const imagefile::Decoded decoded =
      imagefile::decode_bytes(tiff.data(), tiff.size(), "drop.tif", imagefile::Options{});
  EXPECT_EQ(decoded.samples, image.pixels);
  const auto read = parse_exif(decoded.metadata.exif.data(), decoded.metadata.exif.size());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->main.size(), 1u);
  EXPECT_EQ(read->main[0].tag, 271);
  ASSERT_EQ(read->exif.size(), 1u);
  EXPECT_EQ(read->exif[0].tag, 41986);
  EXPECT_EQ(exif_integer(read->exif[0], read->big_endian, 0), 1);

  for (const Bytes& bad : {Bytes{'I', 'I', '*', 0, 0xFF, 0xFF, 0, 0}, Bytes{'x'},
                           Bytes(kCameraExif.begin(), kCameraExif.begin() + 40)}) {
    const Bytes plain = imagefile::encode(image, imagefile::FileFormat::kTiff, -1, {{}, bad});
    const imagefile::Decoded d =
        imagefile::decode_bytes(plain.data(), plain.size(), "plain.tif", imagefile::Options{});
    EXPECT_EQ(d.samples, image.pixels);
    EXPECT_TRUE(d.metadata.exif.empty());
  }
}

}  // namespace
}  // namespace matte::testing
