// Palette application in the reliability table.
#include <array>

#include <matte/matte.h>
#include "tests/reliability/export_cases.h"

namespace matte::testing {
namespace {

// The bytes follow i * 7 + 3 modulo 256: byte 36 is 255 and byte 37 wraps from 262 to 6. Since 7
// is odd, 256 neighbouring bytes are all different, so a wrong offset into the table shows in the
// result.
const uint8_t* palette() {
  // A static local is initialised once even when several threads arrive together, and the returned
  // pointer stays valid for calls that run later.
  static const auto colours = [] {
    std::array<uint8_t, 768> p{};
    for (int i = 0; i < 768; ++i)
      p[i] = uint8_t(i * 7 + 3);
    return p;
  }();
  return colours.data();
}

const Shape kImage{"image", 30, 20, {8, 8}};

std::vector<ExportCase> palette_cases() {
  std::vector<ExportCase> cases;
  for (const Shape& shape : mask_shapes()) {
    cases.push_back({"ApplyPalette_" + shape.name, {}, [shape] {
                       const BufferHandle image = make_random(shape, 8, 24);
                       const BufferHandle indices = make_random(shape, 9);
                       return bind_call([=] { return ApplyPalette(image, palette(), indices); },
                                        {image, indices});
                     }});
    // Here the image keeps one size while the indices take each shape, so the two sizes differ in
    // every case.
    cases.push_back({"ApplyPaletteEx_" + shape.name, {}, [shape] {
                       const BufferHandle image = make_random(kImage, 10, 24);
                       const BufferHandle indices = make_random(shape, 11);
                       return bind_call(
                           [=] { return ApplyPaletteEx(image, palette(), -2, 3, indices); },
                           {image, indices});
                     }});
  }
  return cases;
}

const RegisterCases registered(palette_cases());

// The indices hold a single value, so each call paints one colour over a whole image, as
// SharedBuffers requires.
const RegisterSharedCalls shared({
    {"ApplyPalette", FUNCTION_APPLY_PALETTE, DETAIL_LOCK_FAILURE_0, false,
     [](const SharedBuffers& b, std::mt19937& random) {
       return ApplyPalette(b.images[random() % 2], palette(), b.indices);
     }},
    {"ApplyPaletteEx", FUNCTION_APPLY_PALETTE_EX, DETAIL_LOCK_FAILURE, false,
     [](const SharedBuffers& b, std::mt19937& random) {
       return ApplyPaletteEx(b.images[random() % 2], palette(), 0, 0, b.indices);
     }},
});

}  // namespace
}  // namespace matte::testing
