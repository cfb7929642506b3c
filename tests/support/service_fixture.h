// Test support over the in-memory services: a clean service per test, buffers made from and read
// back into byte vectors, seeded random masks, and checks of the failure contract.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "seams/test_heap.h"
#include "services/memory/memory_services.h"

namespace matte::testing {

using Bytes = std::vector<uint8_t>;

// A nominal cell size for the in-memory service.
struct Tiling {
  int cell_width;
  int cell_height;
  std::string name() const {
    return std::to_string(cell_width) + "x" + std::to_string(cell_height);
  }
};

// 1 x 1, thin both ways, non-square, small, and one cell covering any test buffer.
inline std::vector<Tiling> several_tilings() {
  return {{1, 1}, {1, 7}, {9, 1}, {3, 5}, {4, 3}, {16, 16}, {4096, 4096}};
}

// Creates a buffer holding `pixels` (row-major, bytes_per_pixel per pixel); zero-filled when
// `pixels` is empty.
BufferHandle make_buffer(int width, int height, const Bytes& pixels = {}, int bits_per_pixel = 8,
                         Tiling tiling = {0, 0});
// All bytes of a buffer, read through a whole-buffer lock.
Bytes read_buffer(BufferHandle buffer);
// Seeded random bytes, weighted toward 0 and 255 as coverage masks are.
Bytes random_bytes(std::size_t count, uint32_t seed);

// The service's call record (MemStartRecording), in order; and only the calls of one function.
std::vector<MemCall> recorded_calls();
std::vector<MemCall> recorded_calls_of(MemFunction function);

// The whole-buffer locks with their modes, the unlocks and the reports of the call record, in
// order, as (function, buffer, mode); the mode is 0 for an unlock or a report.
struct LockCall {
  MemFunction function;
  BufferHandle buffer;
  int mode;
  bool operator==(const LockCall&) const = default;
};
std::vector<LockCall> recorded_locks();

struct Report {
  int function;
  int detail;
};
std::vector<Report> reports();

// The failure contract of every export: exactly one report with these numbers and the fixed
// leading arguments, and no lock left held.
::testing::AssertionResult reported_once(int function, int detail);
::testing::AssertionResult nothing_reported();
::testing::AssertionResult no_lock_held();

// Resets the service and the test heap before and after each test.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace matte::testing
