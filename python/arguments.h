// The arguments of the module's functions other than arrays, checked as a numpy user expects: an
// integer where one is meant (TypeError for a float or a string), within its range (OverflowError
// beyond 32 bits, ValueError outside the range the function takes), each message naming the
// function, the argument and the range.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "python/arrays.h"

namespace matte::python {

inline constexpr long long kIntMin = std::numeric_limits<int32_t>::min();
inline constexpr long long kIntMax = std::numeric_limits<int32_t>::max();

// An int argument from `low` to `high` (within 32 bits): a Python or numpy integer, or a bool.
int int_argument(py::handle value, const char* function, const char* argument,
                 long long low = kIntMin, long long high = kIntMax);
// A flag: a bool, a numpy bool or an integer (nonzero is true).
bool bool_argument(py::handle value, const char* function, const char* argument);

// cell=: None (the service's default cells) or a pair (width, height) of positive ints.
Cell cell_argument(py::handle cell, const char* function);

// MaskOp's operator: a name of the catalogue ('-' or '_') or an int code of 32 bits.
unsigned operator_argument(py::handle op);
// MaskBlur's mode: a name of the catalogue or an int code.
int blur_mode_argument(py::handle mode);

// Byte values 0..255 from any integer array-like: `max_rows` rows of `width` each (exactly
// max_rows when width is 1, at most max_rows otherwise, the rest 0).
std::vector<uint8_t> bytes_argument(py::handle values, const char* function, const char* argument,
                                    py::ssize_t max_rows, py::ssize_t width);

// ValueError unless the two arrays have one width and height.
void check_same_size(const View& a, const View& b, const char* function, const char* a_name,
                     const char* b_name);

}  // namespace matte::python
