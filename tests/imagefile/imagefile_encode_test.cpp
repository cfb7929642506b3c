// The encoders read the caller's pixels where they are (an ImageView), and every lossless format
// gives them back exactly whatever the size, TIFF's strips of many rows with a short last one
// among them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "imagefile/formats/input.h"
#include "imagefile/image_file.h"
#include "tests/imagefile/scratch.h"
#include "tests/support/sanitized.h"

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

// The restart markers of a JPEG's entropy-coded data, in order (0 to 7 for RST0 to RST7); -1
// for any other marker before the end of the file.
std::vector<int> restart_markers(const Bytes& file) {
  size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] != 0xDA)
    at += 2 + (size_t(file[at + 2]) << 8 | file[at + 3]);
  std::vector<int> found;
  if (at + 4 > file.size()) return {-1};
  at += 2 + (size_t(file[at + 2]) << 8 | file[at + 3]);
  for (; at + 1 < file.size(); ++at) {
    if (file[at] != 0xFF || file[at + 1] == 0x00) continue;
    const int marker = file[at + 1];
    if (marker == 0xD9 && at + 2 == file.size()) break;
    found.push_back(marker >= 0xD0 && marker <= 0xD7 ? marker - 0xD0 : -1);
    ++at;
  }
  return found;
}

imagefile::Decoded decode_jpeg_bytes(const Bytes& bytes) {
  return imagefile::decode_bytes(bytes.data(), bytes.size(), "encoded.jpg", imagefile::Options{});
}

// A JPEG encoded in bands on several threads is one standard file (the decoder refuses any
// corrupt-data warning, a misnumbered restart marker among them) that decodes to exactly the
// pixels of the plain encode, at every band edge: heights that are no multiple of the MCU or of
// the bands' 8 rows of MCUs, one row, images narrower than an MCU, more bands than there are
// groups of rows.
TEST(ImageFileEncode, AJpegInBandsDecodesToThePlainEncodesPixels) {
  struct Case {
    Size size;
    int bands;
  };
  const Case cases[] = {
      {{300, 200, 1}, 3},   // grey: groups of 64 rows, the last band 8 rows short of one
      {{300, 200, 3}, 2},   // colour: groups of 128 rows (16-row MCUs)
      {{97, 513, 1}, 4},    // 513 rows: a last MCU of one row
      {{50, 257, 3}, 3},    // colour, 257 rows: three bands of 128, 128 and 1
      {{5, 400, 1}, 4},     // narrower than an MCU
      {{13, 600, 3}, 5},    // narrower than a colour MCU
      {{4096, 1, 1}, 4},    // one row: one band
      {{1, 1, 3}, 2},       // one pixel
      {{64, 1024, 1}, 16},  // bands of exactly one group
      {{64, 130, 1}, 50},   // more bands than groups
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width) + " x " + std::to_string(c.size.height) + " x " +
                 std::to_string(c.size.channels) + " in " + std::to_string(c.bands) + " bands");
    const Bytes pixels = pattern_bytes(size_t(c.size.width) * c.size.height * c.size.channels,
                                       uint32_t(c.size.height));
    const ImageView view(c.size.width, c.size.height, c.size.channels, pixels.data());
    const Bytes plain = imagefile::formats::encode_jpeg(view, 90);
    const Bytes banded = imagefile::formats::encode_jpeg_in_bands(view, 90, {}, c.bands, c.bands);
    const imagefile::Decoded a = decode_jpeg_bytes(plain), b = decode_jpeg_bytes(banded);
    EXPECT_EQ(b.width, c.size.width);
    EXPECT_EQ(b.height, c.size.height);
    EXPECT_EQ(b.channels, c.size.channels);
    EXPECT_TRUE(a.samples == b.samples);
    // A marker after every row of MCUs but the last, numbered 0 to 7 over and over.
    const int mcu = c.size.channels == 1 ? 8 : 16;
    const std::vector<int> markers = restart_markers(banded);
    ASSERT_EQ(markers.size(), size_t((c.size.height + mcu - 1) / mcu - 1));
    for (size_t i = 0; i < markers.size(); ++i)
      ASSERT_EQ(markers[i], int(i % 8)) << "marker " << i;
    // The markers and their padding cost a few bytes a row of MCUs.
    EXPECT_LE(banded.size(), plain.size() + 4 * markers.size() + 16);
  }
}

