// Files for the tool's tests, made and read with libpng's own interfaces and plain byte writes,
// independently of the tool's image code; a scratch directory; and the tool run as a program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/tool_files.h"

namespace matte::testing {

using Bytes = std::vector<uint8_t>;

// A fresh directory under the system's temporary directory, removed with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  std::string path(const std::string& name) const { return (root_ / name).string(); }
  // Names of the files in it, sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path root_;
};

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);

// A PNG written with libpng's low-level writer: any colour type and bit depth. `samples` are the
// packed rows as the PNG holds them (16-bit samples big-endian); `palette` is RGB triples and
// `transparency` the tRNS bytes, for palette images.
void write_png(const std::string& path, int width, int height, int color_type, int bit_depth,
               const Bytes& samples, const Bytes& palette = {}, const Bytes& transparency = {},
               bool interlaced = false);
// Binary P5 (1 channel) or P6 (3 channels).
Bytes pnm_bytes(int width, int height, int channels, const Bytes& pixels);

// A PNG read back with libpng's simplified reader, in the file's own channel layout.
struct PngPixels {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 grey, 3 RGB
  Bytes pixels;
};
PngPixels read_png(const std::string& path);

// A little-endian classic TIFF written byte by byte with its directory first: 8-bit samples
// (1: grey, 3: RGB), interleaved (planar 1) or in separate planes (planar 2), in strips of
// `rows_per_strip` rows; each strip's bytes as given, so that a test can cut the file anywhere or
// give a strip any contents. `compression` is the TIFF code (1 none, 8 Deflate).
Bytes tiff_directory_first(uint32_t width, uint32_t height, uint32_t rows_per_strip,
                           uint16_t compression, const std::vector<Bytes>& strips,
                           uint16_t samples = 1, uint16_t planar = 1);

// Runs the built tool with these arguments; stdout and stderr are captured.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};
ToolRun run_tool(const std::vector<std::string>& args, const ScratchDirectory& scratch);

// The tool's file layer, as its commands use it: its wording, a fresh session for each call.
tool::Decoded decode_file(const std::string& path, int page = 1);  // page 1 is the first
tool::Image to_mask(const tool::Decoded& decoded, const std::string& path,
                    const tool::MaskRule& rule);
tool::Image to_image(const tool::Decoded& decoded, const std::string& path,
                     const tool::ImageRule& rule, bool keep_grey = false);
void write_image_file(const std::string& path, const tool::Image& image);

// The error of `action`, or nullopt when it succeeds; the file library's errors with the exit
// status the tool gives them.
std::optional<tool::ToolError> error_of(const std::function<void()>& action);

// A case table's check: no expected bytes means the file is refused as bad input with a message
// that holds `message`; otherwise it decodes to exactly the expected bytes.
void expect_decoded_or_refused(const std::function<Bytes()>& decode, const Bytes& expected,
                               const std::string& message);

}  // namespace matte::testing
