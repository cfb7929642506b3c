// Tiled combination: the offset, intersection and shift exports at 8192 x 8192 with the default
// 256 x 256 cells, the source shifted by (3, 3), and a size sweep of MaskAddEx.
#include <matte/matte.h>
#include "bench/bench_support.h"
#include "bench/peers.h"

namespace matte_bench {
namespace {

using Export = int (*)(BufferHandle, BufferHandle, int, int, int);

// One row per export and flag. The name is the stem of the registered case names and is matched by
// text again in the 16384 block, so renaming a row means changing that test too.
struct TiledCase {
  const char* name;
  Export function;
  int flag;  // saturate or bitwise
  // Key passed to opencv_mask_case; rows may share one, as MaskAddEx/saturate and
  // MaskDilation/saturate do.
  const char* peer;
};

// MaskDiffEx takes no flag, so this adapter drops the fifth argument to fit Export.
int diff_ex(BufferHandle source, BufferHandle destination, int dx, int dy, int) {
  return MaskDiffEx(source, destination, dx, dy);
}

const TiledCase kCases[] = {
    {"MaskAddEx/saturate", MaskAddEx, 1, "add_shifted"},
    {"MaskAddEx/max", MaskAddEx, 0, "max_shifted"},
    {"MaskSubEx/saturate", MaskSubEx, 1, "subtract_shifted"},
    {"MaskSubEx/min", MaskSubEx, 0, "min_shifted"},
    {"MaskDiffEx", diff_ex, 0, "absdiff_shifted"},
    {"MaskAndEx/bitwise", MaskAndEx, 1, "bitwise_and_shifted"},
    {"MaskAndEx/clear", MaskAndEx, 0, "bitwise_and_shifted"},
    {"MaskErosion/saturate", MaskErosion, 1, "subtract_shifted"},
    {"MaskErosion/clear", MaskErosion, 0, "subtract_shifted"},
    {"MaskDilation/saturate", MaskDilation, 1, "add_shifted"},
    {"MaskDilation/max", MaskDilation, 0, "max_shifted"},
};

// Works in two stages: the returned setup makes the masks when it is run, so registering a case
// allocates none, and the call it returns holds both Shared masks, keeping them alive while it
// exists. Calls reuse the same destination with no refill between them. A width of 0 means a
// square.
Setup tiled_setup(Export function, int flag, int side, int width = 0) {
  if (width == 0) width = side;
  return [function, flag, side, width] {
    Shared source = mask(width, side, 11);
    Shared destination = mask(width, side, 12);
    return [source, destination, function, flag] {
      function(source->handle(), destination->handle(), 3, 3, flag);
    };
  };
}

}  // namespace

void register_tiled() {
  const double pixels = double(kSide) * kSide;
  const std::string bound = memcpy_case(std::size_t(kSide) * kSide);
  // The three lists run in parallel: entry i of labels, cases and peer_cases belong together, so
  // each loop must push to all of them once per case.
  Series paths{"Tiled exports at 8192², plain (SSE2) path against the run-time chosen path (peer)",
               {},
               {},
               {}};
  for (const TiledCase& c : kCases) {
    const std::string name = std::string(c.name) + "/" + std::to_string(kSide);
    add_export(name, pixels, tiled_setup(c.function, c.flag, kSide));
    add_export_plain(name + "/plain", pixels, tiled_setup(c.function, c.flag, kSide));
    // The limit appears twice, as text and as 1.5; change both together.
    add_row({name, opencv_mask_case(c.peer, kSide), bound, "≤ 1.5× memcpy", 0, 1.5});
    paths.labels.push_back(c.name);
    paths.cases.push_back(name + "/plain");
    paths.peer_cases.push_back(name);
  }
  add_series(paths);

  Series sweep{"MaskAddEx saturate, size sweep (heap per call stays one cell)", {}, {}, {}};
  for (int side : sweep_sides()) {
    const std::string name = "MaskAddEx/saturate/" + std::to_string(side);
    // The first loop already registered this name at kSide, so only the other sides are added
    // here, while the series still lists them all.
    if (side != kSide) add_export(name, double(side) * side, tiled_setup(MaskAddEx, 1, side));
    sweep.labels.push_back(std::to_string(side) + "²");
    sweep.cases.push_back(name);
    sweep.peer_cases.push_back(opencv_mask_case("add_shifted", side));
  }
  add_series(sweep);

  // Rows 8192 bytes apart put every row of a cell in the same few cache sets; a width off the
  // power of two shows what that costs the cell walks.
  Series stride{"Cell walks and the row stride: 8192 × 8192 against 8256 × 8192", {}, {}, {}};
  for (const TiledCase& c : kCases) {
    const std::string name = std::string(c.name) + "/8256x8192";
    // 8256 is 8192 + 64, so each row starts 64 bytes further along than at the square size, for
    // under 1% more pixels.
    add_export(name, 8256.0 * kSide, tiled_setup(c.function, c.flag, kSide, 8256));
    stride.labels.push_back(c.name);
    stride.cases.push_back(name);
    // Names the square case registered by the first loop.
    stride.peer_cases.push_back(std::string(c.name) + "/" + std::to_string(kSide));
  }
  add_series(stride);

  // The same at 16384 (--matte_large), where the tiled exports rose most with the size.
  if (large_sweep()) {
    Series large{"Cell walks and the row stride: 16384 × 16384 against 16448 × 16384", {}, {}, {}};
    for (const TiledCase& c : kCases) {
      const std::string name = std::string(c.name) + "/16448x16384";
      add_export(name, 16448.0 * 16384, tiled_setup(c.function, c.flag, 16384, 16448));
      large.labels.push_back(c.name);
      large.cases.push_back(name);
      large.peer_cases.push_back(std::string(c.name) + "/16384");
      // Skipped because the size sweep registers MaskAddEx/saturate/16384 itself, which relies on
      // sweep_sides() including 16384 here.
      if (std::string(c.name) != "MaskAddEx/saturate")
        add_export(std::string(c.name) + "/16384", 16384.0 * 16384,
                   tiled_setup(c.function, c.flag, 16384));
    }
    add_series(large);
  }
}

}  // namespace matte_bench
