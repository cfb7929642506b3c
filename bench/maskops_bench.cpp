// Whole-mask operations: MaskOp with every code, at 8192 x 8192, with both vector paths, and a
// size sweep of one code.
#include <matte/matte.h>
#include "bench/bench_support.h"
#include "bench/peers.h"
#include "catalogue/export_catalogue.h"

namespace matte_bench {
namespace {

namespace catalogue = matte::catalogue;

// "MaskOp/multiply/8192": the case of one operator at one size.
std::string case_name(unsigned code, int side) {
  return "MaskOp/" + std::string(catalogue::name_of(catalogue::kMaskOperators, int(code))) + "/" +
         std::to_string(side);
}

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
  for (const catalogue::NamedCode& op : catalogue::kMaskOperators) {
    const unsigned code = unsigned(op.code);
    const std::string name = case_name(code, kSide);
    add_export(name, pixels, mask_op_setup(code, kSide));
    add_export_plain(name + "/plain", pixels, mask_op_setup(code, kSide));
    add_row({name, opencv_mask_op_case(code, kSide), bound, "≤ 1.0× OpenCV", 1.0, 0});
    paths.labels.emplace_back(op.name);
    paths.cases.push_back(name + "/plain");
    paths.peer_cases.push_back(name);
  }
  add_series(paths);

  // What memory allows one core: a walk over two masks reads both, which alone costs more than
  // memcpy of one (memcpy's stores bypass the caches and overlap its reads).
  const std::string and_name(catalogue::name_of(catalogue::kMaskOperators, MATTE_OP_AND));
  const std::string multiply_name(catalogue::name_of(catalogue::kMaskOperators, MATTE_OP_MULTIPLY));
  add_series(
      {"Memory bounds at 8192² (× first: against memcpy of one mask)",
       {"memcpy of one mask", "reading two masks", "MaskOp " + and_name, "MaskOp " + multiply_name},
       {bound, read_pair_case(std::size_t(kSide) * kSide), case_name(MATTE_OP_AND, kSide),
        case_name(MATTE_OP_MULTIPLY, kSide)},
       {}});

  Series sweep{"MaskOp " + multiply_name + " (code " + std::to_string(MATTE_OP_MULTIPLY) +
                   "), size sweep, against cv::multiply",
               {},
               {},
               {}};
  for (int side : sweep_sides()) {
    const std::string name = case_name(MATTE_OP_MULTIPLY, side);
    if (side != kSide)
      add_export(name, double(side) * side, mask_op_setup(MATTE_OP_MULTIPLY, side));
    sweep.labels.push_back(std::to_string(side) + "²");
    sweep.cases.push_back(name);
    sweep.peer_cases.push_back(opencv_mask_op_case(MATTE_OP_MULTIPLY, side));
  }
  add_series(sweep);
}

void register_memcpy() {
  note_missing_peers();
}

}  // namespace matte_bench
