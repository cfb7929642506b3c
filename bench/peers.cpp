/*
 * Builds the OpenCV and pixman cases that the exports are measured against and hands out their
 * names. An operation name is looked up in a table of plain calls or one of shifted calls, and the
 * call found is wrapped in a closure that prepares seeded matrices first and then runs it.
 * Operator codes are translated to such names beforehand. Static records of the names handed out
 * let a repeated request return the same name without a second registration; they have no lock, so
 * registration belongs on one thread. A library that is not built in is replaced by stubs
 * returning an empty name.
 */
#include "bench/peers.h"

#include <map>
#include <memory>

#include <matte/matte.h>
#include "bench/bench_support.h"
#include "catalogue/export_catalogue.h"

#ifdef MATTE_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef MATTE_BENCH_PIXMAN
#include <pixman.h>
#endif

namespace matte_bench {

#ifdef MATTE_BENCH_OPENCV
namespace {

using MatPointer = std::shared_ptr<cv::Mat>;

// A matrix over a Block of seeded bytes, the same as a service buffer of that seed; the matrix
// keeps its block alive.
MatPointer seeded_mat(int width, int height, int channels, uint32_t seed) {
  // The matrix is a header over the block's bytes and does not own them, so the two live in one
  // object. The block is declared first and therefore destroyed last, after the matrix that points
  // into it.
  struct Owned {
    Block block;
    cv::Mat mat;
    Owned(std::size_t bytes, uint32_t seed) : block(bytes, seed) {}
  };
  auto owned = std::make_shared<Owned>(std::size_t(width) * height * channels, seed);
  owned->mat = cv::Mat(height, width, CV_8UC(channels), owned->block.data());
  // This shared pointer points at the matrix but counts references on the whole Owned object, so a
  // caller holding just the matrix also holds its bytes.
  return MatPointer(owned, &owned->mat);
}

// A matrix over a Block of zeros.
MatPointer zero_mat(int width, int height, int channels) {
  // The seed does not matter, because the seeded bytes are overwritten at once.
  MatPointer mat = seeded_mat(width, height, channels, 0);
  mat->setTo(cv::Scalar::all(0));
  return mat;
}

using MaskCall = std::function<void(const cv::Mat& s, cv::Mat& d, cv::Mat& scratch)>;

// The catalogue's name of a MaskOp operator, for the peers OpenCV builds of several calls.
std::string operator_name(unsigned code) {
  return std::string(matte::catalogue::name_of(matte::catalogue::kMaskOperators, int(code)));
}

// Each call leaves its result in d and does not write s; t is scratch for the peers that need a
// middle step. Operand order matters for subtract: here it is s - d, while the shifted table
// computes d - s. With s = 10 and d = 30 the first saturates to 0 and the second gives 20. The lut
// entry reads 256 columns of s, so it needs a side of at least 256.
const std::map<std::string, MaskCall>& mask_calls() {
  static const std::map<std::string, MaskCall> calls = {
      {"add", [](const cv::Mat& s, cv::Mat& d, cv::Mat&) { cv::add(s, d, d); }},
      {"subtract", [](const cv::Mat& s, cv::Mat& d, cv::Mat&) { cv::subtract(s, d, d); }},
      {"absdiff", [](const cv::Mat& s, cv::Mat& d, cv::Mat&) { cv::absdiff(s, d, d); }},
      {"multiply",
       [](const cv::Mat& s, cv::Mat& d, cv::Mat&) { cv::multiply(s, d, d, 1.0 / 255); }},
      {operator_name(MATTE_OP_MULTIPLY_INVERSE),
       [](const cv::Mat& s, cv::Mat& d, cv::Mat& t) {
         // The inverse goes to the scratch because s must stay intact for the next call. For s =
         // 55 and d = 100, t becomes 200 and d becomes 200 * 100 / 255, about 78.
         cv::bitwise_not(s, t);
         cv::multiply(t, d, d, 1.0 / 255);
       }},
      {"max", [](const cv::Mat& s, cv::Mat& d, cv::Mat&) { cv::max(s, d, d); }},
      {"min", [](const cv::Mat& s, cv::Mat& d, cv::Mat&) { cv::min(s, d, d); }},
      {"bitwise_and", [](const cv::Mat& s, cv::Mat& d, cv::Mat&) { cv::bitwise_and(s, d, d); }},
      {"bitwise_or", [](const cv::Mat& s, cv::Mat& d, cv::Mat&) { cv::bitwise_or(s, d, d); }},
      {operator_name(MATTE_OP_CLEAR_UNCOVERED),
       [](const cv::Mat& s, cv::Mat& d, cv::Mat& t) {
         // A source of 0 gives a zero mask and clears d; anything from 1 up gives 255, which
         // leaves d as it was.
         cv::threshold(s, t, 0, 255, cv::THRESH_BINARY);
         cv::bitwise_and(d, t, d);
       }},
      {operator_name(MATTE_OP_CLEAR_COVERED),
       [](const cv::Mat& s, cv::Mat& d, cv::Mat& t) {
         // The inverted threshold yields 0 just for values above 254, so a source of 255 clears d
         // while 254 still keeps it.
         cv::threshold(s, t, 254, 255, cv::THRESH_BINARY_INV);
         cv::bitwise_and(d, t, d);
       }},
      {"bitwise_not", [](const cv::Mat&, cv::Mat& d, cv::Mat&) { cv::bitwise_not(d, d); }},
      {"threshold", [](const cv::Mat&, cv::Mat& d,
                       cv::Mat&) { cv::threshold(d, d, 127, 255, cv::THRESH_BINARY); }},
      {"lut",
       [](const cv::Mat& s, cv::Mat& d, cv::Mat&) {
         // s holds the 256-entry table in its first row.
         cv::LUT(d, s.row(0).colRange(0, 256), d);
       }},
      {"equalizeHist", [](const cv::Mat&, cv::Mat& d, cv::Mat&) { cv::equalizeHist(d, d); }},
      {"fill",
       [](const cv::Mat& s, cv::Mat& d, cv::Mat& t) {
         // The level scaled by the source's coverage, kept where it is larger.
         cv::multiply(s, cv::Scalar(200), t, 1.0 / 255);
         // For s = 128 the scaled level is about 100: a d of 90 rises to 100, and a d of 150
         // stays.
         cv::max(d, t, d);
       }},
  };
  return calls;
}

// Shifted views: the destination's overlap with the source moved by (3, 3), as the offset and
// shift exports combine them.
using ShiftCall = std::function<void(const cv::Mat& s, cv::Mat& d)>;
// These calls receive views already cut to the overlap, so the shift itself is decided in
// opencv_mask_case and not here.
const std::map<std::string, ShiftCall>& shift_calls() {
  static const std::map<std::string, ShiftCall> calls = {
      {"add_shifted", [](const cv::Mat& s, cv::Mat& d) { cv::add(s, d, d); }},
      {"subtract_shifted", [](const cv::Mat& s, cv::Mat& d) { cv::subtract(d, s, d); }},
      {"absdiff_shifted", [](const cv::Mat& s, cv::Mat& d) { cv::absdiff(s, d, d); }},
      {"min_shifted", [](const cv::Mat& s, cv::Mat& d) { cv::min(s, d, d); }},
      {"max_shifted", [](const cv::Mat& s, cv::Mat& d) { cv::max(s, d, d); }},
      {"bitwise_and_shifted", [](const cv::Mat& s, cv::Mat& d) { cv::bitwise_and(s, d, d); }},
  };
  return calls;
}

// Used as a set: a name maps to itself. The mask, box and blend cases share it, kept apart by the
// prefixes of their names.
std::map<std::string, std::string>& registered() {
  static std::map<std::string, std::string> names;
  return names;
}

}  // namespace

std::string opencv_mask_case(const std::string& op, int side) {
  const std::string name = "cv::" + op + "/" + std::to_string(side);
  if (registered().count(name)) return name;
  auto plain = mask_calls().find(op);
  auto shifted = shift_calls().find(op);
  // An operation in neither table returns before anything is recorded. Operator codes without an
  // OpenCV counterpart end here, coming through the default branch of opencv_mask_op_case.
  if (plain == mask_calls().end() && shifted == shift_calls().end()) return "";
  registered()[name] = name;
  const double pixels = double(side) * side;
  if (plain != mask_calls().end()) {
    MaskCall call = plain->second;
    add_peer(name, pixels, [call, side] {
      cv::setNumThreads(1);
      // Seeds 11 and 12 match the source and destination of the MaskOp cases. The scratch is
      // allocated here too, so the timed call finds a matrix of the right size and type and need
      // not allocate one.
      MatPointer s = seeded_mat(side, side, 1, 11);
      MatPointer d = seeded_mat(side, side, 1, 12);
      MatPointer t = zero_mat(side, side, 1);
      return [call, s, d, t] { call(*s, *d, *t); };
    });
  } else {
    ShiftCall call = shifted->second;
    add_peer(name, pixels, [call, side] {
      cv::setNumThreads(1);
      MatPointer s = seeded_mat(side, side, 1, 11);
      MatPointer d = seeded_mat(side, side, 1, 12);
      return [call, s, d, side] {
        // Destination pixel (x, y) pairs with source pixel (x + 3, y + 3). At side 8192 the
        // overlap is 8189 x 8189.
        const cv::Rect to(0, 0, side - 3, side - 3);
        const cv::Rect from(3, 3, side - 3, side - 3);
        // The view shares the bytes of d, so the result lands in the large matrix. It needs a name
        // because the call takes it by non-const reference.
        cv::Mat view = (*d)(to);
        call((*s)(from), view);
      };
    });
  }
  return name;
}

std::string opencv_box_case(int side, int radius) {
  const std::string name = "cv::boxFilter/" + std::to_string(side) + "/r" + std::to_string(radius);
  if (registered().count(name)) return name;
  registered()[name] = name;
  // A radius of 4 on a side of 8192 gives an enlarged side of 8200 and a 9 x 9 kernel. The pixel
  // count handed to add_peer is that of the enlarged output.
  const int enlarged = side + 2 * radius;
  add_peer(name, double(enlarged) * enlarged, [side, radius, enlarged] {
    cv::setNumThreads(1);
    // The source is centred in a zero border while the case is set up, so the padding is not part
    // of the timed filter call.
    MatPointer padded = zero_mat(enlarged, enlarged, 1);
    MatPointer s = seeded_mat(side, side, 1, 11);
    s->copyTo((*padded)(cv::Rect(radius, radius, side, side)));
    MatPointer out = zero_mat(enlarged, enlarged, 1);
    const int size = 2 * radius + 1;
    return [padded, out, size] {
      cv::boxFilter(*padded, *out, CV_8U, cv::Size(size, size), cv::Point(-1, -1), true,
                    cv::BORDER_CONSTANT);
    };
  });
  return name;
}

std::string opencv_blend_case(int side) {
  const std::string name = "cv::blendLinear/" + std::to_string(side);
  if (registered().count(name)) return name;
  registered()[name] = name;
  add_peer(name, double(side) * side, [side] {
    cv::setNumThreads(1);
    MatPointer s = seeded_mat(side, side, 3, 21);
    MatPointer d = seeded_mat(side, side, 3, 22);
    MatPointer m = seeded_mat(side, side, 1, 23);
    auto w1 = std::make_shared<cv::Mat>(side, side, CV_32FC1);
    auto w2 = std::make_shared<cv::Mat>(side, side, CV_32FC1);
    return [s, d, m, w1, w2] {
      // The weights come from the 8-bit mask on every call, as a user of blendLinear must.
      m->convertTo(*w1, CV_32F, 1.0 / 255);
      // The two weights sum to 1. A mask value of 51 gives 0.2 and 0.8, so a source of 100 over a
      // destination of 200 becomes 180.
      cv::subtract(cv::Scalar(1.0), *w1, *w2);
      cv::blendLinear(*s, *d, *w1, *w2, *d);
    };
  });
  return name;
}
// Operators that OpenCV covers with one call use that call's name as the table key, so
// MATTE_OP_DIFFERENCE at 8192 yields "cv::absdiff/8192". The strings must match keys of
// mask_calls.
std::string opencv_mask_op_case(unsigned code, int side) {
  switch (code) {
    case MATTE_OP_ADD:
      return opencv_mask_case("add", side);
    case MATTE_OP_SUBTRACT:
      return opencv_mask_case("subtract", side);
    case MATTE_OP_DIFFERENCE:
      return opencv_mask_case("absdiff", side);
    case MATTE_OP_MULTIPLY:
      return opencv_mask_case("multiply", side);
    case MATTE_OP_MAX:
      return opencv_mask_case("max", side);
    case MATTE_OP_MIN:
      return opencv_mask_case("min", side);
    case MATTE_OP_AND:
      return opencv_mask_case("bitwise_and", side);
    case MATTE_OP_OR:
      return opencv_mask_case("bitwise_or", side);
    default:  // the peers made of several calls, under the operator's name
      return opencv_mask_case(operator_name(code), side);
  }
}
#else
// The stubs keep the signatures of the real functions, so callers build unchanged and pass the
// empty name on.
std::string opencv_mask_case(const std::string&, int) {
  return "";
}
std::string opencv_mask_op_case(unsigned, int) {
  return "";
}
std::string opencv_box_case(int, int) {
  return "";
}
std::string opencv_blend_case(int) {
  return "";
}
#endif

#ifdef MATTE_BENCH_PIXMAN
std::string pixman_over_case(int side) {
  // This keeps a record of its own because registered() exists only when OpenCV is built in, and
  // pixman may be present without it.
  static std::map<int, std::string> names;
  auto found = names.find(side);
  if (found != names.end()) return found->second;
  const std::string name = "pixman::OVER/" + std::to_string(side);
  names[side] = name;
  add_peer(name, double(side) * side, [side] {
    // pixman wants rows padded to 4 bytes; 3 * side is a multiple of 4 for the sides used here.
    const int image_stride = (3 * side + 3) / 4 * 4;
    // Strides are in bytes, rounded up to a multiple of 4: a side of 5 gives 16 for the image (15
    // bytes used) and 8 for the mask.
    const int mask_stride = (side + 3) / 4 * 4;
    auto s = std::make_shared<Block>(std::size_t(image_stride) * side, 21);
    auto d = std::make_shared<Block>(std::size_t(image_stride) * side, 22);
    auto m = std::make_shared<Block>(std::size_t(mask_stride) * side, 23);
    // Images are released through pixman's own reference count. It does not free pixel memory
    // supplied by the caller, which is why the closure below also holds the three blocks.
    auto deleter = [](pixman_image_t* image) { pixman_image_unref(image); };
    using Image = std::shared_ptr<pixman_image_t>;
    Image source(pixman_image_create_bits(PIXMAN_r8g8b8, side, side,
                                          reinterpret_cast<uint32_t*>(s->data()), image_stride),
                 deleter);
    Image destination(
        pixman_image_create_bits(PIXMAN_r8g8b8, side, side, reinterpret_cast<uint32_t*>(d->data()),
                                 image_stride),
        deleter);
    Image coverage(pixman_image_create_bits(PIXMAN_a8, side, side,
                                            reinterpret_cast<uint32_t*>(m->data()), mask_stride),
                   deleter);
    return [s, d, m, source, destination, coverage, side] {
      // The source format has no alpha and counts as opaque, so the mask alone decides the mix: a
      // coverage of 51 takes a fifth of the source and four fifths of the destination.
      pixman_image_composite32(PIXMAN_OP_OVER, source.get(), coverage.get(), destination.get(), 0,
                               0, 0, 0, 0, 0, side, side);
    };
  });
  return name;
}
#else
std::string pixman_over_case(int) {
  return "";
}
#endif

void note_missing_peers() {
#ifndef MATTE_BENCH_OPENCV
  note_missing_peer("OpenCV (libopencv-dev)");
#endif
#ifndef MATTE_BENCH_PIXMAN
  note_missing_peer("pixman (libpixman-1-dev)");
#endif
}

}  // namespace matte_bench
