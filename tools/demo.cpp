// demo: the library's typical work on the sample photographs, each result written as a PNG, and
// a contact sheet of inputs and results.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "matte.h"
#include "tools/commands.h"
#include "tools/contact_sheet.h"
#include "tools/tool_error.h"

#ifndef MATTE_SAMPLES_FROM_TOOL
#define MATTE_SAMPLES_FROM_TOOL "../share/matte/samples"
#endif

namespace matte::tool {
namespace {

// Nearest-neighbour resize that keeps the number of channels.
Image resized(const Image& image, int width, int height) {
  Image out{width, height, image.channels,
            std::vector<uint8_t>(size_t(width) * height * image.channels)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t from =
          (size_t(y) * image.height / height * image.width + size_t(x) * image.width / width) *
          image.channels;
      std::copy_n(&image.pixels[from], image.channels,
                  &out.pixels[(size_t(y) * width + x) * image.channels]);
    }
  return out;
}

Buffer copy_of(BufferHandle buffer) {
  return make_buffer(read_buffer(buffer));
}

class Demo {
 public:
  Demo(const Session& session, std::string samples, std::string out)
      : session_(session), samples_(std::move(samples)), out_(std::move(out)) {}

  void run();

 private:
  Decoded sample(const std::string& name) const { return decode_file(samples_ + "/" + name); }

  // Runs one export or a few calls of it, and returns the time they took in milliseconds.
  template <typename Call>
  double timed(const char* export_name, Call call) {
    const auto start = std::chrono::steady_clock::now();
    session_.run(export_name, call);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  }

  void save(const std::string& file, const Image& image, const std::string& operation,
            double milliseconds, const std::string& label) {
    const std::string path = out_ + "/" + file;
    write_image_file(path, image);
    if (milliseconds >= 0)
      std::printf("wrote %-40s %-52s %9.3f ms\n", path.c_str(), operation.c_str(), milliseconds);
    else
      std::printf("wrote %-40s %s\n", path.c_str(), operation.c_str());
    std::fflush(stdout);
    tiles_.push_back({label, image});
  }

