// matte for Python: the 18 exports over numpy arrays, through the in-memory services
// (python/exports.cpp, over the arrays lent as buffers in python/arrays.cpp and the exceptions of
// python/errors.cpp), image files (python/file_bindings.cpp), and the two halves of MaskEqualize
// for matte.dask.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <matte/matte.h>
#include "core/histogram.h"
#include "python/arrays.h"
#include "python/errors.h"
#include "python/exports.h"
#include "python/file_bindings.h"
#include "services/memory/memory_services.h"

namespace py = pybind11;

namespace {

using namespace matte::python;

// ---------------------------------------------------------------------------------------------
// The two halves of MaskEqualize, for callers that count a mask in parts (matte.dask): the value
// counts of a mask, and the level table MaskEqualize maps a mask through, from the summed counts.

py::array_t<int64_t> histogram(py::object mask) {
  View m = view_of(mask, Shape::kMask, "_histogram", "mask", false);
  matte::Histogram counts;
  {
    // The counting works directly on the array's bytes, with no lease and no service lock. `m`
    // keeps the array alive meanwhile.
    py::gil_scoped_release released;
    counts = matte::count_values(m.data, m.bytes());
  }
  py::array_t<int64_t> result(py::ssize_t(counts.size()));
  // Copies the counts as raw bytes, so a Histogram must stay one flat block of 64-bit counts, the
  // same size as the result.
  std::memcpy(result.mutable_data(), counts.data(), sizeof counts);
  return result;
}

py::array_t<uint8_t> equalization_table(py::object counts) {
  // ensure gives back a null array instead of throwing when the conversion fails, so that is
  // tested before the shape is read.
  auto array = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(counts);
  if (!array || array.ndim() != 1 || array.shape(0) != 256)
    value_error("_equalization_table: the histogram must be 256 counts");
  matte::Histogram histogram;
  // The total is summed here, so callers need not pass it: the added counts of two parts of 100 x
  // 100 pixels give 20000. Negative counts are refused on the way, since the total is then used as
  // an unsigned size.
  int64_t count = 0;
  for (size_t value = 0; value < histogram.size(); ++value) {
    histogram[value] = array.data()[value];
    if (histogram[value] < 0) value_error("_equalization_table: a count is negative");
    count += histogram[value];
  }
  const auto table = matte::equalization_table(histogram, size_t(count));
  py::array_t<uint8_t> result(py::ssize_t(table.size()));
  // Copies table.size() bytes, which is right only while the table's entries are one byte each.
  std::memcpy(result.mutable_data(), table.data(), table.size());
  return result;
}

}  // namespace

#include "python/docstrings.h"

PYBIND11_MODULE(_matte, m) {
  m.doc() = doc::kModule;
  m.attr("__version__") = MATTE_VERSION;
  matte::python::define_exceptions(m, doc::kError, doc::kLockError, doc::kOutOfMemoryError);
  {
    // The docstrings give the signatures (the package's functions have their own).
    py::options options;
    options.disable_function_signatures();
    matte::python::define_exports(m);
  }
  matte::python::add_file_functions(m);

  using py::arg;
  m.def("_histogram", &histogram, doc::kHistogram, arg("mask"));
  m.def("_equalization_table", &equalization_table, doc::kEqualizationTable, arg("histogram"));
}
