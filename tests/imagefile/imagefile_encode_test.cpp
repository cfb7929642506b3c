// The encoders read the caller's pixels where they are (an ImageView), and every lossless format
// gives them back exactly whatever the size, TIFF's strips of many rows with a short last one
// among them.
#include <tiffio.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "imagefile/image_file.h"
#include "tests/imagefile/scratch.h"

namespace matte::testing {
namespace {

using imagefile::FileFormat;
using imagefile::ImageView;

struct Size {
  int width, height, channels;
};

// Sizes whose TIFF strips end short (200 rows of 3000, 100 of 1000 x 3), one row, one pixel.
constexpr Size kSizes[] = {{3000, 200, 1}, {1000, 100, 3}, {4096, 1, 1}, {1, 1, 3}, {333, 77, 1}};
constexpr FileFormat kLossless[] = {FileFormat::kPng, FileFormat::kTiff, FileFormat::kWebp,
                                    FileFormat::kPnm};

TEST(ImageFileEncode, LosslessFormatsReadBackExactlyFromAView) {
  for (const Size& size : kSizes) {
    const Bytes pixels =
        pattern_bytes(size_t(size.width) * size.height * size.channels, uint32_t(size.width));
    // The view's pixels sit inside a larger block: nothing after them belongs to the image.
    Bytes block(pixels);
    block.resize(pixels.size() + 4096, 0xA5);
    const ImageView view(size.width, size.height, size.channels, block.data());
    for (const FileFormat format : kLossless) {
      SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + " x " +
                   std::to_string(size.channels) + ", format " + std::to_string(int(format)));
      const Bytes bytes = imagefile::encode(view, format);
      const imagefile::Decoded decoded =
          imagefile::decode_bytes(bytes.data(), bytes.size(), "encoded", imagefile::Options{});
      EXPECT_EQ(decoded.width, size.width);
      EXPECT_EQ(decoded.height, size.height);
      EXPECT_EQ(decoded.channels, size.channels);
      EXPECT_TRUE(decoded.samples == pixels);
    }
  }
}

// A TIFF's strips hold many rows (one strip a row compresses a photograph a quarter worse), and
// the last one only what is left.
TEST(ImageFileEncode, ATiffIsWrittenInStripsOfManyRows) {
  Scratch scratch;
  struct Case {
    Size size;
    int strips;  // of at most 256 KiB of rows each
  };
  for (const Case& c : {Case{{3000, 200, 1}, 3}, Case{{1000, 100, 3}, 2}, Case{{64, 64, 1}, 1}}) {
    const Bytes pixels = pattern_bytes(size_t(c.size.width) * c.size.height * c.size.channels, 3);
    const Bytes bytes = imagefile::encode(
        ImageView(c.size.width, c.size.height, c.size.channels, pixels.data()), FileFormat::kTiff);
    const std::string path = scratch.path("strips.tif");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    EXPECT_EQ(int(TIFFNumberOfStrips(tiff)), c.strips) << c.size.width << " x " << c.size.height;
    uint32_t rows = 0;
    ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rows));
    EXPECT_LE(uint64_t(rows) * c.size.width * c.size.channels, uint64_t(256) << 10);
    TIFFClose(tiff);
  }
}

}  // namespace
}  // namespace matte::testing
