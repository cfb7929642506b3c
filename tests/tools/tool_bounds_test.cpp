// Decoding hostile files in bounded memory: each file (PNG, PGM/PPM, JPEG, TIFF, WebP; some made
// with libjpeg and written byte by byte here) is decoded in a child process whose address space is
// limited to 64 MB (setrlimit RLIMIT_AS), and must be refused (or, for a small image followed by a
// gigabyte, decoded) without running out of memory. The crash-regression folder is replayed the
// same way.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <new>

#include "tests/support/sanitized.h"
#include "tests/tools/tool_test_support.h"
#include "tools/tool_error.h"

namespace matte::testing {
namespace {

constexpr rlim_t kAddressSpace = rlim_t(64) << 20;

// How the child ended: decoded, refused as bad input, out of memory, out of time, or killed.
enum class Outcome { kDecoded, kRefused, kRefusedOtherwise, kOutOfMemory, kOutOfTime, kOther };

const char* name_of(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDecoded:
      return "decoded";
    case Outcome::kRefused:
      return "refused";
    case Outcome::kRefusedOtherwise:
      return "refused with another message (a failed allocation seen as damage?)";
    case Outcome::kOutOfMemory:
      return "out of memory";
    case Outcome::kOutOfTime:
      return "out of time (killed at its processor-time limit)";
    case Outcome::kOther:
      break;
  }
  return "crashed or failed otherwise";
}

// Decodes `path` ("-": the pipe fed by `feed`) in a child under the address-space limit. A
// refusal counts as such when its message holds `message`: libpng, refused an allocation, skips
// the chunk and reports whatever follows, so the message tells a bounded decoder from one that
// asked for the claim.
// With `cpu_seconds`, the child is also limited to that much processor time (RLIMIT_CPU, which a
// loaded machine does not shorten), and with `address_space` 0, to no address space.
Outcome decode_limited(const std::string& path, const std::string& message = "",
                       const std::function<void(int)>& feed = {}, rlim_t cpu_seconds = 0,
                       rlim_t address_space = kAddressSpace) {
  int pipe_ends[2] = {-1, -1};
  if (feed) {
    EXPECT_EQ(pipe(pipe_ends), 0);
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (feed) {
      dup2(pipe_ends[0], STDIN_FILENO);
      close(pipe_ends[0]);
      close(pipe_ends[1]);
    }
    if (address_space) {
      const rlimit limit{address_space, address_space};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (cpu_seconds) {
      const rlimit limit{cpu_seconds, cpu_seconds + 1};
      setrlimit(RLIMIT_CPU, &limit);
    }
    int status = 4;
    try {
      const tool::Decoded decoded = decode_file(path);
      status = decoded.samples.size() ==
                       size_t(decoded.width) * size_t(decoded.height) * size_t(decoded.channels)
                   ? 0
                   : 4;
    } catch (const imagefile::FileError& error) {
      const tool::ToolError e = tool::as_tool_error(error);
      // A decoder that asked for what the header claims fails its allocation under the limit,
      // and may say so as its refusal ("Insufficient memory", "Out of memory").
      const std::string what = e.what();
      status = what.find("emory") != std::string::npos   ? 2
               : e.status() != tool::kExitInput          ? 4
               : what.find(message) != std::string::npos ? 1
                                                         : 3;
    } catch (const std::bad_alloc&) {
      status = 2;
    } catch (...) {
      status = 4;
    }
    _exit(status);
  }
  if (feed) {
    close(pipe_ends[0]);
    feed(pipe_ends[1]);
    close(pipe_ends[1]);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) return Outcome::kOutOfTime;
  if (!WIFEXITED(status)) return Outcome::kOther;
  switch (WEXITSTATUS(status)) {
    case 0:
      return Outcome::kDecoded;
    case 1:
      return Outcome::kRefused;
    case 2:
      return Outcome::kOutOfMemory;
    case 3:
      return Outcome::kRefusedOtherwise;
  }
  return Outcome::kOther;
}

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

Bytes png_chunk(const std::string& type, const Bytes& data) {
  Bytes out = be32(uint32_t(data.size()));
  Bytes body = text(type);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  const Bytes crc = be32(uint32_t(crc32(0, body.data(), uInt(body.size()))));
  out.insert(out.end(), crc.begin(), crc.end());
  return out;
}

Bytes png_start(uint32_t width, uint32_t height, uint8_t colour_type, bool interlaced = false) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr = be32(width);
  const Bytes h = be32(height);
  ihdr.insert(ihdr.end(), h.begin(), h.end());
  ihdr.insert(ihdr.end(), {8, colour_type, 0, 0, uint8_t(interlaced ? 1 : 0)});
  const Bytes chunk = png_chunk("IHDR", ihdr);
  out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

// A `side` x `side` JPEG of `components` (1 grey, 3 RGB) made with libjpeg in memory: `configure`
// sets the scans after the defaults, and row y is `row_of(y)`.
Bytes encoded_jpeg(int side, int components,
                   const std::function<void(jpeg_compress_struct&)>& configure,
                   const std::function<Bytes(int)>& row_of) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* encoded = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &encoded, &size);
  info.image_width = info.image_height = JDIMENSION(side);
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  configure(info);
  jpeg_start_compress(&info, TRUE);
  for (int y = 0; y < side; ++y) {
    Bytes row = row_of(y);
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes file(encoded, encoded + size);
  std::free(encoded);
  return file;
}

// A 16 x 16 RGB JPEG, baseline or progressive, whose frame header then claims `width` x `height`;
// with `end_marker` false, the file stops where the small image's data does.
Bytes jpeg_claiming(uint16_t width, uint16_t height, bool progressive, bool end_marker) {
  Bytes file = encoded_jpeg(
      16, 3,
      [&](jpeg_compress_struct& info) {
        if (progressive) jpeg_simple_progression(&info);
      },
      [](int y) {
        Bytes row(16 * 3);
        for (size_t i = 0; i < row.size(); ++i)
          row[i] = uint8_t(i * 5 + y * 11);
        return row;
      });
  // The frame header: FF C0 (baseline) or FF C2 (progressive), length, precision, height, width.
  for (size_t at = 2; at + 9 < file.size(); ++at)
    if (file[at] == 0xFF && (file[at + 1] == 0xC0 || file[at + 1] == 0xC2)) {
      file[at + 5] = uint8_t(height >> 8), file[at + 6] = uint8_t(height);
      file[at + 7] = uint8_t(width >> 8), file[at + 8] = uint8_t(width);
      break;
    }
  if (!end_marker) file.resize(file.size() - 2);
  return file;
}

// A flat grey progressive JPEG of `side` x `side` whose one AC scan is repeated until the file
// holds `bytes`: every scan is another pass over all the image's coefficients, at a few dozen
// bytes each.
Bytes scan_bomb(int side, size_t bytes) {
  // The DC scan, then one AC scan of every coefficient.
  static jpeg_scan_info scans[2] = {{1, {0, 0, 0, 0}, 0, 0, 0, 0}, {1, {0, 0, 0, 0}, 1, 63, 0, 0}};
  Bytes file = encoded_jpeg(
      side, 1,
      [](jpeg_compress_struct& info) {
        info.scan_info = scans;
        info.num_scans = 2;
      },
      [side](int) { return Bytes(size_t(side), 128); });
  // The last scan runs from the last SOS marker to the end marker.
  size_t last = 0;
  for (size_t at = 2; at + 1 < file.size(); ++at)
    if (file[at] == 0xFF && file[at + 1] == 0xDA) last = at;
  const Bytes scan(file.begin() + long(last), file.end() - 2);
  file.resize(file.size() - 2);
  while (file.size() + scan.size() + 2 <= bytes)
    file.insert(file.end(), scan.begin(), scan.end());
  file.insert(file.end(), {0xFF, 0xD9});
  return file;
}

#ifdef MATTE_SANITIZED
#define SKIP_WHEN_SANITIZED() GTEST_SKIP() << "a sanitizer's shadow memory needs no address limit"
#else
#define SKIP_WHEN_SANITIZED() (void)0
#endif

TEST(ToolBounds, HostileClaimsAreRefusedInBoundedMemory) {
  SKIP_WHEN_SANITIZED();
  // A 51-byte PNG whose text chunk claims 2^31 - 1 bytes.
  Bytes text_claim = png_start(1, 1, 0);
  for (const Bytes& part : {be32(0x7FFFFFFF), text("tEXtComment"), Bytes{0}, text("ab")})
    text_claim.insert(text_claim.end(), part.begin(), part.end());
  ASSERT_EQ(text_claim.size(), 51u);
  // 10000 x 10000 RGBA with 100 bytes of image data.
  Bytes zeros(200000, 0), deflated(compressBound(uLong(zeros.size())));
  uLongf deflated_size = uLongf(deflated.size());
  ASSERT_EQ(compress(deflated.data(), &deflated_size, zeros.data(), uLong(zeros.size())), Z_OK);
  Bytes idat_claim = png_start(10000, 10000, 6),
        interlaced_claim = png_start(10000, 10000, 6, true);
  for (const Bytes& part : {png_chunk("IDAT", Bytes(deflated.begin(), deflated.begin() + 100)),
                            png_chunk("IEND", {})}) {
    idat_claim.insert(idat_claim.end(), part.begin(), part.end());
    interlaced_claim.insert(interlaced_claim.end(), part.begin(), part.end());
  }
  // A start of deflated zeros for each plane of a 10000 x 10000 RGB TIFF: the first rows decode.
  const Bytes plane_start(deflated.begin(), deflated.begin() + 100);
  struct Case {
    std::string name;
    Bytes file;
    std::string message;
  };
  const Case cases[] = {
      {"baseline JPEG of 10000 x 10000 RGB cut short", jpeg_claiming(10000, 10000, false, false),
       "truncated JPEG: the file ends before the image does"},
      {"baseline JPEG of 10000 x 10000 RGB with 16 x 16 of data",
       jpeg_claiming(10000, 10000, false, true), "damaged JPEG"},
      {"progressive JPEG of 10000 x 10000 RGB cut short", jpeg_claiming(10000, 10000, true, false),
       "truncated JPEG: a multi-scan 10000 x 10000 image cannot fit in"},
      {"progressive JPEG of 10000 x 10000 RGB with 16 x 16 of data",
       jpeg_claiming(10000, 10000, true, true),
       "truncated JPEG: a multi-scan 10000 x 10000 image cannot fit in"},
      {"TIFF of 10000 x 10000 RGB in separate planes with 100 bytes of each",
       tiff_directory_first(10000, 10000, 10000, 8, {plane_start, plane_start, plane_start}, 3, 2),
       "damaged TIFF: row"},
      {"TIFF of 10000 x 10000 RGB whose planes lie past its end",
       [] {
         Bytes file = tiff_directory_first(10000, 10000, 10000, 1,
                                           {Bytes(10, 1), Bytes(10, 2), Bytes(10, 3)}, 3, 2);
         // Each plane's byte count claims its 100 MB.
         const size_t counts = 8 + 2 + 10 * 12 + 4 + 3 * 4;
         for (size_t i = 0; i < 3; ++i) {
           const uint32_t claim = 100'000'000;
           std::memcpy(&file[counts + 4 * i], &claim, 4);  // little-endian, as the file
         }
         return file;
       }(),
       "truncated TIFF: strip 1 of 1 of plane 1 ends at byte"},
      {"PNG text chunk claiming 2^31 - 1 bytes", text_claim,
       "truncated PNG: the file ends before the image does"},
      {"PNG of 10000 x 10000 RGBA with 100 bytes of data", idat_claim,
       "damaged PNG: Not enough image data"},
      {"interlaced PNG of 10000 x 10000 RGBA with 100 bytes of data", interlaced_claim,
       "truncated PNG: an interlaced 10000 x 10000 image cannot fit in 157 bytes"},
      {"lossless WebP of 10000 x 10000 RGBA with 100 bytes of data",
       [] {
         // RIFF, WEBP, a VP8L chunk: its signature, then 14-bit width - 1 and height - 1 and
         // the alpha bit, packed little-endian.
         const uint32_t bits = 9999u | 9999u << 14 | 1u << 28;
         Bytes body = {0x2F, uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16),
                       uint8_t(bits >> 24)};
         body.resize(body.size() + 101, 0);  // 100 bytes, and a pad byte to an even length
         Bytes file = text("RIFF");
         const uint32_t riff = uint32_t(4 + 8 + body.size()), chunk = uint32_t(body.size());
         for (const uint32_t v :
              {riff, uint32_t(0x50424557) /* WEBP */, uint32_t(0x4C385056) /* VP8L */, chunk})
           file.insert(file.end(),
                       {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
         file.insert(file.end(), body.begin(), body.end());
         return file;
       }(),
       "damaged WebP"},
      {"ASCII P3 of 10000 x 10000", text("P3\n10000 10000\n255\n1 2 3 4 5 6\n"),
       "truncated PGM/PPM: 300000000 samples expected, 6 found"},
      {"binary P6 of 10000 x 10000", text("P6\n10000 10000\n255\n\1\2\3\4\5\6"),
       "truncated PPM: 300000000 bytes of pixels expected, 6 found"},
  };
  ScratchDirectory scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(scratch.path("hostile"), c.file);
    EXPECT_STREQ(name_of(decode_limited(scratch.path("hostile"), c.message)),
                 name_of(Outcome::kRefused));
    // The same through a pipe, where the length of the input is not known beforehand.
    EXPECT_STREQ(name_of(decode_limited("-", c.message,
                                        [&](int fd) {
                                          EXPECT_EQ(write(fd, c.file.data(), c.file.size()),
                                                    ssize_t(c.file.size()));
                                        })),
                 name_of(Outcome::kRefused));
  }
  // Real files of the kinds read ahead from a pipe decode through one, whole: a progressive JPEG
  // and an interlaced PNG.
  Bytes grey(64 * 48);
  for (size_t i = 0; i < grey.size(); ++i)
    grey[i] = uint8_t(i * 7 % 251);
  write_png(scratch.path("interlaced.png"), 64, 48, 0, 8, grey, {}, {}, true);
  for (const Bytes& real :
       {jpeg_claiming(16, 16, true, true), read_file(scratch.path("interlaced.png"))}) {
    EXPECT_STREQ(
        name_of(decode_limited(
            "-", "",
            [&](int fd) { EXPECT_EQ(write(fd, real.data(), real.size()), ssize_t(real.size())); })),
        name_of(Outcome::kDecoded));
  }
  // The limit leaves room for real work: a 4000 x 2000 grey image (8 MB) decodes under it.
  write_file(scratch.path("real.pgm"),
             imagefile::encode({4000, 2000, 1, Bytes(8'000'000, 7)}, tool::FileFormat::kPgm));
  EXPECT_STREQ(name_of(decode_limited(scratch.path("real.pgm"))), name_of(Outcome::kDecoded));
}

// No file of up to 2 MB takes more than about a second of processor time a decoded megapixel: the
// child decoding it is killed at that limit (generous: 2 s plus 1 s a megapixel it decodes). A
// progressive JPEG repeating its scans (4000 x 4000, tens of thousands of scans) is refused
// after its hundredth, from a file and from a pipe.
TEST(ToolBounds, EveryDecodeIsBoundedInTime) {
  SKIP_WHEN_SANITIZED();
  ScratchDirectory scratch;
  const Bytes bomb = scan_bomb(4000, 2'000'000);
  ASSERT_LE(bomb.size(), 2'000'000u);
  ASSERT_GT(bomb.size(), 1'000'000u);
  write_file(scratch.path("bomb.jpg"), bomb);
  const std::string refusal = "more than 100 scans";
  EXPECT_STREQ(name_of(decode_limited(scratch.path("bomb.jpg"), refusal, {}, 2, 0)),
               name_of(Outcome::kRefused));
  signal(SIGPIPE, SIG_IGN);  // the decoder stops reading at the refusal
  EXPECT_STREQ(name_of(decode_limited(
                   "-", refusal,
                   [&](int fd) {
                     if (write(fd, bomb.data(), bomb.size()) < 0) return;
                   },
                   2, 0)),
               name_of(Outcome::kRefused));
  signal(SIGPIPE, SIG_DFL);
  // Up to the limit, the scans are decoded: 99 repeats of the AC scan on 1000 x 1000, 100 scans
  // in all, within 2 + 1 seconds.
  const Bytes at_limit = [] {
    Bytes file = scan_bomb(1000, 0);
    size_t last = 0;
    for (size_t at = 2; at + 1 < file.size(); ++at)
      if (file[at] == 0xFF && file[at + 1] == 0xDA) last = at;
    const Bytes scan(file.begin() + long(last), file.end() - 2);
    file.resize(file.size() - 2);
    for (int i = 0; i < 98; ++i)
      file.insert(file.end(), scan.begin(), scan.end());
    file.insert(file.end(), {0xFF, 0xD9});
    return file;
  }();
  write_file(scratch.path("hundred.jpg"), at_limit);
  EXPECT_STREQ(name_of(decode_limited(scratch.path("hundred.jpg"), "", {}, 3, 0)),
               name_of(Outcome::kDecoded));
  // A 101st scan is one too many.
  Bytes past_limit = at_limit;
  {
    size_t last = 0;
    for (size_t at = 2; at + 1 < past_limit.size(); ++at)
      if (past_limit[at] == 0xFF && past_limit[at + 1] == 0xDA) last = at;
    const Bytes scan(past_limit.begin() + long(last), past_limit.end() - 2);
    past_limit.insert(past_limit.end() - 2, scan.begin(), scan.end());
  }
  write_file(scratch.path("past.jpg"), past_limit);
  EXPECT_STREQ(name_of(decode_limited(scratch.path("past.jpg"), refusal, {}, 3, 0)),
               name_of(Outcome::kRefused));
}

// A decoder's own allocation failing is out of memory, in every codec: a 28-byte lossless WebP of
// 16383 x 16383 (libwebp allocates 4 bytes a pixel for it) under the 64 MB limit.
TEST(ToolBounds, ACodecOutOfMemoryIsOutOfMemory) {
  SKIP_WHEN_SANITIZED();
  // VP8L: the signature, 14-bit sides less one, no alpha, version 0; no transform, no colour
  // cache, no meta codes; five prefix codes of one symbol each, so that no pixel takes a bit.
  Bytes bits;
  const auto put = [&](uint32_t value, int count) {
    for (int i = 0; i < count; ++i)
      bits.push_back(uint8_t((value >> i) & 1));
  };
  put(0x2F, 8), put(16382, 14), put(16382, 14), put(0, 1), put(0, 3);
  put(0, 1), put(0, 1), put(0, 1);
  for (int code = 0; code < 5; ++code)
    put(1, 1), put(0, 1), put(0, 1), put(0, 1);
  Bytes data((bits.size() + 15) / 16 * 2, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    data[i / 8] |= uint8_t(bits[i] << (i % 8));
  Bytes file = text("RIFF");
  const uint32_t riff = uint32_t(4 + 8 + data.size()), chunk = uint32_t(data.size());
  for (const uint32_t v :
       {riff, uint32_t(0x50424557) /* WEBP */, uint32_t(0x4C385056) /* VP8L */, chunk})
    file.insert(file.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  file.insert(file.end(), data.begin(), data.end());
  ScratchDirectory scratch;
  write_file(scratch.path("huge.webp"), file);
  EXPECT_STREQ(name_of(decode_limited(scratch.path("huge.webp"))), name_of(Outcome::kOutOfMemory));
}

// What a header decides is refused before the pixels are decoded: an 8000 x 8000 RGBA PNG (256 MB
// of samples, 250 KB of file) read as a mask or as an image by the tool under a 64 MB address
// space is refused for its kind, not run out of memory.
TEST(ToolBounds, WhatTheHeaderDecidesIsRefusedBeforeDecoding) {
  SKIP_WHEN_SANITIZED();
  constexpr uint32_t kSide = 8000;
  Bytes file = png_start(kSide, kSide, 6);  // RGBA
  {
    z_stream stream{};
    ASSERT_EQ(deflateInit(&stream, 9), Z_OK);
    const Bytes row(kSide * 4 + 1, 0);
    Bytes compressed(deflateBound(&stream, uLong(row.size()) * kSide));
    stream.next_out = compressed.data();
    stream.avail_out = uInt(compressed.size());
    for (uint32_t y = 0; y < kSide; ++y) {
      stream.next_in = const_cast<Bytef*>(row.data());
      stream.avail_in = uInt(row.size());
      ASSERT_EQ(deflate(&stream, y + 1 == kSide ? Z_FINISH : Z_NO_FLUSH),
                y + 1 == kSide ? Z_STREAM_END : Z_OK);
    }
    compressed.resize(stream.total_out);
    deflateEnd(&stream);
    for (const Bytes& chunk : {png_chunk("IDAT", compressed), png_chunk("IEND", {})})
      file.insert(file.end(), chunk.begin(), chunk.end());
  }
  ScratchDirectory scratch;
  const std::string rgba = scratch.path("rgba.png"), out = scratch.path("out.png");
  write_file(rgba, file);
  write_file(scratch.path("grey.pgm"), pnm_bytes(2, 2, 1, Bytes(4, 9)));
  write_file(scratch.path("palette.txt"), text("#102030\n"));
  struct Case {
    const char* name;
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {"as a mask", "invert '" + rgba + "' '" + out + "'",
       "a mask must be 8-bit grey, found 8-bit RGBA PNG"},
      {"as an image",
       "palette --palette '" + scratch.path("palette.txt") + "' '" + rgba + "' '" +
           scratch.path("grey.pgm") + "' '" + out + "'",
       "an image must be RGB without alpha, found 8-bit RGBA PNG"},
      {"as a merge's image",
       "merge '" + rgba + "' '" + rgba + "' '" + scratch.path("grey.pgm") + "' '" + out + "'",
       "an image must be RGB without alpha, found 8-bit RGBA PNG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string err = scratch.path("err.txt");
    const std::string command = "ulimit -v " + std::to_string(kAddressSpace >> 10) + "; '" +
                                MATTE_CLI + "' " + c.arguments + " 2> '" + err + "'";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    const Bytes said = read_file(err);
    EXPECT_NE(std::string(said.begin(), said.end()).find(c.message), std::string::npos)
        << std::string(said.begin(), said.end());
  }
}

TEST(ToolBounds, BytesAfterTheImageAreNotRead) {
  SKIP_WHEN_SANITIZED();
  // A 1 x 1 P5 followed by 1 GiB: as a sparse file, and streamed through a pipe.
  const Bytes header = text("P5\n1 1\n255\n\x07");
  constexpr off_t kTrailing = off_t(1) << 30;
  ScratchDirectory scratch;
  const std::string path = scratch.path("long.pgm");
  write_file(path, header);
  std::filesystem::resize_file(path, header.size() + kTrailing);
  EXPECT_STREQ(name_of(decode_limited(path)), name_of(Outcome::kDecoded));
  signal(SIGPIPE, SIG_IGN);  // the reader stops early, as it should
  int64_t fed = 0;
  EXPECT_STREQ(name_of(decode_limited("-", "",
                                      [&](int fd) {
                                        if (write(fd, header.data(), header.size()) < 0) return;
                                        const Bytes block(1 << 20, 0);
                                        while (fed < kTrailing) {
                                          const ssize_t n = write(fd, block.data(), block.size());
                                          if (n <= 0) return;
                                          fed += n;
                                        }
                                      })),
               name_of(Outcome::kDecoded));
  signal(SIGPIPE, SIG_DFL);
  EXPECT_LT(fed, kTrailing);  // the decoder closed the pipe long before the gigabyte was through
}

TEST(ToolBounds, RegressionFilesAreRefusedInBoundedMemory) {
  SKIP_WHEN_SANITIZED();
  size_t replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(MATTE_REGRESSIONS)) {
    SCOPED_TRACE(entry.path().filename().string());
    const Outcome outcome =
        decode_limited(entry.path().string(), entry.path().extension() == ".png" ? "PNG" : "");
    EXPECT_TRUE(outcome == Outcome::kRefused || outcome == Outcome::kDecoded) << name_of(outcome);
    ++replayed;
  }
  EXPECT_GT(replayed, 0u);
}

}  // namespace
}  // namespace matte::testing
