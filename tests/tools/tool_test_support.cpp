/*
 * Builds input files with libpng or as raw bytes, runs the tool as a child process or calls its
 * file layer directly, and hands the outcome back as bytes, text or an optional error. The
 * file-layer wrappers ask for a session on each call, so settings such as the page do not carry
 * over from one call to the next. Errors thrown there are caught by error_of, on which
 * expect_decoded_or_refused builds its check of one case. A ScratchDirectory has to outlive the
 * use of its paths, because its destructor deletes the files.
 */
#include "tests/tools/tool_test_support.h"

#include <gtest/gtest.h>

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifndef MATTE_CLI
// Without a path from the build, the shell that run_tool starts looks this bare name up in PATH.
#define MATTE_CLI "matte"
#endif

namespace matte::testing {

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "matte-tool-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and root_ can be taken
  // from the pattern only afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch directory");
  root_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::vector<std::string> ScratchDirectory::names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root_))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order; sorting lets a test compare the result with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened reads as no bytes, the same as an empty one.
Bytes read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_png(const std::string& path, int width, int height, int color_type, int bit_depth,
               const Bytes& samples, const Bytes& palette, const Bytes& transparency,
               bool interlaced) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 at first; an error in a libpng call below jumps back here with a nonzero
  // value, and the branch turns it into an exception. The partly written file stays on disk.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    throw std::runtime_error("libpng cannot write " + path);
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), bit_depth, color_type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> colours;
  // Stops before an incomplete triple: 7 palette bytes give 2 colours and the last byte is
  // dropped.
  for (size_t i = 0; i + 2 < palette.size(); i += 3)
    colours.push_back({palette[i], palette[i + 1], palette[i + 2]});
  if (!colours.empty()) png_set_PLTE(png, info, colours.data(), int(colours.size()));
  if (!transparency.empty())
    png_set_tRNS(png, info, transparency.data(), int(transparency.size()), nullptr);
  png_write_info(png, info);
  // The row length comes from the data, so samples must hold height equal rows and height must not
  // be 0. Three 4-bit grey pixels take 2 bytes a row, so two such rows need 4 bytes.
  const size_t row_bytes = samples.size() / size_t(height);
  std::vector<png_bytep> rows;
  for (int y = 0; y < height; ++y)
    rows.push_back(const_cast<png_bytep>(samples.data() + size_t(y) * row_bytes));
  // Takes whole rows for interlaced images too; libpng picks out the pixels of each Adam7 pass
  // itself.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// A 3 x 2 grey image starts with the 11 bytes of "P5\n3 2\n255\n". The pixel count is not checked
// against the size, so a test can pass too few or too many bytes.
Bytes pnm_bytes(int width, int height, int channels, const Bytes& pixels) {
  const std::string header = std::string(channels == 1 ? "P5" : "P6") + "\n" +
                             std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  Bytes bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), pixels.begin(), pixels.end());
  return bytes;
}

PngPixels read_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  PngPixels result;
  // On failure the caller gets the default result, with width, height and channels all 0.
  if (!png_image_begin_read_from_file(&image, path.c_str())) return result;
  // The tool writes 8-bit grey or RGB only; anything else shows up as a channel count of 0.
  result.channels = image.format == PNG_FORMAT_GRAY ? 1 : image.format == PNG_FORMAT_RGB ? 3 : 0;
  if (result.channels == 0) {
    // The reader's state is released by png_image_finish_read, which this early return never
    // reaches.
    png_image_free(&image);
    return result;
  }
  result.width = int(image.width);
  result.height = int(image.height);
  result.pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for rows without padding, matching the PNG_IMAGE_SIZE buffer. A failed
  // read drops the sizes already set, so no half-filled image is returned.
  if (!png_image_finish_read(&image, nullptr, result.pixels.data(), 0, nullptr)) result = {};
  return result;
}

