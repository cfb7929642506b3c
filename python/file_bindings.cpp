// matte.read, matte.write, matte.decode and matte.encode over the image-file library. Each call
// has a session of its own, so calls on different threads (the GIL released while they decode,
// encode and write) share nothing; the library's refusals come back in terms of the functions'
// keywords, the file system's own failures as the OSError subclass of their errno.
#include "python/file_bindings.h"

#include <pybind11/numpy.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imagefile/image_file.h"
#include "python/arrays.h"

namespace py = pybind11;

namespace matte::python {
namespace {

using imagefile::FileError;
using imagefile::FileErrorKind;

// Turns the Python arguments of four functions into the image-file library's options and rules,
// runs the library, and hands the results back as numpy arrays or bytes. Each call passes first
// through arguments_of, which matches it against a parameter table, then to read_file,
// decode_buffer, write_file or encode_array. Both reads meet in read_array, which takes the decode
// as a callable; encode and a write to a file object meet in encoded_bytes, while a write to a
// path goes through the session's own write. The warning class below is shared by calls, so
// add_file_functions stores it before it registers the functions.
PyObject* g_lossy_write_warning = nullptr;  // matte.LossyWriteWarning, made once by the init

constexpr const char* kLossyWriteWarningDoc =
    "Warned by matte.write for a mask written as JPEG or lossy WebP: its values are not kept "
    "exactly.";

// CPython takes the text before the "--" line and the empty line after it as the signature of a
// built-in function, provided it opens with the function's name. The defaults written here are
// text only: the parameter tables in add_file_functions supply the real ones, so a change to
// either has to be made in both.
constexpr const char* kReadDoc =
    R"(read(path, *, kind='auto', channel=None, invert=False, drop_alpha=False, max_pixels=268435456,
     page=1)
--

Reads an image file as a mask (H, W) or an RGB image (H, W, 3) of uint8. The format is
recognised by the file's content: PNG, JPEG, TIFF, WebP, PGM/PPM (binary or ASCII).

path        a str, bytes or os.PathLike, or a file object opened in binary mode ("rb"), read
            from where it stands to its end.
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
WebP whose every pixel has R = G = B is grey. The file system's failures raise the OSError of
their errno, with the path as its filename (FileNotFoundError, IsADirectoryError,
PermissionError, ...); a file whose content cannot be used raises ValueError with the reason; a
bad argument TypeError or ValueError naming it. matte.decode reads the same from bytes.

Example:
    coverage = matte.read("samples/horse.png", channel="grey", invert=True)
    photo = matte.read(pathlib.Path("samples/coffee.png")))";

// The keywords follow read's order because decode's parameter table is a copy of read's with the
// first name changed; a keyword added to read appears in decode too and belongs in both texts.
constexpr const char* kDecodeDoc =
    R"(decode(buffer, *, kind='auto', channel=None, invert=False, drop_alpha=False,
       max_pixels=268435456, page=1)
--

matte.read for an image file's bytes in memory (as cv2.imdecode): buffer is any contiguous
bytes-like object (bytes, bytearray, memoryview, a uint8 numpy array, mmap). The keywords,
results and errors are read's; messages name the input "buffer".

Example:
    data = pathlib.Path("samples/horse.png").read_bytes()
    coverage = matte.decode(data, channel="grey", invert=True))";

constexpr const char* kEncodeDoc =
    R"(encode(array, format, *, quality=None, max_pixels=268435456)
--

matte.write into bytes in memory (as cv2.imencode): the file a mask (H, W) or an image
(H, W, 3) of uint8 would be written as, in format "png", "jpeg", "tiff", "webp", "pgm", "ppm"
or "pnm" (a leading "." and any case are accepted: ".png"). The keywords, warnings and errors
are write's.

Example:
    data = matte.encode(matte.read("samples/coffee.png"), ".jpg", quality=95)
    photo = matte.decode(data))";

constexpr const char* kWriteDoc =
    R"(write(path, array, *, format=None, quality=None, max_pixels=268435456)
--

Writes a mask (H, W) as 8-bit grey or an image (H, W, 3) as RGB, of uint8, atomically: a
temporary file in the target's folder renamed over it.

path        a str, bytes or os.PathLike; its extension gives the format: .png, .jpg or .jpeg,
            .tif or .tiff, .webp, .pgm (masks), .ppm (images) or .pnm (either). Or a file
            object opened in binary mode ("wb"), written at its position (format= or the
            extension of its name decides the format).
