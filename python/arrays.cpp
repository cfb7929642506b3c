/*
 * Takes numpy arrays through one call of an export: view_of checks an array and records its
 * pointer and size, target_of decides which array is written and whether it must first receive the
 * destination's bytes, and a Lease keeps a service buffer over the bytes. Leases on the same first
 * byte share one buffer through the lent map, which lent_mutex guards, so concurrent calls meet in
 * that buffer's locks. The run template in the header calls copy_locked before the export when the
 * target asks for a copy.
 */
#include "python/arrays.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace matte::python {

namespace {

const char* kContiguous = "; copy it with np.ascontiguousarray(a)";

// The buffer made for an array's bytes and the layout it was made with. A later lease must match
// bits, size and cells exactly to share it; users counts the leases holding it, and the entry goes
// when that count reaches 0.
struct Lent {
  BufferHandle handle;
  int bits, width, height, cell_width, cell_height;
  int users;
};

std::mutex lent_mutex;
std::unordered_map<const uint8_t*, Lent> lent;  // by the first byte of the array

}  // namespace

std::string dtype_advice(const py::dtype& dtype) {
  switch (dtype.kind()) {
    case 'f':
      // 0.5 becomes 127.5 and rint makes it 128; a plain cast would give 0.
      return "; for values in [0, 1], scale by 255 and round: "
             "np.rint(np.clip(a, 0, 1) * 255).astype(np.uint8) (astype(np.uint8) alone truncates "
             "them to 0 and 1)";
    case 'b':
      return "; for a boolean mask, a.astype(np.uint8) * 255 makes True 255";
    case 'u':
    case 'i':
      // Only unsigned 16-bit gets the shift: 65535 >> 8 is 255 and 40000 >> 8 is 156. int16 goes
      // on to the clipping advice below.
      if (dtype.itemsize() == 2 && dtype.kind() == 'u')
        return "; for 16-bit values (0 to 65535), (a >> 8).astype(np.uint8); for values 0 to 255, "
               "a.astype(np.uint8)";
      return "; for values 0 to 255, a.astype(np.uint8) (np.clip(a, 0, 255) first for others)";
    default:
      return "; convert it to dtype np.uint8 (values 0 to 255)";
  }
}

