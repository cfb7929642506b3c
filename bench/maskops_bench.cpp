// Whole-mask operations: MaskOp with every code, at 8192 x 8192, with both vector paths, and a
// size sweep of one code.
#include "bench/bench_support.h"
#include "bench/peers.h"
#include "matte.h"

namespace matte_bench {
namespace {

struct OpCase {
  unsigned code;
  const char* name;
  const char* peer;
};

constexpr OpCase kOps[] = {
    {MATTE_OP_ADD, "add", "add"},
    {MATTE_OP_SUBTRACT, "subtract", "subtract"},
    {MATTE_OP_DIFFERENCE, "difference", "absdiff"},
    {MATTE_OP_MULTIPLY, "multiply", "multiply"},
    {MATTE_OP_MULTIPLY_INVERSE, "multiply_inverse", "multiply_inverse"},
    {MATTE_OP_MAX, "max", "max"},
    {MATTE_OP_MIN, "min", "min"},
    {MATTE_OP_AND, "and", "bitwise_and"},
    {MATTE_OP_OR, "or", "bitwise_or"},
    {MATTE_OP_CLEAR_UNCOVERED, "clear_uncovered", "clear_uncovered"},
    {MATTE_OP_CLEAR_COVERED, "clear_covered", "clear_covered"},
};

Setup mask_op_setup(unsigned code, int side) {
  return [code, side] {
    Shared source = mask(side, side, 11);
    Shared destination = mask(side, side, 12);
    return [source, destination, code] { MaskOp(source->handle(), destination->handle(), code); };
  };
}

}  // namespace

void register_maskops() {
  const double pixels = double(kSide) * kSide;
  const std::string bound = memcpy_case(std::size_t(kSide) * kSide);
  Series paths{
      "MaskOp at 8192², plain (SSE2) path against the run-time chosen path (peer)", {}, {}, {}};
  for (const OpCase& op : kOps) {
    const std::string name = std::string("MaskOp/") + op.name + "/" + std::to_string(kSide);
    add_export(name, pixels, mask_op_setup(op.code, kSide));
    add_export_plain(name + "/plain", pixels, mask_op_setup(op.code, kSide));
    add_row({name, opencv_mask_case(op.peer, kSide), bound, "≤ 1.0× OpenCV", 1.0, 0});
    paths.labels.push_back(op.name);
    paths.cases.push_back(name + "/plain");
    paths.peer_cases.push_back(name);
  }
  add_series(paths);

  // What memory allows one core: a walk over two masks reads both, which alone costs more than
  // memcpy of one (memcpy's stores bypass the caches and overlap its reads).
  add_series({"Memory bounds at 8192² (× first: against memcpy of one mask)",
              {"memcpy of one mask", "reading two masks", "MaskOp and", "MaskOp multiply"},
              {bound, read_pair_case(std::size_t(kSide) * kSide),
               "MaskOp/and/" + std::to_string(kSide), "MaskOp/multiply/" + std::to_string(kSide)},
              {}});

  Series sweep{"MaskOp multiply (code 3), size sweep, against cv::multiply", {}, {}, {}};
  for (int side : sweep_sides()) {
    const std::string name = "MaskOp/multiply/" + std::to_string(side);
    if (side != kSide) add_export(name, double(side) * side, mask_op_setup(3, side));
    sweep.labels.push_back(std::to_string(side) + "²");
    sweep.cases.push_back(name);
    sweep.peer_cases.push_back(opencv_mask_case("multiply", side));
  }
  add_series(sweep);
}

void register_memcpy() {
  note_missing_peers();
}

}  // namespace matte_bench
