// Image merging at 8192 x 8192 x 3 beside pixman's OVER, OpenCV's blend and memcpy.
#include "bench/bench_support.h"
#include "bench/peers.h"
#include "matte.h"

namespace matte_bench {
namespace {

std::string merge_case(const char* name) {
  return std::string(name) + "/" + std::to_string(kSide);
}

}  // namespace

void register_merge() {
  const double pixels = double(kSide) * kSide;
  const std::string image_bound = memcpy_case(3 * std::size_t(kSide) * kSide);
  const std::string over = pixman_over_case(kSide);
  const std::string blend = opencv_blend_case(kSide);

  add_export(merge_case("MergeImage"), pixels, [] {
    Shared source = image(kSide, kSide, 21);
    Shared destination = image(kSide, kSide, 22);
    Shared coverage = mask(kSide, kSide, 23);
    return [source, destination, coverage] {
      MergeImage(source->handle(), destination->handle(), coverage->handle());
    };
  });
  add_row(
      {merge_case("MergeImage"), over, image_bound, "≤ 0.5× pixman OVER, ≤ 2.5× memcpy", 0.5, 2.5});
  add_row({merge_case("MergeImage"), blend, image_bound, "(OpenCV blend, for reference)", 0, 0});

  add_export(merge_case("MergeImage2"), pixels, [] {
    Shared source = image(kSide, kSide, 21);
    Shared destination = image(kSide, kSide, 22);
    Shared source_mask = mask(kSide, kSide, 23);
    Shared destination_mask = mask(kSide, kSide, 24);
    return [source, destination, source_mask, destination_mask] {
      MergeImage2(source->handle(), destination->handle(), source_mask->handle(),
                  destination_mask->handle());
    };
  });
  add_row({merge_case("MergeImage2"), over, image_bound, "≤ 0.5× pixman OVER, ≤ 2.5× memcpy", 0.5,
           2.5});

  // The destination mask accumulates, so every call after the first blends where coverage is
  // above the threshold: the same per-pixel work as MergeImage.
  add_export(merge_case("MergeImageEx"), pixels, [] {
    Shared source_mask = mask(kSide, kSide, 23);
    Shared source = image(kSide, kSide, 21);
    Shared destination_mask = mask(kSide, kSide, 24);
    Shared destination = image(kSide, kSide, 22);
    return [source_mask, source, destination_mask, destination] {
      MergeImageEx(source_mask->handle(), source->handle(), destination_mask->handle(),
                   destination->handle(), 0, 0, 0, 0);
    };
  });
  add_row({merge_case("MergeImageEx"), merge_case("MergeImage"), image_bound, "≤ 1.5× MergeImage",
           1.5, 0});
}

}  // namespace matte_bench
