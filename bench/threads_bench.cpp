// Throughput under threads (--matte_threads): 1, 2, 4 and 8 threads, each pinned to its own
// processor of the program's set, each calling one export per family over 4096 x 4096 buffers of
// its own; then the same with every thread reading one shared source (its locks are all read
// locks, so they may be held together). memcpy in the same threads, each over blocks of the same
// size, is the memory system's bound measured the same way.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <matte/matte.h>
#include "bench/bench_support.h"

namespace matte_bench {
namespace {

constexpr int kThreadSide = 4096;
// The last entry must be the largest, since it sets how many calls are prepared. The table header
// and its printf have fixed columns for four counts.
constexpr int kThreadCounts[] = {1, 2, 4, 8};

// The source every thread reads in the shared runs: one or two buffers (a merge reads a mask and
// an image), or plain blocks for memcpy.
struct Sources {
  // For the merges this is the image and second is the mask; for the other exports it is the mask
  // and second stays null.
  Shared first;
  Shared second;
  std::shared_ptr<Block> block;
};

// One call of a thread: returns the export's result (1 = success).
using ThreadCall = std::function<int()>;

// One kind of call, measured twice by run_thread_table: with a source per thread and with one
// source for all threads.
struct Family {
  const char* name;
  double bytes_per_pixel;  // of the destination, for the table
  std::function<Sources()> sources;
  // The buffers of one thread; its source is `shared`'s when given, else its own.
  std::function<ThreadCall(const Sources* shared)> make;
};

// Each make allocates a fresh destination, so no two threads write the same buffer even when they
// read one source.
std::vector<Family> families() {
  const int n = kThreadSide;
  const std::size_t mask_bytes = std::size_t(n) * n;
  auto mask_source = [n] { return Sources{mask(n, n, 11), nullptr, nullptr}; };
  // Returns a copy of the Sources, which shares the buffers through their pointers and does not
  // duplicate pixels.
  auto pick = [](const Sources* shared, std::function<Sources()> own) {
    return shared ? *shared : own();
  };
  return {
      {"memcpy (mask bytes)", 1,
       [mask_bytes] {
         return Sources{{}, {}, std::make_shared<Block>(mask_bytes, 1)};
       },
       [mask_bytes, pick](const Sources* shared) -> ThreadCall {
         Sources s = pick(shared, [mask_bytes] {
           return Sources{{}, {}, std::make_shared<Block>(mask_bytes, 1)};
         });
         auto to = std::make_shared<Block>(mask_bytes, 2);
         return [s, to, mask_bytes] {
           std::memcpy(to->data(), s.block->data(), mask_bytes);
           return 1;
         };
       }},
      {"memcpy (image bytes)", 3,
       [mask_bytes] {
         return Sources{{}, {}, std::make_shared<Block>(3 * mask_bytes, 1)};
       },
       [mask_bytes, pick](const Sources* shared) -> ThreadCall {
         Sources s = pick(shared, [mask_bytes] {
           return Sources{{}, {}, std::make_shared<Block>(3 * mask_bytes, 1)};
         });
         auto to = std::make_shared<Block>(3 * mask_bytes, 2);
         return [s, to, mask_bytes] {
           std::memcpy(to->data(), s.block->data(), 3 * mask_bytes);
           return 1;
         };
       }},
      {"MaskOp add", 1, mask_source,
       [n, mask_source, pick](const Sources* shared) -> ThreadCall {
         Sources s = pick(shared, mask_source);
         Shared d = mask(n, n, 12);
         return [s, d] { return MaskOp(s.first->handle(), d->handle(), 0); };
       }},
      {"MaskFill", 1, mask_source,
       [n, mask_source, pick](const Sources* shared) -> ThreadCall {
         Sources s = pick(shared, mask_source);
         Shared d = mask(n, n, 12);
         return [s, d] { return MaskFill(s.first->handle(), d->handle(), 200); };
       }},
      {"MaskAddEx saturate", 1, mask_source,
       [n, mask_source, pick](const Sources* shared) -> ThreadCall {
         Sources s = pick(shared, mask_source);
         Shared d = mask(n, n, 12);
         return [s, d] { return MaskAddEx(s.first->handle(), d->handle(), 3, 3, 1); };
       }},
      {"MaskBlur r = 4", 1, mask_source,
       [mask_source, pick](const Sources* shared) -> ThreadCall {
         Sources s = pick(shared, mask_source);
         // Holds the handle MaskBlur delivers and destroys it when the last copy of the call goes.
         // It sits behind a shared pointer because std::function may copy the closure, and copies
         // of a plain Slot would each destroy the same handle. The zero start makes the destructor
         // skip a slot that was not filled.
         struct Slot {
           BufferHandle handle = 0;
           ~Slot() {
             if (handle) DestroyBuffer(handle);
           }
         };
         auto slot = std::make_shared<Slot>();
         return [s, slot] { return MaskBlur(s.first->handle(), 4, 2, &slot->handle, 0); };
       }},
      {"ApplyPaletteEx", 3, mask_source,
       [n, mask_source, pick](const Sources* shared) -> ThreadCall {
         Sources s = pick(shared, mask_source);
         Shared target = image(n, n, 22);
         const uint8_t* colours = bench_palette();
         return [s, target, colours] {
           return ApplyPaletteEx(target->handle(), colours, 3, 3, s.first->handle());
         };
       }},
      {"MergeImage", 3,
       [n] {
         return Sources{image(n, n, 21), mask(n, n, 23), nullptr};
       },
       [n, pick](const Sources* shared) -> ThreadCall {
         Sources s = pick(shared, [n] {
           return Sources{image(n, n, 21), mask(n, n, 23), nullptr};
         });
         Shared d = image(n, n, 22);
         return [s, d] { return MergeImage(s.first->handle(), d->handle(), s.second->handle()); };
       }},
      {"MergeImageEx", 3,
       [n] {
         return Sources{image(n, n, 21), mask(n, n, 23), nullptr};
       },
       [n, pick](const Sources* shared) -> ThreadCall {
         Sources s = pick(shared, [n] {
           return Sources{image(n, n, 21), mask(n, n, 23), nullptr};
         });
         Shared d = image(n, n, 22);
         Shared dm = mask(n, n, 24);
         return [s, d, dm] {
           // The mask leads here, so second comes before first, unlike in the MergeImage call
           // above.
           return MergeImageEx(s.second->handle(), s.first->handle(), dm->handle(), d->handle(), 0,
                               0, -1, 1);
         };
       }},
  };
}

// Asks for the affinity set of the calling thread. If the query fails the list is empty, and
// run_threads then leaves its threads unpinned.
std::vector<int> allowed_processors() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

void pin_to(std::thread& thread, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(thread.native_handle(), sizeof set, &set);
}

struct RunResult {
  double seconds = 0;    // wall time of the whole run
  double cpu_share = 0;  // processor time the threads got, against threads x wall time
  // Calls that returned something other than 1, summed over the threads.
  long failures = 0;
};

// The clock counts the calling thread alone, so a worker must read it itself. Time spent waiting
// off the processor is not included.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// `count` threads, thread i running calls[i] `iterations` times; they start together.
RunResult run_threads(std::vector<ThreadCall>& calls, int count, long iterations,
                      const std::vector<int>& cpus) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<long> failures{0};
  // Thread i writes slot i and no other, and the slots are read after the joins, so they need no
  // lock.
  std::vector<double> busy(std::size_t(count), 0.0);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and stays valid until the joins below.
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      // Spinning avoids the delay of waking a sleeping thread. The thread's processor clock is
      // first read after this loop, so the spin does not count as busy time.
      while (!go.load(std::memory_order_acquire)) {
      }
      long failed = 0;
      const double begun = thread_seconds();
      for (long k = 0; k < iterations; ++k)
        failed += calls[std::size_t(i)]() == 1 ? 0 : 1;
      busy[std::size_t(i)] = thread_seconds() - begun;
      failures.fetch_add(failed);
    });
    // With more threads than processors the assignment wraps round: on 2 processors thread 2
    // shares the first with thread 0. Pinning takes place while the thread spins or is about to,
    // because go is set after this loop.
    if (!cpus.empty()) pin_to(threads.back(), cpus[std::size_t(i) % cpus.size()]);
  }
  // Waiting until all threads have reported keeps their creation and pinning out of the measured
  // time.
  while (ready.load() < count) {
  }
  // The clock is read before the release, so no work can begin ahead of the start time.
  const auto start = std::chrono::steady_clock::now();
  go.store(true, std::memory_order_release);
  for (std::thread& thread : threads)
    thread.join();
  RunResult result;
  // Read after the last join, so the slowest thread determines the wall time.
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.failures = failures.load();
  double total = 0;
  for (double b : busy)
    total += b;
  // Four threads over 2 seconds of wall time could use 8 processor seconds; if they got 6, the
  // share is 0.75.
  result.cpu_share = total / (double(count) * result.seconds);
  return result;
}