format      "png", "jpeg", "tiff", "webp", "pgm", "ppm" or "pnm", for a path without one of those
            extensions, or a file object.
quality     1 to 100: the JPEG quality (default 90); makes WebP lossy (else lossless).
max_pixels  arrays of more pixels are refused (1 to 4294967296), so that what is written reads
            back with the same limit.

PNG, TIFF (Deflate), PGM/PPM and lossless WebP keep every value; a mask written as JPEG or lossy
WebP does not, and warns with matte.LossyWriteWarning (once per call). A path or format that
cannot hold the array, or an array the format cannot encode (a WebP over 16383 pixels on a
side), raises ValueError; the file system's failures the OSError of their errno with the path
(FileNotFoundError for a missing folder, PermissionError, IsADirectoryError, ...); a bad
argument TypeError or ValueError naming it. matte.encode gives the same file as bytes.

Example:
    matte.write("feathered.png", matte.blur(coverage, 8, mode="product", crop=True))
    matte.write("photo.jpg", photo, quality=95))";

// A message as Python text: paths are bytes, which need not be UTF-8.
py::str text(const std::string& message) {
  // With surrogateescape a byte that is not valid UTF-8 becomes a lone surrogate instead of an
  // error: 0xFF turns into U+DCFF. Where the file system encoding is UTF-8, os.fsencode turns such
  // a name back into the same bytes.
  PyObject* decoded =
      PyUnicode_DecodeUTF8(message.data(), Py_ssize_t(message.size()), "surrogateescape");
  if (!decoded) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// Needs the GIL. It sets the Python error and throws pybind11's exception for it, which becomes
// the Python exception again at the edge of the call. Being noreturn, it can end functions such as
// flag_of and format_of without a value to return.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetObject(type, text(message).ptr());
  throw py::error_already_set();
}

