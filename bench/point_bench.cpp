// Point operations, equalisation and palettes at 8192 x 8192, beside OpenCV and memcpy.
#include <array>

#include "bench/bench_support.h"
#include "bench/peers.h"
#include "matte.h"

namespace matte_bench {
namespace {

const std::array<uint8_t, 256>& reversing_table() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v)
      t[v] = uint8_t(255 - v);
    return t;
  }();
  return table;
}

// A palette whose entry k is a colour ramp; the bytes do not matter for the timing.
const std::array<uint8_t, 768>& ramp_palette() {
  static const std::array<uint8_t, 768> palette = [] {
    std::array<uint8_t, 768> p{};
    for (int k = 0; k < 256; ++k) {
      p[3 * k] = uint8_t(k);
      p[3 * k + 1] = uint8_t(255 - k);
      p[3 * k + 2] = uint8_t(k * 7);
    }
    return p;
  }();
  return palette;
}

// One-mask exports change the mask in place on every call; the timing is independent of the
// bytes except for equalisation, whose second call sees an equalised mask (still a full pass).
template <typename Function>
Setup one_mask(Function function) {
  return [function] {
    Shared m = mask(kSide, kSide, 31);
    return [m, function] { function(m->handle()); };
  };
}

}  // namespace

void register_point() {
  const double pixels = double(kSide) * kSide;
  const std::size_t mask_bytes = std::size_t(kSide) * kSide;
  const std::string bound = memcpy_case(mask_bytes);
  const std::string side = std::string("/").append(std::to_string(kSide));

  add_export("MaskInvert" + side, pixels, one_mask([](BufferHandle m) { MaskInvert(m); }));
  add_row({"MaskInvert" + side, opencv_mask_case("bitwise_not", kSide), bound,
           "≤ 1.0× OpenCV, ≤ 1.5× memcpy", 1.0, 1.5});

  add_export("MaskThresh" + side, pixels, one_mask([](BufferHandle m) { MaskThresh(m, 128); }));
  add_row({"MaskThresh" + side, opencv_mask_case("threshold", kSide), bound,
           "≤ 1.0× OpenCV, ≤ 1.5× memcpy", 1.0, 1.5});

  add_export("MaskMap" + side, pixels,
             one_mask([](BufferHandle m) { MaskMap(m, reversing_table().data()); }));
  add_row({"MaskMap" + side, opencv_mask_case("lut", kSide), bound, "≤ 1.0× cv::LUT", 1.0, 0});

  add_export("MaskEqualize" + side, pixels, one_mask([](BufferHandle m) { MaskEqualize(m); }));
  add_row({"MaskEqualize" + side, opencv_mask_case("equalizeHist", kSide), bound,
           "≤ 1.0× cv::equalizeHist", 1.0, 0});

  add_export("MaskFill" + side, pixels, [] {
    Shared source = mask(kSide, kSide, 11);
    Shared destination = mask(kSide, kSide, 12);
    return [source, destination] { MaskFill(source->handle(), destination->handle(), 200); };
  });
  add_row({"MaskFill" + side, opencv_mask_case("fill", kSide), bound,
           "≤ 1.0× OpenCV, ≤ 1.5× memcpy", 1.0, 1.5});

  // Palettes write three bytes per index: the bound is memcpy of the image's bytes.
  const std::string image_bound = memcpy_case(3 * mask_bytes);
  add_export("ApplyPalette" + side, pixels, [] {
    Shared target = image(kSide, kSide, 41);
    Shared indices = mask(kSide, kSide, 42);
    return [target, indices] {
      ApplyPalette(target->handle(), ramp_palette().data(), indices->handle());
    };
  });
  add_row({"ApplyPalette" + side, "", image_bound, "", 0, 0});
  add_export("ApplyPaletteEx" + side, pixels, [] {
    Shared target = image(kSide, kSide, 41);
    Shared indices = mask(kSide, kSide, 42);
    return [target, indices] {
      ApplyPaletteEx(target->handle(), ramp_palette().data(), 3, 3, indices->handle());
    };
  });
  add_row({"ApplyPaletteEx" + side, "", image_bound, "≤ 3× memcpy", 0, 3.0});

  Series sweep{"MaskThresh, size sweep, against cv::threshold", {}, {}, {}};
  for (int s : sweep_sides()) {
    const std::string name = "MaskThresh/" + std::to_string(s);
    if (s != kSide) {
      add_export(name, double(s) * s, [s] {
        Shared m = mask(s, s, 31);
        return [m] { MaskThresh(m->handle(), 128); };
      });
    }
    sweep.labels.push_back(std::to_string(s) + "²");
    sweep.cases.push_back(name);
    sweep.peer_cases.push_back(opencv_mask_case("threshold", s));
  }
  add_series(sweep);
}

}  // namespace matte_bench
