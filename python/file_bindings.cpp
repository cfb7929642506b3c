// matte.read and matte.write over the image-file library. Each call has a session of its own, so
// calls on different threads (the GIL released while they decode, encode and write) share
// nothing; the library's refusals come back in terms of the functions' keywords.
#include "python/file_bindings.h"

#include <pybind11/numpy.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imagefile/image_file.h"

namespace py = pybind11;

namespace matte::python {
namespace {

using imagefile::FileError;
using imagefile::FileErrorKind;

PyObject* g_lossy_write_warning = nullptr;  // matte.LossyWriteWarning, made once by the init

constexpr const char* kLossyWriteWarningDoc =
    "Warned by matte.write for a mask written as JPEG or lossy WebP: its values are not kept "
    "exactly.";

constexpr const char* kReadDoc =
    R"(read(path, *, kind='auto', channel=None, invert=False, drop_alpha=False, max_pixels=268435456,
     page=1)
--

Reads an image file as a mask (H, W) or an RGB image (H, W, 3) of uint8. The format is
recognised by the file's content: PNG, JPEG, TIFF, WebP, PGM/PPM (binary or ASCII).

path        a str, bytes or os.PathLike.
kind        "mask" or "image" chooses; "auto" gives a mask for a grey file or when channel or
            invert is given, else an image.
channel     "grey" (or "gray"), "r", "g", "b" or "a": the value of each pixel a mask takes (grey:
            (77 R + 150 G + 29 B + 128) // 256; a: 255 where the file has no alpha). Without it,
            a mask must be a grey file.
invert      a mask is 255 minus the value, for dark shapes on a light ground.
drop_alpha  an image with alpha is read without it (otherwise refused).
max_pixels  files of more pixels are refused from their header (1 to 4294967296); at most 65535
            on a side.
page        the page of a multi-page TIFF, 1 being the first (1 to 2147483647); other files have
            page 1 only.

Files of 1-, 2-, 4- or 16-bit samples are scaled to 8 bits; palette files are expanded to RGB; a
WebP whose every pixel has R = G = B is grey. A file that cannot be used raises ValueError with
the reason; a bad argument TypeError or ValueError naming it.

Example:
    coverage = matte.read("samples/horse.png", channel="grey", invert=True)
    photo = matte.read(pathlib.Path("samples/coffee.png")))";

constexpr const char* kWriteDoc =
    R"(write(path, array, *, format=None, quality=None, max_pixels=268435456)
--

Writes a mask (H, W) as 8-bit grey or an image (H, W, 3) as RGB, of uint8, atomically: a
temporary file in the target's folder renamed over it.

path        a str, bytes or os.PathLike; its extension gives the format: .png, .jpg or .jpeg,
            .tif or .tiff, .webp, .pgm (masks), .ppm (images) or .pnm (either).
format      "png", "jpeg", "tiff", "webp", "pgm", "ppm" or "pnm", for a path without one of those
            extensions.
quality     1 to 100: the JPEG quality (default 90); makes WebP lossy (else lossless).
max_pixels  arrays of more pixels are refused (1 to 4294967296), so that what is written reads
            back with the same limit.

PNG, TIFF (Deflate), PGM/PPM and lossless WebP keep every value; a mask written as JPEG or lossy
WebP does not, and warns with matte.LossyWriteWarning (once per call). A path that cannot hold
the array raises ValueError; a failed write OSError; a bad argument TypeError or ValueError
naming it.

Example:
    matte.write("feathered.png", matte.blur(coverage, 8, mode="product", crop=True))
    matte.write("photo.jpg", photo, quality=95))";

// A message as Python text: paths are bytes, which need not be UTF-8.
py::str text(const std::string& message) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(message.data(), Py_ssize_t(message.size()), "surrogateescape");
  if (!decoded) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetObject(type, text(message).ptr());
  throw py::error_already_set();
}

