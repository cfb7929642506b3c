// matte for Python: the 18 exports over numpy arrays, through the in-memory services.
//
// Arrays are lent to the service without a copy (MemCreateBufferOver): a C-contiguous uint8 array
// of shape (H, W) is an 8-bit buffer, one of shape (H, W, 3) a 24-bit buffer, over the array's own
// bytes. One array's bytes are one buffer for as long as any call uses them, so that two threads
// calling on the same array meet the service's locks (one fails, or both succeed in turn) instead
// of writing the same bytes through two buffers at once. The export runs without the GIL; its
// reports are taken back from the error service by the thread that made them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/histogram.h"
#include "core/operation_names.h"
#include "include/matte.h"
#include "python/file_bindings.h"
#include "services/memory/memory_services.h"

namespace py = pybind11;

namespace {

// ---------------------------------------------------------------------------------------------
// Exceptions

PyObject* g_error = nullptr;         // matte.Error
// Set once at module init and read when an exception is raised. Code that runs before the init has
// finished would find a null type here.
PyObject* g_lock_error = nullptr;    // matte.LockError
PyObject* g_memory_error = nullptr;  // matte.OutOfMemoryError, also a MemoryError

// What a raised exception will carry, gathered first as plain values. `type` is a borrowed
// pointer, either to one of the module's exceptions, which are kept for good, or to a Python
// builtin. `function` and `detail` stay empty when there is no number to give, and Python then
// sees None.
struct Failure {
  PyObject* type;
  std::string message;
  std::string export_name;
  std::string reporter;  // the export that made the report (MaskBlur's calls report their own)
  std::optional<int> function;
  std::optional<int> detail;
  std::vector<MemErrorReport> reports;
};

// Makes the exception object itself instead of passing a message to pybind11, because the
// attributes have to be set on the instance before it is raised. It touches Python objects, so the
// caller must hold the GIL.
[[noreturn]] void raise(const Failure& failure) {
  py::object type = py::reinterpret_borrow<py::object>(failure.type);
  py::object error = type(failure.message);
  error.attr("export") = failure.export_name;
  error.attr("reporter") = failure.reporter.empty() ? failure.export_name : failure.reporter;
  error.attr("function") = failure.function ? py::object(py::int_(*failure.function)) : py::none();
  error.attr("detail") = failure.detail ? py::object(py::int_(*failure.detail)) : py::none();
  // Each report becomes a (function, detail) pair here, while the message and the single
  // attributes describe the first one alone.
  py::list reports;
  for (const auto& report : failure.reports)
    reports.append(py::make_tuple(report.function, report.detail));
  error.attr("reports") = reports;
  // The Python error must be set before the throw: error_already_set picks up the current error
  // when it is constructed.
  PyErr_SetObject(failure.type, error.ptr());
  throw py::error_already_set();
}

// Marked noreturn, like value_error and raise, so that checks can end in a call to it and
// functions such as op_code need no return value after their last error.
[[noreturn]] void type_error(const std::string& message) {
  throw py::type_error(message);
}
[[noreturn]] void value_error(const std::string& message) {
  throw py::value_error(message);
}

// ---------------------------------------------------------------------------------------------
// The exports, their numbers and what their detail codes mean

struct Export {
  // The name in Python, which starts the error messages; the name of the C export; and the
  // function number that the export's reports are matched against.
  const char* python_name;
  const char* name;
  int number;
};

constexpr Export kOp{"op", "MaskOp", FUNCTION_MASK_OP};
constexpr Export kInvert{"invert", "MaskInvert", FUNCTION_MASK_INVERT};
constexpr Export kThreshold{"threshold", "MaskThresh", FUNCTION_MASK_THRESH};
constexpr Export kMap{"map", "MaskMap", FUNCTION_MASK_MAP};
constexpr Export kFill{"fill", "MaskFill", FUNCTION_MASK_FILL};
constexpr Export kEqualize{"equalize", "MaskEqualize", FUNCTION_MASK_EQUALIZE};
constexpr Export kAdd{"add", "MaskAddEx", FUNCTION_MASK_ADD_EX};
constexpr Export kSubtract{"subtract", "MaskSubEx", FUNCTION_MASK_SUB_EX};
constexpr Export kDifference{"difference", "MaskDiffEx", FUNCTION_MASK_DIFF_EX};
constexpr Export kIntersect{"intersect", "MaskAndEx", FUNCTION_MASK_AND_EX};
constexpr Export kErode{"erode", "MaskErosion", FUNCTION_MASK_EROSION};
constexpr Export kDilate{"dilate", "MaskDilation", FUNCTION_MASK_DILATION};
constexpr Export kBlur{"blur", "MaskBlur", FUNCTION_MASK_BLUR};
constexpr Export kPalette{"palette", "ApplyPalette", FUNCTION_APPLY_PALETTE};
constexpr Export kPaletteAt{"palette_at", "ApplyPaletteEx", FUNCTION_APPLY_PALETTE_EX};
constexpr Export kMerge{"merge", "MergeImage", FUNCTION_MERGE_IMAGE};
constexpr Export kMerge2{"merge2", "MergeImage2", FUNCTION_MERGE_IMAGE_2};
constexpr Export kMergeAt{"merge_at", "MergeImageEx", FUNCTION_MERGE_IMAGE_EX};

// Who made a report: the export called, or (for MaskBlur) an export it called.
std::string reporter_of(const Export& called, int function) {
  // The usual case: the report carries the number of the export that was called. For other
  // numbers, only MaskBlur has inner calls that are known by name here.
  if (function == called.number) return called.name;
  if (called.number == FUNCTION_MASK_BLUR) {
    if (function == FUNCTION_MASK_ADD_EX) return "MaskAddEx";
    if (function == FUNCTION_MASK_OP) return "MaskOp";
  }
  // A number with no known name still gives readable text. reason_of finds that text in none of
  // its lists, so it judges the detail by the two general codes at its end.
  return "function " + std::to_string(function);
}

// Chooses the exception: kLock gives matte.LockError, kMemory matte.OutOfMemoryError, and kUnknown
// the base matte.Error with the numbers in its message.
enum class Reason { kLock, kMemory, kUnknown };

// The detail codes are fixed per export: four pass 0 for a lock failure, MergeImageEx reports only
// memory, the point operations and MaskOp only locks.
Reason reason_of(const std::string& reporter, int detail) {
  // The same detail number can mean different things for different exports, so the reporter is
  // looked at before the code. A code outside its reporter's own set is kUnknown, even if another
  // export uses it.
  if (reporter == "ApplyPalette" || reporter == "MaskMap" || reporter == "MergeImage" ||
      reporter == "MergeImage2")
    return detail == DETAIL_LOCK_FAILURE_0 ? Reason::kLock : Reason::kUnknown;
  if (reporter == "MergeImageEx")
    return detail == DETAIL_MEMORY_FAILURE ? Reason::kMemory : Reason::kUnknown;
  if (reporter == "MaskOp" || reporter == "MaskInvert" || reporter == "MaskEqualize" ||
      reporter == "MaskThresh" || reporter == "MaskFill")
    return detail == DETAIL_LOCK_FAILURE ? Reason::kLock : Reason::kUnknown;
  // The exports not named above, such as MaskBlur, ApplyPaletteEx and the tiled ones, can report
  // either reason.
  if (detail == DETAIL_LOCK_FAILURE) return Reason::kLock;
  if (detail == DETAIL_MEMORY_FAILURE) return Reason::kMemory;
  return Reason::kUnknown;
}

// The reports of one call, or its refusal, as the exception to raise; nothing when it succeeded.
std::optional<Failure> failure_of(const Export& called, int result,
                                  std::vector<MemErrorReport> reports) {
  // Without reports the return value decides alone: 1 is success and anything else a refusal of
  // the arguments, raised as ValueError since neither a lock nor memory was the cause. With a
  // report the call counts as failed even if it returned 1, which happens when an export called
  // inside MaskBlur fails.
  if (reports.empty()) {
    if (result == 1) return std::nullopt;
    return Failure{PyExc_ValueError,
                   std::string(called.python_name) + ": " + called.name +
                       " refused its arguments (returned 0 without a report: a size or format it "
                       "does not take)",
                   called.name,
                   called.name,
                   std::nullopt,
                   std::nullopt,
                   {}};
  }
  // The first report settles the exception type and the text. Later ones are only counted in the
  // message, but are all kept in the `reports` attribute.
  const MemErrorReport& first = reports.front();
  const std::string reporter = reporter_of(called, first.function);
  const Reason reason = reason_of(reporter, first.detail);
  std::string what;
  PyObject* type = g_error;
  if (reason == Reason::kLock) {
    type = g_lock_error;
    // For MaskBlur the lock code also covers a buffer it could not create, so its text names both.
    what = reporter == "MaskBlur" ? "lock or buffer creation failure" : "lock failure";
  } else if (reason == Reason::kMemory) {
    type = g_memory_error;
    what = "out of memory";
  } else {
    what = "failure";
  }
  std::string message = std::string(called.python_name) + ": " + called.name + " failed: " + what;
  // When MaskAddEx fails on a lock inside a blur, the text begins "blur: MaskBlur failed: lock
  // failure in MaskAddEx, which it called", followed by the two numbers.
  if (reporter != called.name) message += " in " + reporter + ", which it called";
  message += " (function " + std::to_string(first.function) + ", detail " +
             std::to_string(first.detail) + ")";
  // Three reports end the message with "and 2 more".
  if (reports.size() > 1) message += " and " + std::to_string(reports.size() - 1) + " more";
  // `first` refers into `reports`. Braced initialisers are evaluated from left to right, so its
  // two numbers are read before the vector is moved; `reports` must stay the last member for this
  // to hold.
  return Failure{type,           message,      called.name,       reporter,
                 first.function, first.detail, std::move(reports)};
}

// Must run on the thread that made the call, since the service keeps reports by thread, and
// straight after the call, so that what is taken belongs to it. There is room for 4; a larger
// count is capped so that resize does not add blank reports.
std::vector<MemErrorReport> take_reports() {
  std::vector<MemErrorReport> reports(4);
  const int count = MemTakeThreadErrorReports(reports.data(), int(reports.size()));
  reports.resize(size_t(std::min<int>(count, int(reports.size()))));
  return reports;
}

// For lock and buffer failures that the module finds itself, before or around the export. The
// exception names the export and its number, but has None as its detail and an empty report list,
// because the error service was not asked.
[[noreturn]] void raise_lock(const Export& called, const std::string& why) {
  raise(Failure{g_lock_error,
                std::string(called.python_name) + ": " + why,
                called.name,
                called.name,
                called.number,
                std::nullopt,
                {}});
}

// ---------------------------------------------------------------------------------------------
// Arrays

enum class Shape { kMask, kImage, kEither };

// A checked uint8 array of shape (H, W) or (H, W, 3), C-contiguous.
struct View {
  // This reference keeps the numpy array, and so the bytes at `data`, alive for as long as the
  // View exists. A View must therefore be created and destroyed with the GIL held.
  py::array array;
  uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int channels = 1;
  // Each factor is widened before multiplying: a mask of 50000 x 50000 has 2500000000 bytes, more
  // than an int can hold.
  size_t bytes() const { return size_t(width) * size_t(height) * size_t(channels); }
  int bits() const { return channels * 8; }
  // Compares the channels as well, so a mask and an image of equal height and width are not of the
  // same shape.
  bool same_shape(const View& other) const {
    return width == other.width && height == other.height && channels == other.channels;
  }
  std::string shape_text() const {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal + string chain.
    std::string text = "(";
    text.append(std::to_string(height)).append(", ").append(std::to_string(width));
    if (channels == 3 || array.ndim() == 3) text += ", 3";
    return text + ")";
  }
};

// Added only to the errors that the conversion can cure: wrong type, wrong dtype and memory that
// is not contiguous. Errors about shape or a read-only array go without it.
const char* kConvert = "; convert it with np.ascontiguousarray(a, dtype=np.uint8)";

// Checks without converting: a converted copy would take the export's writes while the caller's
// own array stayed unchanged. The type and dtype checks raise TypeError, all later ones
// ValueError. `written` asks for a writeable array and is passed as true for `out` and `mask_out`
// only.
View view_of(py::handle object, Shape shape, const char* function, const char* argument,
             bool written) {
  const std::string where = std::string(function) + ": " + argument;
  if (!py::isinstance<py::array>(object))
    type_error(where + " must be a numpy array of uint8, not " +
               std::string(py::str(py::type::handle_of(object).attr("__name__"))) + kConvert);
  View view;
  view.array = py::reinterpret_borrow<py::array>(object);
  const py::array& array = view.array;
  const py::dtype dtype = array.dtype();
  // Kind and size together mean uint8. A bool array (kind 'b') and an int8 array (kind 'i') are
  // refused although their items are one byte too.
  if (dtype.kind() != 'u' || dtype.itemsize() != 1)
    type_error(where + " must have dtype uint8, not " + std::string(py::str(py::object(dtype))) +
               kConvert);
  const auto ndim = array.ndim();
  const bool mask = ndim == 2;
  // Three dimensions are accepted only with exactly 3 channels; shapes such as (H, W, 1) and (H,
  // W, 4) match neither form.
  const bool image = ndim == 3 && array.shape(2) == 3;
  const char* wanted = shape == Shape::kMask    ? "a mask of shape (H, W)"
                       : shape == Shape::kImage ? "an image of shape (H, W, 3)"
                                                : "a mask (H, W) or an image (H, W, 3)";
  if ((shape == Shape::kMask && !mask) || (shape == Shape::kImage && !image) ||
      (shape == Shape::kEither && !mask && !image)) {
    std::string found = "(";
    for (py::ssize_t i = 0; i < ndim; ++i)
      found += (i ? ", " : "") + std::to_string(array.shape(i));
    // A single dimension is written as Python writes it: a length of 5 appears as "(5,)".
    value_error(where + " must be " + wanted + ", not shape " + found + (ndim == 1 ? ",)" : ")"));
  }
  // The buffer is described by its start and size alone, with no stride, so the rows have to
  // follow each other without gaps.
  if (!(array.flags() & py::array::c_style))
    value_error(where + " must be C-contiguous (no transposed, strided or reversed view)" +
                kConvert);
  if (written && !array.writeable()) value_error(where + " is read-only");
  // numpy's sizes can be wider than the int fields of View, so the sides are tested before the
  // narrowing casts below.
  constexpr py::ssize_t kMaxSide = 0x7fffffff;
  if (array.shape(0) > kMaxSide || array.shape(1) > kMaxSide)
    value_error(where + " has a side longer than 2147483647 pixels");
  view.height = int(array.shape(0));
  view.width = int(array.shape(1));
  view.channels = image ? 3 : 1;
  // Written arrays are checked writeable above; arrays only read are lent as they are, since the
  // service takes read locks only on them.
  view.data = static_cast<uint8_t*>(const_cast<void*>(array.data()));
  return view;
}

// Compares half-open byte ranges, so neighbours do not overlap: with 12 bytes each, starts of 0
// and 12 fail the second test, since 12 < 12 is false. An empty array overlaps nothing, whatever
// its pointer.
bool overlaps(const View& a, const View& b) {
  if (a.bytes() == 0 || b.bytes() == 0) return false;
  return a.data < b.data + b.bytes() && b.data < a.data + a.bytes();
}

// The new array's bytes are not set to any value. target_of pairs it with copy = true, which has
// them filled from the destination before the export runs.
py::array new_array_like(const View& like) {
  if (like.channels == 3)
    return py::array_t<uint8_t>(
        {py::ssize_t(like.height), py::ssize_t(like.width), py::ssize_t(3)});
  return py::array_t<uint8_t>({py::ssize_t(like.height), py::ssize_t(like.width)});
}

// ---------------------------------------------------------------------------------------------
// Buffers over arrays

struct Cell {
  int width = 0;  // 0 x 0: the service's default for new buffers
  int height = 0;
};

// None gives 0 x 0, which Lease replaces by the service's default. An object that is not a pair of
// ints and a pair such as (0, 64) both end at the one error below: the first through the swallowed
// cast_error, the second by failing the test.
Cell cell_of(py::object cell, const char* function) {
  if (cell.is_none()) return {};
  try {
    auto pair = cell.cast<std::pair<int, int>>();
    if (pair.first >= 1 && pair.second >= 1) return {pair.first, pair.second};
  } catch (const py::cast_error&) {
  }
  value_error(std::string(function) + ": cell must be a pair (width, height) of positive ints");
}

// One live buffer over an array's bytes, with the description it was created from, which later
// users must match. `users` counts the Leases that hold it.
struct Lent {
  BufferHandle handle;
  int bits, width, height, cell_width, cell_height;
  int users;
};

// Guards both the map and the user counts inside it. Lookup, creation and counting have to happen
// under one hold, or two threads could each make a buffer over the same bytes.
std::mutex lent_mutex;
std::unordered_map<const uint8_t*, Lent> lent;  // by the first byte of the array

// One use of a buffer over an array's bytes. The first use makes the buffer, the last destroys
// it; uses in between share it, so its locks keep the bytes for one writer at a time.
class Lease {
 public:
  // Holds nothing: the handle is 0 and the destructor does nothing. change and merge_at start from
  // this state and assign a real lease only if a copy is needed.
  Lease() = default;
  Lease(const View& view, Cell cell, const Export& called) {
    // The default is filled in before the comparison below, so a call that gave no cell and one
    // that named the default size share one buffer.
    if (cell.width == 0) MemGetDefaultCellSize(&cell.width, &cell.height);
    if (view.bytes() == 0) {
      // Empty arrays share no bytes; each use has a buffer of its own.
      if (!MemCreateBufferOver(&handle_, nullptr, view.bits(), view.width, view.height, cell.width,
                               cell.height))
        raise_lock(called, "the buffer service cannot create an empty buffer");
      // A null key marks the buffer as this lease's own, outside the map, so the destructor
      // destroys it directly.
      key_ = nullptr;
      return;
    }
    std::lock_guard lock(lent_mutex);
    auto found = lent.find(view.data);
    if (found != lent.end()) {
      Lent& entry = found->second;
      // Two descriptions of the same bytes cannot share a handle. A (4, 6) mask and its reshaped
      // (6, 4) view start at one byte, but the second is refused while the first is in use. The
      // user count is untouched at this point, and a constructor that throws runs no destructor,
      // so nothing has to be undone.
      if (entry.bits != view.bits() || entry.width != view.width || entry.height != view.height ||
          entry.cell_width != cell.width || entry.cell_height != cell.height)
        raise_lock(called,
                   "the array's bytes are in use by another call as a buffer of another shape or "
                   "cell size");
      // The buffer is shared between calls on different threads and within one call, as when the
      // same mask is given as both source and destination.
      ++entry.users;
      handle_ = entry.handle;
      key_ = view.data;
      return;
    }
    // Creation comes before the map entry, so a failure leaves the map as it was.
    BufferHandle handle = 0;
    if (!MemCreateBufferOver(&handle, view.data, view.bits(), view.width, view.height, cell.width,
                             cell.height))
      raise_lock(called, "the buffer service cannot create a " + std::to_string(view.width) +
                             " x " + std::to_string(view.height) + " buffer over the array");
    // Starts with one user, this lease. The entry goes when the count is back at 0.
    lent.emplace(view.data,
                 Lent{handle, view.bits(), view.width, view.height, cell.width, cell.height, 1});
    handle_ = handle;
    key_ = view.data;
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  // Clearing the handle is enough to empty the moved-from lease, since the destructor looks at it
  // first; the count of users does not change.
  Lease(Lease&& other) noexcept : handle_(other.handle_), key_(other.key_) { other.handle_ = 0; }
  // Swaps instead of releasing: whatever this lease held passes to `other` and is released when
  // that one is destroyed. In `copy_from = Lease(...)` this is at the end of the statement.
  Lease& operator=(Lease&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(key_, other.key_);
    return *this;
  }
  ~Lease() {
    if (!handle_) return;
    if (!key_) {
      DestroyBuffer(handle_);
      return;
    }
    // The mutex is held through the destruction, so another thread cannot find the entry and take
    // a handle that is about to go.
    std::lock_guard lock(lent_mutex);
    auto found = lent.find(key_);
    // Only the last user destroys the buffer. With two leases on one array the first to end lowers
    // the count from 2 to 1 and leaves it in place.
    if (found != lent.end() && --found->second.users == 0) {
      DestroyBuffer(found->second.handle);
      lent.erase(found);
    }
  }
  BufferHandle get() const { return handle_; }

 private:
  BufferHandle handle_ = 0;
  const uint8_t* key_ = nullptr;
};

// Copies the bytes of `from` into `to` under a read lock of its buffer: a writer on another
// thread either holds it (and the copy fails) or does not write during the copy.
bool copy_locked(BufferHandle from, uint8_t* to, size_t bytes) {
  uint8_t* pixels = nullptr;
  // On failure nothing has been written to `to` and no lock is held, so the caller has nothing to
  // clean up.
  if (!LockBuffer(from, LOCK_READ, &pixels)) return false;
  // Skipped for empty arrays, where the pointers may be null, which memcpy does not allow even for
  // 0 bytes.
  if (bytes) std::memcpy(to, pixels, bytes);
  UnlockBuffer(from);
  return true;
}

// The array an export changes: the caller's `out`, or a new one; with the array whose bytes it
// starts from when that is not itself.
struct Target {
  // `view` is what the export writes and what Python gets back. `copy` is false only if that is
  // the destination itself, which already holds the starting bytes.
  View view;
  bool copy = false;  // start from the destination's bytes
};

// Has three outcomes: no `out` gives a new array and a copy; an `out` that is the destination is
// changed in place; any other `out` of the same shape gets a copy, provided it shares no bytes
// with the destination or the inputs. It only checks and allocates; the copy is made later, in run
// or merge_at.
Target target_of(const View& destination, py::object out, std::initializer_list<const View*> reads,
                 const char* function, const char* out_name = "out") {
  Target target;
  if (out.is_none()) {
    py::array made = new_array_like(destination);
    // Takes over the destination's sizes and then puts the new array and its bytes in place of the
    // old ones.
    target.view = destination;
    target.view.array = made;
    target.view.data = static_cast<uint8_t*>(made.mutable_data());
    target.copy = true;
    return target;
  }
  target.view = view_of(out, destination.channels == 3 ? Shape::kImage : Shape::kMask, function,
                        out_name, true);
  if (!target.view.same_shape(destination))
    value_error(std::string(function) + ": " + out_name + " has shape " + target.view.shape_text() +
                ", the destination " + destination.shape_text());
  // The shapes are already known to match, so an equal start means the same bytes. This returns
  // before the inputs are compared, so op(a, a, "add", out=a) passes and gives the export one
  // handle twice.
  if (target.view.data == destination.data) return target;  // in place: nothing copied
  // A partial overlap, such as two windows of one larger array a row apart, would have memcpy copy
  // between overlapping ranges and would change the destination along with `out`.
  if (overlaps(target.view, destination))
    value_error(std::string(function) + ": " + out_name +
                " overlaps the destination without being it");
  // The copy into `out` comes before the export reads its inputs, so an input sharing those bytes
  // would be replaced by destination pixels first.
  for (const View* read : reads)
    if (overlaps(target.view, *read))
      value_error(std::string(function) + ": " + out_name +
                  " shares memory with an input it would overwrite before the call reads it");
  target.copy = true;
  return target;
}

// One call of an export over leased buffers: the destination's bytes copied into the target
// when asked, then the export, all without the GIL; failures raised afterwards.
template <typename Call>
void run(const Export& called, const Target* target, BufferHandle copy_from, Call&& call) {
  // Values that outlive the block without the GIL. Inside that block no Python object may be made,
  // changed or released, so failures are only noted there and raised after it.
  int result = 0;
  bool copied = true;
  std::vector<MemErrorReport> reports;
  {
    py::gil_scoped_release released;
    // The copy changes `out` before the export has run. If the export then fails, `out` no longer
    // holds what the caller had in it.
    if (target && target->copy)
      copied = copy_locked(copy_from, target->view.data, target->view.bytes());
    if (copied) {
      // Not reached if the copy failed, so the export does not work on a target without its
      // starting bytes. The reports are taken before anything else runs on this thread.
      result = call();
      reports = take_reports();
    }
  }
  if (!copied) raise_lock(called, "the destination is held for writing by another thread");
  // Returns normally only if the export returned 1 and left no report.
  if (auto failure = failure_of(called, result, std::move(reports))) raise(*failure);
}

// ---------------------------------------------------------------------------------------------
// Arguments

unsigned op_code(py::object op) {
  // Names are compared after turning underscores into hyphens, so "multiply_inverse" and
  // "multiply-inverse" both find the table's entry. The error message quotes the name as the
  // caller wrote it.
  if (py::isinstance<py::str>(op)) {
    std::string name = op.cast<std::string>();
    for (auto& c : name)
      if (c == '_') c = '-';
    for (const auto& [known, code] : matte::mask_operators())
      if (name == known) return unsigned(code);
    value_error("op: unknown operator '" + op.cast<std::string>() +
                "'; one of add subtract difference multiply multiply_inverse max min and or "
                "clear_uncovered clear_covered, or a code");
  }
  if (!py::isinstance<py::int_>(op)) type_error("op: the operator is a name or an int code");
  const long long code = op.cast<long long>();
  // Takes the signed and the unsigned 32-bit range, so a code can be written either way: -1 and
  // 4294967295 give the same unsigned value.
  if (code < -2147483648LL || code > 4294967295LL)
    value_error("op: the code must fit 32 bits (codes above 10 change nothing)");
  return unsigned(code);
}

// Names must match the table exactly, without the underscore step of op_code. An int is passed on
// without checking that it is a known mode.
int blur_mode(py::object mode) {
  if (py::isinstance<py::str>(mode)) {
    const std::string name = mode.cast<std::string>();
    for (const auto& [known, code] : matte::blur_modes())
      if (name == known) return code;
    value_error("blur: unknown mode '" + name + "'; one of product, max, none, or a code");
  }
  if (!py::isinstance<py::int_>(mode)) type_error("blur: mode is a name or an int code");
  return mode.cast<int>();
}

// Byte values 0..255 from any integer array-like of `count` entries (of `width` each).
std::vector<uint8_t> bytes_of(py::object values, const char* function, const char* argument,
                              py::ssize_t max_rows, py::ssize_t width) {
  // `width` chooses between two forms: 1 asks for a flat table with exactly `max_rows` entries,
  // and 3 for up to `max_rows` rows of three.
  const std::string where = std::string(function) + ": " + argument;
  py::array array = py::module_::import("numpy").attr("asarray")(values);
  // The kind is checked before the conversion, which would otherwise cut fractions off silently.
  // Float and bool input is refused even when each value would fit.
  const char kind = array.dtype().kind();
  if (kind != 'u' && kind != 'i')
    type_error(where + " must hold integers 0..255, not " +
               std::string(py::str(py::object(array.dtype()))));
  const bool shaped = width == 1 ? array.ndim() == 1 : array.ndim() == 2 && array.shape(1) == width;
  if (!shaped || array.shape(0) > max_rows || (width == 1 && array.shape(0) != max_rows))
    value_error(where +
                (width == 1 ? " must have 256 entries" : " must have shape (n, 3) with n <= 256"));
  // One wide signed type lets a single loop check every integer dtype. A uint64 value too large
  // for it turns negative and is refused too: 18446744073709551615 becomes -1.
  auto cast = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(array);
  // Always full length, with zeros for the rows not given: a palette of 2 colours fills 6 of 768
  // bytes and leaves 762 at 0. An index of any byte value thus stays inside the table.
  std::vector<uint8_t> bytes(size_t(max_rows * width), 0);
  const long long* data = cast.data();
  for (py::ssize_t i = 0; i < cast.size(); ++i) {
    if (data[i] < 0 || data[i] > 255) value_error(where + " holds a value outside 0..255");
    bytes[size_t(i)] = uint8_t(data[i]);
  }
  return bytes;
}

// Leaves the channels out, so an image can be compared with its mask: (4, 6, 3) and (4, 6) pass.
void check_same_size(const View& a, const View& b, const char* function, const char* a_name,
                     const char* b_name) {
  if (a.width != b.width || a.height != b.height)
    value_error(std::string(function) + ": " + a_name + " " + a.shape_text() + " and " + b_name +
                " " + b.shape_text() + " must be of one size");
}

// ---------------------------------------------------------------------------------------------
// The functions

// The shared form of the exports that change one destination mask (or image) in place, reading
// the other arrays given.
template <typename Call>
py::array change(const Export& called, const View& destination,
                 std::initializer_list<const View*> reads, py::object out, Cell cell, Call&& call) {
  // All checks on `out` are made here, before the first lease, so a bad argument raises before any
  // buffer is created.
  Target target = target_of(destination, out, reads, called.python_name);
  std::vector<Lease> leases;
  leases.reserve(reads.size());
  std::vector<BufferHandle> handles;
  for (const View* read : reads) {
    // The handles keep the order of `reads`, and the callers' lambdas index them by it: the first
    // view listed is reads[0].
    leases.emplace_back(*read, cell, called);
    handles.push_back(leases.back().get());
  }
  // Left empty for a change in place. run then gets handle 0 but does not use it, because `copy`
  // is false.
  Lease copy_from;
  if (target.copy) copy_from = Lease(destination, cell, called);
  // In place this leases the destination's own bytes; otherwise it leases those of the new or
  // given array.
  Lease written(target.view, cell, called);
  // The leases are locals, so the buffers live through the call and are released on return or when
  // run throws.
  run(called, &target, copy_from.get(), [&] { return call(handles, written.get()); });
  // If `out` was given this is the caller's own array object, not a new view of it.
  return target.view.array;
}

py::array op(py::object source, py::object destination, py::object op, py::object out,
             py::object cell) {
  // The operator is resolved before the arrays are looked at, so a wrong name is reported first.
  const unsigned code = op_code(op);
  View s = view_of(source, Shape::kMask, "op", "source", false);
  View d = view_of(destination, Shape::kMask, "op", "destination", false);
  check_same_size(s, d, "op", "source", "destination");
  return change(kOp, d, {&s}, out, cell_of(cell, "op"),
                [&](auto& reads, BufferHandle dest) { return MaskOp(reads[0], dest, code); });
}

template <typename Call>
py::array point(const Export& called, py::object mask, py::object out, py::object cell,
                Call&& call) {
  // The mask is the only array: it is the destination, and there is nothing else to read. Without
  // `out` the caller's mask keeps its values and the result is a new array.
  View m = view_of(mask, Shape::kMask, called.python_name, "mask", false);
  return change(called, m, {}, out, cell_of(cell, called.python_name),
                [&](auto&, BufferHandle dest) { return call(dest); });
}

py::array invert(py::object mask, py::object out, py::object cell) {
  return point(kInvert, mask, out, cell, [](BufferHandle m) { return MaskInvert(m); });
}

py::array threshold(py::object mask, int level, py::object out, py::object cell) {
  // The level is passed on as given; no range is set for it here.
  return point(kThreshold, mask, out, cell, [&](BufferHandle m) { return MaskThresh(m, level); });
}

py::array map(py::object mask, py::object table, py::object out, py::object cell) {
  // All 256 entries are required, one for each value a mask byte can have. The vector is a local
  // and outlives the call, which has ended when point returns.
  const std::vector<uint8_t> bytes = bytes_of(table, "map", "table", 256, 1);
  return point(kMap, mask, out, cell, [&](BufferHandle m) { return MaskMap(m, bytes.data()); });
}

py::array equalize(py::object mask, py::object out, py::object cell) {
  return point(kEqualize, mask, out, cell, [](BufferHandle m) { return MaskEqualize(m); });
}

py::array fill(py::object source, py::object destination, int level, py::object out,
               py::object cell) {
  View s = view_of(source, Shape::kMask, "fill", "source", false);
  View d = view_of(destination, Shape::kMask, "fill", "destination", false);
  // Fill pairs the two masks pixel by pixel, so unlike the tiled exports it needs equal sizes.
  check_same_size(s, d, "fill", "source", "destination");
  return change(kFill, d, {&s}, out, cell_of(cell, "fill"),
                [&](auto& reads, BufferHandle dest) { return MaskFill(reads[0], dest, level); });
}

// The six tiled combinations: the sizes may differ, but one array may not be both source and
// destination (the export refuses one handle in both places).
template <typename Call>
py::array tiled(const Export& called, py::object source, py::object destination, py::object out,
                py::object cell, Call&& call) {
  View s = view_of(source, Shape::kMask, called.python_name, "source", false);
  View d = view_of(destination, Shape::kMask, called.python_name, "destination", false);
  // `out` is compared with the source here as well, because target_of returns before looking at
  // the inputs when `out` is the destination. With no `out` the target is a new array, so add(a,
  // a) works: the export gets two different handles.
  if (!out.is_none()) {
    View o = view_of(out, Shape::kMask, called.python_name, "out", true);
    if (overlaps(o, s))
      value_error(std::string(called.python_name) +
                  ": out shares memory with the source; the result would depend on the tiling");
  }
  return change(called, d, {&s}, out, cell_of(cell, called.python_name),
                [&](auto& reads, BufferHandle dest) { return call(reads[0], dest); });
}

// The six wrappers from here on differ in the export and in its last flag: saturate for four of
// them, bitwise for intersect, none for difference. The offsets dx and dy are passed on unchecked,
// negative ones included.
py::array add(py::object source, py::object destination, int dx, int dy, bool saturate,
              py::object out, py::object cell) {
  return tiled(kAdd, source, destination, out, cell,
               [&](BufferHandle s, BufferHandle d) { return MaskAddEx(s, d, dx, dy, saturate); });
}
py::array subtract(py::object source, py::object destination, int dx, int dy, bool saturate,
                   py::object out, py::object cell) {
  return tiled(kSubtract, source, destination, out, cell,
               [&](BufferHandle s, BufferHandle d) { return MaskSubEx(s, d, dx, dy, saturate); });
}
py::array difference(py::object source, py::object destination, int dx, int dy, py::object out,
                     py::object cell) {
  return tiled(kDifference, source, destination, out, cell,
               [&](BufferHandle s, BufferHandle d) { return MaskDiffEx(s, d, dx, dy); });
}
py::array intersect(py::object source, py::object destination, int dx, int dy, bool bitwise,
                    py::object out, py::object cell) {
  return tiled(kIntersect, source, destination, out, cell,
               [&](BufferHandle s, BufferHandle d) { return MaskAndEx(s, d, dx, dy, bitwise); });
}
py::array erode(py::object source, py::object destination, int dx, int dy, bool saturate,
                py::object out, py::object cell) {
  return tiled(kErode, source, destination, out, cell,
               [&](BufferHandle s, BufferHandle d) { return MaskErosion(s, d, dx, dy, saturate); });
}
py::array dilate(py::object source, py::object destination, int dx, int dy, bool saturate,
                 py::object out, py::object cell) {
  return tiled(kDilate, source, destination, out, cell, [&](BufferHandle s, BufferHandle d) {
    return MaskDilation(s, d, dx, dy, saturate);
  });
}

// A buffer the service made, as an array over its block (which stays in place for the buffer's
// life); the buffer is destroyed with the array.
py::array adopt(BufferHandle handle) {
  // Takes over the handle: from the call on it is destroyed either here on failure or by the
  // array's owner later, and the caller must not destroy it too.
  int width = 0, height = 0, bpp = 1;
  uint8_t* pixels = nullptr;
  // The lock is taken to learn where the pixels are, and is given back at once so that the array
  // does not hold it for its whole life.
  if (!GetBufferSize(handle, &width, &height, &bpp) || !LockBuffer(handle, LOCK_READ, &pixels)) {
    DestroyBuffer(handle);
    PyErr_SetString(PyExc_MemoryError, "blur: the result buffer cannot be read");
    throw py::error_already_set();
  }
  UnlockBuffer(handle);
  // The capsule carries the handle itself as its pointer value, not the address of anything. A
  // capsule cannot hold null, so the handle must not be 0.
  py::capsule owner(reinterpret_cast<void*>(static_cast<intptr_t>(handle)), [](void* value) {
    DestroyBuffer(static_cast<BufferHandle>(reinterpret_cast<intptr_t>(value)));
  });
  // Passing an owner makes pybind11 wrap the bytes instead of copying them. The strides say that
  // rows are `width` bytes apart, without padding. Views sliced from the array keep it alive, and
  // with it the owner and the buffer.
  return py::array(py::dtype::of<uint8_t>(), {py::ssize_t(height), py::ssize_t(width)},
                   {py::ssize_t(width), py::ssize_t(1)}, pixels, owner);
}

// Differs from the other functions in having no target: MaskBlur makes the result buffer itself,
// so there is no `out`, no copy and no use of run. The mask is only read.
py::array blur(py::object mask, int radius, py::object mode, bool crop, py::object cell) {
  const int code = blur_mode(mode);
  View m = view_of(mask, Shape::kMask, "blur", "mask", false);
  if (radius < 0) value_error("blur: the radius must be 0 or more");
  Lease source(m, cell_of(cell, "blur"), kBlur);
  BufferHandle result = 0;
  int returned = 0;
  std::vector<MemErrorReport> reports;
  {
    py::gil_scoped_release released;
    returned = MaskBlur(source.get(), radius, code, &result, crop);
    // Taken on the same thread as the call and while the GIL is still released, as in run.
    reports = take_reports();
  }
  if (auto failure = failure_of(kBlur, returned, std::move(reports))) {
    // A report made by MaskAddEx or MaskOp inside the blur leaves a result that is not the blur.
    if (returned == 1 && result) DestroyBuffer(result);
    raise(*failure);
  }
  // Reached only after a clean return, when the result buffer passes to adopt.
  return adopt(result);
}

py::array palette(py::object image, py::object colours, py::object indices, py::object out,
                  py::object cell) {
  // The error text says "palette" since that is the argument's name in Python. Fewer than 256
  // colours are allowed; indices beyond the given rows find black.
  const std::vector<uint8_t> table = bytes_of(colours, "palette", "palette", 256, 3);
  View i = view_of(image, Shape::kImage, "palette", "image", false);
  View x = view_of(indices, Shape::kMask, "palette", "indices", false);
  check_same_size(i, x, "palette", "image", "indices");
  // The image is the destination, so it goes first in the call to ApplyPalette, and the indices
  // are the only other array read.
  return change(
      kPalette, i, {&x}, out, cell_of(cell, "palette"),
      [&](auto& reads, BufferHandle dest) { return ApplyPalette(dest, table.data(), reads[0]); });
}

py::array palette_at(py::object image, py::object colours, py::object indices, int dx, int dy,
                     py::object out, py::object cell) {
  const std::vector<uint8_t> table = bytes_of(colours, "palette_at", "palette", 256, 3);
  // Here the indices are placed at an offset, so their size is not compared with the image's.
  View i = view_of(image, Shape::kImage, "palette_at", "image", false);
  View x = view_of(indices, Shape::kMask, "palette_at", "indices", false);
  return change(kPaletteAt, i, {&x}, out, cell_of(cell, "palette_at"),
                [&](auto& reads, BufferHandle dest) {
                  return ApplyPaletteEx(dest, table.data(), dx, dy, reads[0]);
                });
}

// Stricter than check_same_size: a mask source with an image destination of equal height and width
// is refused, because the channels differ.
void check_images(const View& source, const View& destination, const char* function) {
  if (!source.same_shape(destination))
    value_error(std::string(function) + ": source " + source.shape_text() + " and destination " +
                destination.shape_text() + " must be of one shape");
}

py::array merge(py::object source, py::object destination, py::object mask, py::object out,
                py::object cell) {
  View s = view_of(source, Shape::kEither, "merge", "source", false);
  View d = view_of(destination, Shape::kEither, "merge", "destination", false);
  View m = view_of(mask, Shape::kMask, "merge", "mask", false);
  check_images(s, d, "merge");
  // Comparing the mask with the source is enough, since check_images has already made source and
  // destination equal.
  check_same_size(s, m, "merge", "source", "mask");
  return change(
      kMerge, d, {&s, &m}, out, cell_of(cell, "merge"),
      [&](auto& reads, BufferHandle dest) { return MergeImage(reads[0], dest, reads[1]); });
}

py::array merge2(py::object source, py::object destination, py::object source_mask,
                 py::object destination_mask, py::object out, py::object cell) {
  View s = view_of(source, Shape::kEither, "merge2", "source", false);
  View d = view_of(destination, Shape::kEither, "merge2", "destination", false);
  View sm = view_of(source_mask, Shape::kMask, "merge2", "source_mask", false);
  View dm = view_of(destination_mask, Shape::kMask, "merge2", "destination_mask", false);
  check_images(s, d, "merge2");
  check_same_size(s, sm, "merge2", "source", "source_mask");
  check_same_size(s, dm, "merge2", "source", "destination_mask");
  // The order of the views fixes the indices in the lambda: source 0, source mask 1, destination
  // mask 2.
  return change(kMerge2, d, {&s, &sm, &dm}, out, cell_of(cell, "merge2"),
                [&](auto& reads, BufferHandle dest) {
                  return MergeImage2(reads[0], dest, reads[1], reads[2]);
                });
}

// MergeImageEx takes no whole-buffer lock, so the module holds them around it: read locks on the
// source and its mask, write locks on the destination and its mask. Calls on the same arrays
// from other threads then meet these locks as they meet any export's.
py::tuple merge_at(py::object source_mask, py::object source, py::object destination_mask,
                   py::object destination, int dx, int dy, int threshold, bool saturate,
                   py::object out, py::object mask_out, py::object cell_object) {
  // Works like change, but with two targets, the image and its mask. It takes its own locks and so
  // cannot use run.
  const char* f = "merge_at";
  View sm = view_of(source_mask, Shape::kMask, f, "source_mask", false);
  View s = view_of(source, Shape::kEither, f, "source", false);
  View dm = view_of(destination_mask, Shape::kMask, f, "destination_mask", false);
  View d = view_of(destination, Shape::kEither, f, "destination", false);
  // Source and destination may differ in size; each mask only has to fit its own side.
  check_same_size(s, sm, f, "source", "source_mask");
  check_same_size(d, dm, f, "destination", "destination_mask");
  if (s.channels != d.channels)
    value_error(std::string(f) + ": source " + s.shape_text() + " and destination " +
                d.shape_text() + " must both be images or both masks");
  const Cell cell = cell_of(cell_object, f);
  // Each target is checked against the other's starting array as well: an `out` lying over the
  // destination mask would destroy it before it was copied or merged.
  Target image = target_of(d, out, {&s, &sm, &dm}, f, "out");
  Target coverage = target_of(dm, mask_out, {&s, &sm, &d}, f, "mask_out");
  // Needed besides the checks above because target_of skips them for a change in place: one mask
  // given as destination, destination mask, `out` and `mask_out` gets this far.
  if (overlaps(image.view, coverage.view))
    value_error(std::string(f) + ": out and mask_out share memory");
  Lease source_mask_lease(sm, cell, kMergeAt), source_lease(s, cell, kMergeAt);
  Lease image_from, coverage_from;
  // The starting bytes need a lease only if they are not already in the target.
  if (image.copy) image_from = Lease(d, cell, kMergeAt);
  if (coverage.copy) coverage_from = Lease(dm, cell, kMergeAt);
  Lease image_lease(image.view, cell, kMergeAt), coverage_lease(coverage.view, cell, kMergeAt);

  int result = 0;
  bool locked = false;
  std::vector<MemErrorReport> reports;
  {
    py::gil_scoped_release released;
    // The locks are taken in this order, and modes[i] belongs to order[i], so the two lists must
    // be changed together.
    const BufferHandle order[] = {source_mask_lease.get(), source_lease.get(), coverage_lease.get(),
                                  image_lease.get()};
    const int modes[] = {LOCK_READ, LOCK_READ, LOCK_READWRITE, LOCK_READWRITE};
    int held = 0;
    uint8_t* pixels = nullptr;
    // Stops at the first refusal, with `held` equal to the locks really taken. If the third fails,
    // `held` is 2 and the loop at the end gives back the second and then the first.
    while (held < 4 && LockBuffer(order[held], modes[held], &pixels))
      ++held;
    locked = held == 4;
    if (locked) {
      // The starting bytes are copied under the write locks, so no other call changes the
      // target between the copy and the merge.
      if (image.copy && !copy_locked(image_from.get(), image.view.data, image.view.bytes()))
        locked = false;
      // Tried only if the image copy did not fail; one failure is enough to give up the call.
      if (locked && coverage.copy &&
          !copy_locked(coverage_from.get(), coverage.view.data, coverage.view.bytes()))
        locked = false;
    }
    if (locked) {
      // Still under all four locks. The handles go in the order of `order`: source mask, source,
      // destination mask, destination.
      result = MergeImageEx(source_mask_lease.get(), source_lease.get(), coverage_lease.get(),
                            image_lease.get(), dx, dy, threshold, saturate);
      reports = take_reports();
    }
    // Runs whether the merge was done, a copy failed or a lock was refused, and comes before
    // anything can throw.
    while (held > 0)
      UnlockBuffer(order[--held]);
  }
  // Covers a refused lock and a failed copy alike. The export was not called in either case, so
  // there are no reports to look at.
  if (!locked) raise_lock(kMergeAt, "an array is held by another thread");
  if (auto failure = failure_of(kMergeAt, result, std::move(reports))) raise(*failure);
  return py::make_tuple(image.view.array, coverage.view.array);
}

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

// Runs when the module is first imported. The exception types are made first, because the
// functions defined below raise them through the global pointers.
PYBIND11_MODULE(_matte, m) {
  m.doc() = doc::kModule;
  m.attr("__version__") = MATTE_VERSION;

  py::object error = py::reinterpret_steal<py::object>(
      PyErr_NewExceptionWithDoc("matte.Error", doc::kError, PyExc_RuntimeError, nullptr));
  // Has matte.Error as its base, so catching that also catches lock failures.
  py::object lock_error = py::reinterpret_steal<py::object>(
      PyErr_NewExceptionWithDoc("matte.LockError", doc::kLockError, error.ptr(), nullptr));
  // Two bases, so that both `except matte.Error` and a plain `except MemoryError` catch it.
  py::tuple memory_bases =
      py::make_tuple(error, py::reinterpret_borrow<py::object>(PyExc_MemoryError));
  py::object memory_error = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "matte.OutOfMemoryError", doc::kOutOfMemoryError, memory_bases.ptr(), nullptr));
  // Takes an extra reference that is not given back, so the raw globals stay valid even if someone
  // deletes the attributes from the module.
  g_error = error.inc_ref().ptr();
  g_lock_error = lock_error.inc_ref().ptr();
  g_memory_error = memory_error.inc_ref().ptr();
  m.attr("Error") = error;
  m.attr("LockError") = lock_error;
  m.attr("OutOfMemoryError") = memory_error;