// Just the class name, such as "float" for 1.5, so that a message about a wrong type does not
// print the value, which may be a whole array or file.
std::string type_name(py::handle value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

// The library's refusals in the functions' keywords.
imagefile::Wording python_wording() {
  // These phrases travel inside Options. The session gets them that way, and read_array takes them
  // out of the session again for its header checks.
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

// Callers ask this before they look for a read or write method, so an object with both __fspath__
// and read is opened by its path and its read is not called.
bool is_path(py::handle path) {
  return py::isinstance<py::str>(path) || py::isinstance<py::bytes>(path) ||
         py::hasattr(path, "__fspath__");
}

// The file system's bytes for a str, bytes or os.PathLike.
std::string path_of(py::handle path, const char* function) {
  if (!is_path(path))
    raise(PyExc_TypeError, std::string(function) +
                               ": path must be a str, bytes or os.PathLike, or a binary file "
                               "object, not " +
                               type_name(path));
  // os.fsencode resolves __fspath__, encodes a str in the file system's encoding and passes bytes
  // through, so a name that os.listdir returned with surrogates leads back to the same file.
  const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
  const std::string bytes = encoded;
  // A C call would stop at the null, so "a.png\0b" would name "a.png". Bytes with a null are often
  // an image's content passed by mistake (every PNG has nulls in its first chunk length), hence
  // the longer hint for bytes.
  if (bytes.find('\0') != std::string::npos)
    raise(PyExc_ValueError,
          std::string(function) + ": path holds a null byte" +
              (py::isinstance<py::bytes>(path)
                   ? std::string(" (bytes name a path, as in os; the bytes of an image file are ") +
                         (std::string(function) == "read" ? "read by matte.decode(data))"
                                                          : "made by matte.encode(array, format))")
                   : std::string()));
  if (bytes.empty()) raise(PyExc_ValueError, std::string(function) + ": path is empty");
  return bytes;
}

// Truth value is not enough here: 1, 0, None and "no" raise TypeError, so that a misplaced
// argument does not quietly switch a flag.
bool flag_of(py::handle value, const char* function, const char* argument) {
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
  // numpy's boolean is not a subclass of Python's bool, yet comparisons of array elements give it,
  // so it needs a branch of its own; py::bool_ then converts it by its truth value.
  if (py::isinstance(value, py::module_::import("numpy").attr("bool_")))
    return py::cast<bool>(py::bool_(py::reinterpret_borrow<py::object>(value)));
  raise(PyExc_TypeError, std::string(function) + ": " + argument + " must be True or False, not " +
                             type_name(value));
}

// An int from `low` to `high`; a bool, float or anything else is refused.
long long whole_number_of(py::handle value, const char* function, const char* argument,
                          long long low, long long high) {
  const std::string range = std::to_string(low) + " to " + std::to_string(high);
  // bool is a subclass of int and would pass the index test, so it is excluded by name; so is a
  // float subclass that defines __index__. numpy integers have __index__ and are accepted.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()) || PyFloat_Check(value.ptr()))
    raise(PyExc_TypeError, std::string(function) + ": " + argument + " must be an int (" + range +
                               "), not " + type_name(value));
  // Gives a real int from any object with __index__. The result is null, with the Python error
  // already set, when that method itself raises.
  const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  int overflow = 0;
  // For a value outside 64 bits this returns -1 and sets overflow to 1 or -1 without raising, so
  // got means nothing until overflow has been looked at.
  const long long got = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  // Beyond what the argument's C type holds (an int, or a 64-bit count): OverflowError, as for
  // every function's arguments; within it but out of range: ValueError.
  const bool beyond_type = overflow != 0 || (low >= INT32_MIN && high <= INT32_MAX &&
                                             (got < INT32_MIN || got > INT32_MAX));
  // For quality (1 to 100), 101 gives ValueError and 3000000000 OverflowError, being beyond an
  // int. The documented limit of max_pixels, 4294967296, is itself beyond an int, so there
  // 4294967297 is a ValueError and 2**64 an OverflowError. The message prints the Python int, not
  // got, which is -1 after an overflow.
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

// Called for a given channel; read_request turns None into kAsIs itself, so None does not reach
// the type check in word_of.
imagefile::Channel channel_of(py::handle value) {
  const std::string name = word_of(value, "read", "channel");
  if (const auto channel = imagefile::channel_named(name)) return *channel;
  raise(PyExc_ValueError,
        "read: channel must be \"grey\", \"r\", \"g\", \"b\" or \"a\", not \"" + name + "\"");
}

// The common start of read and write options. The callers then add what is theirs: page for reads,
// format and quality for writes.
imagefile::Options options_of(py::handle max_pixels, const char* function) {
  imagefile::Options options;
  options.wording = python_wording();
  // An empty TMPDIR counts as unset and leaves the library's default in place. The variable is
  // looked up on each call, so a change made between two calls applies to the second.
  if (const char* folder = std::getenv("TMPDIR"); folder && *folder)
    options.temporary_directory = folder;
  options.max_pixels =
      whole_number_of(max_pixels, function, "max_pixels", 1, imagefile::kMaxPixelsCeiling);
  return options;
}

// The file system's failures as OSError(errno, message, path), which Python makes the subclass
// of that errno (FileNotFoundError, IsADirectoryError, PermissionError, ...); a codec that cannot
// start as OSError; the rest (the file's content, a request the format cannot meet) ValueError.
[[noreturn]] void raise_file_error(const FileError& error, const std::string& path) {
  if (error.system_error() == 0)
    raise(error.kind() == FileErrorKind::kCodec ? PyExc_OSError : PyExc_ValueError, error.what());
  std::string message = error.what();
  // OSError prints its filename after the message, so a path left at the front would show twice:
  // with path "a.png", "a.png: cannot open" becomes "cannot open". The 2 covers the colon and
  // space, and rfind from position 0 matches at the start only.
  if (message.rfind(path + ": ", 0) == 0) message.erase(0, path.size() + 2);
  const py::object made = py::reinterpret_borrow<py::object>(PyExc_OSError)(
      error.system_error(), text(message), text(path));
  // The error is set under the class of the instance just built, such as FileNotFoundError for
  // ENOENT, so that the type and the value agree.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(made.ptr())), made.ptr());
  throw py::error_already_set();
}

// What a read asks for: read's and decode's keywords.
struct ReadRequest {
  // One of "auto", "mask" or "image" once read_request has returned; read_array relies on this and
  // does not test for other words.
  std::string kind;
  // Kept beside the rule because "auto" depends on whether a channel was named at all, not on
  // which one.
  bool channel_given = false;
  imagefile::MaskRule mask_rule;
  imagefile::ImageRule image_rule;
  imagefile::Options options;
};

// Checks the keywords in the order kind, channel, invert, drop_alpha, max_pixels, page, so a call
// with several bad ones reports the first of these. It touches Python objects and has to finish
// before the GIL is released; what it returns holds plain C++ values.
ReadRequest read_request(const char* function, py::handle kind_argument,
                         py::handle channel_argument, py::handle invert_argument,
                         py::handle drop_alpha_argument, py::handle max_pixels_argument,
                         py::handle page_argument) {
  ReadRequest request;
  request.kind = word_of(kind_argument, function, "kind");
  if (request.kind != "auto" && request.kind != "mask" && request.kind != "image")
    raise(PyExc_ValueError, std::string(function) +
                                ": kind must be \"auto\", \"mask\" or \"image\", not \"" +
                                request.kind + "\"");
  request.channel_given = !channel_argument.is_none();
  request.mask_rule = {
      request.channel_given ? channel_of(channel_argument) : imagefile::Channel::kAsIs,
      flag_of(invert_argument, function, "invert")};
  request.image_rule = {flag_of(drop_alpha_argument, function, "drop_alpha")};
  request.options = options_of(max_pixels_argument, function);
  // The upper bound INT_MAX is what makes the narrowing to int exact.
  request.options.page = int(whole_number_of(page_argument, function, "page", 1, INT_MAX));
  return request;
}

using HeaderCheck = std::function<void(const imagefile::Header&)>;

// The array `decode` gives (run with the GIL released, handed the session and the check of the
// file's header), as the request turns it into a mask or an image; `name` is the path or what
// stands for it in messages.
template <typename Decode>
py::array read_array(ReadRequest request, const std::string& name, Decode decode) {
  // Moves the options out of the request; its kind and its two rules stay intact and are used
  // below, but request.options must not be read after this line.
  imagefile::FileSession session(std::move(request.options));
  // A grey file, or any file read through a channel or inverted, is a mask unless asked otherwise.
  const bool mask_wanted =
      request.kind == "mask" ||
      (request.kind == "auto" && (request.channel_given || request.mask_rule.invert));
  // On the heap because the numpy array will take over this very object, pixels included, rather
  // than a copy.
  auto image = std::make_unique<imagefile::Image>();
  try {
    // Declared inside the try so that unwinding takes the GIL back before the catch block, which
    // builds Python objects. Until the block ends nothing may touch Python without acquiring the
    // GIL again; the decode callables work on C++ strings and a raw pointer.
    py::gil_scoped_release released;
    // Refused from the header where it decides; the pixels held once.
    const imagefile::Wording& wording = session.options().wording;
    // Handed to the decoder to be called with the file's header, while the GIL is released, so a
    // refusal has to travel as a C++ exception such as FileError and not as a Python error.
    const auto check_header = [&](const imagefile::Header& header) {
      // Must choose as the conversion below does. With "auto" and neither channel nor invert, a
      // one-channel file will become a mask taken as it is and has nothing to check here; other
      // files are held to the image rule, as is a grey file when "image" is asked for.
      if (mask_wanted)
        imagefile::check_mask_header(header, name, request.mask_rule, wording);
      else if (request.kind == "image" || header.channels != 1)
        imagefile::check_image_header(header, name, request.image_rule, wording);
    };
    imagefile::Decoded decoded = decode(session, check_header);
    // The same choice made on the decoded pixels: a grey file under "auto" goes to to_mask with
    // kAsIs, while under "image" it goes to to_image.
    if (mask_wanted || (request.kind == "auto" && decoded.channels == 1))
      *image = session.to_mask(std::move(decoded), name, request.mask_rule);
    else
      *image = session.to_image(std::move(decoded), name, request.image_rule);
  } catch (const FileError& error) {
    raise_file_error(error, name);
  }
  imagefile::Image* raw = image.release();
  // numpy keeps the capsule as the array's base, so the Image lives until the array and the views
  // of it are gone, and is then deleted. From here on its pixel vector must not be resized, since
  // the array points into it.
  py::capsule owner(raw, [](void* value) { delete static_cast<imagefile::Image*>(value); });
  // Rows come first: a file 640 wide and 480 high gives (480, 640) for a mask and (480, 640, 3)
  // for an image. No strides are passed, so numpy takes the pixels as packed rows in C order.
  std::vector<py::ssize_t> shape{raw->height, raw->width};
  if (raw->channels == 3) shape.push_back(3);
  return py::array(py::dtype::of<uint8_t>(), shape, raw->pixels.data(), owner);
}

// A bytes-like object's bytes, held for as long as the view lives.
class BytesView {
 public:
  BytesView(py::handle object, const char* function, const char* argument) {
    if (py::isinstance<py::str>(object) || !PyObject_CheckBuffer(object.ptr()))
      raise(PyExc_TypeError, std::string(function) + ": " + argument +
                                 " must be a bytes-like object (bytes, bytearray, memoryview, "
                                 "...), not " +
                                 type_name(object));
    // Read-only buffers are accepted, as nothing is written to them, but a stepped view such as
    // a[::2] fails because its bytes do not lie in one run. If this throws, the destructor does
    // not run, which is right as no buffer was obtained.
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_ANY_CONTIGUOUS) != 0) {
      // Drops the exporter's own error before the message is built, since building it calls into
      // Python again.
      PyErr_Clear();
      raise(PyExc_TypeError, std::string(function) + ": " + argument +
                                 " must be contiguous; bytes(" + argument + ") copies it");
    }
  }
  // Releasing a buffer needs the GIL, so a view has to be owned outside any scope that has
  // released it; read_file and decode_buffer hold theirs around the whole of read_array.
  ~BytesView() { PyBuffer_Release(&view_); }
  // A copy would release the same buffer a second time.
  BytesView(const BytesView&) = delete;
  BytesView& operator=(const BytesView&) = delete;
  const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
  size_t size() const { return size_t(view_.len); }

 private:
  Py_buffer view_{};
};

// The decode of bytes in memory, for read_array; `name` stands for them in messages.
auto decode_from(const BytesView& bytes, const std::string& name) {
  // The view is captured by reference and must outlive the returned callable; the name is copied,
  // so a literal such as "buffer" may be passed.
  return [&bytes, name](imagefile::FileSession& session, const HeaderCheck& check_header) {
    // decode_bytes takes the header check as part of its options, unlike session.decode, so it is
    // put into a copy and the session's own options stay as they were.
    imagefile::Options options = session.options();
    options.check_header = check_header;
    return imagefile::decode_bytes(bytes.data(), bytes.size(), name, options);
  };
}

// What a file object stands for in messages: its name where it has one, e.g. an open file's.
std::string file_object_name(py::handle file) {
  const py::object name = py::getattr(file, "name", py::none());
  // The name is not always text: a file opened from a descriptor has an int there, and io.BytesIO
  // has no name. Both fall through to the general words below, which contain no dot and so give
  // write_file no extension.
  if (py::isinstance<py::str>(name) || py::isinstance<py::bytes>(name))
    return py::bytes(py::module_::import("os").attr("fsencode")(name));
  return "file object";
}

// Covers files opened in text mode and StringIO. A file-like class outside the io hierarchy passes
// this test, so read_file also looks at what its read() returned.
bool is_text_file(py::handle file) {
  return py::isinstance(file, py::module_::import("io").attr("TextIOBase"));
}

py::array read_file(py::handle source, py::handle kind_argument, py::handle channel_argument,
                    py::handle invert_argument, py::handle drop_alpha_argument,
                    py::handle max_pixels_argument, py::handle page_argument) {
  // An object that is neither a path nor has read goes to path_of, whose TypeError lists what is
  // accepted.
  const bool file_object = !is_path(source) && py::hasattr(source, "read");
  const std::string path = file_object ? file_object_name(source) : path_of(source, "read");
  // The keywords are checked before the file object is read, so a bad one leaves its position
  // unmoved.
  ReadRequest request = read_request("read", kind_argument, channel_argument, invert_argument,
                                     drop_alpha_argument, max_pixels_argument, page_argument);
  if (!file_object)
    return read_array(std::move(request), path,
                      [&](imagefile::FileSession& session, const HeaderCheck& check_header) {
                        return session.decode(path, check_header);
                      });
  if (is_text_file(source))
    raise(PyExc_TypeError, "read: the file object is open in text mode; open it with \"rb\"");
  // Runs the object's own Python code, so the GIL stays held here; the whole content is in memory
  // before decoding starts. A None, as a non-blocking stream may give, is refused by BytesView.
  const py::object data = source.attr("read")();
  if (py::isinstance<py::str>(data))
    raise(PyExc_TypeError, "read: the file object's read() gave str; open it with \"rb\"");
  const BytesView bytes(data, "read", "the file object's read()");
  return read_array(std::move(request), path, decode_from(bytes, path));
}

py::array decode_buffer(py::handle buffer, py::handle kind_argument, py::handle channel_argument,
                        py::handle invert_argument, py::handle drop_alpha_argument,
                        py::handle max_pixels_argument, py::handle page_argument) {
  // The view is taken before the keywords are checked, so a wrong buffer is reported first, and it
  // stays held until the pixels are decoded.
  const BytesView bytes(buffer, "decode", "buffer");
  ReadRequest request = read_request("decode", kind_argument, channel_argument, invert_argument,
                                     drop_alpha_argument, max_pixels_argument, page_argument);
  return read_array(std::move(request), "buffer", decode_from(bytes, "buffer"));
}

// The array's pixels, copied: a uint8 array of shape (H, W) or (H, W, 3), in any memory order.
imagefile::Image image_of(py::handle value, const char* function) {
  const std::string where = std::string(function) + ": array";
  py::module_ numpy = py::module_::import("numpy");
  if (!py::isinstance(value, numpy.attr("ndarray")))
    raise(PyExc_TypeError, where + " must be a numpy array of uint8, not " + type_name(value) +
                               "; convert it to a numpy array of dtype np.uint8 (values 0 to 255)");
  py::array array = py::reinterpret_borrow<py::array>(value);
  // Other types are refused and not cast: a float mask from 0 to 1 would turn into nearly all
  // zeros, since 0.7 truncates to 0.
  if (!array.dtype().is(py::dtype::of<uint8_t>()))
    raise(PyExc_TypeError, where + " must hold uint8, not " +
                               std::string(py::str(py::object(array.dtype()))) +
                               dtype_advice(array.dtype()));
  // Three axes are accepted only with 3 as the last: (H, W, 1) and (H, W, 4) are refused. Two axes
  // mean a mask whatever their sizes, so (10, 3) is a mask 3 wide, not ten colours.
  const bool shaped = array.ndim() == 2 || (array.ndim() == 3 && array.shape(2) == 3);
  if (!shaped || array.size() == 0)
    raise(PyExc_ValueError, where + " must have shape (H, W) or (H, W, 3) with H, W >= 1, not " +
                                std::string(py::str(py::object(array.attr("shape")))));
  // Image keeps its sides as int; testing here, before anything is copied, keeps the casts below
  // exact.
  if (array.shape(0) > INT_MAX || array.shape(1) > INT_MAX)
    raise(PyExc_ValueError, where + " is too large to write (" +
                                std::string(py::str(py::object(array.attr("shape")))) + ")");
  // An array already in C order is used as it is; a Fortran-ordered, stepped or reversed one is
  // first copied into C order, so that the pixels below run row by row.
  const auto packed =
      py::array_t<uint8_t, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!packed) throw py::error_already_set();
  imagefile::Image image;
  image.height = int(array.shape(0));
  image.width = int(array.shape(1));
  image.channels = array.ndim() == 3 ? 3 : 1;
  // The copy separates the image from the caller's array, which other threads may change while the
  // GIL is released. Its length is H * W * channels: 24 bytes for a 2 by 4 RGB image.
  image.pixels.assign(packed.data(), packed.data() + packed.size());
  return image;
}