std::string type_name(py::handle value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

// The library's refusals in the functions' keywords.
imagefile::Wording python_wording() {
  imagefile::Wording wording;
  wording.raise_max_pixels = "max_pixels= raises the second";
  wording.pass_max_pixels = "pass max_pixels=";
  wording.pass_format = "pass format=";
  wording.choose_channel =
      "choose what becomes coverage with channel= (\"grey\", \"r\", \"g\", \"b\" or \"a\"; and "
      "invert=True for dark shapes on a light ground)";
  wording.drop_alpha = "pass drop_alpha=True to ignore the alpha channel";
  wording.choose_page = "page=N reads page N, 1 being the first";
  wording.quality_unused = "quality= applies to JPEG and WebP only; leave it out";
  return wording;
}

// The file system's bytes for a str, bytes or os.PathLike.
std::string path_of(py::handle path, const char* function) {
  const bool path_like = py::isinstance<py::str>(path) || py::isinstance<py::bytes>(path) ||
                         py::hasattr(path, "__fspath__");
  if (!path_like)
    raise(PyExc_TypeError, std::string(function) +
                               ": path must be a str, bytes or os.PathLike, not " +
                               type_name(path));
  const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
  const std::string bytes = encoded;
  if (bytes.find('\0') != std::string::npos)
    raise(PyExc_ValueError, std::string(function) + ": path holds a null byte");
  if (bytes.empty()) raise(PyExc_ValueError, std::string(function) + ": path is empty");
  return bytes;
}

bool flag_of(py::handle value, const char* function, const char* argument) {
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
  if (py::isinstance(value, py::module_::import("numpy").attr("bool_")))
    return py::cast<bool>(py::bool_(py::reinterpret_borrow<py::object>(value)));
  raise(PyExc_TypeError, std::string(function) + ": " + argument + " must be True or False, not " +
                             type_name(value));
}

// An int from `low` to `high`; a bool, float or anything else is refused.
long long whole_number_of(py::handle value, const char* function, const char* argument,
                          long long low, long long high) {
  const std::string range = std::to_string(low) + " to " + std::to_string(high);
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()) || PyFloat_Check(value.ptr()))
    raise(PyExc_TypeError, std::string(function) + ": " + argument + " must be an int (" + range +
                               "), not " + type_name(value));
  const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  int overflow = 0;
  const long long got = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  // Beyond what the argument's C type holds (an int, or a 64-bit count): OverflowError, as for
  // every function's arguments; within it but out of range: ValueError.
  const bool beyond_type = overflow != 0 || (low >= INT32_MIN && high <= INT32_MAX &&
                                             (got < INT32_MIN || got > INT32_MAX));
  if (beyond_type || got < low || got > high)
    raise(beyond_type ? PyExc_OverflowError : PyExc_ValueError,
          std::string(function) + ": " + argument + " must be " + range + ", not " +
              py::cast<std::string>(py::str(py::handle(number))));
  return got;
}

std::string word_of(py::handle value, const char* function, const char* argument) {
  if (!py::isinstance<py::str>(value))
    raise(PyExc_TypeError,
          std::string(function) + ": " + argument + " must be a str, not " + type_name(value));
  return py::cast<std::string>(value);
}

imagefile::Channel channel_of(py::handle value) {
  const std::string name = word_of(value, "read", "channel");
  if (const auto channel = imagefile::channel_named(name)) return *channel;
  raise(PyExc_ValueError,
        "read: channel must be \"grey\", \"r\", \"g\", \"b\" or \"a\", not \"" + name + "\"");
}

imagefile::Options options_of(py::handle max_pixels, const char* function) {
  imagefile::Options options;
  options.wording = python_wording();
  if (const char* folder = std::getenv("TMPDIR"); folder && *folder)
    options.temporary_directory = folder;
  options.max_pixels =
      whole_number_of(max_pixels, function, "max_pixels", 1, imagefile::kMaxPixelsCeiling);
  return options;
}

[[noreturn]] void raise_file_error(const FileError& error) {
  raise(error.kind() == FileErrorKind::kOutput || error.kind() == FileErrorKind::kCodec
            ? PyExc_OSError
            : PyExc_ValueError,
        error.what());
}

