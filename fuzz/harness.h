// What the fuzz targets share: buffers made from fuzz input with plain in-memory twins, a
// service that may turn hostile, and the checks run after every call.
//
// A call on a well-behaved service must leave every buffer exactly as the target's reference model
// says. When the input arms a failing LockBuffer, the call must either do exactly that (the lock
// was not reached) or fail cleanly: 0, one report with the export's codes, every buffer as before.
// A failing cell lock or rectangle copy must likewise leave the model's outcome, or fail with the
// export's lock report, every byte then either as before or as the model has it. Any other
// hostility (failing queries or creations, a nominal cell size that is not the real one,
// mismatched buffers) leaves the result to the export, and only safety is checked: a result of 0 or
// 1, at most one report, no lock held, no block or buffer leaked, and, through the sanitizers, no
// access outside a buffer.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "services/memory/memory_services.h"
#include "tests/reference/image.h"

namespace matte::fuzz {

// A buffer's pixels as the reference models see them (tests/reference/image.h).
using Plane = reference::Image;

class Session {
 public:
  explicit Session(FuzzedDataProvider& input);
  ~Session();

  FuzzedDataProvider& input() { return input_; }

  // A plane of fuzzed size (0 to max_side each way) and bytes, weighted toward 0 and 255.
  Plane plane(int max_side, int bytes_per_pixel = 1);
  Plane plane(int width, int height, int bytes_per_pixel);
  void fill(Plane& plane);
  // The buffer holding `plane`, cut into fuzzed cells; it may be made hostile.
  BufferHandle buffer(const Plane& plane);
  // The same with chosen cells (cell sides of 1 or more).
  BufferHandle buffer(const Plane& plane, int cell_width, int cell_height);
  int last_cell_width() const { return last_cell_width_; }
  int last_cell_height() const { return last_cell_height_; }
  // An offset: mostly small, sometimes just past an edge or at an int extreme.
  int offset(int extent);
  // A mode flag: 0, 1 or any other int.
  int flag();

  // Turns the service hostile as the input says (call after the buffers are made). The result
  // is how far the outcome is defined.
  void arm();
  // For cases whose result the reference cannot define (mismatched or 24-bit masks).
  void undefined() { defined_ = false; }
  bool defined() const { return defined_; }
  // Whether a detected failure (a lock or a scratch block) may happen.
  bool fault_armed() const { return fault_ != Fault::kNone; }

  // Checks the call's result and every buffer against `expected` (one plane per buffer, in the
  // order they were made). `expected_result` is what a well-behaved service gives.
  void check(int result, int expected_result, int function, int lock_detail,
             const std::vector<Plane>& expected);

  // The handles made so far, and their planes as made.
  const std::vector<BufferHandle>& handles() const { return handles_; }
  const std::vector<Plane>& made() const { return made_; }
  // Buffers the call may create or destroy (MaskBlur's slot), so that leaks are counted right.
  void expect_buffer_change(int change) { buffer_change_ = change; }

 private:
  FuzzedDataProvider& input_;
  std::vector<BufferHandle> handles_;
  std::vector<Plane> made_;
  enum class Fault { kNone, kLock, kMemory, kCell };
  bool defined_ = true;
  Fault fault_ = Fault::kNone;
  int buffer_change_ = 0;
  int last_cell_width_ = 1;
  int last_cell_height_ = 1;
};

// Reads every byte of a buffer back.
std::vector<uint8_t> contents(BufferHandle buffer);
// Stops the fuzzer with a message when a check fails.
[[noreturn]] void fail(const char* what);
inline void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

}  // namespace matte::fuzz