std::optional<imagefile::FileFormat> format_of(py::handle format_argument, const char* function) {
  // No value means the target's name decides the format later; encode refuses None before it gets
  // here.
  if (format_argument.is_none()) return std::nullopt;
  std::string name = word_of(format_argument, function, "format");
  // Drops one leading dot, so ".png" and "png" are the same name, while "..png" is looked up as
  // ".png".
  if (const auto format = imagefile::format_named(name.rfind('.', 0) == 0 ? name.substr(1) : name))
    return format;
  raise(PyExc_ValueError, std::string(function) +
                              ": format must be \"png\", \"jpeg\", \"tiff\", \"webp\", "
                              "\"pgm\", \"ppm\" or \"pnm\", not \"" +
                              name + "\"");
}

// The session of one write or encode: its options, and the lossy-write warning.
imagefile::FileSession output_session(const char* function, py::handle format_argument,
                                      py::handle quality_argument, py::handle max_pixels_argument) {
  // Fixes the order in which bad keywords are reported: max_pixels, format, quality. Both callers
  // build the session before image_of looks at the array, so these come ahead of an error about
  // the array.
  imagefile::Options options = options_of(max_pixels_argument, function);
  options.format = format_of(format_argument, function);
  // With None the option is left untouched, so the library can tell no quality from a given one.
  if (!quality_argument.is_none())
    options.quality = int(whole_number_of(quality_argument, function, "quality", 1, 100));
  // The warning is given from the write itself, before the file is encoded: where warnings are
  // errors, the exception it raises ends the write and no file is made.
  const auto warn = [](const imagefile::LossyWrite& lossy) {
    // The session calls this from inside encode or write, where the GIL has been released, so it
    // must be taken back before any Python call. An exception from warn is not a FileError and
    // passes the catch blocks around those calls unchanged.
    py::gil_scoped_acquire held;
    const std::string message = lossy.path + " is a mask written lossily (" + lossy.format +
                                ", quality " + std::to_string(lossy.quality) +
                                "); its values will not be exact";
    // A compiled function has no Python frame, so stack level 1 points at the Python line that
    // made the call rather than at this module.
    py::module_::import("warnings")
        .attr("warn")(text(message), py::handle(g_lossy_write_warning), py::arg("stacklevel") = 1);
  };
  return imagefile::FileSession(std::move(options), warn);
}