// Takes a copy, so the caller's order survives the sort. The list must not be empty: with no
// values the even branch would index before the start. For 1, 2, 4 and 9 the result is 3.
double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

// For each family and each kind of source it prepares eight calls, warms them, chooses an
// iteration count and then runs the thread counts for the given number of rounds. The medians need
// options.rounds to be at least 1. Failed calls appear in the last column and do not alter the
// return value.
int run_thread_table(const AlternationOptions& options, const std::string& filter) {
  const std::vector<int> cpus = allowed_processors();
  const int most = kThreadCounts[std::size(kThreadCounts) - 1];
  std::printf("\n## Throughput under threads (%d x %d; medians of %d rounds, counts alternated)\n",
              kThreadSide, kThreadSide, options.rounds);
  std::printf("\nProcessors:");
  for (int cpu : cpus)
    std::printf(" %d", cpu);
  std::printf(" (thread i pinned to the i-th)%s\n",
              int(cpus.size()) < most ? "; fewer processors than threads" : "");
  std::printf(
      "\n| call | sources | ms per call, 1 thread | 2 threads | 4 threads | 8 threads | "
      "speedup 2 / 4 / 8 | GB/s of the destination at 8 | processor share at 8 | failed calls "
      "|\n"
      "|---|---|---|---|---|---|---|---|---|---|\n");
  const double pixels = double(kThreadSide) * kThreadSide;
  for (const Family& family : families()) {
    // The expression may match anywhere in the name, so "MergeImage" also selects MergeImageEx.
    if (!filter.empty() && !std::regex_search(family.name, std::regex(filter))) continue;
    for (bool shared : {false, true}) {
      Sources common;
      // Made once, before the calls, which then all hold the same buffers. With own sources common
      // stays empty and a null pointer is passed instead.
      if (shared) common = family.sources();
      // All calls exist at the same time. For MergeImageEx with own sources that is 48 + 16 + 48 +
      // 16 = 128 MiB of pixels per thread, 1 GiB for eight. They are released before the next
      // variant starts.
      std::vector<ThreadCall> calls;
      for (int i = 0; i < most; ++i)
        calls.push_back(family.make(shared ? &common : nullptr));
      // Warm every thread's buffers once, then size the runs so one thread's takes min_seconds.
      RunResult warm = run_threads(calls, most, 1, cpus);
      const auto start = std::chrono::steady_clock::now();
      calls[0]();
      const double once =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // With min_seconds at 0.5 and one call taking 0.03 s this gives 17 iterations. The target is
      // at least 0.1 s, and the tiny divisor floor prevents a division by zero.
      const long iterations =
          std::max(1L, long(std::ceil(std::max(options.min_seconds, 0.1) / std::max(once, 1e-9))));
      std::vector<std::vector<double>> per_call(std::size(kThreadCounts));
      std::vector<double> share_at_most;
      long failures = warm.failures;
      for (int round = 0; round < options.rounds; ++round) {
        for (std::size_t k = 0; k < std::size(kThreadCounts); ++k) {
          // Even rounds go 1, 2, 4, 8 and odd rounds 8, 4, 2, 1, so slow drift such as heating
          // does not fall on the same count each time. Results are filed under j, not under the
          // running order.
          const std::size_t j = round % 2 == 0 ? k : std::size(kThreadCounts) - 1 - k;
          RunResult run = run_threads(calls, kThreadCounts[j], iterations, cpus);
          // This is wall time per iteration, during which each of the threads completes one call.
          per_call[j].push_back(run.seconds / double(iterations));
          if (j + 1 == std::size(kThreadCounts)) share_at_most.push_back(run.cpu_share);
          failures += run.failures;
        }
      }
      double ms[std::size(kThreadCounts)];
      for (std::size_t j = 0; j < std::size(kThreadCounts); ++j)
        ms[j] = median_of(per_call[j]) * 1e3;
      // Throughput with n threads against one: n calls done in the time of ms[n].
      auto speedup = [&](std::size_t j) { return kThreadCounts[j] * ms[0] / ms[j]; };
      // Bytes read from sources are left out. A three-channel destination is 50,331,648 bytes, so
      // eight threads at 20 ms per call show about 20.1 GB/s.
      const double destination_bytes = pixels * family.bytes_per_pixel;
      std::printf(
          "| %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f / %.2f / %.2f | %.1f | %.2f | %ld |\n",
          family.name, shared ? "one shared" : "own", ms[0], ms[1], ms[2], ms[3], speedup(1),
          speedup(2), speedup(3), kThreadCounts[3] * destination_bytes / (ms[3] * 1e-3) / 1e9,
          median_of(share_at_most), failures);
      // Flushed per row, so finished results show while the next measurement is still running.
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace matte_bench