namespace {

// Wraps the text in single quotes, inside which the shell expands nothing. A quote in the text
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'')
      out.append("'\\''");
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string text_of(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& args, const ScratchDirectory& scratch) {
  std::string command = quoted(MATTE_CLI);
  for (const auto& arg : args)
    command.append(" ").append(quoted(arg));
  // Captured under names inside the scratch directory and removed below, so that names()
  // afterwards lists only what the test and the tool left there. A tool argument must not use
  // these two names.
  const std::string out = scratch.path(".stdout"), err = scratch.path(".stderr");
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of literal + string.
  command.append(" >").append(quoted(out)).append(" 2>").append(quoted(err));
  const int status = std::system(command.c_str());
  ToolRun run;
  // A command that did not exit normally gives -1, which no exit status from 0 to 255 can equal.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = text_of(out);
  run.err = text_of(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

tool::Decoded decode_file(const std::string& path, int page) {
  imagefile::FileSession session = tool::tool_file_session();
  // The page is an option of the session, so it has to be set before decode.
  session.options().page = page;
  return session.decode(path);
}

tool::Image to_mask(const tool::Decoded& decoded, const std::string& path,
                    const tool::MaskRule& rule) {
  return tool::tool_file_session().to_mask(decoded, path, rule);
}

tool::Image to_image(const tool::Decoded& decoded, const std::string& path,
                     const tool::ImageRule& rule, bool keep_grey) {
  return tool::tool_file_session().to_image(decoded, path, rule, keep_grey);
}

void write_image_file(const std::string& path, const tool::Image& image) {
  tool::tool_file_session().write(path, image);
}

// Lays the file out as header, directory, strip offsets, strip byte counts, bits per sample, then
// strip data. All positions are computed before anything after the header is written, so the order
// of the writes below must match that arithmetic.
Bytes tiff_directory_first(uint32_t width, uint32_t height, uint32_t rows_per_strip,
                           uint16_t compression, const std::vector<Bytes>& strips, uint16_t samples,
                           uint16_t planar) {
  constexpr uint16_t kShort = 3, kLong = 4;  // the field types
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint16_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto put32 = [&](uint32_t v) {
    out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  };
  const uint16_t entries = 10;
  // 8 header bytes, a 2-byte entry count, 10 entries of 12 bytes and a 4-byte link to the next
  // directory make 134. A changed number of entry calls needs the same change in entries.
  const uint32_t arrays = 8 + 2 + entries * 12 + 4;  // the strip offsets and counts follow
  const uint32_t count = uint32_t(strips.size());
  const uint32_t bits_at = arrays + 8 * count;
  // Two grey strips put the offsets at 134, the counts at 142, the bits at 150 and the first
  // strip's data at 152.
  uint32_t data = bits_at + 2 * samples;
  put16(entries);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t n, uint32_t value) {
    put16(tag), put16(type), put32(n);
    // A value that fits in the 4-byte field is stored there, left-aligned, so a single short comes
    // first and two zero bytes pad it.
    if (type == kShort && n == 1)
      put16(uint16_t(value)), put16(0);
    else
      put32(value);
  };
  // TIFF wants the entries in ascending order of tag, so a new one has to go in at its place.
  entry(256, kLong, 1, width);
  entry(257, kLong, 1, height);
  entry(258, kShort, samples, samples == 1 ? 8 : bits_at);
  entry(259, kShort, 1, compression);
  entry(262, kShort, 1, samples >= 3 ? 2 : 1);
  // A single strip's offset stands in the entry itself. The arrays are written below even then,
  // which keeps the computed positions valid.
  entry(273, kLong, count, count == 1 ? data : arrays);
  entry(277, kShort, 1, samples);
  entry(278, kLong, 1, rows_per_strip);
  entry(279, kLong, count, count == 1 ? uint32_t(strips[0].size()) : arrays + 4 * count);
  entry(284, kShort, 1, planar);
  // A zero link ends the chain of directories.
  put32(0);
  for (const Bytes& strip : strips) {
    put32(data);
    data += uint32_t(strip.size());
  }
  for (const Bytes& strip : strips)
    put32(uint32_t(strip.size()));
  for (uint16_t s = 0; s < samples; ++s)
    put16(8);
  for (const Bytes& strip : strips)
    out.insert(out.end(), strip.begin(), strip.end());
  return out;
}

// Exceptions of other types pass through to the caller.
std::optional<tool::ToolError> error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const tool::ToolError& e) {
    return e;
  } catch (const imagefile::FileError& e) {
    return tool::as_tool_error(e);
  }
  return std::nullopt;
}

void expect_decoded_or_refused(const std::function<Bytes()>& decode, const Bytes& expected,
                               const std::string& message) {
  Bytes got;
  // When decode throws, the assignment does not happen and got stays empty.
  const auto error = error_of([&] { got = decode(); });
  if (expected.empty()) {
    // ASSERT returns from this function at once, so error is not dereferenced when it is empty.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status(), tool::kExitInput);
    EXPECT_NE(std::string(error->what()).find(message), std::string::npos) << error->what();
  } else {
    ASSERT_FALSE(error) << error->what();
    EXPECT_EQ(got, expected);
  }
}

}  // namespace matte::testing