// The bytes of the file `image` is written as in the session's format, named `name` in messages.
py::bytes encoded_bytes(imagefile::FileSession& session, const std::string& name,
                        const imagefile::Image& image, const char* function) {
  // The format must be set by now, as an empty optional must not be dereferenced: encode_array
  // refuses None, and write_file settles the format from the object's name or raises.
  const imagefile::FileFormat format = *session.options().format;
  // "pnm" is the choice that passes both this test and the next, holding either kind of array. A
  // write to a path does not come through here and has check_output_path instead.
  if (format == imagefile::FileFormat::kPgm && image.channels != 1)
    raise(PyExc_ValueError, std::string(function) +
                                ": PGM holds grey masks, and the array is an RGB image; use "
                                "format \"ppm\", \"pnm\", \"png\", \"tiff\", \"webp\" or \"jpeg\"");
  if (format == imagefile::FileFormat::kPpm && image.channels != 3)
    raise(PyExc_ValueError, std::string(function) +
                                ": PPM holds RGB images, and the array is a grey mask; use "
                                "format \"pgm\", \"pnm\", \"png\", \"tiff\", \"webp\" or \"jpeg\"");
  // Declared outside the try so that the encoded file outlives the released scope; the Python
  // bytes object is then made from it with the GIL held.
  std::vector<uint8_t> bytes;
  try {
    py::gil_scoped_release released;
    bytes = session.encode(name, image);
  } catch (const FileError& error) {
    raise_file_error(error, name);
  }
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), py::ssize_t(bytes.size()));
}

