// matte: the library's exports on image files, through the in-memory services.
#include <cstdio>
#include <string>

#include "tools/commands.h"
#include "tools/tool_error.h"

#ifndef MATTE_VERSION
#define MATTE_VERSION "unknown"
#endif

namespace matte::tool {
namespace {

const char* const kFooter =
    R"(Files: PNG, JPEG, TIFF, WebP and PGM/PPM, recognised by content when read and chosen by
extension (.png .jpg .jpeg .tif .tiff .webp .pgm .ppm .pnm) or --format when written; "-" reads
standard input or writes standard output (in --format, else the first input's format). Written:
8-bit grey or RGB PNG, JPEG and TIFF, binary P5/P6, RGB WebP (lossless unless --quality).
Masks are 8-bit grey, images 24-bit RGB. Other kinds:
  1/2/4-bit grey        scaled to 0-255 and used as grey
  16-bit samples        scaled to 8 bits with rounding
  palette PNG, TIFF     expanded to RGB (a PNG transparency chunk counts as alpha)
  WebP                  grey where R = G = B everywhere, else RGB (or RGBA)
  grey as an image      copied into R, G and B (the merges keep two grey images 8-bit)
  RGB, RGBA, grey+alpha, palette as a mask: refused unless --channel picks the coverage
  RGBA, grey+alpha as an image: refused unless --drop-alpha
Files larger than 65535 pixels on a side or 268435456 pixels (--max-pixels N) are refused
from their header, against hostile files; matte writes no file larger than it reads back.
A mask written as JPEG or lossy WebP is not exact: matte warns.

Outputs are written to a temporary file beside the target and renamed over it, so a failed
run leaves an existing file as it was.

Exit status: 0 success, 2 bad command line, 3 unusable input file, 4 the library or the
buffer service failed, 5 the output cannot be written.

Main job: matte demo --out demo-output)";

// "256x128" -> the service's default nominal cell size for every buffer made from a file.
void apply_cell_size(const std::string& text) {
  int width = 0, height = 0;
  char extra = 0;
  if (std::sscanf(text.c_str(), "%dx%d%c", &width, &height, &extra) != 2 || width < 1 ||
      height < 1 || width > 65536 || height > 65536)
    throw ToolError(kExitUsage,
                    "--cell wants WIDTHxHEIGHT, each 1 to 65536, e.g. 64x64; got \"" + text + "\"");
  MemSetDefaultCellSize(width, height);
}

Channel parse_channel(const std::string& text) {
  if (text == "grey" || text == "gray") return Channel::kGrey;
  if (text == "r") return Channel::kRed;
  if (text == "g") return Channel::kGreen;
  if (text == "b") return Channel::kBlue;
  if (text == "a") return Channel::kAlpha;
  throw ToolError(kExitUsage, "--channel wants grey, r, g, b or a; got \"" + text + "\"");
}

int run(int argc, char** argv) {
  CLI::App app{
      "matte: pixel operations on 8-bit masks and 24-bit images, run on image files through "
      "the in-memory buffer service. One subcommand per export of libmatte; inputs come in the "
      "export's argument order, then the output file.",
      "matte"};
  app.set_version_flag("--version", std::string("matte ") + MATTE_VERSION);
  app.require_subcommand(1);
  app.fallthrough();  // global options may also follow the subcommand
  app.footer(kFooter);

  std::string cell, channel, fault, format;
  int64_t max_pixels = 0;
  Session session;
  app.add_option("--cell", cell,
                 "nominal cell size WxH of every buffer made from a file (default 256x256); "
                 "results do not depend on it")
      ->type_name("WxH");
  app.add_option("--channel", channel,
                 "take masks from this channel of colour or alpha files: grey (luma (77R + 150G "
                 "+ 29B + 128) / 256 for colour), r, g, b or a")
      ->type_name("C");
  app.add_flag("--invert", session.mask_rule.invert,
               "masks read from files are 255 minus the value (dark shapes on light ground)");
  app.add_flag("--drop-alpha", session.image_rule.drop_alpha,
               "use images with alpha, ignoring the alpha channel");
  app.add_option("--format", format,
                 "output format where the output's name has no known extension, or is -: png, "
                 "pgm, ppm, pnm, jpeg, tiff or webp")
      ->type_name("F");
  app.add_option("--quality", io_options().quality,
                 "JPEG quality 1-100 (default 90); makes WebP output lossy at that quality")
      ->type_name("Q")
      ->check(CLI::Range(1, 100));
  app.add_option("--max-pixels", max_pixels,
                 "largest image read or written, in pixels (default 268435456, against hostile "
                 "headers)")
      ->type_name("N")
      ->check(CLI::Range(int64_t(1), kMaxPixelsCeiling));
  app.add_option("--fail-call", fault,
                 "for testing: make the Nth call of a service function (e.g. lock-buffer:1) "
                 "made by the export fail")
      ->group("");

  Actions actions;
  add_mask_op_commands(app, actions, session);
  add_point_commands(app, actions, session);
  add_palette_commands(app, actions, session);
  add_tiled_commands(app, actions, session);
  add_blur_commands(app, actions, session);
  add_merge_commands(app, actions, session);
  add_demo_command(app, actions, session);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help, --version
  } catch (const CLI::ParseError& e) {
    // An unknown subcommand is left over as an extra word rather than named by the parser.
    const std::vector<std::string> extra = app.remaining();
    if (app.get_subcommands().empty() && !extra.empty() && extra.front()[0] != '-') {
      std::fprintf(stderr, "matte: unknown subcommand \"%s\" (see matte --help)\n",
                   extra.front().c_str());
      return kExitUsage;
    }
    std::fprintf(stderr, "matte: %s (see matte --help)\n", e.what());
    return kExitUsage;
  }

  try {
    if (!cell.empty()) apply_cell_size(cell);
    if (!channel.empty()) session.mask_rule.channel = parse_channel(channel);
    if (!fault.empty()) session.fault = parse_fault(fault);
    if (!format.empty()) {
      io_options().format = parse_format(format);
      io_options().has_format = true;
    }
    if (max_pixels > 0) io_options().max_pixels = max_pixels;
    for (const CLI::App* command : app.get_subcommands()) {
      const auto action = actions.find(command);
      if (action != actions.end()) action->second();
    }
  } catch (const ToolError& e) {
    std::fprintf(stderr, "matte: %s\n", e.what());
    return e.status();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "matte: out of memory\n");
    return kExitOperation;
  }
  return kExitSuccess;
}

}  // namespace
}  // namespace matte::tool

int main(int argc, char** argv) {
  return matte::tool::run(argc, argv);
}