py::array read_file(py::handle path_argument, py::handle kind_argument, py::handle channel_argument,
                    py::handle invert_argument, py::handle drop_alpha_argument,
                    py::handle max_pixels_argument, py::handle page_argument) {
  const std::string path = path_of(path_argument, "read");
  const std::string kind = word_of(kind_argument, "read", "kind");
  if (kind != "auto" && kind != "mask" && kind != "image")
    raise(PyExc_ValueError,
          "read: kind must be \"auto\", \"mask\" or \"image\", not \"" + kind + "\"");
  const bool channel_given = !channel_argument.is_none();
  const imagefile::MaskRule mask_rule{
      channel_given ? channel_of(channel_argument) : imagefile::Channel::kAsIs,
      flag_of(invert_argument, "read", "invert")};
  const imagefile::ImageRule image_rule{flag_of(drop_alpha_argument, "read", "drop_alpha")};
  imagefile::Options options = options_of(max_pixels_argument, "read");
  options.page = int(whole_number_of(page_argument, "read", "page", 1, INT_MAX));
  imagefile::FileSession session(std::move(options));
  // A grey file, or any file read through a channel or inverted, is a mask unless asked otherwise.
  const bool mask_wanted =
      kind == "mask" || (kind == "auto" && (channel_given || mask_rule.invert));
  auto image = std::make_unique<imagefile::Image>();
  try {
    py::gil_scoped_release released;
    // Refused from the header where it decides; the pixels held once.
    if (mask_wanted) {
      *image = session.read_mask(path, mask_rule);
    } else {
      imagefile::Decoded decoded = session.decode(path, [&](const imagefile::Header& header) {
        if (kind == "image" || header.channels != 1)
          imagefile::check_image_header(header, path, image_rule, session.options().wording);
      });
      if (kind == "auto" && decoded.channels == 1)
        *image = session.to_mask(std::move(decoded), path, mask_rule);
      else
        *image = session.to_image(std::move(decoded), path, image_rule);
    }
  } catch (const FileError& error) {
    raise_file_error(error);
  }
  imagefile::Image* raw = image.release();
  py::capsule owner(raw, [](void* value) { delete static_cast<imagefile::Image*>(value); });
  std::vector<py::ssize_t> shape{raw->height, raw->width};
  if (raw->channels == 3) shape.push_back(3);
  return py::array(py::dtype::of<uint8_t>(), shape, raw->pixels.data(), owner);
}

// The array's pixels, copied: a uint8 array of shape (H, W) or (H, W, 3), in any memory order.
imagefile::Image image_of(py::handle value) {
  py::module_ numpy = py::module_::import("numpy");
  if (!py::isinstance(value, numpy.attr("ndarray")))
    raise(PyExc_TypeError, "write: array must be a numpy array of uint8, not " + type_name(value));
  py::array array = py::reinterpret_borrow<py::array>(value);
  if (!array.dtype().is(py::dtype::of<uint8_t>()))
    raise(PyExc_TypeError,
          "write: array must hold uint8, not " + std::string(py::str(py::object(array.dtype()))));
  const bool shaped = array.ndim() == 2 || (array.ndim() == 3 && array.shape(2) == 3);
  if (!shaped || array.size() == 0)
    raise(PyExc_ValueError,
          "write: array must have shape (H, W) or (H, W, 3) with H, W >= 1, not " +
              std::string(py::str(py::object(array.attr("shape")))));
  if (array.shape(0) > INT_MAX || array.shape(1) > INT_MAX)
    raise(PyExc_ValueError, "write: array is too large to write (" +
                                std::string(py::str(py::object(array.attr("shape")))) + ")");
  const auto packed =
      py::array_t<uint8_t, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!packed) throw py::error_already_set();
  imagefile::Image image;
  image.height = int(array.shape(0));
  image.width = int(array.shape(1));
  image.channels = array.ndim() == 3 ? 3 : 1;
  image.pixels.assign(packed.data(), packed.data() + packed.size());
  return image;
}

void write_file(py::handle path_argument, py::handle array_argument, py::handle format_argument,
                py::handle quality_argument, py::handle max_pixels_argument) {
  const std::string path = path_of(path_argument, "write");
  imagefile::Options options = options_of(max_pixels_argument, "write");
  if (!format_argument.is_none()) {
    const std::string name = word_of(format_argument, "write", "format");
    options.format = imagefile::format_named(name);
    if (!options.format)
      raise(PyExc_ValueError,
            "write: format must be \"png\", \"jpeg\", \"tiff\", \"webp\", \"pgm\", \"ppm\" or "
            "\"pnm\", not \"" +
                name + "\"");
  }
  if (!quality_argument.is_none())
    options.quality = int(whole_number_of(quality_argument, "write", "quality", 1, 100));
  const imagefile::Image image = image_of(array_argument);
  // The warning is given from the write itself, before the file is encoded: where warnings are
  // errors, the exception it raises ends the write and no file is made.
  const auto warn = [](const imagefile::LossyWrite& lossy) {
    py::gil_scoped_acquire held;
    const std::string message = lossy.path + " is a mask written lossily (" + lossy.format +
                                ", quality " + std::to_string(lossy.quality) +
                                "); its values will not be exact";
    py::module_::import("warnings")
        .attr("warn")(text(message), py::handle(g_lossy_write_warning), py::arg("stacklevel") = 1);
  };
  imagefile::FileSession session(std::move(options), warn);
  try {
    session.check_output_path(path, image.channels);
    py::gil_scoped_release released;
    session.write(path, image);
  } catch (const FileError& error) {
    raise_file_error(error);
  }
}

