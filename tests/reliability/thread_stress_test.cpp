// Many threads calling every export at once. On private buffers each call must give exactly what
// it gives alone; on shared buffers each call must either succeed or fail with its lock-failure
// report, and no buffer may ever show the work of two calls interleaved.
#include <atomic>
#include <iostream>
#include <map>
#include <thread>

#include "tests/reliability/export_cases.h"

namespace matte::testing {
namespace {

constexpr int kThreads = 12;

// The bytes of every buffer a case was handed, and of its result slot's buffer, after the call.
struct Outcome {
  int result = 0;
  std::vector<Bytes> buffers;
  Bytes slot;
  bool operator==(const Outcome&) const = default;
};

Outcome run_and_destroy(const ExportCase& c) {
  PreparedCall call = c.prepare();
  Outcome outcome;
  outcome.result = call.run();
  for (const BufferHandle buffer : call.buffers) {
    outcome.buffers.push_back(read_buffer(buffer));
    DestroyBuffer(buffer);
  }
  if (call.slot && outcome.result == 1) {
    outcome.slot = read_buffer(*call.slot);
    DestroyBuffer(*call.slot);
  }
  return outcome;
}

class ThreadStressTest : public ServiceTest {};

TEST_F(ThreadStressTest, PrivateBuffersGiveTheSerialResults) {
  const auto& cases = export_cases();
  ASSERT_FALSE(cases.empty());
  std::vector<Outcome> serial;
  for (const ExportCase& c : cases)
    serial.push_back(run_and_destroy(c));
  ASSERT_EQ(MemLiveBufferCount(), 0);

  constexpr int kRounds = 6;
  std::atomic<long> calls{0}, mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread walks the table from its own starting point, so different exports overlap.
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
          const std::size_t i = (k + std::size_t(t) * 7 + std::size_t(round)) % cases.size();
          if (!(run_and_destroy(cases[i]) == serial[i])) {
            ++mismatches;
            ADD_FAILURE() << cases[i].name << " differs from its serial run";
          }
          ++calls;
        }
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_TRUE(nothing_reported());
  EXPECT_TRUE(no_lock_held());
  EXPECT_EQ(MemLiveBufferCount(), 0);
  EXPECT_EQ(test_heap::live_blocks(), 0);
  std::cout << "private buffers: " << kThreads << " threads x " << calls / kThreads << " calls\n";
}

// Locks `buffer` for reading (retrying while writers hold it) and tells whether every pixel equals
// the first.
bool uniform(BufferHandle buffer, int bytes_per_pixel, std::atomic<bool>& stop) {
  uint8_t* pixels = nullptr;
  while (!LockBuffer(buffer, LOCK_READ, &pixels)) {
    if (stop) return true;
    std::this_thread::yield();
  }
  const std::size_t count = std::size_t(SharedBuffers::kWidth) * SharedBuffers::kHeight;
  bool same = true;
  for (std::size_t i = 1; i < count && same; ++i)
    for (int b = 0; b < bytes_per_pixel; ++b)
      same &= pixels[i * bytes_per_pixel + b] == pixels[b];
  UnlockBuffer(buffer);
  return same;
}

TEST_F(ThreadStressTest, SharedBuffersSucceedOrFailWithALockReport) {
  const auto& calls = shared_calls();
  ASSERT_FALSE(calls.empty());
  SharedBuffers b;
  const Tiling cells{16, 16};
  const int w = SharedBuffers::kWidth, h = SharedBuffers::kHeight;
  const std::size_t n = std::size_t(w) * h;
  for (int i = 0; i < 3; ++i)
    b.masks[i] = make_buffer(w, h, Bytes(n, uint8_t(60 + 70 * i)), 8, cells);
  Bytes image(n * 3);
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = uint8_t(10 + 40 * (i % 3));
  for (auto& handle : b.images)
    handle = make_buffer(w, h, image, 24, cells);
  b.indices = make_buffer(w, h, Bytes(n, 7), 8, cells);
  const int shared_buffers = MemLiveBufferCount();

  constexpr int kCallsPerThread = 1500;
  std::atomic<bool> stop{false};
  std::atomic<long> torn{0}, checks{0};
  std::thread checker([&] {
    while (!stop) {
      for (const BufferHandle mask : b.masks)
        torn += !uniform(mask, 1, stop);
      for (const BufferHandle image : b.images)
        torn += !uniform(image, 3, stop);
      torn += !uniform(b.indices, 1, stop);
      ++checks;
    }
  });

  // Each thread keeps the codes its failed calls must have reported.
  std::vector<std::map<std::pair<int, int>, long>> expected(kThreads);
  std::vector<long> nested_successes(kThreads, 0), failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(1234 + t);
      for (int k = 0; k < kCallsPerThread; ++k) {
        const SharedCall& call = calls[random() % calls.size()];
        const int result = call.run(b, random);
        if (result == 0) {
          ++expected[t][{call.function, call.lock_detail}];
          ++failures[t];
        } else if (call.nested) {
          ++nested_successes[t];
        } else if (result != 1) {
          ADD_FAILURE() << call.name << " returned " << result;
        }
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  stop = true;
  checker.join();

  // Every failed call made its lock-failure report; the only other reports are those of the
  // exports inside MaskBlur, at most one per blur that still succeeded.
  std::map<std::pair<int, int>, long> want, made;
  long all_failures = 0, blur_successes = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (const auto& [codes, count] : expected[t])
      want[codes] += count;
    all_failures += failures[t];
    blur_successes += nested_successes[t];
  }
  for (const Report& report : reports())
    ++made[{report.function, report.detail}];
  long extra = 0;
  for (const auto& [codes, count] : want) {
    EXPECT_GE(made[codes], count) << "missing reports of function " << codes.first << " detail "
                                  << codes.second;
  }
  for (const auto& [codes, count] : made) {
    const long surplus = count - (want.count(codes) ? want[codes] : 0);
    if (surplus <= 0) continue;
    const bool inner = codes == std::pair<int, int>{FUNCTION_MASK_ADD_EX, DETAIL_LOCK_FAILURE} ||
                       codes == std::pair<int, int>{FUNCTION_MASK_OP, DETAIL_LOCK_FAILURE};
    EXPECT_TRUE(inner) << surplus << " unexpected reports of function " << codes.first << " detail "
                       << codes.second;
    extra += surplus;
  }
  EXPECT_LE(extra, blur_successes);
  EXPECT_EQ(torn, 0) << "a shared buffer held two different pixels";
  for (const BufferHandle mask : b.masks)
    EXPECT_TRUE(uniform(mask, 1, stop));
  for (const BufferHandle image : b.images)
    EXPECT_TRUE(uniform(image, 3, stop));
  EXPECT_TRUE(no_lock_held());
  EXPECT_EQ(MemLiveBufferCount(), shared_buffers) << "a call leaked or destroyed a buffer";
  EXPECT_EQ(test_heap::live_blocks(), 0);
  std::cout << "shared buffers: " << kThreads << " threads x " << kCallsPerThread << " calls, "
            << all_failures << " lock failures, " << checks << " consistency checks\n";
}

}  // namespace
}  // namespace matte::testing
