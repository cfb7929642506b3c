// Masked image merging at 8192 x 8192 x 3 beside pixman's OVER through an a8
// mask and an OpenCV blend, and a size sweep of MergeImage.
#include <vector>

#include <matte/matte.h>
#include "bench/bench_support.h"
#include "bench/peers.h"

namespace matte_bench {
namespace {

// The returned closure builds the buffers and hands back a second closure holding just the merge,
// so allocation and seeding stay outside the repeated call. The inner closure copies the Shared
// values, which keeps the buffers alive as long as it exists. The destination is not reset, so a
// later call blends onto the result of the one before.
Setup merge_setup(int side) {
  return [side] {
    // Seeds 21, 22 and 23 are also those of the pixman and OpenCV blend peers, so both sides start
    // from matching bytes. Change them together.
    Shared source = image(side, side, 21);
    Shared destination = image(side, side, 22);
    Shared coverage = mask(side, side, 23);
    return [source, destination, coverage] {
      MergeImage(source->handle(), destination->handle(), coverage->handle());
    };
  };
}

Setup merge2_setup(int side) {
  return [side] {
    Shared source = image(side, side, 21);
    Shared destination = image(side, side, 22);
    Shared source_mask = mask(side, side, 23);
    Shared destination_mask = mask(side, side, 24);
    return [source, destination, source_mask, destination_mask] {
      MergeImage2(source->handle(), destination->handle(), source_mask->handle(),
                  destination_mask->handle());
    };
  };
}

// The tiled merge over the same pixels at offset (dx, dy) with `threshold`, saturating, while the
// destination mask accumulates.
Setup merge_ex_setup_at(int side, int dx, int dy, int threshold) {
  return [side, dx, dy, threshold] {
    Shared source = image(side, side, 21);
    Shared destination = image(side, side, 22);
    Shared source_mask = mask(side, side, 23);
    Shared destination_mask = mask(side, side, 24);
    return [source, destination, source_mask, destination_mask, dx, dy, threshold] {
      // In both pairs the mask comes before its image, the reverse of the order in MergeImage2.
      // Masks and images share one handle type here, so a swapped pair would still compile.
      MergeImageEx(source_mask->handle(), source->handle(), destination_mask->handle(),
                   destination->handle(), dx, dy, threshold, 1);
    };
  };
}

// Blending wherever the source mask covers (threshold -1), in place.
Setup merge_ex_setup(int side) {
  return merge_ex_setup_at(side, 0, 0, -1);
}

// At offset (3, 5) with threshold 128.
Setup merge_ex_at_setup(int side) {
  return merge_ex_setup_at(side, 3, 5, 128);
}

// The service calls MergeImageEx makes at offset (0, 0), without the merge itself: the cells of
// both sources lent, both destination rectangles copied out and back. What the copies alone cost.
Setup merge_ex_copies_setup(int side) {
  return [side] {
    Shared source = image(side, side, 21);
    Shared destination = image(side, side, 22);
    Shared source_mask = mask(side, side, 23);
    Shared destination_mask = mask(side, side, 24);
    // The mask's layout drives the loop for the image as well: cell i of the image is taken to
    // cover the same rectangle as cell i of the mask, so both buffers must be tiled alike.
    BufferInfo info{};
    GetBufferInfo(source_mask->handle(), &info);
    const std::size_t cell = std::size_t(info.cellWidth) * std::size_t(info.cellHeight);
    // One scratch of a full cell serves the whole walk, since cells are handled one at a time;
    // three channels need three times the bytes. The vectors sit behind shared pointers because
    // the returned closure is not mutable and could not write into vectors captured by value.
    auto mask_scratch = std::make_shared<std::vector<uint8_t>>(cell);
    auto pixel_scratch = std::make_shared<std::vector<uint8_t>>(3 * cell);
    const int cells = info.cellCount;
    return [=] {
      for (int i = 0; i < cells; ++i) {
        uint8_t *m = nullptr, *p = nullptr;
        CellInfo at{}, image_at{};
        LockCell(source_mask->handle(), i, &m, &at);
        LockCell(source->handle(), i, &p, &image_at);
        ReadRect(destination_mask->handle(), at.x, at.y, at.width, at.height, mask_scratch->data());
        ReadRect(destination->handle(), at.x, at.y, at.width, at.height, pixel_scratch->data());
        // The bytes go back unchanged, so the destinations keep their content however often the
        // case runs.
        WriteRect(destination_mask->handle(), at.x, at.y, mask_scratch->data(), at.width,
                  at.height);
        WriteRect(destination->handle(), at.x, at.y, pixel_scratch->data(), at.width, at.height);
        UnlockCell(source_mask->handle(), i);
        UnlockCell(source->handle(), i);
      }
    };
  };
}

}  // namespace

void register_merge() {
  const double pixels = double(kSide) * kSide;
  const std::string side = std::to_string(kSide);
  const std::string bound = memcpy_case(std::size_t(kSide) * kSide * 3);
  const std::string pixman = pixman_over_case(kSide);
  add_export("MergeImage/" + side, pixels, merge_setup(kSide));
  add_export_plain("MergeImage/" + side + "/plain", pixels, merge_setup(kSide));
  add_export("MergeImage2/" + side, pixels, merge2_setup(kSide));
  add_export_plain("MergeImage2/" + side + "/plain", pixels, merge2_setup(kSide));
  add_export("MergeImageEx/" + side, pixels, merge_ex_setup(kSide));
  add_export("MergeImageEx/at3x5/t128/" + side, pixels, merge_ex_at_setup(kSide));
  // The two closing numbers repeat the limits of the goal text, first against the peer and then
  // against memcpy, so text and numbers must change together. Rows without a goal pass 0 for both.
  add_row({"MergeImage/" + side, pixman, bound, "≤ 0.5× pixman OVER, ≤ 2.5× memcpy", 0.5, 2.5});
  add_row({"MergeImage2/" + side, pixman, bound, "≤ 0.5× pixman OVER, ≤ 2.5× memcpy", 0.5, 2.5});
  add_row({"MergeImage/" + side, opencv_blend_case(kSide), bound, "(OpenCV blendLinear)", 0, 0});
  // The peer here is another export, found by its case name, so the string must match the one
  // given to add_export above.
  add_row({"MergeImageEx/" + side, "MergeImage/" + side, bound, "≤ 1.5× MergeImage", 1.5, 0});
  add_peer("copies/MergeImageEx/" + side, pixels, merge_ex_copies_setup(kSide));
  add_row({"MergeImageEx/" + side, "copies/MergeImageEx/" + side, "",
           "(against its service calls alone)", 0, 0});
  add_row({"copies/MergeImageEx/" + side, "MergeImage/" + side, bound,
           "(the service calls alone against MergeImage)", 0, 0});
  add_series(
      {"Merges at 8192² × 3, plain (SSE2) path against the run-time chosen "
       "path (peer)",
       {"MergeImage", "MergeImage2"},
       {"MergeImage/" + side + "/plain", "MergeImage2/" + side + "/plain"},
       {"MergeImage/" + side, "MergeImage2/" + side}});

  Series sweep{"MergeImage, size sweep, against pixman OVER", {}, {}, {}};
  for (int s : sweep_sides()) {
    // At 16384² (--matte_large) two images and a mask are 1.8 GB, and pixman's as much again.
    const std::string name = "MergeImage/" + std::to_string(s);
    // The kSide case was registered above under this same name. The sweep reuses it and registers
    // just the other sides.
    if (s != kSide) add_export(name, double(s) * s, merge_setup(s));
    sweep.labels.push_back(std::to_string(s) + "²");
    sweep.cases.push_back(name);
    sweep.peer_cases.push_back(pixman_over_case(s));
  }
  add_series(sweep);
}

}  // namespace matte_bench