void write_file(py::handle target, py::handle array_argument, py::handle format_argument,
                py::handle quality_argument, py::handle max_pixels_argument) {
  const bool file_object = !is_path(target) && py::hasattr(target, "write");
  const std::string path = file_object ? file_object_name(target) : path_of(target, "write");
  imagefile::FileSession session =
      output_session("write", format_argument, quality_argument, max_pixels_argument);
  const imagefile::Image image = image_of(array_argument, "write");
  if (file_object) {
    if (is_text_file(target))
      raise(PyExc_TypeError, "write: the file object is open in text mode; open it with \"wb\"");
    // An explicit format wins; the name is consulted only without one.
    if (!session.options().format) {
      const auto dot = path.find_last_of('.');
      // The dot counts as an extension's only when no slash follows it: "shots/a.v2.png" gives
      // "png", whereas "out.d/mask" gives nothing and ends in the error below.
      if (dot != std::string::npos && path.find('/', dot) == std::string::npos)
        session.options().format = imagefile::format_named(path.substr(dot + 1));
      if (!session.options().format)
        raise(PyExc_ValueError,
              "write: pass format= to write to a file object without an image file's name");
    }
    // The file is encoded in full before the object's write is called, so a refusal by the encoder
    // leaves the object untouched. The write runs Python code and therefore happens with the GIL
    // held.
    target.attr("write")(encoded_bytes(session, path, image, "write"));
    return;
  }
  try {
    session.check_output_path(path, image.channels);
    // Released after the path check and, by leaving the try block, held again before
    // raise_file_error creates the Python exception.
    py::gil_scoped_release released;
    session.write(path, image);
  } catch (const FileError& error) {
    raise_file_error(error, path);
  }
}

