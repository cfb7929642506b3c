// A table of export calls over freshly made buffers, shared by the reliability tests: the failure
// sweep makes every failure point of each call fail in turn, and the thread stress test runs the
// same calls at once and compares them with serial runs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/service_fixture.h"

namespace matte::testing {

// One call, ready to run, and what it was handed.
struct PreparedCall {
  std::function<int()> run;
  // Every buffer the call is handed (the result slot's entry buffer apart): none may change when
  // the call fails.
  std::vector<BufferHandle> buffers;
  // The result slot of MaskBlur, or null.
  std::shared_ptr<BufferHandle> slot;
  BufferHandle slot_entry = 0;
};

// A call on buffers without a result slot.
inline PreparedCall bind_call(std::function<int()> run, std::vector<BufferHandle> buffers) {
  PreparedCall call;
  call.run = std::move(run);
  call.buffers = std::move(buffers);
  return call;
}

// An export, an input shape and the failure codes of the export.
struct ExportCase {
  std::string name;  // the export's name, '_', the shape's: unique in the table
  // Reports allowed from a call that still returns 1: the failures of the exports MaskBlur calls,
  // which report under their own numbers and which the blur does not look at.
  std::vector<Report> nested;
  // Makes the buffers (on a clean service) and binds the call to them.
  std::function<PreparedCall()> prepare;
  // The export's codes, from its row of the export catalogue (RegisterCases fills them in from
  // the export the name begins with): the function number every report of the export carries,
  // and its detail codes, -1 for a failure it never reports.
  int function = -1;
  int lock_detail = -1;
  int memory_detail = -1;  // for a heap or GlobalAlloc failure
  int buffer_detail = -1;  // for a failed CreateBuffer
};

// GoogleTest names a failing case by this.
inline void PrintTo(const ExportCase& c, std::ostream* out) {
  *out << c.name;
}

// Every case of every linked family, in registration order.
std::vector<ExportCase>& export_cases();

// Each family's cases file registers its table at start-up.
struct RegisterCases {
  explicit RegisterCases(std::vector<ExportCase> cases);
};

// The input shapes the families share: one pixel in one cell, many cells with ragged edges, an
// empty buffer, and one wide cell.
struct Shape {
  std::string name;
  int width;
  int height;
  Tiling tiling;
};
std::vector<Shape> mask_shapes();

// A mask or image of `shape` filled with seeded coverage-like bytes.
BufferHandle make_random(const Shape& shape, uint32_t seed, int bits_per_pixel = 8);

// MaskMap's table that turns every level v into 255 - v.
inline const std::array<uint8_t, 256>& reversing_table() {
  static const auto table = [] {
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v)
      t[v] = uint8_t(255 - v);
    return t;
  }();
  return table;
}

// Buffers that every thread of the stress test works on at once. Each holds one value (one pixel
// pattern for images) throughout, and every shared call keeps it so (offsets 0, equal sizes), so a
// buffer seen with two different pixels was written by two calls at once.
struct SharedBuffers {
  static constexpr int kWidth = 48;
  static constexpr int kHeight = 40;
  BufferHandle masks[3];
  BufferHandle images[2];  // 24-bit
  BufferHandle indices;
};

// A call on the shared buffers; `run` returns the export's result. With `nested` the call is
// MaskBlur's, whose inner calls may report under their own numbers while it returns 1.
struct SharedCall {
  std::string name;
  int function;
  int lock_detail;
  bool nested;
  std::function<int(const SharedBuffers&, std::mt19937&)> run;
};

std::vector<SharedCall>& shared_calls();
struct RegisterSharedCalls {
  explicit RegisterSharedCalls(std::vector<SharedCall> calls);
};

}  // namespace matte::testing
