// The tool's file handling: every PNG kind and PGM/PPM variant read by its stated rule or refused
// with its message, the size limits, atomic output, and library failures turned into messages.
#include <png.h>
#include <zlib.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <matte/matte.h>
#include "imagefile/atomic_output.h"
#include "tests/support/service_fixture.h"
#include "tests/tools/tool_test_support.h"
#include "tools/service_buffers.h"
#include "tools/tool_error.h"

namespace matte::testing {
namespace {

using tool::Channel;
using tool::ToolError;

// What a file should become: a mask under a rule, or an image.
enum class Use { kMask, kImage, kImageDroppingAlpha };

// One row of the table: write makes the file, decoded_as turns it into pixels by use, channel and
// invert, and the result is held against expected or message. An empty expected stands for a
// refusal, so a row cannot ask for a successful decode to no pixels.
struct KindCase {
  std::string name;
  std::function<void(const std::string&)> write;  // a 2 x 1 file
  Use use;
  // Channel and invert count only for Use::kMask; decoded_as passes neither of them on for the
  // image uses.
  Channel channel;
  bool invert;
  Bytes expected;       // empty: refused
  std::string message;  // part of the refusal
};

// Decodes once, then converts by the row's use. A ToolError from either step goes through to the
// caller. Only use, channel and invert are read from the row, which lets the PNM test pass one
// with a null writer.
Bytes decoded_as(const std::string& path, const KindCase& c) {
  const tool::Decoded decoded = decode_file(path);
  if (c.use == Use::kMask) return to_mask(decoded, path, {c.channel, c.invert}).pixels;
  // The option is true for kImageDroppingAlpha alone, so a file with alpha read as plain kImage
  // has to be refused.
  return to_image(decoded, path, {c.use == Use::kImageDroppingAlpha}).pixels;
}

TEST(ToolFiles, EveryPngKindFollowsItsRule) {
  // Returns a writer instead of writing at once, because the path is known only in the loop below.
  // The captures are copies: the parameters are gone by the time the writer runs.
  auto png = [](int type, int depth, Bytes samples, Bytes palette = {}, Bytes trns = {}) {
    return [=](const std::string& path) {
      write_png(path, 2, 1, type, depth, samples, palette, trns);
    };
  };
  const auto grey8 = png(PNG_COLOR_TYPE_GRAY, 8, {10, 250});
  // Samples below 8 bits are packed from the high bit down. 0x80 starts with the bits 1 and 0, so
  // the two pixels are 1 and 0 and scale to 255 and 0.
  const auto grey1 = png(PNG_COLOR_TYPE_GRAY, 1, {0x80});
  // Two 4-bit pixels in one byte: 0xF is 15 and gives 15 * 17 = 255, 0x8 gives 8 * 17 = 136.
  const auto grey4 = png(PNG_COLOR_TYPE_GRAY, 4, {0xF8});
  // Each 16-bit sample repeats one byte: 0x0A0A is 10 * 257 and must come out as exactly 10. With
  // both bytes equal, the expected value depends neither on byte order nor on how the scaling
  // rounds.
  const auto grey16 = png(PNG_COLOR_TYPE_GRAY, 16, {0x0A, 0x0A, 0xFA, 0xFA});
  const auto grey_alpha = png(PNG_COLOR_TYPE_GRAY_ALPHA, 8, {10, 100, 250, 200});
  const auto rgb = png(PNG_COLOR_TYPE_RGB, 8, {10, 20, 30, 200, 100, 50});
  const auto rgb16 = png(PNG_COLOR_TYPE_RGB, 16, {1, 1, 2, 2, 3, 3, 255, 255, 128, 128, 0, 0});
  const auto rgba = png(PNG_COLOR_TYPE_RGB_ALPHA, 8, {10, 20, 30, 40, 200, 100, 50, 60});
  // The indices run 1, 0, so the first pixel takes the second palette entry and the expected
  // pixels are in the opposite order to the palette. A reader that returned the palette or the
  // indices themselves would not match.
  const auto palette = png(PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {1, 2, 3, 200, 150, 100});
  // The last list gives the alpha of each palette entry, not of each pixel: entry 0 has 128, entry
  // 1 has 255. Through the indices 1, 0 the alpha mask becomes 255, 128.
  const auto palette_trns =
      png(PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {1, 2, 3, 200, 150, 100}, {128, 255});
  const Channel as_is = Channel::kAsIs;
  // Luma worked through: the first pixel gives 770 + 3000 + 870 + 128 = 4768, and 4768 >> 8 is 18;
  // the second gives 15400 + 15000 + 1450 + 128 = 31978, which makes 124. Inversion is 255 - v
  // after the channel is chosen, so blue 30 and 50 become 225 and 205. A grey file without alpha
  // counts as fully opaque, hence 255 for its alpha channel.
  const KindCase cases[] = {
      {"grey 8 as mask", grey8, Use::kMask, as_is, false, {10, 250}, ""},
      {"grey 8 inverted", grey8, Use::kMask, as_is, true, {245, 5}, ""},
      {"grey 8, any channel but a", grey8, Use::kMask, Channel::kBlue, false, {10, 250}, ""},
      {"grey 8 alpha is opaque", grey8, Use::kMask, Channel::kAlpha, false, {255, 255}, ""},
      {"grey 8 as image", grey8, Use::kImage, as_is, false, {10, 10, 10, 250, 250, 250}, ""},
      {"grey 1 scaled", grey1, Use::kMask, as_is, false, {255, 0}, ""},
      {"grey 4 scaled", grey4, Use::kMask, as_is, false, {255, 136}, ""},
      {"grey 16 scaled", grey16, Use::kMask, as_is, false, {10, 250}, ""},
      {"grey+alpha refused as mask",
       grey_alpha,
       Use::kMask,
       as_is,
       false,
       {},
       "a mask must be 8-bit grey, found 8-bit grey+alpha PNG; choose what becomes coverage "
       "with --channel"},
      {"grey+alpha grey", grey_alpha, Use::kMask, Channel::kGrey, false, {10, 250}, ""},
      {"grey+alpha alpha", grey_alpha, Use::kMask, Channel::kAlpha, false, {100, 200}, ""},
      {"grey+alpha refused as image",
       grey_alpha,
       Use::kImage,
       as_is,
       false,
       {},
       "an image must be RGB without alpha, found 8-bit grey+alpha PNG; pass --drop-alpha"},
      {"grey+alpha image without alpha",
       grey_alpha,
       Use::kImageDroppingAlpha,
       as_is,
       false,
       {10, 10, 10, 250, 250, 250},
       ""},
      {"RGB refused as mask", rgb, Use::kMask, as_is, false, {}, "found 8-bit RGB PNG"},
      {"RGB red", rgb, Use::kMask, Channel::kRed, false, {10, 200}, ""},
      {"RGB green", rgb, Use::kMask, Channel::kGreen, false, {20, 100}, ""},
      {"RGB blue inverted", rgb, Use::kMask, Channel::kBlue, true, {225, 205}, ""},
      // (77 R + 150 G + 29 B + 128) >> 8
      {"RGB luma", rgb, Use::kMask, Channel::kGrey, false, {18, 124}, ""},
      {"RGB as image", rgb, Use::kImage, as_is, false, {10, 20, 30, 200, 100, 50}, ""},
      {"RGB 16 scaled", rgb16, Use::kImage, as_is, false, {1, 2, 3, 255, 128, 0}, ""},
      {"RGBA alpha", rgba, Use::kMask, Channel::kAlpha, false, {40, 60}, ""},
      {"RGBA refused as image", rgba, Use::kImage, as_is, false, {}, "found 8-bit RGBA PNG"},
      {"RGBA image without alpha",
       rgba,
       Use::kImageDroppingAlpha,
       as_is,
       false,
       {10, 20, 30, 200, 100, 50},
       ""},
      {"palette as image", palette, Use::kImage, as_is, false, {200, 150, 100, 1, 2, 3}, ""},
      {"palette refused as mask",
       palette,
       Use::kMask,
       as_is,
       false,
       {},
       "found palette PNG (8-bit indices)"},
      {"palette red", palette, Use::kMask, Channel::kRed, false, {200, 1}, ""},
      {"palette with tRNS refused as image",
       palette_trns,
       Use::kImage,
       as_is,
       false,
       {},
       "found palette PNG (8-bit indices) with a transparency chunk"},
      {"palette tRNS as alpha", palette_trns, Use::kMask, Channel::kAlpha, false, {255, 128}, ""},
  };
  ScratchDirectory scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.path("kind.png");
    c.write(path);
    // The decode is passed as a callable, so that it runs, and may throw, inside the helper and
    // not while the arguments are evaluated.
    expect_decoded_or_refused([&] { return decoded_as(path, c); }, c.expected, c.message);
  }
}

TEST(ToolFiles, PnmVariantsAreReadOrRefused) {
  // For files that are text throughout. A std::string made from a literal ends at the first zero
  // byte, so samples that may hold 0 go through the next helper as a byte list.
  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  // Joins a text header and raw samples. In the binary variants one whitespace character after the
  // maximum value ends the header, so each header passed here finishes with exactly one newline
  // and the next byte is already a pixel.
  auto with = [&](const std::string& header, const Bytes& samples) {
    Bytes bytes = text(header);
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    return bytes;
  };
  struct PnmCase {
    std::string name;
    Bytes file;
    Use use;
    Bytes expected;
    std::string message;
  };
  // Scaling to 8 bits: under a maximum of 15 the sample 1 becomes 255 / 15 = 17. The size refusals
  // come from files with no pixel bytes at all, so the size must be checked before the data is
  // counted. 20000 x 20000 keeps each side within 65535 but makes 400000000 pixels, over the
  // 268435456 allowed. The twenty-digit sizes do not fit 64 bits, so the number reader must not
  // wrap round to something small.
  const PnmCase cases[] = {
      {"P5", with("P5\n3 1\n255\n", {0, 128, 255}), Use::kMask, {0, 128, 255}, ""},
      {"P5 with comments",
       with("P5 # a mask\n# made by hand\n3 1 255\n", {1, 2, 3}),
       Use::kMask,
       {1, 2, 3},
       ""},
      {"P2", text("P2\n3 1\n255\n 7 8\n9\n"), Use::kMask, {7, 8, 9}, ""},
      {"P3", text("P3 1 1 255 1 2 3"), Use::kImage, {1, 2, 3}, ""},
      {"P6", with("P6\n1 1\n255\n", {4, 5, 6}), Use::kImage, {4, 5, 6}, ""},
      {"P5 as image", with("P5\n1 1\n255\n", {9}), Use::kImage, {9, 9, 9}, ""},
      {"maximum 15 scaled", with("P5\n3 1\n15\n", {0, 1, 15}), Use::kMask, {0, 17, 255}, ""},
      {"16-bit", with("P5\n2 1\n65535\n", {0x0A, 0x0A, 0xFF, 0xFF}), Use::kMask, {10, 255}, ""},
      {"P6 refused as mask",
       with("P6\n1 1\n255\n", {4, 5, 6}),
       Use::kMask,
       {},
       "a mask must be 8-bit grey, found binary PPM (P6, maximum value 255)"},
      {"PBM", text("P4\n8 1\n\x80"), Use::kMask, {}, "PBM bitmaps (P4) are not read"},
      {"PAM", text("P7\nWIDTH 1\n"), Use::kMask, {}, "not a recognised image file"},
      {"sample above the maximum",
       text("P2 2 1 10 3 11"),
       Use::kMask,
       {},
       "sample 11 is above the maximum value 10"},
      {"truncated P5",
       with("P5\n3 2\n255\n", {1, 2, 3, 4}),
       Use::kMask,
       {},
       "truncated PGM: 6 bytes of pixels expected, 4 found"},
      {"truncated P2",
       text("P2 3 1 255 1 2"),
       Use::kMask,
       {},
       "truncated PGM/PPM: 3 samples expected, 2 found"},
      {"truncated header", text("P5\n3 "), Use::kMask, {}, "truncated PGM/PPM header: no height"},
      {"bad header", text("P5\n3 x 255\n"), Use::kMask, {}, "the height is not a number"},
      {"no pixels", text("P5\n0 4\n255\n"), Use::kMask, {}, "the image has no pixels (0 x 4)"},
      {"too wide",
       text("P5\n65536 1\n255\n"),
       Use::kMask,
       {},
       "65536 x 1 pixels is more than matte accepts"},
      {"too many pixels",
       text("P5\n20000 20000\n255\n"),
       Use::kMask,
       {},
       "20000 x 20000 pixels is more than matte accepts (at most 65535 on a side and "
       "268435456 pixels; --max-pixels N raises the second)"},
      {"absurd",
       text("P6\n99999999999999999999 99999999999999999999\n255\n"),
       Use::kMask,
       {},
       "is more than matte accepts"},
      {"maximum 0", text("P5\n1 1\n0\n"), Use::kMask, {}, "bad PGM/PPM maximum value 0"},
      {"text", text("hello"), Use::kMask, {}, "not a recognised image file"},
      {"empty", {}, Use::kMask, {}, "the file is empty"},
  };
  ScratchDirectory scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.path("file.pnm");
    write_file(path, c.file);
    expect_decoded_or_refused(
        [&] {
          // A KindCase made up on the spot, since decoded_as takes its choices from one. The null
          // writer is never called, and the row's own expected bytes and message go to the helper
          // separately.
          return decoded_as(path, {c.name, nullptr, c.use, Channel::kAsIs, false, {}, ""});
        },
        c.expected, c.message);
  }
}

