// MaskBlur beside cv::boxFilter at the same (enlarged) output size, a radius sweep and a size
// sweep. Each call creates the enlarged mask and the caller destroys it, as a host would.
#include "bench/bench_support.h"
#include "bench/peers.h"
#include "matte.h"

namespace matte_bench {
namespace {

// Mode 2 (neither maximum nor product) without a crop: the plain enlarged blur, the output
// cv::boxFilter computes.
Setup blur_setup(int side, int radius) {
  return [side, radius] {
    Shared source = mask(side, side, 51);
    return [source, radius] {
      BufferHandle slot = 0;
      MaskBlur(source->handle(), radius, 2, &slot, 0);
      DestroyBuffer(slot);
    };
  };
}

std::string blur_case(int side, int radius) {
  return "MaskBlur/" + std::to_string(side) + "/r" + std::to_string(radius);
}

double enlarged_pixels(int side, int radius) {
  return double(side + 2 * radius) * double(side + 2 * radius);
}

}  // namespace

void register_blur() {
  const int radii[] = {1, 4, 16, 64, 256};
  Series sweep{"MaskBlur at 8192², radius sweep (× first: against r = 1)", {}, {}, {}};
  for (int radius : radii) {
    const std::string name = blur_case(kSide, radius);
    add_export(name, enlarged_pixels(kSide, radius), blur_setup(kSide, radius));
    const std::string peer = opencv_box_case(kSide, radius);
    if (radius <= 64) {
      add_row({name, peer, memcpy_case(std::size_t(enlarged_pixels(kSide, radius))),
               "≤ 1.0× cv::boxFilter", 1.0, 0});
    }
    sweep.labels.push_back("r " + std::to_string(radius));
    sweep.cases.push_back(name);
    sweep.peer_cases.push_back(peer);
  }
  add_series(sweep);

  Series sizes{"MaskBlur r 4, size sweep (heap per call stays one cell)", {}, {}, {}};
  for (int side : sweep_sides()) {
    const std::string name = blur_case(side, 4);
    if (side != kSide) add_export(name, enlarged_pixels(side, 4), blur_setup(side, 4));
    sizes.labels.push_back(std::to_string(side) + "²");
    sizes.cases.push_back(name);
    sizes.peer_cases.push_back(opencv_box_case(side, 4));
  }
  add_series(sizes);
}

}  // namespace matte_bench
