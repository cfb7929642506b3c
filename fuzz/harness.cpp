#include "fuzz/harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "seams/test_cpu.h"
#include "seams/test_heap.h"

namespace matte::fuzz {

void fail(const char* what) {
  std::fprintf(stderr, "matte fuzz check failed: %s\n", what);
  std::abort();
}

std::vector<uint8_t> contents(BufferHandle buffer) {
  int width = 0, height = 0, bytes_per_pixel = 0;
  require(GetBufferSize(buffer, &width, &height, &bytes_per_pixel) == 1, "a buffer vanished");
  std::vector<uint8_t> bytes(std::size_t(width) * std::size_t(height) *
                             std::size_t(bytes_per_pixel));
  uint8_t* pixels = nullptr;
  require(LockBuffer(buffer, LOCK_READ, &pixels) == 1, "a buffer cannot be read back");
  if (!bytes.empty()) std::memcpy(bytes.data(), pixels, bytes.size());
  UnlockBuffer(buffer);
  return bytes;
}

Session::Session(FuzzedDataProvider& input) : input_(input) {
  MemReset();
  test_heap::reset();
  // The input's length picks the level every walk runs at (capped at what the processor
  // supports): of the levels built, the length modulo their count, so each runs on some inputs.
  // The choice takes no input bytes, so seeds keep their meaning.
  test_cpu::cap_level(platform::VectorLevel(input.remaining_bytes() % platform::kLevelCount));
}

Session::~Session() {
  test_cpu::clear_cap();
  MemReset();
}

Plane Session::plane(int max_side, int bytes_per_pixel) {
  const int width = input_.ConsumeIntegralInRange(0, max_side);
  const int height = input_.ConsumeIntegralInRange(0, max_side);
  return plane(width, height, bytes_per_pixel);
}

Plane Session::plane(int width, int height, int bytes_per_pixel) {
  Plane p = Plane::blank(width, height, bytes_per_pixel);
  fill(p);
  return p;
}

void Session::fill(Plane& p) {
  // A short seed spreads over the whole plane, so that small inputs still make busy masks.
  std::minstd_rand random(input_.ConsumeIntegral<uint32_t>() | 1u);
  const int style = input_.ConsumeIntegralInRange(0, 3);
  for (auto& byte : p.bytes) {
    const uint32_t r = random();
    switch (style) {
      case 0:  // coverage-like: mostly 0 and 255
        byte = (r & 7) == 0 ? uint8_t(r >> 8) : (r & 8) ? 255 : 0;
        break;
      case 1:
        byte = uint8_t(r >> 8);
        break;
      case 2:  // few values, so that equal bytes meet
        byte = uint8_t(((r >> 8) % 4) * 85);
        break;
      default:
        byte = input_.ConsumeIntegral<uint8_t>();
        break;
    }
  }
}

BufferHandle Session::buffer(const Plane& p) {
  const int cell_width = input_.ConsumeIntegralInRange(1, p.width + 2);
  const int cell_height = input_.ConsumeIntegralInRange(1, p.height + 2);
  return buffer(p, cell_width, cell_height);
}

BufferHandle Session::buffer(const Plane& p, int cell_width, int cell_height) {
  last_cell_width_ = cell_width;
  last_cell_height_ = cell_height;
  BufferHandle handle = 0;
  require(MemCreateBuffer(&handle, p.bytes_per_pixel * 8, p.width, p.height, cell_width,
                          cell_height) == 1,
          "cannot create a buffer");
  uint8_t* pixels = nullptr;
  require(LockBuffer(handle, LOCK_READWRITE, &pixels) == 1, "cannot fill a buffer");
  if (!p.bytes.empty()) std::memcpy(pixels, p.bytes.data(), p.bytes.size());
  UnlockBuffer(handle);
  handles_.push_back(handle);
  made_.push_back(p);
  return handle;
}

int Session::offset(int extent) {
  switch (input_.ConsumeIntegralInRange(0, 11)) {
    case 0:
      return INT_MIN;
    case 1:
      return INT_MAX;
    case 2:
      return INT_MIN + 1 + input_.ConsumeIntegralInRange(0, 3);
    case 3:
      return INT_MAX - input_.ConsumeIntegralInRange(0, 3);
    case 4:
      return extent + input_.ConsumeIntegralInRange(-1, 1);
    case 5:
      return -extent + input_.ConsumeIntegralInRange(-1, 1);
    default:
      return input_.ConsumeIntegralInRange(-extent - 3, extent + 3);
  }
}

int Session::flag() {
  switch (input_.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return 0;
    case 1:
      return 1;
    default:
      return input_.ConsumeIntegral<int>();
  }
}

void Session::arm() {
  switch (input_.ConsumeIntegralInRange(0, 11)) {
    case 0:  // the nth whole-buffer lock fails: detected, reported
      MemFailNthCall(MEM_LOCK_BUFFER, input_.ConsumeIntegralInRange(1, 5));
      fault_ = Fault::kLock;
      break;
    case 1:  // the nth scratch allocation fails: detected, reported
      test_heap::fail_nth(input_.ConsumeBool() ? test_heap::Kind::kPlain : test_heap::Kind::kZeroed,
                          input_.ConsumeIntegralInRange(1, 3));
      fault_ = Fault::kMemory;
      break;
    case 2: {  // a nominal cell size that is not the real one
      if (handles_.empty()) break;
      const BufferHandle victim =
          handles_[input_.ConsumeIntegralInRange<std::size_t>(0, handles_.size() - 1)];
      // Smaller than the real cells, 0, negative, or larger; a side of INT_MAX only with a side
      // that sizes no scratch at all, since a huge nominal cell is honestly a huge scratch request.
      static constexpr int kSides[] = {0, -1, 1, 2, 3, INT_MIN, 1000};
      int width = input_.PickValueInArray(kSides);
      int height = input_.ConsumeBool() ? width : input_.PickValueInArray(kSides);
      if (input_.ConsumeIntegralInRange(0, 5) == 0) {
        static constexpr int kEmpty[] = {0, -1, INT_MIN};
        width = INT_MAX;
        height = input_.PickValueInArray(kEmpty);
        if (input_.ConsumeBool()) std::swap(width, height);
      }
      MemSetReportedCellSize(victim, width, height);
      defined_ = false;
      break;
    }
    case 3: {  // a query, cell lock, copy or creation fails
      static constexpr MemFunction kFailing[] = {
          MEM_GET_BUFFER_INFO, MEM_GET_BUFFER_SIZE,     MEM_LOCK_CELL,
          MEM_READ_RECT,       MEM_READ_RECT_FILLED,    MEM_WRITE_RECT,
          MEM_CREATE_BUFFER,   MEM_COPY_RECT_TO_BUFFER, MEM_INVERT_BYTES};
      const MemFunction function = input_.PickValueInArray(kFailing);
      MemFailNthCall(function, input_.ConsumeIntegralInRange(1, 6));
      // A walk's cell lock or copy: the cell is left alone and the call fails with a lock report.
      // The others leave the outcome to the export.
      if (function == MEM_LOCK_CELL || function == MEM_READ_RECT ||
          function == MEM_READ_RECT_FILLED || function == MEM_WRITE_RECT) {
        fault_ = Fault::kCell;
      } else {
        defined_ = false;
      }
      break;
    }
    default:
      break;
  }
}

void Session::check(int result, int expected_result, int function, int lock_detail,
                    const std::vector<Plane>& expected) {
  // Faults that the call did not reach must not hit the read-back.
  MemClearFaults();
  test_heap::clear_faults();
  require(result == 0 || result == 1, "a result other than 0 or 1");
  require(MemHeldLockCount() == 0, "a lock is still held");
  require(test_heap::live_blocks() == 0, "a heap block leaked");
  require(MemLiveBufferCount() == int(handles_.size()) + buffer_change_,
          "a buffer leaked or was destroyed");
  const int reports = MemErrorReportCount();
  require(reports <= 1, "more than one report");
  if (reports == 1) {
    MemErrorReport report{};
    MemGetErrorReport(0, &report);
    require(report.context == nullptr && report.a == REPORT_MODULE_ID &&
                report.b == REPORT_SEVERITY_ERROR && report.c == REPORT_MESSAGE_ID,
            "a report's leading arguments are wrong");
    if (defined_) {
      require(fault_ != Fault::kNone, "a failure reported on a well-behaved service");
      require(result == 0, "a failure reported by a call that succeeded");
      require(report.function == function, "a report with another function number");
      if (fault_ == Fault::kLock)
        require(report.detail == lock_detail, "a lock failure with the wrong detail");
      if (fault_ == Fault::kMemory)
        require(report.detail == DETAIL_MEMORY_FAILURE, "a memory failure with the wrong detail");
      if (fault_ == Fault::kCell)
        require(report.detail == DETAIL_LOCK_FAILURE, "a failed cell with the wrong detail");
    }
  }
  if (!defined_) return;
  const bool failed_cleanly = reports == 1;
  if (!failed_cleanly) require(result == expected_result, "the result differs from the model");
  for (std::size_t i = 0; i < handles_.size(); ++i) {
    const std::vector<uint8_t> now = contents(handles_[i]);
    // Partial work: the cells done hold the model's bytes, the cell left alone its old ones.
    if (failed_cleanly && fault_ == Fault::kCell) {
      const std::vector<uint8_t>& before = made_[i].bytes;
      const std::vector<uint8_t>& after = expected[i].bytes;
      require(now.size() == before.size() && now.size() == after.size(),
              "a buffer changed its size");
      for (std::size_t k = 0; k < now.size(); ++k)
        if (now[k] != before[k] && now[k] != after[k])
          fail("a failed cell left a byte that is neither the old one nor the model's");
      continue;
    }
    const Plane& want = failed_cleanly ? made_[i] : expected[i];
    if (now != want.bytes) {
      std::size_t k = 0;
      while (k < now.size() && k < want.bytes.size() && now[k] == want.bytes[k])
        ++k;
      std::fprintf(stderr, "buffer %zu (%dx%d, %d bytes per pixel): byte %zu is %d, model %d\n", i,
                   want.width, want.height, want.bytes_per_pixel, k, k < now.size() ? now[k] : -1,
                   k < want.bytes.size() ? want.bytes[k] : -1);
      fail(failed_cleanly ? "a failed call changed a buffer" : "a buffer differs from the model");
    }
  }
}

}  // namespace matte::fuzz