// A PNG whose header claims the size and which holds no image data: refused at the header, so
// the decoder never asks for the pixel memory.
Bytes png_header_only(uint32_t width, uint32_t height) {
  // The fixed eight-byte signature that begins each PNG file.
  Bytes bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Appends one chunk in PNG order: length, type, data, CRC. The length counts the data alone,
  // while the CRC covers type and data, so those two are first joined in body.
  auto chunk = [&](const char* type, const Bytes& data) {
    const uint32_t n = uint32_t(data.size());
    // PNG numbers are big-endian, so the highest byte goes first: 20000 is 0x4E20 and is written
    // as 00 00 4E 20.
    for (int s = 24; s >= 0; s -= 8)
      bytes.push_back(uint8_t(n >> s));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    // The CRC has to be right: with a wrong one libpng would stop at the damaged header, and the
    // refusal would no longer be about the size.
    const uLong crc = crc32(0, body.data(), uInt(body.size()));
    for (int s = 24; s >= 0; s -= 8)
      bytes.push_back(uint8_t(crc >> s));
  };
  Bytes ihdr;
  for (const uint32_t v : {width, height})
    for (int s = 24; s >= 0; s -= 8)
      ihdr.push_back(uint8_t(v >> s));
  // After bit depth 8 and colour type 2 come compression, filter and interlace methods, all 0.
  // With the two sizes this makes the 13 bytes that an IHDR chunk must have.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  chunk("IHDR", ihdr);
  chunk("IEND", {});
  return bytes;
}