// One parameter of a function: its name, its default (none: required), and whether it may be
// given by position.
struct Parameter {
  const char* name;
  py::object fallback;
  bool positional;
};

// The arguments of one call, by Python's own rules for a signature such as (path, *, kind='auto'),
// with Python's own messages, so that no argument's value is ever printed.
std::vector<py::object> arguments_of(const char* function, const py::args& args,
                                     const py::kwargs& kwargs,
                                     const std::vector<Parameter>& parameters) {
  const std::string name = std::string(function) + "()";
  size_t positional = 0;
  for (const Parameter& parameter : parameters)
    positional += parameter.positional ? 1 : 0;
  if (args.size() > positional)
    raise(PyExc_TypeError, name + " takes " + std::to_string(positional) + " positional argument" +
                               (positional == 1 ? "" : "s") + " but " +
                               std::to_string(args.size()) + " were given");
  std::vector<py::object> values(parameters.size());
  for (size_t i = 0; i < args.size(); ++i)
    values[i] = py::reinterpret_borrow<py::object>(args[i]);
  for (const auto& [key, value] : kwargs) {
    const std::string keyword = py::cast<std::string>(key);
    size_t i = 0;
    while (i < parameters.size() && keyword != parameters[i].name)
      ++i;
    if (i == parameters.size())
      raise(PyExc_TypeError, name + " got an unexpected keyword argument '" + keyword + "'");
    if (values[i])
      raise(PyExc_TypeError, name + " got multiple values for argument '" + keyword + "'");
    values[i] = py::reinterpret_borrow<py::object>(value);
  }
  for (size_t i = 0; i < parameters.size(); ++i) {
    if (values[i]) continue;
    if (!parameters[i].fallback)
      raise(PyExc_TypeError,
            name + " missing required argument '" + std::string(parameters[i].name) + "'");
    values[i] = parameters[i].fallback;
  }
  return values;
}

}  // namespace

void add_file_functions(py::module_& module) {
  py::object warning = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "matte.LossyWriteWarning", kLossyWriteWarningDoc, PyExc_UserWarning, nullptr));
  g_lossy_write_warning = warning.inc_ref().ptr();
  module.attr("LossyWriteWarning") = warning;

  // The docstrings open with the signature, which help() and inspect.signature show.
  py::options options;
  options.disable_function_signatures();
  const py::object max_pixels = py::int_(imagefile::kMaxPixels);
  const py::object none = py::none();
  const std::vector<Parameter> read_parameters = {
      {"path", py::object(), true},
      {"kind", py::str("auto"), false},
      {"channel", none, false},
      {"invert", py::bool_(false), false},
      {"drop_alpha", py::bool_(false), false},
      {"max_pixels", max_pixels, false},
      {"page", py::int_(1), false},
  };
  module.def(
      "read",
      [read_parameters](const py::args& args, const py::kwargs& kwargs) {
        const auto a = arguments_of("read", args, kwargs, read_parameters);
        return read_file(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
      },
      kReadDoc);
  const std::vector<Parameter> write_parameters = {
      {"path", py::object(), true}, {"array", py::object(), true},     {"format", none, false},
      {"quality", none, false},     {"max_pixels", max_pixels, false},
  };
  module.def(
      "write",
      [write_parameters](const py::args& args, const py::kwargs& kwargs) {
        const auto a = arguments_of("write", args, kwargs, write_parameters);
        write_file(a[0], a[1], a[2], a[3], a[4]);
      },
      kWriteDoc);
}

}  // namespace matte::python
