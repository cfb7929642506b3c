/*
 * Turns Python arguments into the C++ values the exports take, or throws the Python exception that
 * says what was wrong. Integer checks centre on int_argument, which the flag, cell and blur mode
 * checks call; the operator check converts for itself because it accepts a wider range. The two
 * arguments that may be given by name try named_code first and fall back to an integer code. Byte
 * tables go through numpy and come back as a flat vector. No state is kept between calls, and
 * Python objects are touched throughout, so the caller must hold the GIL.
 */
#include "python/arguments.h"

#include <optional>
#include <span>
#include <string_view>

#include "core/export_catalogue.h"
#include "include/matte.h"

namespace matte::python {

namespace {

// Uses the bare __name__, so a numpy double is reported as float64, without its module.
std::string type_name(py::handle value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

std::string range_text(long long low, long long high) {
  return "from " + std::to_string(low) + " to " + std::to_string(high);
}

// A name of the table, or nothing for a value that is not a string.
std::optional<int> named_code(py::handle value, std::span<const catalogue::NamedCode> table,
                              const char* function, const char* argument) {
  if (!py::isinstance<py::str>(value)) return std::nullopt;
  const std::string name = value.cast<std::string>();
  if (auto code = catalogue::code_of(table, name)) return code;
  // value_error throws, so an empty result means only that the value was not a string, and callers
  // can go on to try it as an integer.
  value_error(std::string(function) + ": unknown " + argument + " '" + name + "'; one of " +
              catalogue::names_of(table) + ", or an int code");
}

}  // namespace

int int_argument(py::handle value, const char* function, const char* argument, long long low,
                 long long high) {
  const std::string where = std::string(function) + ": " + argument;
  // Integers and what numpy calls them (np.int64 ...) have __index__; a float, a string or an
  // array does not.
  if (PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
    type_error(where + " must be an int, not " + type_name(value));
  // PyNumber_Index returns a new reference, which is why it is stolen here; it can run a Python
  // __index__ that raises, hence the check that follows.
  py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  int overflow = 0;
  const long long got = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  // A result of -1 is also a legitimate value, so it counts as a failure only when a Python error
  // is pending.
  if (got == -1 && PyErr_Occurred()) throw py::error_already_set();
  // The text comes from the Python integer, not from got, so a number too large for long long is
  // still shown with all its digits.
  const std::string shown = py::str(number);
  // The 32-bit test comes before the caller's range so the exception type is right: with a range
  // of 0 to 255, 2**40 raises OverflowError and 300 raises ValueError.
  if (overflow || got < kIntMin || got > kIntMax)
    overflow_error(where + " must be " + range_text(low, high) + ", not " + shown);
  if (got < low || got > high)
    value_error(where + " must be " + range_text(low, high) + ", not " + shown);
  return int(got);
}

bool bool_argument(py::handle value, const char* function, const char* argument) {
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
  const std::string kind = type_name(value);
  // Matching on the type's name recognises numpy's flag without using numpy's C API here.
  if (kind == "bool" || kind == "bool_")  // numpy's
    return PyObject_IsTrue(value.ptr()) == 1;
  // Floats are refused even though Python gives them a truth value; the integer 2 is true, and one
  // beyond 32 bits raises OverflowError.
  if (!PyFloat_Check(value.ptr()) && PyIndex_Check(value.ptr()))
    return int_argument(value, function, argument) != 0;
  type_error(std::string(function) + ": " + argument + " must be a bool, not " + kind);
}

Cell cell_argument(py::handle cell, const char* function) {
  if (cell.is_none()) return {};
  const std::string wanted = std::string(function) +
                             ": cell must be None or a pair (width, height) of ints from 1 to " +
                             std::to_string(kIntMax);
  // A string such as "ab" is a sequence of length 2, so it is ruled out by type; the length is
  // asked for only once the value is known to be a sequence.
  if (!py::isinstance<py::sequence>(cell) || py::isinstance<py::str>(cell) || py::len(cell) != 2)
    type_error(wanted + ", not " + type_name(cell));
  const py::sequence pair = py::reinterpret_borrow<py::sequence>(cell);
  // The lower bound of 1 keeps 0 out of a caller's pair, because 0 x 0 stands for the default cell
  // size.
  return {int_argument(pair[0], function, "cell width", 1),
          int_argument(pair[1], function, "cell height", 1)};
}

unsigned operator_argument(py::handle op) {
  if (auto code = named_code(op, catalogue::kMaskOperators, "op", "operator"))
    return unsigned(*code);
  if (PyFloat_Check(op.ptr()) || !PyIndex_Check(op.ptr()))
    type_error("op: op must be an operator name or an int code, not " + type_name(op));
  // Codes are unsigned for the export; a negative int is its 32-bit pattern, as in C.
  py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(op.ptr()));
  if (!number) throw py::error_already_set();
  int overflow = 0;
  const long long code = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  // The accepted range joins the signed and unsigned 32-bit ranges, so -1 and 4294967295 both pass
  // and both become the code 4294967295.
  if (overflow || code < kIntMin || code > 4294967295LL)
    overflow_error("op: op must be " + range_text(kIntMin, 4294967295LL) + " (codes from " +
                   std::to_string(MATTE_OP_COUNT) + " up change nothing), not " +
                   std::string(py::str(number)));
  return unsigned(code);
}

int blur_mode_argument(py::handle mode) {
  if (auto code = named_code(mode, catalogue::kBlurModes, "blur", "mode")) return *code;
  // int_argument would refuse these values too, but its message would not mention that a name is
  // accepted.
  if (PyFloat_Check(mode.ptr()) || !PyIndex_Check(mode.ptr()))
    type_error("blur: mode must be a mode name or an int code, not " + type_name(mode));
  return int_argument(mode, "blur", "mode");
}

std::vector<uint8_t> bytes_argument(py::handle values, const char* function, const char* argument,
                                    py::ssize_t max_rows, py::ssize_t width) {
  const std::string where = std::string(function) + ": " + argument;
  py::array array = py::module_::import("numpy").attr("asarray")(values);
  if (array.ndim() == 0)
    type_error(where + " must be a sequence of integers, not " + type_name(values));
  const char kind = array.dtype().kind();
  // Only the dtype kind is examined: booleans and floats are refused, and so is an empty list,
  // which numpy makes a float64 array.
  if (kind != 'u' && kind != 'i')
    type_error(where + " must hold integers 0..255, not " +
               std::string(py::str(py::object(array.dtype()))));
  const bool shaped = width == 1 ? array.ndim() == 1 : array.ndim() == 2 && array.shape(1) == width;
  if (!shaped || array.shape(0) > max_rows || (width == 1 && array.shape(0) != max_rows))
    value_error(where +
                (width == 1 ? " must have 256 entries" : " must have shape (n, 3) with n <= 256"));
  // Widening to long long before the range test lets 300 or -1 be seen as such instead of wrapping
  // into a byte. The C-ordered result makes the flat loop below run row by row, so entry (2, 1) of
  // a three-column table lands at index 7.
  auto cast = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(array);
  std::vector<uint8_t> bytes(size_t(max_rows * width), 0);
  const long long* data = cast.data();
  for (py::ssize_t i = 0; i < cast.size(); ++i) {
    if (data[i] < 0 || data[i] > 255) value_error(where + " holds a value outside 0..255");
    bytes[size_t(i)] = uint8_t(data[i]);
  }
  return bytes;
}

// Channels are not compared, so a mask and an image of equal width and height pass.
void check_same_size(const View& a, const View& b, const char* function, const char* a_name,
                     const char* b_name) {
  if (a.width != b.width || a.height != b.height)
    value_error(std::string(function) + ": " + a_name + " " + a.shape_text() + " and " + b_name +
                " " + b.shape_text() + " must be of one size");
}

}  // namespace matte::python