// Works from one good 64 x 64 file, which is cut or altered in several ways, next to headers that
// claim impossible sizes. Each must give the input status and its own message. The end of the test
// shows that the limits still let valid files through.
TEST(ToolFiles, DamagedAndOversizedPngsAreRefused) {
  ScratchDirectory scratch;
  const std::string good = scratch.path("good.png");
  Bytes samples(64 * 64);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = uint8_t(i * 7);
  write_png(good, 64, 64, PNG_COLOR_TYPE_GRAY, 8, samples);
  const Bytes bytes = read_file(good);

  struct Case {
    std::string name;
    Bytes file;
    std::string message;
  };
  Bytes flipped = bytes;
  // XOR with a nonzero value is certain to change the byte, whatever the encoder put there.
  flipped[bytes.size() / 2] ^= 0x55;  // inside the image data
  // Twelve bytes are the signature and the length field of the first chunk. Twelve bytes off the
  // end are exactly the empty IEND chunk, so there all pixels are present and the file is still
  // refused. 70000 x 1 has few pixels and can fail only by its side, while 20000 x 20000 can fail
  // only by its pixel count.
  const Case cases[] = {
      {"cut in the image data", Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2),
       "truncated PNG: the file ends before the image does"},
      {"cut after the signature", Bytes(bytes.begin(), bytes.begin() + 12), "truncated PNG"},
      {"cut before the end chunk", Bytes(bytes.begin(), bytes.end() - 12), "truncated PNG"},
      {"damaged data", flipped, "damaged PNG: "},
      {"too many pixels", png_header_only(20000, 20000),
       "20000 x 20000 pixels is more than matte accepts"},
      {"too wide", png_header_only(70000, 1), "70000 x 1 pixels is more than matte accepts"},
      {"beyond int", png_header_only(0x7FFFFFFF, 0x7FFFFFFF), "is more than matte accepts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.path("bad.png");
    write_file(path, c.file);
    const auto error = error_of([&] { decode_file(path); });
    // An ASSERT, because the optional is dereferenced on the next line.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status(), tool::kExitInput);
    EXPECT_NE(std::string(error->what()).find(c.message), std::string::npos) << error->what();
  }
  // Interlaced files are read whole.
  const std::string interlaced = scratch.path("interlaced.png");
  write_png(interlaced, 64, 64, PNG_COLOR_TYPE_GRAY, 8, samples, {}, {}, true);
  // The same samples as in good.png are expected, so the interlace passes must have been put back
  // into row order.
  EXPECT_EQ(decode_file(interlaced).samples, samples);
  // The largest side accepted is read.
  const std::string wide = scratch.path("wide.png");
  write_png(wide, 65535, 1, PNG_COLOR_TYPE_GRAY, 8, Bytes(65535, 7));
  EXPECT_EQ(decode_file(wide).width, 65535);
  const auto missing = error_of([&] { decode_file(scratch.path("none.png")); });
  ASSERT_TRUE(missing);
  EXPECT_NE(std::string(missing->what()).find("none.png: cannot open: No such file"),
            std::string::npos);
}

