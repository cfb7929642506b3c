// demo: the library's typical work on the sample photographs, each result written as a PNG (or in
// --format), and a contact sheet of inputs and results.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include <matte/matte.h>
#include "tools/commands.h"
#include "tools/contact_sheet.h"
#include "tools/tool_error.h"

#ifndef MATTE_SAMPLES_FROM_TOOL
#define MATTE_SAMPLES_FROM_TOOL "../share/matte/samples"
#endif

namespace matte::tool {
namespace {

Buffer copy_of(BufferHandle buffer) {
  return make_buffer(read_buffer(buffer));
}

class Demo {
 public:
  Demo(const Session& session, std::string samples, std::string out)
      : session_(session), samples_(std::move(samples)), out_(std::move(out)) {}

  void run();

 private:
  Decoded sample(const std::string& name) const { return session_.decode(samples_ + "/" + name); }

  // Runs one export or a few calls of it, and returns the time they took in milliseconds.
  template <typename Call>
  double timed(const char* export_name, Call call) {
    const auto start = std::chrono::steady_clock::now();
    session_.run(export_name, call);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  }

  // One line of the table: the file, what made it and how long that took. The file column is as
  // wide as the longest path the demo writes, so the columns stay aligned for any --out.
  void print_row(const std::string& path, const std::string& operation, double milliseconds) {
    if (session_.quiet) return;
    const int path_width = int(std::max<size_t>(40, out_.size() + 1 + kLongestName));
    if (milliseconds >= 0)
      std::printf("wrote %-*s  %-*s %9.3f ms\n", path_width, path.c_str(), kOperationWidth,
                  operation.c_str(), milliseconds);
    else
      std::printf("wrote %-*s  %s\n", path_width, path.c_str(), operation.c_str());
    std::fflush(stdout);
  }

  // `name` without its extension, which --format chooses (PNG without it). The file carries
  // `metadata`: that of the photograph the commands of docs/demo-by-hand.md read first for it.
  void save(const std::string& name, const Image& image, const std::string& operation,
            double milliseconds, const std::string& label,
            const imagefile::Metadata& metadata = {}) {
    const std::string path = out_ + "/" + name + extension(image.channels);
    session_.files.carry_metadata(metadata);
    session_.write(path, image);
    print_row(path, operation, milliseconds);
    tiles_.push_back({label, image});
  }

  // The extension of a file of masks (1 channel) or images (3): PNG unless --format names
  // another format; the PGM/PPM formats write masks as .pgm and images as .ppm.
  std::string extension(int channels) const {
    const std::optional<FileFormat> format = session_.files.options().format;
    if (!format) return ".png";
    switch (*format) {
      case FileFormat::kJpeg:
        return ".jpg";
      case FileFormat::kTiff:
        return ".tif";
      case FileFormat::kWebp:
        return ".webp";
      case FileFormat::kPgm:
      case FileFormat::kPpm:
      case FileFormat::kPnm:
        return channels == 1 ? ".pgm" : ".ppm";
      case FileFormat::kPng:
        break;
    }
    return ".png";
  }

  // The longest file name the demo writes ("15-coffee-palette-at.webp") and operation text.
  static constexpr size_t kLongestName = 25;
  static constexpr int kOperationWidth = 50;

