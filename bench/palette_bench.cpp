// Palette application: an 8192 x 8192 x 3 image coloured from an index mask, whole and cell by
// cell (ApplyPaletteEx at offset (3, 3)), against memcpy of the image bytes.
#include <matte/matte.h>
#include "bench/bench_support.h"

namespace matte_bench {
namespace {

// One setup serves both exports, so they colour the same seeded target from the same index mask
// and the row comparing them differs in the call alone. The flag is tested once per call, not per
// pixel.
Setup palette_setup(bool tiled, int side) {
  return [tiled, side] {
    Shared target = image(side, side, 22);
    Shared indices = mask(side, side, 23);
    // The closure keeps this bare pointer and not a copy of the colours, so the palette must
    // outlive the case.
    const uint8_t* colours = bench_palette();
    return [target, indices, colours, tiled] {
      if (tiled) {
        ApplyPaletteEx(target->handle(), colours, 3, 3, indices->handle());
      } else {
        ApplyPalette(target->handle(), colours, indices->handle());
      }
    };
  };
}

}  // namespace

void register_palette() {
  const double pixels = double(kSide) * kSide;
  const std::string side = std::to_string(kSide);
  const std::string bound = memcpy_case(std::size_t(kSide) * kSide * 3);
  add_export("ApplyPalette/" + side, pixels, palette_setup(false, kSide));
  add_export("ApplyPaletteEx/" + side, pixels, palette_setup(true, kSide));
  add_row({"ApplyPalette/" + side, "", bound, "(no goal)", 0, 0});
  add_row({"ApplyPaletteEx/" + side, "ApplyPalette/" + side, bound, "≤ 1.1× ApplyPalette", 1.1, 0});

  // The last list stays empty because this sweep has no peer. The kSide case already exists, so
  // the loop registers the other sides only.
  Series sweep{"ApplyPaletteEx, size sweep (heap per call stays one cell)", {}, {}, {}};
  for (int s : sweep_sides()) {
    const std::string name = "ApplyPaletteEx/" + std::to_string(s);
    if (s != kSide) add_export(name, double(s) * s, palette_setup(true, s));
    sweep.labels.push_back(std::to_string(s) + "²");
    sweep.cases.push_back(name);
  }
  add_series(sweep);
}

}  // namespace matte_bench