  const Session& session_;
  std::string samples_, out_;
  std::vector<SheetTile> tiles_;
};

void Demo::run() {
  std::error_code error;
  std::filesystem::create_directories(out_, error);
  if (error) throw ToolError(kExitOutput, "cannot create " + out_ + ": " + error.message());

  const Image horse = to_mask(sample("horse.png"), samples_ + "/horse.png", {Channel::kGrey});
  const Image astronaut = to_image(sample("astronaut.png"), samples_ + "/astronaut.png", {});
  const Image coffee = to_image(sample("coffee.png"), samples_ + "/coffee.png", {});
  const Decoded chelsea_file = sample("chelsea.png");
  const Image chelsea = to_image(chelsea_file, samples_ + "/chelsea.png", {});
  tiles_.push_back({"horse.png (grey)", horse});
  tiles_.push_back({"astronaut.png", astronaut});
  tiles_.push_back({"coffee.png", coffee});
  tiles_.push_back({"chelsea.png", chelsea});
  const int w = horse.width, h = horse.height;

  // The silhouette is black on white: its inverted grey is the horse's coverage.
  const Buffer coverage = make_buffer(horse);
  double ms = timed("MaskInvert", [&] { return MaskInvert(coverage.get()); });
  save("01-horse-coverage.png", read_buffer(coverage.get()), "MaskInvert: horse coverage", ms,
       "coverage: invert");

  // Feathered two ways: kept inside the old shape, and grown outward into a larger mask.
  Buffer inside, outward;
  ms = timed("MaskBlur", [&] { return MaskBlur(coverage.get(), 8, 0, inside.slot(), 1); });
  save("02-feather-inside.png", read_buffer(inside.get()), "MaskBlur r 8, product, crop", ms,
       "blur r8 product crop");
  ms = timed("MaskBlur", [&] { return MaskBlur(coverage.get(), 8, 1, outward.slot(), 0); });
  save("03-feather-outward.png", read_buffer(outward.get()), "MaskBlur r 8, max (416 x 344)", ms,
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
  save("04-merged.png", read_buffer(destination.get()), "MergeImage: astronaut into coffee", ms,
       "mergeimage");

  // Half-size stamps merged at three offsets, building up the destination's coverage: the first
  // copies into uncovered ground, the later ones blend where earlier stamps already lie.
  const Buffer small_coverage = make_buffer(resized(read_buffer(coverage.get()), w / 2, h / 2));
  Buffer small_feather;
  timed("MaskBlur", [&] { return MaskBlur(small_coverage.get(), 4, 0, small_feather.slot(), 1); });
  // The stamp and its mask must be cut into the same cells: both made here alike.
  const Buffer stamp_mask = copy_of(small_feather.get());
  const Buffer stamp = make_buffer(resized(read_buffer(source.get()), w / 2, h / 2));
  const Buffer canvas = make_buffer(chelsea),
               canvas_coverage = make_blank_buffer(chelsea.width, chelsea.height, 1);
  ms = timed("MergeImageEx", [&] {
    int ok = 1;
    for (const auto& [dx, dy] : {std::pair{10, 10}, {125, 68}, {241, 126}})
      ok &= MergeImageEx(stamp_mask.get(), stamp.get(), canvas_coverage.get(), canvas.get(), dx, dy,
                         0, 1);
    return ok;
  });
  save("05-stamped.png", read_buffer(canvas.get()), "MergeImageEx at 3 offsets, threshold 0", ms,
       "mergeimageex x3");
  save("06-stamped-coverage.png", read_buffer(canvas_coverage.get()),
       "MergeImageEx: accumulated coverage (saturating)", ms, "its coverage");

  // A photograph's grey as a mask: equalised, then thresholded. The equalisation raises the level
  // by at most one per grey value, so this photograph's 191 values end up below 141, with the
  // median near 64.
  const Image cat_grey = to_mask(chelsea_file, samples_ + "/chelsea.png", {Channel::kGrey});
  save("07-cat-grey.png", cat_grey, "input: luma of chelsea.png", -1, "chelsea grey");
  const Buffer equalized = make_buffer(cat_grey);
  ms = timed("MaskEqualize", [&] { return MaskEqualize(equalized.get()); });
  save("08-cat-equalized.png", read_buffer(equalized.get()), "MaskEqualize", ms, "maskequalize");
  const Buffer thresholded = copy_of(equalized.get());
  ms = timed("MaskThresh", [&] { return MaskThresh(thresholded.get(), 64); });
  save("09-cat-threshold.png", read_buffer(thresholded.get()), "MaskThresh 64 of the equalised", ms,
       "maskthresh 64");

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
  save("10-eroded.png", read_buffer(eroded.get()), "MaskErosion by the background, 8 shifts", ms,
       "maskerosion x8");
  ms = timed("MaskDilation", [&] {
    int ok = 1;
    for (const auto& [dx, dy] : shifts)
      ok &= MaskDilation(shape.get(), dilated.get(), dx, dy, 0);
    return ok;
  });
  save("11-dilated.png", read_buffer(dilated.get()), "MaskDilation by the shape, 8 shifts", ms,
       "maskdilation x8");
  const Buffer outline = copy_of(dilated.get());
  ms = timed("MaskOp", [&] { return MaskOp(eroded.get(), outline.get(), 2); });
  save("12-outline.png", read_buffer(outline.get()), "MaskOp difference: dilated - eroded", ms,
       "maskop difference");

  // An index mask of eight grey levels, coloured through a palette, whole and at an offset.
  uint8_t table[256];
  for (int v = 0; v < 256; ++v)
    table[v] = uint8_t(v * 8 / 256);
  const Buffer levels = make_buffer(cat_grey);
  ms = timed("MaskMap", [&] { return MaskMap(levels.get(), table); });
  Image shown = read_buffer(levels.get());
  save("13-cat-levels.png", shown, "MaskMap to 8 index levels", ms, "");
  for (auto& v : shown.pixels)
    v = uint8_t(v * 255 / 7);
  tiles_.back() = {"maskmap levels (x36)", shown};
  const uint8_t colours[8][3] = {{20, 12, 60},  {60, 20, 110},  {120, 30, 120}, {180, 50, 90},
                                 {225, 90, 50}, {245, 150, 30}, {250, 210, 60}, {255, 250, 200}};
  uint8_t palette[768] = {};
  for (int k = 0; k < 8; ++k)
    for (int c = 0; c < 3; ++c)
      palette[3 * k + c] = colours[k][c];
  const Buffer painted = make_buffer(chelsea);
  ms = timed("ApplyPalette", [&] { return ApplyPalette(painted.get(), palette, levels.get()); });
  save("14-cat-palette.png", read_buffer(painted.get()), "ApplyPalette, 8 colours", ms,
       "applypalette");
  const Buffer poster = make_buffer(coffee);
  ms = timed("ApplyPaletteEx",
             [&] { return ApplyPaletteEx(poster.get(), palette, 120, 60, levels.get()); });
  save("15-coffee-palette-at.png", read_buffer(poster.get()), "ApplyPaletteEx at (120, 60)", ms,
       "applypaletteex at 120,60");

  const std::string sheet_path = out_ + "/contact-sheet.png";
  write_image_file(sheet_path, contact_sheet(tiles_, 5, 176, 144));
  std::printf("wrote %-40s contact sheet of %zu images\n", sheet_path.c_str(), tiles_.size());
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

void add_demo_command(CLI::App& app, Actions& actions, Session& session) {
  struct Args {
    std::string out = "demo-output", samples = samples_beside_tool();
  };
  auto args = std::make_shared<Args>();
  CLI::App* command = add_command(
      app, actions, "demo", "",
      "the main job: feather the horse silhouette, merge photographs through it, stamp it at "
      "offsets, equalise, threshold, erode, dilate and colour masks, writing every result as a "
      "PNG and a contact sheet",
      "matte demo --out demo-output",
      [&session, args] { Demo(session, args->samples, args->out).run(); });
  command->add_option("--out", args->out, "directory for the results (default demo-output)");
  command->add_option(
      "--samples", args->samples,
      "directory holding the sample photographs (default: share/matte/samples beside "
      "the tool's folder)");
}

}  // namespace matte::tool
