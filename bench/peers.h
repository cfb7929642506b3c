// Cases of the peer libraries. Each returns the name of a registered case (registering it the
// first time), or an empty name when the peer library is not built in.
#pragma once

#include <string>

namespace matte_bench {

// OpenCV, single-threaded, on side x side 8-bit masks: "add", "subtract", "absdiff", "multiply"
// (scale 1/255), "multiply_inverse" (bitwise_not then multiply), "max", "min", "bitwise_and",
// "bitwise_or", "clear_uncovered" / "clear_covered" (threshold then bitwise_and), "bitwise_not",
// "threshold", "lut", "equalizeHist", "fill" (multiply by level/255, then max), "max_shifted" (max
// of a view shifted by 3 pixels), "add_shifted", "subtract_shifted", "absdiff_shifted",
// "min_shifted", "bitwise_and_shifted".
std::string opencv_mask_case(const std::string& op, int side);
// OpenCV's counterpart of MaskOp with that operator code, named after the OpenCV call
// ("cv::absdiff" for difference) or, when it takes several, after the operator
// ("cv::multiply_inverse"); empty for an operator OpenCV has no counterpart for.
std::string opencv_mask_op_case(unsigned code, int side);
// cv::boxFilter, BORDER_CONSTANT, normalized, of a (side + 2r)^2 zero-padded mask: the output
// has the size of the enlarged mask MaskBlur makes.
std::string opencv_box_case(int side, int radius);
// A merge through a mask as OpenCV users write it: blend = (src * m + dst * (255 - m)) / 255
// with cv::blendLinear on 3-channel 8-bit images and float weights.
std::string opencv_blend_case(int side);
// pixman: PIXMAN_OP_OVER of an r8g8b8 source through an a8 mask onto an r8g8b8 destination.
std::string pixman_over_case(int side);

void note_missing_peers();

}  // namespace matte_bench
