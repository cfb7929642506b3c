// Single-mask point operations and histogram equalisation at 8192 x 8192, and a
// size sweep of MaskEqualize.
#include <matte/matte.h>
#include "bench/bench_support.h"
#include "bench/peers.h"

namespace matte_bench {
namespace {

// One row of the table below. The peer string is a key for opencv_mask_case, and the goal text and
// the two limits state the same bound. A limit of 0 goes with a goal that does not mention that
// comparison.
struct PointCase {
  const char* name;
  const char* peer;
  const char* goal;
  double peer_limit;
  double memcpy_limit;
  // A plain function pointer, so the lambdas in the table cannot capture anything. The first
  // handle is the buffer that gets written.
  void (*call)(BufferHandle mask, BufferHandle other, const uint8_t* table);
};

// The first entries are 13, 180 and 91 (347 - 256). Because the table is a permutation, mapping
// the same mask again and again keeps distinct values distinct.
const uint8_t* shuffled_table() {
  static uint8_t table[256];
  static bool made = false;
  if (!made) {
    for (int i = 0; i < 256; ++i)
      table[i] = uint8_t(i * 167 + 13);  // 167 is odd: a permutation of the bytes
    made = true;
  }
  return table;
}

// Order matters: the sweep in register_point takes MaskEqualize as kCases[4], so a row inserted
// before it must change that index.
const PointCase kCases[] = {
    {"MaskInvert", "bitwise_not", "≤ 1.0× OpenCV", 1.0, 0,
     [](BufferHandle mask, BufferHandle, const uint8_t*) { MaskInvert(mask); }},
    {"MaskThresh", "threshold", "≤ 1.0× OpenCV", 1.0, 0,
     [](BufferHandle mask, BufferHandle, const uint8_t*) { MaskThresh(mask, 128); }},
    {"MaskFill", "fill", "≤ 1.0× OpenCV", 1.0, 0,
     [](BufferHandle destination, BufferHandle source, const uint8_t*) {
       // MaskFill takes the source first, while the table passes the written buffer first, hence
       // the swap. The level 200 equals the one in the "fill" peer.
       MaskFill(source, destination, 200);
     }},
    {"MaskMap", "lut", "≤ 1.0× cv::LUT", 1.0, 0,
     [](BufferHandle mask, BufferHandle, const uint8_t* table) { MaskMap(mask, table); }},
    {"MaskEqualize", "equalizeHist", "≤ 1.0× cv::equalizeHist", 1.0, 0,
     [](BufferHandle mask, BufferHandle, const uint8_t*) { MaskEqualize(mask); }},
};

Setup point_setup(const PointCase& c, int side) {
  // The pointer is copied out so that the closure does not depend on the lifetime of c.
  auto call = c.call;
  return [call, side] {
    Shared mask_buffer = mask(side, side, 12);
    Shared other = mask(side, side, 11);
    const uint8_t* table = shuffled_table();
    return
        [mask_buffer, other, call, table] { call(mask_buffer->handle(), other->handle(), table); };
  };
}

}  // namespace

void register_point() {
  const double pixels = double(kSide) * kSide;
  const std::string bound = memcpy_case(std::size_t(kSide) * kSide);
  Series paths{
      "Point operations at 8192², plain (SSE2) path against the "
      "run-time chosen path (peer)",
      {},
      {},
      {}};
  for (const PointCase& c : kCases) {
    const std::string name = std::string(c.name) + "/" + std::to_string(kSide);
    add_export(name, pixels, point_setup(c, kSide));
    add_export_plain(name + "/plain", pixels, point_setup(c, kSide));
    add_row({name, opencv_mask_case(c.peer, kSide), bound, c.goal, c.peer_limit, c.memcpy_limit});
    paths.labels.push_back(c.name);
    paths.cases.push_back(name + "/plain");
    // In this series the plain path is the case and the run-time chosen path, registered under the
    // bare name, takes the peer's place.
    paths.peer_cases.push_back(name);
  }
  add_series(paths);

  Series sweep{"MaskEqualize, size sweep, against cv::equalizeHist", {}, {}, {}};
  for (int side : sweep_sides()) {
    const std::string name = "MaskEqualize/" + std::to_string(side);
    if (side != kSide) add_export(name, double(side) * side, point_setup(kCases[4], side));
    sweep.labels.push_back(std::to_string(side) + "²");
    sweep.cases.push_back(name);
    sweep.peer_cases.push_back(opencv_mask_case("equalizeHist", side));
  }
  add_series(sweep);
}

}  // namespace matte_bench
