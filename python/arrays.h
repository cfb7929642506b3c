// Numpy arrays as buffers of the in-memory service: the checks an array passes, the buffer lent
// over its bytes for one call, and the array an export writes.
//
// Arrays are lent to the service without a copy (MemCreateBufferOver): a C-contiguous uint8 array
// of shape (H, W) is an 8-bit buffer, one of shape (H, W, 3) a 24-bit buffer, over the array's own
// bytes. One array's bytes are one buffer for as long as any call uses them, so that two threads
// calling on the same array meet the service's locks (one fails, or both succeed in turn) instead
// of writing the same bytes through two buffers at once. The export runs without the GIL; its
// reports are taken back from the error service by the thread that made them.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "python/errors.h"

namespace matte::python {

enum class Shape { kMask, kImage, kEither };

// A checked uint8 array of shape (H, W) or (H, W, 3), C-contiguous.
struct View {
  py::array array;
  uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int channels = 1;
  size_t bytes() const { return size_t(width) * size_t(height) * size_t(channels); }
  int bits() const { return channels * 8; }
  bool same_shape(const View& other) const {
    return width == other.width && height == other.height && channels == other.channels;
  }
  std::string shape_text() const {
    std::string text = "(" + std::to_string(height) + ", " + std::to_string(width);
    if (channels == 3 || array.ndim() == 3) text += ", 3";
    return text + ")";
  }
};

// How to turn an array of this dtype into uint8, as the end of a message ("; ..."): what fits its
// values (floats in [0, 1] scaled by 255 and rounded, booleans to 0 and 255, ...).
std::string dtype_advice(const py::dtype& dtype);

// The array `object` as a View, or TypeError/ValueError naming `function` and `argument`.
View view_of(py::handle object, Shape shape, const char* function, const char* argument,
             bool written);

// Whether the two arrays share a byte.
bool overlaps(const View& a, const View& b);

// A new uint8 array of the view's shape.
py::array new_array_like(const View& like);

// The nominal cell size of the buffers made for one call.
struct Cell {
  int width = 0;  // 0 x 0: the service's default for new buffers (its strips)
  int height = 0;
};

// One use of a buffer over an array's bytes. The first use makes the buffer, the last destroys
// it; uses in between share it, so its locks keep the bytes for one writer at a time.
class Lease {
 public:
  Lease() = default;
  Lease(const View& view, Cell cell, const Export& called);
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Lease(Lease&& other) noexcept : handle_(other.handle_), key_(other.key_) { other.handle_ = 0; }
  Lease& operator=(Lease&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(key_, other.key_);
    return *this;
  }
  ~Lease();
  BufferHandle get() const { return handle_; }

 private:
  BufferHandle handle_ = 0;
  const uint8_t* key_ = nullptr;
};

// Copies the bytes of `from` into `to` under a read lock of its buffer: a writer on another
// thread either holds it (and the copy fails) or does not write during the copy.
bool copy_locked(BufferHandle from, uint8_t* to, size_t bytes);

// The array an export changes: the caller's `out`, or a new one; with the array whose bytes it
// starts from when that is not itself.
struct Target {
  View view;
  bool copy = false;  // start from the destination's bytes
};

// The target of a call writing `destination` and reading `reads`: `out` checked (shape, overlap),
// or a new array to start from the destination's bytes.
Target target_of(const View& destination, py::object out, std::initializer_list<const View*> reads,
                 const char* function, const char* out_name = "out");

// One call of an export over leased buffers: the destination's bytes copied into the target
// when asked, then the export, all without the GIL; failures raised afterwards.
template <typename Call>
void run(const Export& called, const Target* target, BufferHandle copy_from, Call&& call) {
  int result = 0;
  bool copied = true;
  std::vector<MemErrorReport> reports;
  {
    py::gil_scoped_release released;
    if (target && target->copy)
      copied = copy_locked(copy_from, target->view.data, target->view.bytes());
    if (copied) {
      result = call();
      reports = take_reports();
    }
  }
  if (!copied) raise_lock(called, "the destination is held for writing by another thread");
  raise_if_failed(called, result, std::move(reports));
}

}  // namespace matte::python
