// matte for Python: the 18 exports over numpy arrays, through the in-memory services
// (python/exports.cpp, over the arrays lent as buffers in python/arrays.cpp and the exceptions of
// python/errors.cpp), image files, and the two halves of MaskEqualize for matte.dask.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/histogram.h"
#include "include/matte.h"
#include "python/arrays.h"
#include "python/errors.h"
#include "python/exports.h"
#include "services/memory/memory_services.h"
#include "tools/image_io.h"
#include "tools/tool_error.h"

namespace py = pybind11;

namespace {

using namespace matte::python;

// ---------------------------------------------------------------------------------------------
// Files, through the matte tool's image-file layer

// The tool's messages name its options; say the keywords instead.
std::string python_words(std::string message) {
  const std::pair<const char*, const char*> kWords[] = {
      {"--drop-alpha", "drop_alpha=True"}, {"--channel", "channel="}, {"--invert", "invert=True"}};
  for (const auto& [option, keyword] : kWords)
    for (size_t at = message.find(option); at != std::string::npos;
         at = message.find(option, at + std::strlen(keyword)))
      message.replace(at, std::strlen(option), keyword);
  return message;
}

py::array read_file(const std::string& path, const std::string& kind, py::object channel,
                    bool invert, bool drop_alpha) {
  using namespace matte::tool;
  if (kind != "auto" && kind != "mask" && kind != "image")
    value_error("read: kind is 'auto', 'mask' or 'image'");
  Channel chosen = Channel::kAsIs;
  if (!channel.is_none()) {
    const std::string name = channel.cast<std::string>();
    if (name == "grey" || name == "gray")
      chosen = Channel::kGrey;
    else if (name == "r")
      chosen = Channel::kRed;
    else if (name == "g")
      chosen = Channel::kGreen;
    else if (name == "b")
      chosen = Channel::kBlue;
    else if (name == "a")
      chosen = Channel::kAlpha;
    else
      value_error("read: channel is one of grey, r, g, b, a");
  }
  // A grey file, or any file read through a channel or inverted, is a mask unless asked otherwise.
  const bool mask_wanted = kind == "mask" || (kind == "auto" && (!channel.is_none() || invert));
  auto image = std::make_unique<Image>();
  try {
    py::gil_scoped_release released;
    const Decoded decoded = decode_file(path);
    const bool as_mask = mask_wanted || (kind == "auto" && decoded.channels == 1);
    if (as_mask) {
      *image = to_mask(decoded, path, MaskRule{chosen, invert});
    } else {
      *image = to_image(decoded, path, ImageRule{drop_alpha});
    }
  } catch (const ToolError& error) {
    value_error(python_words(error.what()));
  }
  Image* raw = image.release();
  py::capsule owner(raw, [](void* value) { delete static_cast<Image*>(value); });
  std::vector<py::ssize_t> shape{raw->height, raw->width};
  if (raw->channels == 3) shape.push_back(3);
  return py::array(py::dtype::of<uint8_t>(), shape, raw->pixels.data(), owner);
}

void write_file(const std::string& path, py::object array) {
  using namespace matte::tool;
  View v = view_of(array, Shape::kEither, "write", "array", false);
  try {
    check_output_path(path, v.channels);
    Image image;
    image.width = v.width;
    image.height = v.height;
    image.channels = v.channels;
    image.pixels.assign(v.data, v.data + v.bytes());
    py::gil_scoped_release released;
    write_image_file(path, image);
  } catch (const ToolError& error) {
    if (error.status() == kExitOutput) {
      PyErr_SetString(PyExc_OSError, error.what());
      throw py::error_already_set();
    }
    value_error(error.what());
  }
}

// ---------------------------------------------------------------------------------------------
// The two halves of MaskEqualize, for callers that count a mask in parts (matte.dask): the value
// counts of a mask, and the level table MaskEqualize maps a mask through, from the summed counts.

py::array_t<int64_t> histogram(py::object mask) {
  View m = view_of(mask, Shape::kMask, "_histogram", "mask", false);
  matte::Histogram counts;
  {
    py::gil_scoped_release released;
    counts = matte::count_values(m.data, m.bytes());
  }
  py::array_t<int64_t> result(py::ssize_t(counts.size()));
  std::memcpy(result.mutable_data(), counts.data(), sizeof counts);
  return result;
}

py::array_t<uint8_t> equalization_table(py::object counts) {
  auto array = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(counts);
  if (!array || array.ndim() != 1 || array.shape(0) != 256)
    value_error("_equalization_table: the histogram must be 256 counts");
  matte::Histogram histogram;
  int64_t count = 0;
  for (size_t value = 0; value < histogram.size(); ++value) {
    histogram[value] = array.data()[value];
    if (histogram[value] < 0) value_error("_equalization_table: a count is negative");
    count += histogram[value];
  }
  const auto table = matte::equalization_table(histogram, size_t(count));
  py::array_t<uint8_t> result(py::ssize_t(table.size()));
  std::memcpy(result.mutable_data(), table.data(), table.size());
  return result;
}

}  // namespace

#include "python/docstrings.h"

PYBIND11_MODULE(_matte, m) {
  // The docstrings give the signatures (the package's functions have their own).
  py::options options;
  options.disable_function_signatures();
  m.doc() = doc::kModule;
  m.attr("__version__") = MATTE_VERSION;
  matte::python::define_exceptions(m, doc::kError, doc::kLockError, doc::kOutOfMemoryError);
  matte::python::define_exports(m);

  using py::arg;
  m.def("read", &read_file, doc::kRead, arg("path"), py::kw_only(), arg("kind") = "auto",
        arg("channel") = py::none(), arg("invert") = false, arg("drop_alpha") = false);
  m.def("write", &write_file, doc::kWrite, arg("path"), arg("array"));
  m.def("_histogram", &histogram, doc::kHistogram, arg("mask"));
  m.def("_equalization_table", &equalization_table, doc::kEqualizationTable, arg("histogram"));
}