  const Session& session_;
  std::string samples_, out_;
  std::vector<SheetTile> tiles_;
};

void Demo::run() {
  std::error_code error;
  std::filesystem::create_directories(out_, error);
  if (error) throw ToolError(kExitOutput, "cannot create " + out_ + ": " + error.message());

  const Image horse =
      session_.files.to_mask(sample("horse.png"), samples_ + "/horse.png", {Channel::kGrey});
  const auto table = read_table_file(samples_ + "/fade.txt");
  const auto levels_table = read_table_file(samples_ + "/levels8.txt");
  const auto palette = read_palette_file(samples_ + "/palette8.txt");
  const Decoded astronaut_file = sample("astronaut.png");
  const Image astronaut = session_.files.to_image(astronaut_file, samples_ + "/astronaut.png", {});
  const Image coffee = session_.files.to_image(sample("coffee.png"), samples_ + "/coffee.png", {});
  const Decoded chelsea_file = sample("chelsea.png");
  const Image chelsea = session_.files.to_image(chelsea_file, samples_ + "/chelsea.png", {});
  tiles_.push_back({"horse.png (grey)", horse});
  tiles_.push_back({"astronaut.png", astronaut});
  tiles_.push_back({"coffee.png", coffee});
  tiles_.push_back({"chelsea.png", chelsea});
  const int w = horse.width, h = horse.height;

  // The silhouette is black on white: its inverted grey is the horse's coverage.
  const Buffer coverage = make_buffer(horse);
  double ms = timed("MaskInvert", [&] { return MaskInvert(coverage.get()); });
  save("01-horse-coverage", read_buffer(coverage.get()), "MaskInvert: horse coverage", ms,
       "coverage: invert");

  // Feathered two ways: kept inside the old shape, and grown outward into a larger mask.
  Buffer inside, outward;
  ms = timed("MaskBlur", [&] { return MaskBlur(coverage.get(), 8, 0, inside.slot(), 1); });
  save("02-feather-inside", read_buffer(inside.get()), "MaskBlur r 8, product, crop", ms,
       "blur r8 product crop");
  ms = timed("MaskBlur", [&] { return MaskBlur(coverage.get(), 8, 1, outward.slot(), 0); });
  save("03-feather-outward", read_buffer(outward.get()), "MaskBlur r 8, max (416 x 344)", ms,
       "blur r8 max");

  // One photograph into another through the feathered horse.
  const Buffer astronaut_buffer = make_buffer(astronaut), coffee_buffer = make_buffer(coffee);
  Buffer source, destination;
  CopyRectToBuffer(astronaut_buffer.get(), 56, 30, w, h, source.slot());
  CopyRectToBuffer(coffee_buffer.get(), 100, 36, w, h, destination.slot());
  if (!source.get() || !destination.get())
    throw ToolError(kExitOperation, "the buffer service cannot crop the photographs");
  ms = timed("MergeImage",
             [&] { return MergeImage(source.get(), destination.get(), inside.get()); });
  save("04-merged", read_buffer(destination.get()), "MergeImage: astronaut into coffee", ms,
       "mergeimage", astronaut_file.metadata);

  // The horse's head and neck, cut from the coverage and from the astronaut, stamped at three
  // offsets while the destination's coverage builds up: the first copies into uncovered ground,
  // the later ones blend where earlier stamps already lie. Every step is a subcommand (crop,
  // blur, threshold --threshold 256 for the empty coverage, merge-at three times).
  Buffer head_coverage, head_feather, stamp;
  CopyRectToBuffer(coverage.get(), 200, 0, w / 2, h / 2, head_coverage.slot());
  CopyRectToBuffer(astronaut_buffer.get(), 100, 40, w / 2, h / 2, stamp.slot());
  if (!head_coverage.get() || !stamp.get())
    throw ToolError(kExitOperation, "the buffer service cannot crop the stamp");
  timed("MaskBlur", [&] { return MaskBlur(head_coverage.get(), 4, 0, head_feather.slot(), 1); });
  // The stamp and its mask must be cut into the same cells: both are new buffers of the default
  // cell size.
  const Buffer& stamp_mask = head_feather;
  const Buffer canvas = make_buffer(chelsea),
               canvas_coverage = make_blank_buffer(chelsea.width, chelsea.height, 1);
  ms = timed("MergeImageEx", [&] {
    int ok = 1;
    for (const auto& [dx, dy] : {std::pair{10, 10}, {125, 68}, {241, 126}})
      ok &= MergeImageEx(stamp_mask.get(), stamp.get(), canvas_coverage.get(), canvas.get(), dx, dy,
                         0, 1);
    return ok;
  });
  save("05-stamped", read_buffer(canvas.get()), "MergeImageEx at 3 offsets, threshold 0", ms,
       "mergeimageex x3", astronaut_file.metadata);
  save("06-stamped-coverage", read_buffer(canvas_coverage.get()),
       "MergeImageEx: accumulated coverage (saturating)", ms, "its coverage");

  // A washed-out mask, equalised, then thresholded. The cat's grey faded into 145-228 (MaskMap
  // through samples/fade.txt) leaves the levels below 145 unused; equalisation takes them out
  // and brings the mask down to 0-69. It cannot stretch it: a level rises at most one per value
  // counted, and the fade kept only 84 of the grey's 191 values. The threshold at 38, the
  // equalised median, then keeps the brighter half of the cat.
  const Image cat_grey =
      session_.files.to_mask(chelsea_file, samples_ + "/chelsea.png", {Channel::kGrey});
  const Buffer faded = make_buffer(cat_grey);
  ms = timed("MaskMap", [&] { return MaskMap(faded.get(), table.data()); });
  save("07-cat-faded", read_buffer(faded.get()), "MaskMap: chelsea's grey faded into 145-228", ms,
       "faded grey 145-228");
  const Buffer equalized = copy_of(faded.get());
  ms = timed("MaskEqualize", [&] { return MaskEqualize(equalized.get()); });
  save("08-cat-equalized", read_buffer(equalized.get()),
       "MaskEqualize: unused levels out, now 0-69", ms, "equalized: now 0-69");
  const Buffer thresholded = copy_of(equalized.get());
  ms = timed("MaskThresh", [&] { return MaskThresh(thresholded.get(), 38); });
  save("09-cat-threshold", read_buffer(thresholded.get()), "MaskThresh 38 (equalised median)", ms,
       "maskthresh 38");

  // Erosion takes away the background seen at eight shifts; dilation adds the shape at the same
  // shifts; their difference is the outline.
  const Buffer shape = copy_of(coverage.get());
  timed("MaskThresh", [&] { return MaskThresh(shape.get(), 128); });
  const Buffer background = copy_of(shape.get());
  timed("MaskInvert", [&] { return MaskInvert(background.get()); });
  const std::pair<int, int> shifts[] = {{6, 0}, {-6, 0}, {0, 6},  {0, -6},
                                        {4, 4}, {-4, 4}, {4, -4}, {-4, -4}};
  const Buffer eroded = copy_of(shape.get()), dilated = copy_of(shape.get());
  ms = timed("MaskErosion", [&] {
    int ok = 1;
    for (const auto& [dx, dy] : shifts)
      ok &= MaskErosion(background.get(), eroded.get(), dx, dy, 0);
    return ok;
  });
  save("10-eroded", read_buffer(eroded.get()), "MaskErosion by the background, 8 shifts", ms,
       "maskerosion x8");
  ms = timed("MaskDilation", [&] {
    int ok = 1;
    for (const auto& [dx, dy] : shifts)
      ok &= MaskDilation(shape.get(), dilated.get(), dx, dy, 0);
    return ok;
  });
  save("11-dilated", read_buffer(dilated.get()), "MaskDilation by the shape, 8 shifts", ms,
       "maskdilation x8");
  const Buffer outline = copy_of(dilated.get());
  ms = timed("MaskOp", [&] { return MaskOp(eroded.get(), outline.get(), 2); });
  save("12-outline", read_buffer(outline.get()), "MaskOp difference: dilated - eroded", ms,
       "maskop difference");

  // An index mask of eight grey levels, coloured through a palette, whole and at an offset.
  const Buffer levels = make_buffer(cat_grey);
  ms = timed("MaskMap", [&] { return MaskMap(levels.get(), levels_table.data()); });
  Image shown = read_buffer(levels.get());
  save("13-cat-levels", shown, "MaskMap to 8 index levels", ms, "");
  for (auto& v : shown.pixels)
    v = uint8_t(v * 255 / 7);
  tiles_.back() = {"maskmap levels (x36)", shown};
  const Buffer painted = make_buffer(chelsea);
  ms = timed("ApplyPalette",
             [&] { return ApplyPalette(painted.get(), palette.data(), levels.get()); });
  save("14-cat-palette", read_buffer(painted.get()), "ApplyPalette, 8 colours", ms, "applypalette",
       chelsea_file.metadata);
  const Buffer poster = make_buffer(coffee);
  ms = timed("ApplyPaletteEx",
             [&] { return ApplyPaletteEx(poster.get(), palette.data(), 120, 60, levels.get()); });
  save("15-coffee-palette-at", read_buffer(poster.get()), "ApplyPaletteEx at (120, 60)", ms,
       "applypaletteex at 120,60");

  const Image sheet = contact_sheet(tiles_, 5, 176, 144);
  const std::string sheet_path = out_ + "/contact-sheet" + extension(sheet.channels);
  session_.write(sheet_path, sheet);
  print_row(sheet_path, "contact sheet of " + std::to_string(tiles_.size()) + " images", -1);
}

// The sample photographs where they lie beside the running tool, in the build tree as where it is
// installed: MATTE_SAMPLES_FROM_TOOL from the tool's own folder.
std::string samples_beside_tool() {
  std::error_code error;
  const std::filesystem::path tool = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "samples";
  return (tool.parent_path() / MATTE_SAMPLES_FROM_TOOL).lexically_normal().string();
}

}  // namespace

void add_demo_command(Cli& cli, Session& session) {
  struct Args {
    std::string out = "demo-output", samples = samples_beside_tool();
  };
  auto args = std::make_shared<Args>();
  CLI::App* command = cli.add_command(
      "demo", kReadsFiles | kRunsExports | kMakesBuffers | kWritesFiles,
      "the main job: feather the horse silhouette, merge photographs through it, stamp it at "
      "offsets, equalise, threshold, erode, dilate and colour masks, writing every result and a "
      "contact sheet as PNG files, or in --format (and at --quality)",
      "matte demo --out demo-output",
      [&session, args] { Demo(session, args->samples, args->out).run(); });
  command->add_option("--out", args->out, "directory for the results (default demo-output)")
      ->type_name("DIR");
  command
      ->add_option("--samples", args->samples,
                   "directory holding the sample photographs, tables and palettes (default: "
                   "share/matte/samples beside "
                   "the tool's folder)")
      ->type_name("DIR");
}

}  // namespace matte::tool
