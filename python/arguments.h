// The arguments of the module's functions other than arrays, checked from the export catalogue's
// rows as a numpy user expects: an integer where one is meant (TypeError for a float or a
// string), within its range (OverflowError beyond 32 bits, ValueError outside the range the
// function takes), a name or a code for an operator or mode, each message naming the function,
// the argument and the range. One checker for the whole-array functions and for matte.dask,
// which calls it through _matte._check before it builds a graph.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "catalogue/export_catalogue.h"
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

// The value of an export's number argument (INT, FLAG, OPERATOR, BLUR_MODE) as the export
// takes it, checked by its catalogue row.
long long number_argument(const catalogue::Export& exported, std::string_view keyword,
                          py::handle value);
// The bytes of an export's TABLE (256) or PALETTE (768, missing colours black) argument.
std::vector<uint8_t> bytes_argument(const catalogue::Export& exported, std::string_view keyword,
                                    py::handle value);
// Any argument that is not a buffer, checked, as the Python value the module's function takes
// from then on: an int, a bool, an int code, or a uint8 array of the bytes.
py::object checked_argument(const catalogue::Export& exported, std::string_view keyword,
                            py::handle value);

// ValueError unless the two arrays have one width and height.
void check_same_size(const View& a, const View& b, const char* function, const char* a_name,
                     const char* b_name);

}  // namespace matte::python
