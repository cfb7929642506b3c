/*
 * Turns the Python values passed as non-array arguments into C++ numbers and bytes, or throws a
 * Python exception that names the function and the argument. The catalogue row of an export's
 * keyword picks the path: number_argument sends flags, operator or mode codes and plain integers
 * to bool_argument, named_code and int_argument, while bytes_argument handles tables and palettes.
 * checked_argument sits on top of both and hands the result back as a Python object. No state is
 * kept between calls, but Python objects are touched throughout, so callers need the GIL.
 */
#include "python/arguments.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

#include <matte/matte.h>

#include "catalogue/export_catalogue.h"

namespace matte::python {

namespace {

std::string type_name(py::handle value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

std::string range_text(long long low, long long high) {
  return "from " + std::to_string(low) + " to " + std::to_string(high);
}

// A name of the table, or nothing for a value that is not a string.
std::optional<int> named_code(py::handle value, std::span<const catalogue::NamedCode> table,
                              const char* function, const char* argument, long long low,
                              long long high) {
  // An empty result means only that the value is not a string, so the caller can go on to try an
  // integer code; a string missing from the table ends in a ValueError here and never reaches that
  // step.
  if (!py::isinstance<py::str>(value)) return std::nullopt;
  const std::string name = value.cast<std::string>();
  if (auto code = catalogue::code_of(table, name)) return code;
  value_error(std::string(function) + ": unknown " + argument + " '" + name + "'; one of " +
              catalogue::names_of(table) + ", or a code " + range_text(low, high));
}

// What an argument of that role is called in a message: "an operator name".
const char* named_kind(catalogue::Role role) {
  return role == catalogue::Role::kOPERATOR ? "an operator name" : "a mode name";
}

}  // namespace

// Tests run from the type to 32 bits to the caller's range, and the first that fails picks the
// exception. With low 0 and high 255, 2.0 gives TypeError, 2**40 OverflowError and 300 ValueError,
// while True passes as 1.
int int_argument(py::handle value, const char* function, const char* argument, long long low,
                 long long high) {
  const std::string where = std::string(function) + ": " + argument;
  // Integers and what numpy calls them (np.int64 ...) have __index__; a float, a string or an
  // array does not.
  if (PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
    type_error(where + " must be an int, not " + type_name(value) + " (" + range_text(low, high) +
               ")");
  py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  // A type can have the index slot and still fail inside it, as a numpy array of several elements
  // does; the Python error it set is passed on unchanged.
  if (!number) throw py::error_already_set();
  int overflow = 0;
  // Beyond 64 bits this returns -1 with overflow set and no Python error, so 2**70 is caught by
  // the overflow test below, not by the exception check. A genuine -1 passes both.
  const long long got = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (got == -1 && PyErr_Occurred()) throw py::error_already_set();
  const std::string shown = py::str(number);
  if (overflow || got < kIntMin || got > kIntMax)
    overflow_error(where + " must be " + range_text(low, high) + ", not " + shown);
  if (got < low || got > high)
    value_error(where + " must be " + range_text(low, high) + ", not " + shown);
  return int(got);
}

bool bool_argument(py::handle value, const char* function, const char* argument) {
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
  const std::string kind = type_name(value);
  if (kind == "bool" || kind == "bool_")  // numpy's
    return PyObject_IsTrue(value.ptr()) == 1;
  // Integers go through the default 32-bit range, so 2 and -1 are true, 0 is false and 2**40
  // raises OverflowError rather than counting as true.
  if (!PyFloat_Check(value.ptr()) && PyIndex_Check(value.ptr()))
    return int_argument(value, function, argument) != 0;
  type_error(std::string(function) + ": " + argument + " must be a bool, not " + kind);
}

Cell cell_argument(py::handle cell, const char* function) {
  if (cell.is_none()) return {};
  const std::string wanted = std::string(function) +
                             ": cell must be None or a pair (width, height) of ints from 1 to " +
                             std::to_string(kIntMax);
  // A string is a sequence too, so without its own test "ab" would pass as a pair of length 2. The
  // pair is (width, height), the reverse of numpy's (H, W) shape order.
  if (!py::isinstance<py::sequence>(cell) || py::isinstance<py::str>(cell) || py::len(cell) != 2)
    type_error(wanted + ", not " + type_name(cell));
  const py::sequence pair = py::reinterpret_borrow<py::sequence>(cell);
  return {int_argument(pair[0], function, "cell width", 1),
          int_argument(pair[1], function, "cell height", 1)};
}

long long number_argument(const catalogue::Export& exported, std::string_view keyword,
                          py::handle value) {
  const catalogue::Argument* row = exported.argument(keyword);
  const std::string function(exported.short_name), argument(keyword);
  if (!row) type_error(function + ": no argument " + argument);
  switch (row->role) {
    case catalogue::Role::kFLAG:
      return bool_argument(value, function.c_str(), argument.c_str()) ? 1 : 0;
    case catalogue::Role::kOPERATOR:
    case catalogue::Role::kBLUR_MODE: {
      const char* kind = row->role == catalogue::Role::kOPERATOR ? "operator" : "mode";
      if (auto code = named_code(value, catalogue::names_for(row->role), function.c_str(), kind,
                                 row->low, row->high))
        return *code;
      // int_argument would refuse the same values; testing here first lets the message say that a
      // name is accepted as well as a code.
      if (PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
        type_error(function + ": " + argument + " must be " + named_kind(row->role) +
                   " or an int code, not " + type_name(value) + " (a code " +
                   range_text(row->low, row->high) + ")");
      return int_argument(value, function.c_str(), argument.c_str(), row->low, row->high);
    }
    case catalogue::Role::kINT:
      return int_argument(value, function.c_str(), argument.c_str(), row->low, row->high);
    default:
      break;
  }
  type_error(function + ": " + argument + " is no number");
}

std::vector<uint8_t> bytes_argument(const catalogue::Export& exported, std::string_view keyword,
                                    py::handle values) {
  const catalogue::Argument* row = exported.argument(keyword);
  const bool table = row && row->role == catalogue::Role::kTABLE;
  const py::ssize_t max_rows = 256, width = table ? 1 : 3;
  const std::string where = std::string(exported.short_name) + ": " + std::string(keyword);
  py::array array = py::module_::import("numpy").attr("asarray")(values);
  if (array.ndim() == 0)
    type_error(where + " must be a sequence of integers, not " + type_name(values));
  const char kind = array.dtype().kind();
  // A float or boolean array is refused even if its values are whole numbers. An empty list is
  // refused here as well, since numpy gives it dtype float64.
  if (kind != 'u' && kind != 'i')
    type_error(where + " must hold integers 0..255, not " +
               std::string(py::str(py::object(array.dtype()))));
  const bool shaped = width == 1 ? array.ndim() == 1 : array.ndim() == 2 && array.shape(1) == width;
  if (!shaped || array.shape(0) > max_rows || (width == 1 && array.shape(0) != max_rows))
    value_error(where +
                (width == 1 ? " must have 256 entries" : " must have shape (n, 3) with n <= 256"));
  // Forcing C order makes the flat index below follow the rows even for a transposed or strided
  // input, and the wide type keeps 256 or -1 visible to the range test instead of wrapping to 0 or
  // 255.
  auto cast = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(array);
  // The zero fill supplies a short palette's missing colours: 2 rows set bytes 0 to 5 and the
  // other 762 stay 0, which is black.
  std::vector<uint8_t> bytes(size_t(max_rows * width), 0);
  const long long* data = cast.data();
  for (py::ssize_t i = 0; i < cast.size(); ++i) {
    if (data[i] < 0 || data[i] > 255) value_error(where + " holds a value outside 0..255");
    bytes[size_t(i)] = uint8_t(data[i]);
  }
  return bytes;
}

// Names and short forms are settled here: an operator name comes back as its int code and a 2-row
// palette as a full (256, 3) uint8 array, so later steps need no lookup or filling in.
py::object checked_argument(const catalogue::Export& exported, std::string_view keyword,
                            py::handle value) {
  const catalogue::Argument* row = exported.argument(keyword);
  if (!row || row->is_buffer())
    type_error(std::string(exported.short_name) + ": " + std::string(keyword) +
               " is no argument to check");
  switch (row->role) {
    case catalogue::Role::kTABLE:
    case catalogue::Role::kPALETTE: {
      std::vector<uint8_t> bytes = bytes_argument(exported, keyword, value);
      py::array_t<uint8_t> array(py::ssize_t(bytes.size()));
      std::copy(bytes.begin(), bytes.end(), array.mutable_data());
      if (row->role == catalogue::Role::kPALETTE) return array.attr("reshape")(256, 3);
      return py::object(array);
    }
    case catalogue::Role::kFLAG:
      return py::bool_(number_argument(exported, keyword, value) != 0);
    default:
      return py::int_(number_argument(exported, keyword, value));
  }
}

void check_same_size(const View& a, const View& b, const char* function, const char* a_name,
                     const char* b_name) {
  // Channels are left out of the comparison, so an image of shape (4, 5, 3) and a mask of shape
  // (4, 5) count as one size.
  if (a.width != b.width || a.height != b.height)
    value_error(std::string(function) + ": " + a_name + " " + a.shape_text() + " and " + b_name +
                " " + b.shape_text() + " must be of one size");
}

}  // namespace matte::python