TEST(ToolFiles, WrittenFilesReadBackExactly) {
  ScratchDirectory scratch;
  const tool::Image mask{5, 3, 1, random_bytes(15, 1)};
  const tool::Image image{4, 2, 3, random_bytes(24, 2)};
  // The extension alone picks the format here. One mask and one image go through every name that
  // suits them, and .pnm must take the three-channel image just as .ppm does.
  write_image_file(scratch.path("m.png"), mask);
  write_image_file(scratch.path("i.png"), image);
  write_image_file(scratch.path("m.pgm"), mask);
  write_image_file(scratch.path("i.ppm"), image);
  write_image_file(scratch.path("i.pnm"), image);
  const PngPixels m = read_png(scratch.path("m.png")), i = read_png(scratch.path("i.png"));
  EXPECT_EQ(m.channels, 1);
  EXPECT_EQ(m.pixels, mask.pixels);
  EXPECT_EQ(i.channels, 3);
  EXPECT_EQ(i.pixels, image.pixels);
  // Compares the whole file, so the header text has to match byte for byte as well as the pixels.
  EXPECT_EQ(read_file(scratch.path("m.pgm")), pnm_bytes(5, 3, 1, mask.pixels));
  EXPECT_EQ(read_file(scratch.path("i.ppm")), pnm_bytes(4, 2, 3, image.pixels));
  EXPECT_EQ(read_file(scratch.path("i.pnm")), pnm_bytes(4, 2, 3, image.pixels));
  // A mask cannot go into a .ppm, an image not into a .pgm, and other names are not guessed.
  for (const auto& [path, channels] :
       {std::pair{"m.ppm", 1}, {"i.pgm", 3}, {"x.gif", 1}, {"noextension", 1}}) {
    // The two names are copied in the capture list because C++17 does not let a lambda capture
    // structured bindings directly.
    const auto error = error_of([&, path = path, channels = channels] {
      write_image_file(scratch.path(path), channels == 1 ? mask : image);
    });
    ASSERT_TRUE(error) << path;
    EXPECT_EQ(error->status(), tool::kExitUsage);
  }
}

