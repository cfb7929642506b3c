// The in-memory service's rectangle copies against the relative page offset of the caller's block
// and the buffer's storage. For each offset (the caller's block that many bytes past a page
// boundary, the storage on one), one pass over every strip of a mask through ReadRect,
// ReadRectFilled and WriteRect, the same bytes through memcpy at that offset, and memcpy between
// blocks 2048 bytes apart (the reference: an offset where the copy is at its best).
// CopyRectToBuffer copies a rectangle half as wide as the mask at column k, so that each row's
// destination lies 4096 - k bytes ahead of its source, against the same rows memcpy'd into a fresh
// block. The cases of one offset run in alternation, several rounds, and each keeps its median.
// Prints CSV (ns per call) and a summary of the worst ratio to the reference.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "services/buffer_service.h"
#include "services/memory/memory_services.h"

namespace {

int kWidth = 8192;
int kHeight = 1024;
int kStripRows = 64;

double time_ns(const std::function<void()>& pass) {
  const auto start = std::chrono::steady_clock::now();
  pass();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  int coarse_step = 32;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
    if (std::strncmp(argv[i], "--step=", 7) == 0) coarse_step = std::max(1, std::atoi(argv[i] + 7));
    if (std::strncmp(argv[i], "--width=", 8) == 0) kWidth = std::max(4096, std::atoi(argv[i] + 8));
    if (std::strncmp(argv[i], "--rows=", 7) == 0) kHeight = std::max(256, std::atoi(argv[i] + 7));
    if (std::strncmp(argv[i], "--strip=", 8) == 0) kStripRows = std::max(1, std::atoi(argv[i] + 8));
  }
  const std::size_t kStrip = std::size_t(kWidth) * kStripRows;
  BufferHandle buffer = 0;
  if (!MemCreateBuffer(&buffer, 8, kWidth, kHeight, kWidth, kStripRows)) return 1;
  uint8_t* storage = nullptr;
  LockBuffer(buffer, LOCK_READWRITE, &storage);
  for (std::size_t i = 0; i < std::size_t(kWidth) * kHeight; ++i)
    storage[i] = uint8_t(i * 2654435761u >> 24);
  UnlockBuffer(buffer);
  // The caller's blocks, page-aligned plus the offset (two pages of room).
  uint8_t* base = static_cast<uint8_t*>(std::aligned_alloc(4096, kStrip + 8192));
  uint8_t* reference = static_cast<uint8_t*>(std::aligned_alloc(4096, kStrip + 8192)) + 2048;
  std::memset(base, 1, kStrip + 8192);
  std::memset(reference - 2048, 1, kStrip + 8192);
  const uint8_t fill = 0;
  const int strips = kHeight / kStripRows;

  std::vector<int> offsets;
  for (int offset = 0; offset < 128; ++offset)
    offsets.push_back(offset);
  for (int offset = 128; offset < 4096; offset += coarse_step)
    offsets.push_back(offset);

  const char* names[] = {"memcpy_out_ref", "memcpy_out",        "ReadRect",
                         "ReadRectFilled", "memcpy_in_ref",     "memcpy_in",
                         "WriteRect",      "memcpy_rows_fresh", "CopyRectToBuffer"};
  constexpr int kCases = 9;
  std::printf("offset");
  for (const char* name : names)
    std::printf(",%s", name);
  std::printf("\n");
  double worst[kCases] = {};
  int worst_at[kCases] = {};
  const int half = kWidth / 2;
  const int copy_rows = 256;
  for (int offset : offsets) {
    uint8_t* block = base + offset;
    // The CopyRectToBuffer column whose rows land `offset` bytes ahead of their source.
    const int column = (4096 - offset) % 4096;
    std::vector<std::function<void()>> passes = {
        [&] {
          for (int s = 0; s < strips; ++s)
            std::memcpy(reference, storage + s * kStrip, kStrip);
        },
        [&] {
          for (int s = 0; s < strips; ++s)
            std::memcpy(block, storage + s * kStrip, kStrip);
        },
        [&] {
          for (int s = 0; s < strips; ++s)
            ReadRect(buffer, 0, s * kStripRows, kWidth, kStripRows, block);
        },
        [&] {
          for (int s = 0; s < strips; ++s)
            ReadRectFilled(buffer, 0, s * kStripRows, kWidth, kStripRows, block, &fill);
        },
        [&] {
          for (int s = 0; s < strips; ++s)
            std::memcpy(storage + s * kStrip, reference, kStrip);
        },
        [&] {
          for (int s = 0; s < strips; ++s)
            std::memcpy(storage + s * kStrip, block, kStrip);
        },
        [&] {
          for (int s = 0; s < strips; ++s)
            WriteRect(buffer, 0, s * kStripRows, block, kWidth, kStripRows);
        },
        [&] {
          uint8_t* fresh = static_cast<uint8_t*>(std::malloc(std::size_t(half) * copy_rows));
          for (int row = 0; row < copy_rows; ++row)
            std::memcpy(fresh + std::size_t(row) * half,
                        storage + std::size_t(row) * kWidth + std::size_t(column), half);
          std::free(fresh);
        },
        [&] {
          BufferHandle copy = 0;
          CopyRectToBuffer(buffer, column, 0, half, copy_rows, &copy);
          DestroyBuffer(copy);
        },
    };
    std::vector<std::vector<double>> times(kCases);
    for (int round = 0; round < rounds; ++round) {
      for (int k = 0; k < kCases; ++k) {
        const int c = round % 2 ? kCases - 1 - k : k;
        times[c].push_back(time_ns(passes[c]));
      }
    }
    std::printf("%d", offset);
    double medians[kCases];
    for (int c = 0; c < kCases; ++c) {
      medians[c] = median(times[c]);
      std::printf(",%.0f", medians[c]);
    }
    std::printf("\n");
    // Ratios to the reference of the same direction, measured in the same rounds.
    const int ref_of[kCases] = {0, 0, 0, 0, 4, 4, 4, 7, 7};
    for (int c = 0; c < kCases; ++c) {
      const double ratio = medians[c] / medians[ref_of[c]];
      if (ratio > worst[c]) {
        worst[c] = ratio;
        worst_at[c] = offset;
      }
    }
  }
  std::fprintf(stderr, "worst ratio to the reference copy over %zu offsets:\n", offsets.size());
  for (int c = 0; c < kCases; ++c)
    std::fprintf(stderr, "  %-18s %.2f (at offset %d)\n", names[c], worst[c], worst_at[c]);
  DestroyBuffer(buffer);
  return 0;
}
