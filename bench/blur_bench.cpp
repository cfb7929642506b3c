// MaskBlur: the plain blur (MATTE_BLUR_PLAIN, no crop: the slot gets the enlarged mask)
// at 8192 x 8192 for radii 1 to 256 beside cv::boxFilter of the zero-padded
// mask at the same output size, the typical call (MATTE_BLUR_PRODUCT with crop), and a size
// sweep at radius 4; and the blur's cell kernel alone, with no service call.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <matte/matte.h>
#include <matte/memory_services.h>
#include "bench/bench_support.h"
#include "bench/peers.h"
#include "blur/box_filter.h"

namespace matte_bench {
namespace {

constexpr int kRadii[] = {1, 4, 16, 64, 256};

// A handle the case's calls leave a buffer in, destroyed with the case.
struct HeldBuffer {
  std::shared_ptr<BufferHandle> handle = std::make_shared<BufferHandle>(0);
  struct Release {
    std::shared_ptr<BufferHandle> handle;
    ~Release() {
      if (*handle) DestroyBuffer(*handle);
    }
  };
  std::shared_ptr<Release> release = std::make_shared<Release>(Release{handle});
};

Setup blur_setup(int side, int radius, int mode, int crop) {
  return [side, radius, mode, crop] {
    Shared source = mask(side, side, 11);
    // The slot is handed back each call, which destroys the previous result.
    HeldBuffer slot;
    return [source, slot, radius, mode, crop] {
      MaskBlur(source->handle(), radius, mode, slot.handle.get(), crop);
    };
  };
}

// The plain blur's service calls alone: the enlarged mask made afresh (the slot's previous one
// destroyed), each cell locked, its source rectangle and margin read with the fill byte, and its
// bytes written once (a memset, where the blur writes its averages), so that the new buffer's
// pages are touched as the blur touches them. What a blur at this radius costs before any sums.
Setup blur_copies_setup(int side, int radius) {
  return [side, radius] {
    Shared source = mask(side, side, 11);
    const int enlarged_side = side + 2 * radius;
    HeldBuffer held;
    auto scratch = std::make_shared<std::vector<uint8_t>>();
    return [source, held, scratch, radius, enlarged_side] {
      BufferHandle* enlarged = held.handle.get();
      const uint8_t fill = 0;
      uint8_t* unused = nullptr;  // the blur reads and writes through the cells, not these
      LockBuffer(source->handle(), LOCK_READ, &unused);
      if (*enlarged) DestroyBuffer(*enlarged);
      *enlarged = 0;
      CreateBuffer(enlarged, 8, enlarged_side, enlarged_side, 0, 0);
      LockBuffer(*enlarged, LOCK_READWRITE, &unused);
      BufferInfo info{};
      GetBufferInfo(*enlarged, &info);
      const int reach = 2 * radius;
      scratch->resize(std::size_t(info.cellWidth + reach) * std::size_t(info.cellHeight + reach));
      for (int i = 0; i < info.cellCount; ++i) {
        uint8_t* cell = nullptr;
        CellInfo at{};
        LockCell(*enlarged, i, &cell, &at);
        ReadRectFilled(source->handle(), at.x - reach, at.y - reach, at.width + reach,
                       at.height + reach, scratch->data(), &fill);
        std::memset(cell, 0, std::size_t(at.width) * std::size_t(at.height));
        UnlockCell(*enlarged, i);
      }
      UnlockBuffer(source->handle());
      UnlockBuffer(*enlarged);
    };
  };
}

// The plain blur's cell kernel alone (blur/box_filter.h), with the division the blur chooses: over
// the cells of the enlarged mask at this radius, full-width strips of the service's default size,
// each from the same scratch (one cell's rectangle and margin of seeded bytes, in the cache as the
// service's copy leaves it) into the same output block, the column sums carried down the strips as
// the blur carries them. What the blur's own work costs with no service call and no new memory.
Setup blur_kernel_setup(int side, int radius) {
  return [side, radius] {
    const int width = side + 2 * radius;
    const int strip = std::max(1, MemGetDefaultCellStrip() / width);
    const int reach = 2 * radius;
    auto scratch = std::make_shared<std::vector<uint8_t>>(std::size_t(width + reach) *
                                                          std::size_t(strip + reach));
    fill_seeded(scratch->data(), scratch->size(), 11);
    auto columns = std::make_shared<std::vector<int64_t>>(std::size_t(width + reach));
    auto out = std::make_shared<std::vector<uint8_t>>(std::size_t(width) * std::size_t(strip));
    return [scratch, columns, out, width, strip, radius] {
      matte::with_box_division(radius, [&](auto sum, const auto& divide) {
        using Sum = decltype(sum);
        const auto kernel = matte::cell_kernel<Sum, std::decay_t<decltype(divide)>>();
        for (int top = 0; top < width; top += strip) {
          kernel(scratch->data(), width, std::min(strip, width - top), radius, columns->data(),
                 top > 0, out->data(), divide);
        }
      });
    };
  };
}

double enlarged_pixels(int side, int radius) {
  return double(side + 2 * radius) * double(side + 2 * radius);
}

}  // namespace

void register_blur() {
  Series radii{"MaskBlur plain blur at 8192², radius sweep (× first: against r = 1)", {}, {}, {}};
  for (int radius : kRadii) {
    const std::string name = "MaskBlur/r" + std::to_string(radius) + "/" + std::to_string(kSide);
    add_export(name, enlarged_pixels(kSide, radius),
               blur_setup(kSide, radius, MATTE_BLUR_PLAIN, 0));
    add_export_plain(name + "/plain", enlarged_pixels(kSide, radius),
                     blur_setup(kSide, radius, MATTE_BLUR_PLAIN, 0));
    const std::string peer = opencv_box_case(kSide, radius);
    if (radius <= 64) {
      add_row({name, peer, "", "≤ 1.0× cv::boxFilter", 1.0, 0});
    }
    radii.labels.push_back("r = " + std::to_string(radius));
    radii.cases.push_back(name);
    radii.peer_cases.push_back(peer);
  }
  add_series(radii);
  Series paths{"MaskBlur plain (baseline) path against the one the processor picks", {}, {}, {}};
  for (int radius : kRadii) {
    const std::string name = "MaskBlur/r" + std::to_string(radius) + "/" + std::to_string(kSide);
    paths.labels.push_back("r = " + std::to_string(radius));
    paths.cases.push_back(name + "/plain");
    paths.peer_cases.push_back(name);
  }
  add_series(paths);
  const std::string at_one = "MaskBlur/r1/" + std::to_string(kSide);
  add_row(
      {"MaskBlur/r256/" + std::to_string(kSide), at_one, "", "time ≤ 1.5× time at r = 1", 1.5, 0});
  for (int radius : {1, 256}) {
    const std::string copies =
        "copies/MaskBlur/r" + std::to_string(radius) + "/" + std::to_string(kSide);
    add_peer(copies, enlarged_pixels(kSide, radius), blur_copies_setup(kSide, radius));
    add_row({copies, at_one, "", "(its service calls alone against the blur at r = 1)", 0, 0});
  }

  // The kernel alone also at the smallest radius whose row sums slide (8) and the last whose
  // column sums take 16 bits (128).
  for (int radius : {1, 4, 8, 16, 64, 128, 256}) {
    add_peer("kernel/MaskBlur/r" + std::to_string(radius) + "/" + std::to_string(kSide),
             enlarged_pixels(kSide, radius), blur_kernel_setup(kSide, radius));
  }

  // Cropped back to the source's size, no mode: beside their service calls alone.
  for (int radius : {1, 16, 64, 256}) {
    add_export("MaskBlur/r" + std::to_string(radius) + "/crop/" + std::to_string(kSide),
               double(kSide) * kSide, blur_setup(kSide, radius, MATTE_BLUR_PLAIN, 1));
  }

  const std::string typical = "MaskBlur/r4/crop_multiply/" + std::to_string(kSide);
  add_export(typical, double(kSide) * kSide, blur_setup(kSide, 4, MATTE_BLUR_PRODUCT, 1));
  add_row({typical, opencv_box_case(kSide, 4), memcpy_case(std::size_t(kSide) * kSide),
           "(the typical call: blur, crop, multiply)", 0, 0});

  Series sweep{
      "MaskBlur r = 4, size sweep (heap per call stays one cell and "
      "its margin)",
      {},
      {},
      {}};
  for (int side : sweep_sides()) {
    const std::string name = "MaskBlur/r4/" + std::to_string(side);
    if (side != kSide)
      add_export(name, enlarged_pixels(side, 4), blur_setup(side, 4, MATTE_BLUR_PLAIN, 0));
    sweep.labels.push_back(std::to_string(side) + "²");
    sweep.cases.push_back(name);
    sweep.peer_cases.push_back(opencv_box_case(side, 4));
  }
  add_series(sweep);
}

}  // namespace matte_bench