TEST(ToolFiles, AtomicWriteReplacesWholeOrLeavesAlone) {
  ScratchDirectory scratch;
  const std::string target = scratch.path("out.bin");
  imagefile::write_file_atomically(target, {1, 2, 3});
  EXPECT_EQ(read_file(target), (Bytes{1, 2, 3}));
  // The second content is shorter than the first. Writing over the old file in place would leave
  // its third byte behind and read back as 4, 5, 3.
  imagefile::write_file_atomically(target, {4, 5});
  EXPECT_EQ(read_file(target), (Bytes{4, 5}));
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"out.bin"});

  // A directory in the way: the rename fails, the directory stays, no temporary is left.
  std::filesystem::create_directory(scratch.path("taken"));
  // A file cannot be renamed over a directory, so this fails at the last step, after the temporary
  // file has been written. The listing below shows that the temporary was removed again.
  auto error = error_of([&] { imagefile::write_file_atomically(scratch.path("taken"), {1}); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status(), tool::kExitOutput);
  EXPECT_NE(std::string(error->what()).find("cannot rename the temporary file over it"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(scratch.path("taken")));
  EXPECT_EQ(scratch.names(), (std::vector<std::string>{"out.bin", "taken"}));

  // The temporary file is made in the target's own directory. That directory does not exist here,
  // so the failure comes at the first step and has a different message.
  error =
      error_of([&] { imagefile::write_file_atomically(scratch.path("no/such/dir/x.png"), {1}); });
  ASSERT_TRUE(error);
  EXPECT_NE(std::string(error->what()).find("cannot create a temporary file beside it"),
            std::string::npos);
}

using ToolBuffers = ServiceTest;

// Fills the image with i * 7 + 1 modulo 256, so neighbouring samples differ and two calls with the
// same sizes give equal pixels. A width or height of 0 gives an image without pixels.
tool::Image numbered_image(int width, int height, int channels) {
  tool::Image image{width, height, channels, {}};
  image.pixels.resize(size_t(width) * height * channels);
  for (size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = uint8_t(i * 7 + 1);
  return image;
}

// A decoded image given up to make_buffer becomes the buffer's storage: the service lends that
// very block, an export changes it in place, and it lives exactly as long as the buffer, through
// moves and assignments.
TEST_F(ToolBuffers, AnImageGivenUpBecomesTheBuffersStorage) {
  for (const int channels : {1, 3}) {
    SCOPED_TRACE(channels);
    tool::Image image = numbered_image(37, 5, channels);
    // Copied before the move, as the pixels leave image when the buffer is made. The block's
    // address is noted for the same reason.
    const Bytes expected = image.pixels;
    const uint8_t* const block = image.pixels.data();
    const int live = MemLiveBufferCount();
    tool::Buffer buffer = tool::make_buffer(std::move(image));
    EXPECT_TRUE(image.pixels.empty());
    EXPECT_EQ(MemLiveBufferCount(), live + 1);
    uint8_t* lent = nullptr;
    ASSERT_EQ(LockBuffer(buffer.get(), LOCK_READ, &lent), 1);
    EXPECT_EQ(lent, block);
    UnlockBuffer(buffer.get());

    tool::Buffer moved = std::move(buffer);
    // The moved-from object must hold handle 0, so that only one of the two destroys the buffer.
    EXPECT_EQ(buffer.get(), 0);
    EXPECT_EQ(tool::read_buffer(moved.get()).pixels, expected);
    // Only the one-channel round inverts. The result is read through the old block pointer, which
    // proves that the export changed the given storage and not a copy. The pointer is valid only
    // until the assignment below.
    if (channels == 1) {
      ASSERT_EQ(MaskInvert(moved.get()), 1);
      for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(block[i], 255 - expected[i]) << i;
    }
    // Assigning over it destroys the old buffer before its block goes.
    moved = tool::make_buffer(numbered_image(2, 2, channels));
    // Still one more than at the start: the assignment added a buffer and destroyed the old one.
    EXPECT_EQ(MemLiveBufferCount(), live + 1);
    EXPECT_EQ(tool::read_buffer(moved.get()).pixels, numbered_image(2, 2, channels).pixels);
  }
  EXPECT_EQ(MemHeldLockCount(), 0);
}

TEST_F(ToolBuffers, AnEmptyOrRefusedImageKeepsItsPixels) {
  tool::Buffer empty = tool::make_buffer(numbered_image(0, 4, 1));
  // The -1 values cannot be mistaken for results, so an output that GetBufferSize left untouched
  // would show.
  int width = -1, height = -1, bytes = -1;
  ASSERT_EQ(GetBufferSize(empty.get(), &width, &height, &bytes), 1);
  EXPECT_EQ(std::vector<int>({width, height, bytes}), std::vector<int>({0, 4, 1}));

  tool::Image image = numbered_image(6, 6, 1);
  const Bytes pixels = image.pixels;
  const int live = MemLiveBufferCount();
  // Makes the next buffer creation fail. The image is handed over as an rvalue all the same, and
  // the checks after the catch demand that its pixels are still there and that no buffer was left
  // alive.
  ASSERT_EQ(MemFailNthCall(MEM_CREATE_BUFFER, 1), 1);
  try {
    tool::make_buffer(std::move(image));
    ADD_FAILURE() << "a refused buffer was made";
  } catch (const ToolError& error) {
    EXPECT_EQ(error.status(), tool::kExitOperation);
    EXPECT_STREQ(error.what(), "the buffer service cannot create a 6 x 6 buffer");
  }
  MemClearFaults();
  EXPECT_EQ(image.pixels, pixels);
  EXPECT_EQ(MemLiveBufferCount(), live);
}

using ToolFailures = ServiceTest;

// Runs one export under an optional injected fault and returns the message it failed with, or "no
// failure". The status is checked with EXPECT, so a wrong one is recorded and the message is still
// compared by the caller.
std::string failure_of(const std::string& export_name, const std::function<int()>& call,
                       tool::InjectedFault fault = {}) {
  const auto error = error_of([&] { tool::run_export(export_name, call, fault); });
  if (!error) return "no failure";
  EXPECT_EQ(error->status(), tool::kExitOperation);
  return error->what();
}

TEST_F(ToolFailures, LibraryReportsBecomeMessages) {
  const BufferHandle a = make_buffer(4, 3, random_bytes(12, 3));
  const BufferHandle b = make_buffer(4, 3, random_bytes(12, 4));
  // The number after the colon says which call of that service function fails, here the second
  // lock. The fault also works without a number, as the MaskMap case shows.
  const tool::InjectedFault second_lock = tool::parse_fault("lock-buffer:2");
  EXPECT_EQ(failure_of(
                "MaskOp", [&] { return MaskOp(a, b, 0); }, second_lock),
            "MaskOp failed: lock failure (function 2, detail 1)");
  EXPECT_EQ(failure_of(
                "MaskMap",
                [&] {
                  static const uint8_t table[256] = {};
                  return MaskMap(a, table);
                },
                tool::parse_fault("lock-buffer")),
            "MaskMap failed: lock failure (function 11, detail 0)");
  EXPECT_EQ(
      failure_of(
          "MaskEqualize", [&] { return MaskEqualize(a); }, tool::parse_fault("lock-buffer:1")),
      "MaskEqualize failed: lock failure (function 6, detail 1)");

  // This failure comes from the heap and not from the buffer service, so it is armed and cleared
  // by hand around the call.
  test_heap::fail_nth(test_heap::Kind::kPlain, 1);
  EXPECT_EQ(failure_of("MaskAddEx", [&] { return MaskAddEx(a, b, 1, 1, 0); }),
            "MaskAddEx failed: out of memory (function 3, detail 0)");
  test_heap::clear_faults();

  BufferHandle slot = 0;
  EXPECT_EQ(failure_of(
                "MaskBlur", [&] { return MaskBlur(a, 2, 0, &slot, 1); },
                tool::parse_fault("create-buffer:1")),
            "MaskBlur failed: lock or buffer creation failure (function 12, detail 1)");
  // The blur's own calls report under their own numbers while the blur returns 1.
  slot = 0;
  EXPECT_EQ(failure_of(
                "MaskBlur", [&] { return MaskBlur(a, 2, 1, &slot, 0); },
                tool::parse_fault("lock-buffer:3")),
            "MaskBlur failed: lock failure in MaskAddEx, which it called (function 3, detail 1)");
  // The failed blur may still have stored a buffer in slot, and then the test has to destroy it.
  if (slot) DestroyBuffer(slot);

  // A silent refusal: ApplyPalette wants a 24-bit image.
  static const uint8_t palette[768] = {};
  EXPECT_EQ(failure_of("ApplyPalette", [&] { return ApplyPalette(a, palette, b); }),
            "ApplyPalette returned 0 without a report: it refused its buffers (sizes or formats)");
  // A plain call after all the failures must succeed, so no injected fault may outlast the call it
  // was meant for.
  EXPECT_EQ(failure_of("MaskOp", [&] { return MaskOp(a, b, 5); }), "no failure");
  EXPECT_TRUE(no_lock_held());
}

TEST(ToolFaultNames, AreChecked) {
  EXPECT_EQ(tool::parse_fault("write-rect:4").function, MEM_WRITE_RECT);
  EXPECT_EQ(tool::parse_fault("write-rect:4").nth, 4);
  // A name that is not in full, a count of 0 (the first call is 1) and a count that is not a
  // number are all usage errors.
  for (const char* bad : {"lock", "lock-buffer:0", "lock-buffer:x", ""}) {
    const auto error = error_of([&] { tool::parse_fault(bad); });
    ASSERT_TRUE(error) << bad;
    EXPECT_EQ(error->status(), tool::kExitUsage);
  }
}

}  // namespace
}  // namespace matte::testing