  // Makes one constant per operator from the same table op_code searches, so the two cannot drift
  // apart: "multiply-inverse" becomes OP_MULTIPLY_INVERSE.
  for (const auto& [name, code] : matte::mask_operators()) {
    std::string constant = "OP_" + name;
    for (char& c : constant)
      c = c == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
    m.attr(constant.c_str()) = int(code);
  }
  m.attr("MODE_PRODUCT") = int(MATTE_BLUR_PRODUCT);
  m.attr("MODE_MAX") = int(MATTE_BLUR_MAXIMUM);
  m.attr("MODE_NONE") = int(MATTE_BLUR_PLAIN);
  m.attr("DEFAULT_CELL") =
      py::make_tuple(int(MEM_DEFAULT_CELL_WIDTH), int(MEM_DEFAULT_CELL_HEIGHT));

  using py::arg;
  // Both default to None, which target_of reads as "make a new array" and cell_of as "use the
  // default cell size".
  const auto out = arg("out") = py::none();
  const auto cell = arg("cell") = py::none();
  // pybind11 matches the args to the C++ parameters by position, so their order must follow the
  // function's signature. Everything after kw_only must be named by the caller.
  m.def("op", &op, doc::kOp, arg("source"), arg("destination"), arg("op"), py::kw_only(), out,
        cell);
  m.def("invert", &invert, doc::kInvert, arg("mask"), py::kw_only(), out, cell);
  // The Python name of the second argument is `threshold`, while the C++ parameter is called
  // `level`; only the position links them.
  m.def("threshold", &threshold, doc::kThreshold, arg("mask"), arg("threshold") = 128,
        py::kw_only(), out, cell);
  m.def("map", &map, doc::kMap, arg("mask"), arg("table"), py::kw_only(), out, cell);
  m.def("fill", &fill, doc::kFill, arg("source"), arg("destination"), arg("level") = 255,
        py::kw_only(), out, cell);
  m.def("equalize", &equalize, doc::kEqualize, arg("mask"), py::kw_only(), out, cell);
  m.def("add", &add, doc::kAdd, arg("source"), arg("destination"), py::kw_only(), arg("dx") = 0,
        arg("dy") = 0, arg("saturate") = false, out, cell);
  m.def("subtract", &subtract, doc::kSubtract, arg("source"), arg("destination"), py::kw_only(),
        arg("dx") = 0, arg("dy") = 0, arg("saturate") = false, out, cell);
  m.def("difference", &difference, doc::kDifference, arg("source"), arg("destination"),
        py::kw_only(), arg("dx") = 0, arg("dy") = 0, out, cell);
  m.def("intersect", &intersect, doc::kIntersect, arg("source"), arg("destination"), py::kw_only(),
        arg("dx") = 0, arg("dy") = 0, arg("bitwise") = false, out, cell);
  m.def("erode", &erode, doc::kErode, arg("source"), arg("destination"), py::kw_only(),
        arg("dx") = 0, arg("dy") = 0, arg("saturate") = false, out, cell);
  m.def("dilate", &dilate, doc::kDilate, arg("source"), arg("destination"), py::kw_only(),
        arg("dx") = 0, arg("dy") = 0, arg("saturate") = false, out, cell);
  // The default mode is a name, so it goes through the same lookup in blur_mode as a caller's
  // string.
  m.def("blur", &blur, doc::kBlur, arg("mask"), arg("radius") = 4, py::kw_only(),
        arg("mode") = "none", arg("crop") = false, cell);
  m.def("palette", &palette, doc::kPalette, arg("image"), arg("palette"), arg("indices"),
        py::kw_only(), out, cell);
  m.def("palette_at", &palette_at, doc::kPaletteAt, arg("image"), arg("palette"), arg("indices"),
        py::kw_only(), arg("dx") = 0, arg("dy") = 0, out, cell);
  m.def("merge", &merge, doc::kMerge, arg("source"), arg("destination"), arg("mask"), py::kw_only(),
        out, cell);
  m.def("merge2", &merge2, doc::kMerge2, arg("source"), arg("destination"), arg("source_mask"),
        arg("destination_mask"), py::kw_only(), out, cell);
  // Masks come before their images here, unlike in merge and merge2, and the first four arguments
  // may be given by position.
  m.def("merge_at", &merge_at, doc::kMergeAt, arg("source_mask"), arg("source"),
        arg("destination_mask"), arg("destination"), py::kw_only(), arg("dx") = 0, arg("dy") = 0,
        arg("threshold") = 0, arg("saturate") = false, out, arg("mask_out") = py::none(), cell);
  matte::python::add_file_functions(m);
  m.def("_histogram", &histogram, doc::kHistogram, arg("mask"));
  m.def("_equalization_table", &equalization_table, doc::kEqualizationTable, arg("histogram"));
}