View view_of(py::handle object, Shape shape, const char* function, const char* argument,
             bool written) {
  const std::string where = std::string(function) + ": " + argument;
  if (!py::isinstance<py::array>(object))
    type_error(where + " must be a numpy array of uint8, not " +
               std::string(py::str(py::type::handle_of(object).attr("__name__"))) +
               "; convert it to a numpy array of dtype np.uint8 (values 0 to 255)");
  View view;
  // The view holds its own reference, which keeps the memory behind view.data alive for as long as
  // the view exists.
  view.array = py::reinterpret_borrow<py::array>(object);
  const py::array& array = view.array;
  const py::dtype dtype = array.dtype();
  if (dtype.kind() != 'u' || dtype.itemsize() != 1)
    type_error(where + " must have dtype uint8, not " + std::string(py::str(py::object(dtype))) +
               dtype_advice(dtype));
  const auto ndim = array.ndim();
  const bool mask = ndim == 2;
  const bool image = ndim == 3 && array.shape(2) == 3;
  const char* wanted = shape == Shape::kMask    ? "a mask of shape (H, W)"
                       : shape == Shape::kImage ? "an image of shape (H, W, 3)"
                                                : "a mask (H, W) or an image (H, W, 3)";
  if ((shape == Shape::kMask && !mask) || (shape == Shape::kImage && !image) ||
      (shape == Shape::kEither && !mask && !image)) {
    std::string found = "(";
    for (py::ssize_t i = 0; i < ndim; ++i)
      found += (i ? ", " : "") + std::to_string(array.shape(i));
    value_error(where + " must be " + wanted + ", not shape " + found + (ndim == 1 ? ",)" : ")"));
  }
  // The service gets a pointer, a width and a height but no numpy strides, so a view such as a[:,
  // ::2] would be read at the wrong bytes.
  if (!(array.flags() & py::array::c_style))
    value_error(where + " must be C-contiguous (no transposed, strided or reversed view)" +
                kContiguous);
  if (written && !array.writeable()) value_error(where + " is read-only");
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

bool overlaps(const View& a, const View& b) {
  // An empty array whose pointer lies inside the other's range would otherwise count as sharing
  // bytes. The ranges are half-open: 12 bytes at offset 0 and an array starting at offset 12 do
  // not overlap.
  if (a.bytes() == 0 || b.bytes() == 0) return false;
  return a.data < b.data + b.bytes() && b.data < a.data + a.bytes();
}

// numpy leaves the new memory unfilled; target_of sets copy so that run fills it before the export
// works on it.
py::array new_array_like(const View& like) {
  if (like.channels == 3)
    return py::array_t<uint8_t>(
        {py::ssize_t(like.height), py::ssize_t(like.width), py::ssize_t(3)});
  return py::array_t<uint8_t>({py::ssize_t(like.height), py::ssize_t(like.width)});
}

Lease::Lease(const View& view, Cell cell, const Export& called) {
  if (view.bytes() == 0) {
    // Empty arrays share no bytes; each use has a buffer of its own.
    if (!MemCreateBufferOver(&handle_, nullptr, view.bits(), view.width, view.height, cell.width,
                             cell.height))
      raise_lock(called, "the buffer service cannot create an empty buffer");
    key_ = nullptr;
    return;
  }
  // Held from the lookup to the insertion, so two threads cannot both miss and create separate
  // buffers over the same bytes.
  std::lock_guard lock(lent_mutex);
  auto found = lent.find(view.data);
  if (found != lent.end()) {
    Lent& entry = found->second;
    // The match is tested before the count goes up, because the destructor does not run for a
    // Lease whose constructor threw and nothing would take the extra user back.
    if (entry.bits != view.bits() || entry.width != view.width || entry.height != view.height ||
        entry.cell_width != cell.width || entry.cell_height != cell.height)
      raise_lock(called,
                 "the array's bytes are in use by another call as a buffer of another shape or "
                 "cell size",
                 true);
    ++entry.users;
    handle_ = entry.handle;
    key_ = view.data;
    return;
  }
  BufferHandle handle = 0;
  if (!MemCreateBufferOver(&handle, view.data, view.bits(), view.width, view.height, cell.width,
                           cell.height))
    raise_lock(called, "the buffer service cannot create a " + std::to_string(view.width) + " x " +
                           std::to_string(view.height) + " buffer over the array");
  lent.emplace(view.data,
               Lent{handle, view.bits(), view.width, view.height, cell.width, cell.height, 1});
  handle_ = handle;
  key_ = view.data;
}

// A moved-from or default Lease has handle 0 and gives nothing back. One without a key owns its
// empty buffer alone. The others drop a user: with two leases, the first to end takes the count
// from 2 to 1 and the second destroys the buffer.
Lease::~Lease() {
  if (!handle_) return;
  if (!key_) {
    DestroyBuffer(handle_);
    return;
  }
  std::lock_guard lock(lent_mutex);
  auto found = lent.find(key_);
  if (found != lent.end() && --found->second.users == 0) {
    DestroyBuffer(found->second.handle);
    lent.erase(found);
  }
}

// run calls this without the GIL, so it must touch no Python object.
bool copy_locked(BufferHandle from, uint8_t* to, size_t bytes) {
  uint8_t* pixels = nullptr;
  if (!LockBuffer(from, LOCK_READ, &pixels)) return false;
  if (bytes) std::memcpy(to, pixels, bytes);
  UnlockBuffer(from);
  return true;
}

Target target_of(const View& destination, py::object out, std::initializer_list<const View*> reads,
                 const char* function, const char* out_name) {
  Target target;
  if (out.is_none()) {
    py::array made = new_array_like(destination);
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
  // Compared before the overlap test, which the destination itself would fail.
  if (target.view.data == destination.data) return target;  // in place: nothing copied
  if (overlaps(target.view, destination))
    value_error(std::string(function) + ": " + out_name +
                " overlaps the destination without being it");
  // run copies the destination into out before the export starts, so an input sharing bytes with
  // out would already be overwritten when the export reads it.
  for (const View* read : reads)
    if (overlaps(target.view, *read))
      value_error(std::string(function) + ": " + out_name +
                  " shares memory with an input it would overwrite before the call reads it");
  target.copy = true;
  return target;
}

}  // namespace matte::python