py::bytes encode_array(py::handle array_argument, py::handle format_argument,
                       py::handle quality_argument, py::handle max_pixels_argument) {
  // There is no file name to take a format from, so an explicit None is an error here, unlike in
  // write; leaving the argument out is caught earlier by arguments_of.
  if (format_argument.is_none())
    raise(PyExc_TypeError,
          "encode: format must be a str (\"png\", \"jpeg\", \"tiff\", \"webp\", "
          "\"pgm\", \"ppm\" or \"pnm\"), not None");
  imagefile::FileSession session =
      output_session("encode", format_argument, quality_argument, max_pixels_argument);
  // The words "the array" take the place of a path in the library's messages and in the
  // lossy-write warning.
  return encoded_bytes(session, "the array", image_of(array_argument, "encode"), "encode");
}

// One parameter of a function: its name, its default (none: required), and whether it may be
// given by position.
struct Parameter {
  const char* name;
  // A null object, made by py::object(), marks a required parameter; py::none() is an ordinary
  // default, and mixing up the two changes whether the argument may be left out.
  py::object fallback;
  // Parameters that allow this have to come first in the table, because arguments_of puts the n-th
  // positional argument into the n-th slot.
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
  // Besides giving the message, this bounds the copy below: args can no longer be longer than
  // values.
  if (args.size() > positional)
    raise(PyExc_TypeError, name + " takes " + std::to_string(positional) + " positional argument" +
                               (positional == 1 ? "" : "s") + " but " +
                               std::to_string(args.size()) + " were given");
  // Slots start as null handles meaning "not given". An argument passed as None is not null, so it
  // still counts as given for the duplicate and missing checks.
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
    // The slot is already filled when a positional argument came first, as in read("a.png",
    // path="b.png").
    if (values[i])
      raise(PyExc_TypeError, name + " got multiple values for argument '" + keyword + "'");
    values[i] = py::reinterpret_borrow<py::object>(value);
  }
  // Runs after both kinds of argument are in place, so the error names the first required
  // parameter, in table order, that neither supplied.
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