// The threads share the bands out however they finish: any number gives the same file, and the
// metadata is written once, at the start.
TEST(ImageFileEncode, AJpegInBandsIsTheSameFileOnAnyNumberOfThreadsWithItsMetadata) {
  const Size size{640, 1000, 3};
  const Bytes pixels = pattern_bytes(size_t(size.width) * size.height * size.channels, 11);
  const ImageView view(size.width, size.height, size.channels, pixels.data());
  imagefile::Metadata metadata;
  metadata.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes one = imagefile::formats::encode_jpeg_in_bands(view, 85, metadata, 8, 1);
  for (const int threads : {2, 3, 8, 20}) {
    const Bytes many = imagefile::formats::encode_jpeg_in_bands(view, 85, metadata, 8, threads);
    EXPECT_TRUE(many == one) << threads << " threads";
  }
  const imagefile::Decoded decoded = decode_jpeg_bytes(one);
  EXPECT_EQ(decoded.metadata.exif, metadata.exif);
  // The banded layout is what encode takes for a large image, whatever threads it is given, so
  // the file does not depend on them; a smaller image is encoded in one piece without markers.
  const Size large{1024, 1024, 1};
  const Bytes grey = pattern_bytes(size_t(large.width) * large.height, 5);
  const ImageView large_view(large.width, large.height, 1, grey.data());
  const Bytes on_four = imagefile::encode(large_view, FileFormat::kJpeg, 90, {}, 4);
  EXPECT_EQ(restart_markers(on_four).size(), size_t(1024 / 8 - 1));
  EXPECT_TRUE(imagefile::encode(large_view, FileFormat::kJpeg, 90, {}, 1) == on_four);
  const ImageView small_view(1024, 1023, 1, grey.data());
  EXPECT_TRUE(restart_markers(imagefile::encode(small_view, FileFormat::kJpeg, 90, {}, 4)).empty());
}

constexpr char kRoomVariable[] = "MATTE_TEST_ENCODE_ROOM";

// With its free heap used up and room for its address space to grow by `room` bytes, what the
// banded encode of a 1000 x 1000 grey image does: 0 the single-threaded encode's file; 1 another
// file; 2 std::bad_alloc; 3 anything else thrown. Run in a fresh process (no threads' stacks or
// heaps of earlier tests kept to serve it).
int banded_encode_with_room(size_t room) {
  const Bytes pixels = pattern_bytes(1000 * 1000, 9);
  const ImageView view(1000, 1000, 1, pixels.data());
  const Bytes plain = imagefile::formats::encode_jpeg_in_bands(view, 90, {}, 4, 1);
  long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const rlim_t now = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE));
  rlimit limit{now, RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &limit);
  // What the heap has free is taken, largest pieces first (the array is the process's own).
  static void* hogs[1 << 16];
  size_t held = 0;
  for (size_t size = size_t(1) << 20; size >= 16 && held < std::size(hogs);)
    if (void* hog = std::malloc(size))
      hogs[held++] = hog;
    else
      size /= 2;
  limit.rlim_cur = now + room;
  setrlimit(RLIMIT_AS, &limit);
  try {
    return imagefile::formats::encode_jpeg_in_bands(view, 90, {}, 4, 4) == plain ? 0 : 1;
  } catch (const std::bad_alloc&) {
    return 2;
  } catch (...) {
    return 3;
  }
}

// This test's program run again for this test alone, the room given; its exit status.
int run_with_room(size_t room) {
  const std::string filter =
      std::string("--gtest_filter=") +
      ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
      ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::string variable = std::string(kRoomVariable) + "=" + std::to_string(room);
  char* argv[] = {const_cast<char*>("imagefile_encode_test"), const_cast<char*>(filter.c_str()),
                  nullptr};
  char* envp[] = {const_cast<char*>(variable.c_str()), nullptr};
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, "/proc/self/exe", &files, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&files);
  int status = 0;
  if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Memory refused part of the way: no threads to be had (their stacks do not fit) leaves the
// bands to the calling thread, the same file; no memory for the bands' output is std::bad_alloc,
// reported once every thread has ended, not a crash or a partial file.
TEST(ImageFileEncode, AJpegInBandsWithoutThreadsOrMemoryFailsCleanly) {
#ifdef MATTE_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory takes the address space this test limits";
#endif
  if (const char* room = std::getenv(kRoomVariable))
    _exit(banded_encode_with_room(std::strtoull(room, nullptr, 10)));
  EXPECT_EQ(run_with_room(size_t(4) << 20), 0);
  EXPECT_EQ(run_with_room(0), 2);
}

}  // namespace
}  // namespace matte::testing