// Called by the module's init, within which the options object below has effect until this
// function returns.
void add_file_functions(py::module_& module) {
  py::object warning = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "matte.LossyWriteWarning", kLossyWriteWarningDoc, PyExc_UserWarning, nullptr));
  // The extra reference is kept for the life of the process, so the raw pointer stays valid even
  // if the module's attribute is replaced or deleted.
  g_lossy_write_warning = warning.inc_ref().ptr();
  module.attr("LossyWriteWarning") = warning;

  // The docstrings open with the signature, which help() and inspect.signature show.
  py::options options;
  // Otherwise pybind11 would put its own line in front, showing just *args and **kwargs, and the
  // signature would no longer open the docstring.
  options.disable_function_signatures();
  const py::object max_pixels = py::int_(imagefile::kMaxPixels);
  const py::object none = py::none();
  // The order is a contract with the lambda below, which passes a[0] to a[6] on by index; a new
  // entry has to take the same place in read_file's and decode_buffer's parameters.
  const std::vector<Parameter> read_parameters = {
      {"path", py::object(), true},
      {"kind", py::str("auto"), false},
      {"channel", none, false},
      {"invert", py::bool_(false), false},
      {"drop_alpha", py::bool_(false), false},
      {"max_pixels", max_pixels, false},
      {"page", py::int_(1), false},
  };
  // Taking plain args and kwargs leaves the matching to arguments_of. The table is captured by
  // value, as the local one is gone once the init returns while the function lives on.
  module.def(
      "read",
      [read_parameters](const py::args& args, const py::kwargs& kwargs) {
        const auto a = arguments_of("read", args, kwargs, read_parameters);
        return read_file(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
      },
      kReadDoc);
  // A copy in which just the first name differs, so the keywords and defaults of the two functions
  // cannot drift apart.
  std::vector<Parameter> decode_parameters = read_parameters;
  decode_parameters.front().name = "buffer";
  module.def(
      "decode",
      [decode_parameters](const py::args& args, const py::kwargs& kwargs) {
        const auto a = arguments_of("decode", args, kwargs, decode_parameters);
        return decode_buffer(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
      },
      kDecodeDoc);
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
  // Here format has no default and may be given by position, so encode(a, "png") works, while in
  // write it is keyword-only and optional.
  const std::vector<Parameter> encode_parameters = {
      {"array", py::object(), true},
      {"format", py::object(), true},
      {"quality", none, false},
      {"max_pixels", max_pixels, false},
  };
  module.def(
      "encode",
      [encode_parameters](const py::args& args, const py::kwargs& kwargs) {
        const auto a = arguments_of("encode", args, kwargs, encode_parameters);
        return encode_array(a[0], a[1], a[2], a[3]);
      },
      kEncodeDoc);
}

}  // namespace matte::python
